// Strong archives through zol: ZOL_FORMAT chooses the format of a new archive only, every change
// keeps the format an archive has, a bad value refuses a lock run before its password is asked, and
// a lock or an archive that fails its checks is told by name with nothing freed under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/change.h"
#include "engine/format/choice.h"
#include "engine/format/strong.h"
#include "faults_support.h"
#include "known_answers.h"
#include "ops_support.h"
#include "platform/dos/cp932.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace opstest;

// A cheap cost keeps the suite fast; the format is the same at any cost.
const std::map<std::string, std::string> strong_env = {{"ZOL_FORMAT", "strong:m=8M,t=1"}};
const std::map<std::string, std::string> unpadded_env = {{"ZOL_FORMAT", "strong:m=8M,t=1,pad=off"}};

bool is_strong(const std::string& archive) { return archive.rfind("\x89ZOLSTRONG\r\n\x1a\n", 0) == 0; }

using Contents = std::map<std::string, std::string>;  // lock name -> data

// What zol -f gives of the archive, freed into a fresh folder of s.
Contents freed(const Scratch& s, const std::string& folder, const std::string& archive = "lock.zol") {
    s.make_folder(folder);
    const RunResult r = run_zol({"-p", "kej", "-f", "../" + archive}, s.host(folder));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Contents out;
    for (const auto& e : std::filesystem::directory_iterator(s.host(folder)))
        out[e.path().filename().string()] = zoltest::file_bytes(e.path().string());
    return out;
}

struct Step {
    const char* label;
    std::vector<std::string> args;  // after "-p kej"
    Contents after;
};

// The same changes on an archive made strong and on one made classic, all of them under a
// ZOL_FORMAT that asks for strong archives: each keeps the format it was made in.
class EveryChange : public ::testing::TestWithParam<bool> {};

