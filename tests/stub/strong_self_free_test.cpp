// A strong archive behind the stub: SFZOL lists, frees and gives back what zol made, reads the
// format from the archive alone (no ZOL_FORMAT), and names a damaged lock or archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stub_support.h"

namespace {

using namespace stubtest;
using opstest::format;
using opstest::run_zol;
using opstest::utf8;

const std::map<std::string, std::string> strong_env = {{"ZOL_FORMAT", "strong:m=8M,t=1,pad=off"}};

bool is_strong(const std::string& archive) { return archive.rfind("\x89ZOLSTRONG\r\n\x1a\n", 0) == 0; }

// lock.zol of three locks made strong by zol, and sample.exe made from it by zol -x.
struct StrongSelfFree {
    Scratch s;
    StrongSelfFree() {
        s.write("a.txt", "alpha");
        s.write("b.dat", std::string(70000, 'b'));
        s.write("c.txt", "");
        const RunResult made =
            run_zol({"-p", "kej", "-l", "lock.zol", "a.txt", "b.dat", "c.txt"}, s.path(), strong_env);
        if (made.status != 0) ADD_FAILURE() << "zol -l: " << made.out;
        const RunResult built = build_self_free(s);
        if (built.status != 0) ADD_FAILURE() << "zol -x: " << built.out;
    }
    RunResult run(const std::vector<std::string>& args, const std::string& folder = "") const {
        return run_program(s.host("sample.exe"), folder.empty() ? s.path() : s.host(folder), {args});
    }
    // Where the lock archive begins in sample.exe.
    std::size_t base() const { return s.read("sample.exe").size() - s.read("lock.zol").size(); }
};

TEST(StrongSelfFree, ListsFreesAndGivesBackWhatZolMade) {
    const StrongSelfFree f;
    ASSERT_TRUE(is_strong(f.s.read("lock.zol")));

    const RunResult listed = f.run({"-p", "kej", "-t"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    const RunResult by_zol = run_zol({"-p", "kej", "-t", "lock.zol"}, f.s.path());
    EXPECT_EQ(lock_lines(listed.out), lock_lines(by_zol.out));
    EXPECT_EQ(lock_lines(listed.out).size(), 3u);

    f.s.make_folder("out");
    const RunResult freed = f.run({"-p", "kej", "-f"}, "out");
    EXPECT_EQ(freed.status, 0) << freed.out;
    for (const char* name : {"a.txt", "b.dat", "c.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(f.s.read(std::string("out/") + name), f.s.read(name));
    }

    const RunResult given = f.run({"-p", "kej", "-e", "back.zol"});
    EXPECT_EQ(given.status, 0) << given.out;
    EXPECT_EQ(f.s.read("back.zol"), f.s.read("lock.zol"));
    EXPECT_EQ(run_zol({"-p", "kej", "-t", "back.zol"}, f.s.path()).status, 0);

    const RunResult wrong = f.run({"-p", "other", "-t"});
    EXPECT_EQ(wrong.out, utf8(u8"--- パスワードが違います ---\n"));
    EXPECT_EQ(wrong.status, 1);
}

void flip(const Scratch& s, const std::string& name, std::size_t at) {
    std::string bytes = s.read(name);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    s.write(name, bytes);
}

// Unpadded: a.txt's record is 168 + 5 + 16 bytes behind the 272-byte superblock; b.dat's data
// follow its 168-byte header, in chunks of 65536 bytes and a 16-byte tag.
constexpr std::size_t b_record = 272 + 168 + 5 + 16, b_data = b_record + 168;

TEST(StrongSelfFree, ADamagedLockIsNamedAndNotFreed) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(chunk);
        const StrongSelfFree f;
        flip(f.s, "sample.exe", f.base() + b_data + chunk * (65536 + 16) + 7);
        f.s.make_folder("out");
        const RunResult r = f.run({"-p", "kej", "-f"}, "out");
        EXPECT_NE(
            r.out.find(utf8(
                u8"--- ロック ( b.dat ) のデータは壊れているか改変されています：フリーにしません ---\n")),
            std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(f.s.read("out/a.txt"), "alpha");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(f.s.host("out")))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
    }
}

TEST(StrongSelfFree, ADamagedArchiveIsToldInEveryMode) {
    const StrongSelfFree f;
    flip(f.s, "sample.exe", f.base() + b_record + 40);  // b.dat's sealed meta
    const std::string told = format(u8"--- ロックファイル ( %s ) は壊れているか改変されています ---\n",
                                    f.s.dos("sample.exe").c_str());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-p", "kej", "-t"}, {"-p", "kej", "-f", "a.txt;one.txt"}}) {
        SCOPED_TRACE(args[2]);
        const RunResult r = f.run(args);
        EXPECT_NE(r.out.find(told), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(f.s.exists("one.txt"));
    }
}

}  // namespace
