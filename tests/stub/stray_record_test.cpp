// Records beside an archive that no change of it made: forged in today's layout or an earlier
// one, left from a change of another file, or any file planted at the record's name. Every
// program that opens an archive or a self-free archive leaves the file as it is, does what it
// does without the record, and refuses nothing: zol -l -o, -t, -f, -a, -d, -r, -u, -x and a
// self-free archive's -t, -f and -e.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/store/rollback.h"
#include "stray_records.h"
#include "stub_support.h"

namespace {

using opstest::listed_names;
using opstest::run_zol;
using zoltest::Record;
using zoltest::write_archive;
using namespace stubtest;

struct Opener {
    const char* label;
    bool self_free;  // run sample.exe, the self-free archive of lock.zol, instead of zol
    std::vector<std::string> args;
    bool new_archive = false;  // lock.zol is made anew: compared by its locks (its key is the clock's)
};

const Opener openers[] = {
    {"lock_over", false, {"-p", "kej", "-l", "-o", "lock.zol", "add.txt"}, true},
    {"table", false, {"-p", "kej", "-t", "lock.zol"}},
    {"free", false, {"-p", "kej", "-O", "-f", "lock.zol", "x.txt"}},
    {"add", false, {"-p", "kej", "-a", "lock.zol", "add.txt"}},
    {"delete", false, {"-p", "kej", "-d", "lock.zol", "y.txt"}},
    {"rename", false, {"-p", "kej", "-r", "lock.zol", "y.txt;z.txt"}},
    {"update", false, {"-p", "kej", "-u", "lock.zol", "x.txt"}},
    {"self_free_build", false, {"-p", "kej", "-O", "-x", "lock.zol", "out"}},
    {"self_free_table", true, {"-p", "kej", "-t"}},
    {"self_free_free", true, {"-p", "kej", "-O", "-f", "x.txt"}},
    {"self_free_extract", true, {"-p", "kej", "-O", "-e", "out.zol"}},
};

// lock.zol with x.txt and y.txt, sample.exe made from it, the free files add and update take, and
// older copies of both archives (with one more lock) that a user may put back.
void set_up(const Scratch& s) {
    write_archive(s.host("lock.zol"), "kej", {Record{"x.txt", "new data"}, Record{"y.txt", "why"}});
    ASSERT_EQ(build_self_free(s).status, 0);
    write_archive(s.host("older.zol"), "kej",
                  {Record{"x.txt", "old data"}, Record{"y.txt", "why not"}, Record{"w.txt", "was"}});
    ASSERT_EQ(build_self_free(s, "older.zol", "older").status, 0);
    s.write("add.txt", "added");
    zoltest::set_mtime(s.host("add.txt"), 2019, 1, 1, 0, 0, 0);
    s.write("x.txt", "old x");
    zoltest::set_mtime(s.host("x.txt"), 2020, 1, 1, 0, 0, 0);  // newer than the lock: -u takes it
}

std::string target_of(const Opener& op) { return op.self_free ? "sample.exe" : "lock.zol"; }
std::string older_of(const Opener& op) { return op.self_free ? "older.exe" : "older.zol"; }
std::string record_of(const std::string& target) { return "." + target + store::rollback_suffix; }

// Every file of the folder but the record: its bytes (its locks for an archive made anew, whose
// key byte is the clock's; its length for a file too large to read).
std::map<std::string, std::string> snapshot(const Scratch& s, const Opener& op) {
    std::map<std::string, std::string> files;
    for (const std::string& name : s.entries()) {
        if (name == record_of(target_of(op))) continue;
        struct stat st {};
        EXPECT_EQ(stat(s.host(name).c_str(), &st), 0) << name;
        if (op.new_archive && name == "lock.zol") {
            std::string locks;
            for (const std::string& lock : listed_names(s)) locks += lock + "\n";
            files[name] = locks;
        } else if (st.st_size > (16 << 20)) {
            files[name] = "<" + std::to_string(st.st_size) + " bytes>";
        } else {
            files[name] = s.read(name);
        }
    }
    return files;
}

// The names of the files that one folder lacks or holds other bytes of.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) names.push_back(name);
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) names.push_back(name);
    return names;
}

RunResult run_opener(const Scratch& s, const Opener& op, bool as_another_user) {
    std::vector<std::string> words;
    if (as_another_user) words = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    words.push_back(op.self_free ? s.host("sample.exe") : std::string(ZOL_PROGRAM));
    words.insert(words.end(), op.args.begin(), op.args.end());
    const std::string program = as_another_user ? "/usr/bin/setpriv" : words[0];
    if (!as_another_user) words.erase(words.begin());
    RunResult r = run_program(program, s.path(), {words});
    for (std::string* text : {&r.out, &r.err}) {
        for (const std::string& dir : {s.dos(), s.path()})
            for (std::size_t at = text->find(dir); at != std::string::npos; at = text->find(dir, at + 3))
                text->replace(at, dir.size(), "{D}");
    }
    return r;
}

// A folder the other user may change, with every file in it.
void open_to_everyone(const Scratch& s) {
    ASSERT_EQ(chmod(s.path().c_str(), 0777), 0);
    for (const std::string& name : s.entries()) {
        if (name.find(".zol-undo") == std::string::npos) {
            ASSERT_EQ(chmod(s.host(name).c_str(), name.ends_with(".exe") ? 0777 : 0666), 0);
        }
    }
}

// The row of that label, planted beside the opener's file in s.
void plant(const Scratch& s, const std::string& label, const Opener& op) {
    for (const zoltest::StrayRecord& kind : zoltest::stray_records(s.host(older_of(op))))
        if (label == kind.label) kind.plant(s.host(target_of(op)));
}

class StrayRecord : public ::testing::TestWithParam<Opener> {};

TEST_P(StrayRecord, IsNeverAppliedNorAReasonToRefuse) {
    const Opener& op = GetParam();
    const std::string target = target_of(op);
    for (const zoltest::StrayRecord& kind : zoltest::stray_records("")) {
        SCOPED_TRACE(kind.label);
        const bool other = kind.as_another_user && geteuid() == 0;
        if (kind.as_another_user && !other) continue;  // every file is this user's own then

        // What the opener does with the same files and no record.
        Scratch clean;
        set_up(clean);
        plant(clean, kind.label, op);
        std::filesystem::remove(clean.host(record_of(target)));
        if (other) open_to_everyone(clean);
        const RunResult expected = run_opener(clean, op, other);
        ASSERT_EQ(expected.status, 0) << expected.out << expected.err;

        Scratch s;
        set_up(s);
        plant(s, kind.label, op);
        ASSERT_TRUE(s.exists(record_of(target)));
        if (other) open_to_everyone(s);
        const RunResult r = run_opener(s, op, other);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(differing(snapshot(s, op), snapshot(clean, op)), std::vector<std::string>{});
        // An archive made anew leaves no record of the file it replaced.
        if (op.new_archive) {
            EXPECT_FALSE(s.exists(record_of(target)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Openers, StrayRecord, ::testing::ValuesIn(openers),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