TEST_P(EveryChange, KeepsTheArchivesFormatAndItsContents) {
    const bool made_strong = GetParam();
    Scratch s;
    s.write("a.txt", "alpha");
    s.write("b.txt", std::string(70000, 'b'));  // two chunks
    s.write("c.txt", "");
    set_mtime(s.host("c.txt"), 2001, 1, 1, 0, 0, 0);
    const std::vector<Step> steps = {
        {"lock",
         {"-l", "lock.zol", "a.txt", "b.txt"},
         {{"a.txt", "alpha"}, {"b.txt", std::string(70000, 'b')}}},
        {"add",
         {"-a", "lock.zol", "c.txt"},
         {{"a.txt", "alpha"}, {"b.txt", std::string(70000, 'b')}, {"c.txt", ""}}},
        {"rename",
         {"-r", "lock.zol", "a.txt;z.txt"},
         {{"z.txt", "alpha"}, {"b.txt", std::string(70000, 'b')}, {"c.txt", ""}}},
        {"delete", {"-d", "lock.zol", "b.txt"}, {{"z.txt", "alpha"}, {"c.txt", ""}}},
        {"update", {"-u", "lock.zol", "c.txt"}, {{"z.txt", "alpha"}, {"c.txt", "gamma, newer"}}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        if (std::string(step.label) == "update") s.write("c.txt", "gamma, newer");  // dated now
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), step.args.begin(), step.args.end());
        const bool creates = step.args[0] == "-l";
        const RunResult r = run_zol(
            args, s.path(), creates && !made_strong ? std::map<std::string, std::string>{} : strong_env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(is_strong(s.read("lock.zol")), made_strong);
        EXPECT_EQ(freed(s, "out" + std::to_string(n++)), step.after);
    }
    // zol -t lists what is there; -x puts the same archive behind the stub, byte for byte.
    EXPECT_EQ(sorted(listed_names(s)), (std::vector<std::string>{"c.txt", "z.txt"}));
    const RunResult x = run_zol({"-p", "kej", "-x", "lock.zol", "sample"}, s.path(), strong_env);
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    const std::string lock = s.read("lock.zol"), exe = s.read("sample.exe");
    ASSERT_GT(exe.size(), lock.size());
    EXPECT_EQ(exe.substr(exe.size() - lock.size()), lock);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryChange, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Strong" : "Classic"; });

TEST(StrongFormat, TheWrongPasswordIsToldAsForAClassicArchive) {
    Scratch s;
    s.write("a.txt", "alpha");
    ASSERT_EQ(run_zol({"-p", "kej", "-l", "lock.zol", "a.txt"}, s.path(), strong_env).status, 0);
    for (const char* mode : {"-t", "-f", "-a", "-d"}) {
        SCOPED_TRACE(mode);
        const RunResult r = run_zol({"-p", "other", mode, "lock.zol", "a.txt"}, s.path());
        EXPECT_EQ(r.out, utf8(u8"--- パスワードが違います ---\n"));
        EXPECT_EQ(r.status, 1);
    }
}

// A value outside the grammar ends zol -l before its password is asked (-P would ask it), with
// nothing made and an existing archive untouched; every other mode ignores the variable.
TEST(StrongFormat, ABadZolFormatRefusesOnlyALockRun) {
    const char* const values[] = {"",    "strong:",        "strong:t=17", "strong:m=4M",     "strong:m=64",
                                  "aes", "strong:t=2,t=2", "classic:t=1", "Strong:pad=maybe"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        Scratch s;
        s.write("a.txt", "alpha");
        const std::map<std::string, std::string> env = {{"ZOL_FORMAT", value}};
        const std::string refusal =
            format(u8"--- 環境変数 ZOL_FORMAT の値 ( %s ) が正しくありません ---\n", value) +
            utf8(
                u8"* ZOL_FORMAT には classic, strong または strong:m=64M,t=4,pad=off の形で指定して下さい *\n");
        zoltest::RunOptions prompted({"-P", "-l", "lock.zol", "a.txt"}, env, "kej\nkej\n");
        const RunResult asked = zoltest::run_program(ZOL_PROGRAM, s.path(), prompted);
        EXPECT_EQ(asked.out, refusal);
        EXPECT_EQ(asked.status, 1);
        EXPECT_FALSE(s.exists("lock.zol"));

        // Over an existing archive (-o): the old file stays as it was.
        ASSERT_EQ(run_zol({"-p", "kej", "-l", "lock.zol", "a.txt"}, s.path()).status, 0);
        const std::string before = s.read("lock.zol");
        const RunResult over = run_zol({"-p", "kej", "-o", "-l", "lock.zol", "a.txt"}, s.path(), env);
        EXPECT_EQ(over.out, refusal);
        EXPECT_EQ(over.status, 1);
        EXPECT_EQ(s.read("lock.zol"), before);

        s.write("b.txt", "beta");
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"-t", "lock.zol"},
                                                   {"-a", "lock.zol", "b.txt"},
                                                   {"-r", "lock.zol", "b.txt;c.txt"},
                                                   {"-d", "lock.zol", "c.txt"},
                                                   {"-u", "lock.zol", "a.txt"}}) {
            SCOPED_TRACE(args[0]);
            std::vector<std::string> full = {"-p", "kej"};
            full.insert(full.end(), args.begin(), args.end());
            const RunResult r = run_zol(full, s.path(), env);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out.find("ZOL_FORMAT"), std::string::npos) << r.out;
        }
        EXPECT_FALSE(is_strong(s.read("lock.zol")));
    }
}

// Unpadded records of known sizes: 272-byte superblock, then per record a 168-byte header and its
// chunks of up to 65536 bytes, each followed by a 16-byte tag.
constexpr std::size_t superblock = 272, header_block = 168, tag = 16, chunk = 65536;
std::size_t record_size(std::size_t length) {
    const std::size_t chunks = length == 0 ? 1 : (length + chunk - 1) / chunk;
    return header_block + length + tag * chunks;
}

void flip(const Scratch& s, const std::string& name, std::size_t at) {
    std::string bytes = s.read(name);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    s.write(name, bytes);
}

// A chunk of b.txt (between two good locks) that fails its check: a.txt is freed, b.txt is named
// and never appears, not even as a working file, and the run ends there as after a read error.
TEST(StrongFormat, ALockWhoseChunkFailsIsNamedAndNothingTakesItsName) {
    struct Row {
        const char* label;
        std::size_t b_length;
        std::size_t chunk_flipped;  // of b.txt's chunks
    };
    const Row rows[] = {
        {"empty lock: its one empty chunk", 0, 0},      {"small lock, held for the group", 5, 0},
        {"large lock, first chunk", 3 * chunk + 10, 0}, {"large lock, middle chunk", 3 * chunk + 10, 1},
        {"large lock, last chunk", 3 * chunk + 10, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Scratch s;
        s.write("a.txt", "alpha");
        s.write("b.txt", std::string(row.b_length, 'b'));
        s.write("c.txt", "gamma");
        ASSERT_EQ(run_zol({"-p", "kej", "-l", "lock.zol", "a.txt", "b.txt", "c.txt"}, s.path(), unpadded_env)
                      .status,
                  0);
        const std::size_t b_data = superblock + record_size(5) + header_block;
        flip(s, "lock.zol", b_data + row.chunk_flipped * (chunk + tag));
        // The listing does not open chunks: the archive is whole, the lock is not.
        EXPECT_EQ(sorted(listed_names(s)), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

        s.make_folder("out");
        const RunResult r = run_zol({"-p", "kej", "-f", "../lock.zol"}, s.host("out"));
        const std::string told =
            utf8(u8"--- ロック ( b.txt ) のデータは壊れているか改変されています：フリーにしません ---\n");
        ASSERT_GE(r.out.size(), told.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - told.size()), told) << r.out;
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(s.host("out")))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
        EXPECT_EQ(s.read("out/a.txt"), "alpha");

        // Named alone, the same; the locks around it free.
        s.make_folder("one");
        const RunResult alone = run_zol({"-p", "kej", "-f", "../lock.zol", "b.txt"}, s.host("one"));
        EXPECT_EQ(alone.status, 1);
        EXPECT_FALSE(s.exists("one/b.txt"));
        const RunResult others = run_zol({"-p", "kej", "-f", "../lock.zol", "a.txt", "c.txt"}, s.host("one"));
        EXPECT_EQ(others.status, 0) << others.out;
        EXPECT_EQ(s.read("one/c.txt"), "gamma");
    }
}

// Damage outside the chunks is the archive's: every mode that reads it says so, naming it.
TEST(StrongFormat, ADamagedArchiveIsToldByNameInEveryMode) {
    struct Row {
        const char* label;
        std::ptrdiff_t flipped;  // -1: none
        int cut;                 // bytes taken off the end
        bool appended;
    };
    const Row rows[] = {
        {"superblock checksum", 260, 0, false},
        {"sealed state", 170, 0, false},
        {"a header's sealed meta", static_cast<std::ptrdiff_t>(superblock + 30), 0, false},
        {"the second header's tag", static_cast<std::ptrdiff_t>(superblock + record_size(5) + 160), 0, false},
        {"cut at a record boundary", -1, static_cast<int>(record_size(5)), false},
        {"a byte appended", -1, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Scratch s;
        s.write("a.txt", "alpha");
        s.write("b.txt", "bravo");
        s.write("c.txt", "new");
        ASSERT_EQ(run_zol({"-p", "kej", "-l", "lock.zol", "a.txt", "b.txt"}, s.path(), unpadded_env).status,
                  0);
        if (row.flipped >= 0) flip(s, "lock.zol", static_cast<std::size_t>(row.flipped));
        std::string bytes = s.read("lock.zol");
        if (row.cut) bytes.resize(bytes.size() - static_cast<std::size_t>(row.cut));
        if (row.appended) bytes += '\0';
        s.write("lock.zol", bytes);
        const std::string told =
            in_folder(utf8(u8"--- ロックファイル ( {D}\\lock.zol ) は壊れているか改変されています ---\n"), s);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"-t", "lock.zol"},
                                                   {"-f", "lock.zol", "a.txt;out.txt"},
                                                   {"-a", "lock.zol", "c.txt"},
                                                   {"-r", "lock.zol", "a.txt;z.txt"},
                                                   {"-d", "lock.zol", "a.txt"},
                                                   {"-u", "lock.zol", "c.txt"}}) {
            SCOPED_TRACE(args[0]);
            std::vector<std::string> full = {"-p", "kej"};
            full.insert(full.end(), args.begin(), args.end());
            const RunResult r = run_zol(full, s.path());
            EXPECT_NE(r.out.find(told), std::string::npos) << r.out;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s.read("lock.zol"), bytes);
            EXPECT_FALSE(s.exists("out.txt"));
        }
    }
}

// An archive whose cost asks for more memory than the process may have: every mode says how much,
// before anything else is read, and nothing changes. The cost is within the bounds a reader takes
// (4 GiB); the address space is limited far below it.
TEST(StrongFormat, NotEnoughMemoryForThePasswordsKeyIsToldWithTheMiBNeeded) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
    Scratch s;
    s.write("a.txt", "alpha");
    ASSERT_EQ(run_zol({"-p", "kej", "-l", "lock.zol", "a.txt"}, s.path(), strong_env).status, 0);
    std::string bytes = s.read("lock.zol");
    auto* superblock = reinterpret_cast<std::uint8_t*>(bytes.data());
    zol::strong::put_u32(superblock + zol::strong::sb::memory, 4u << 20);
    zol::strong::put_checksum(superblock);
    s.write("lock.zol", bytes);
    for (const char* mode : {"-t", "-f", "-a", "-d"}) {
        SCOPED_TRACE(mode);
        const std::string command =
            std::string("ulimit -v 1048576 && exec '") + ZOL_PROGRAM + "' -p kej " + mode + " lock.zol a.txt";
        const RunResult r = zoltest::run_program("/bin/sh", s.path(), zoltest::RunOptions({"-c", command}));
        EXPECT_EQ(
            r.out,
            utf8(u8"--- パスワードの鍵の計算に 4096 M バイトのメモリが必要です：メモリが足りません ---\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read("lock.zol"), bytes);
    }
}

// Every change of a strong archive with a write failing, or the process killed, at each of its
// fault points in turn: the archive afterwards opens and frees either all its old locks or all the
// new ones (the state the superblock seals always vouches for the records there), a run that says
// it failed changed nothing, and nothing is left beside it.
struct StrongFault {
    const char* label;
    std::vector<std::string> args;  // after "-p kej"
    Contents changed;
};

class StrongFaults : public ::testing::TestWithParam<StrongFault> {};

TEST_P(StrongFaults, LeaveTheOldArchiveOrTheNewOne) {
    SKIP_WITHOUT_TEST_HOOKS();
    Scratch made;
    made.write("a.txt", "alpha");
    made.write("b.txt", std::string(70000, 'b'));
    ASSERT_EQ(run_zol({"-p", "kej", "-l", "lock.zol", "a.txt", "b.txt"}, made.path(), strong_env).status, 0);
    const std::string old_bytes = made.read("lock.zol");
    const Contents old_contents = {{"a.txt", "alpha"}, {"b.txt", data_key(std::string(70000, 'b'))}};
    auto set_up = [&](const Scratch& s) {
        s.write("lock.zol", old_bytes);
        s.write("c.txt", "gamma");
        s.write("a.txt", "alpha, newer");  // dated now, after the lock
    };
    auto run = [&](const Scratch& s, const std::string& fault) {
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        return run_zol(args, s.path(), {{"ZOL_FAULT", fault}});
    };
    for (const std::string kind : {"kill", "write", "full"}) {
        bool finished = false;
        int n = 1;
        for (; n <= 400 && !finished; ++n) {
            SCOPED_TRACE(kind + ":" + std::to_string(n));
            Scratch s;
            set_up(s);
            const RunResult r = run(s, kind + ":" + std::to_string(n));
            finished = !r.killed && r.status == 0;
            const Contents now = freed_contents(s);
            if (finished) {
                EXPECT_EQ(now, GetParam().changed) << r.out;
            } else if (kind != "kill") {  // a write error or a full disk
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_EQ(s.read("lock.zol"), old_bytes);
                EXPECT_TRUE(leftovers(s).empty());
            } else {
                EXPECT_TRUE(now == old_contents || now == GetParam().changed);
            }
            EXPECT_TRUE(is_strong(s.read("lock.zol")));
        }
        EXPECT_TRUE(finished) << kind;
        // The records, the seal of the state and the commit each take fault points of their own.
        EXPECT_GT(n, 4) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StrongFaults,
    ::testing::Values(
        StrongFault{"add",
                    {"-a", "lock.zol", "c.txt"},
                    {{"a.txt", "alpha"}, {"b.txt", data_key(std::string(70000, 'b'))}, {"c.txt", "gamma"}}},
        StrongFault{"delete", {"-d", "lock.zol", "a.txt"}, {{"b.txt", data_key(std::string(70000, 'b'))}}},
        StrongFault{"rename",
                    {"-r", "lock.zol", "b.txt;z.txt"},
                    {{"a.txt", "alpha"}, {"z.txt", data_key(std::string(70000, 'b'))}}},
        StrongFault{"update",
                    {"-u", "lock.zol", "a.txt"},
                    {{"a.txt", "alpha, newer"}, {"b.txt", data_key(std::string(70000, 'b'))}}}),
    [](const auto& info) { return std::string(info.param.label); });

// A strong archive of locks whose names zol would not write itself (upper case), made with the
// engine as zol -l makes one.
void write_strong(const Scratch& s, const std::vector<std::pair<std::string, std::string>>& locks) {
    const std::shared_ptr<const zol::FormatModule> module =
        zol::chosen_format_module(std::string("strong:m=8M,t=1,pad=off"));
    ASSERT_TRUE(module);
    std::shared_ptr<const zol::ArchiveFormat> format;
    ASSERT_TRUE(module->create("kej", format));
    zol::ArchiveChange change;
    ASSERT_TRUE(change.begin(s.dos("lock.zol"), zol::ChangeStart::create));
    ASSERT_TRUE(format->write_leading_block(change.writer()));
    for (const auto& [name, data] : locks) {
        s.write("free.bin", data);
        dos::File free;
        ASSERT_TRUE(free.open(s.dos("free.bin"), dos::OpenMode::read));
        ASSERT_TRUE(zol::write_record(*format, zol::RecordLayout::zol, change.writer(), name,
                                      zoltest::lock_date(2001, 2, 3), free,
                                      static_cast<std::uint32_t>(data.size()), "free.bin"));
    }
    change.seal_with(*format);
    ASSERT_TRUE(change.commit());
    std::filesystem::remove(s.host("free.bin"));
}

// An update whose add phase refuses a lock reads its working copy again to carry the old record
// over: on a strong archive too, the lock keeps its old data and the others are replaced.
TEST(StrongFormat, AnUpdateCarriesARefusedLockOver) {
    Scratch s;
    write_strong(s, {{"U.DAT", "old-U"}, {"a.dat", "old-a"}, {"u.dat", "old-u"}});
    s.write("new.dat", "fresh");
    s.write("a.dat", "new-a");
    const RunResult r = run_zol({"-p", "kej", "-u", "lock.zol", "new.dat;u.dat", "a.dat"}, s.path());
    EXPECT_EQ(r.out, in_folder(utf8(u8"* ロック名 ( U.DAT ) は既に使用されています：無視します *\n"
                                    u8"処理中 ( ファイル名：{D}\\a.dat  ロック名：a.dat ) ...\n"
                                    u8"* 合計 1 個のロックデータが更新されました *\n"),
                               s));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(leftovers(s).empty());
    EXPECT_TRUE(is_strong(s.read("lock.zol")));
    EXPECT_EQ(sorted(listed_names(s)), sorted({"a.dat", "u.dat", "U.DAT"}));
    for (const auto& [argument, data] : std::vector<std::pair<std::string, std::string>>{
             {"a.dat;fa.out", "new-a"}, {"u.dat;fu.out", "old-u"}}) {
        const RunResult f = run_zol({"-p", "kej", "-f", "lock.zol", argument}, s.path());
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_EQ(s.read(argument.substr(argument.find(';') + 1)), data) << argument;
    }
}

#ifdef ZOL_TEST_HOOKS
// zol, under the fixed randomness of test builds, writes the generator's whole archives byte for
// byte: the program's draw order, dates, names and commit seal are the document's.
class KnownAnswerArchive : public ::testing::TestWithParam<const char*> {};

TEST_P(KnownAnswerArchive, IsWhatZolWrites) {
    const std::string file = GetParam();
    const auto cases = zoltest::known_answer_cases(file + ".txt");
    ASSERT_GT(cases.size(), 1u);
    const auto& inputs = cases.front();
    Scratch s;
    std::vector<std::string> args = {"-p", *dos::utf8_from_cp932(inputs.at("password")), "-l", "new.zol"};
    for (const std::string& name : zoltest::write_known_answer_files(s, cases)) args.push_back(name);
    const std::string format = zoltest::known_answer_format(inputs);
    const RunResult r =
        run_zol(args, s.path(), {{"ZOL_FORMAT", format}, {"ZOL_FIXED_RANDOM", inputs.at("fixed_random")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string made = s.read("new.zol");
    EXPECT_EQ(made.size(), zoltest::little_endian(inputs.at("size")));
    EXPECT_TRUE(made == zoltest::known_answer_file(file)) << "zol's archive differs from the generator's";
}

INSTANTIATE_TEST_SUITE_P(Files, KnownAnswerArchive, ::testing::Values("zol-pad.zol", "zol-nopad.zol"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (ch == '-' || ch == '.') ch = '_';
                             return n;
                         });
#endif

}  // namespace
