// zol -f: targets, overwrite rules with dates, directories, refusals of lock names that would
// lead outside the target folder, WINZOL's 102-byte headers and cut archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ops_support.h"
#include "platform/dos/cp932.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace opstest;

Record record(const std::string& name, const std::string& data,
              std::size_t header_length = zol::zol_header_length) {
    Record r;
    r.name = name;
    r.data = data;
    r.header_length = header_length;
    return r;
}

std::string progress(const std::string& lock, const std::string& target) {
    return format(u8"処理中 ( ロック名：%s  ファイル名：%s ) ...\n", lock.c_str(), target.c_str());
}

time_t mtime_of(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 ? st.st_mtime : 0;
}

TEST(Free, AllLocksThenAgainWithoutOverwrite) {
    Scratch s;
    const std::vector<Record> records = {record("a.txt", "alpha"),
                                         record("b.bin", std::string(20000, '\x7f'))};
    write_archive(s.host("lock.zol"), "kej", records);
    RunResult r = run_zol({"-p", "kej", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, progress("a.txt", s.dos("a.txt")) + progress("b.bin", s.dos("b.bin")));
    EXPECT_EQ(r.status, 0);
    for (const auto& rec : records) EXPECT_EQ(s.read(rec.name), rec.data);
    // The lock date comes back as the file's date.
    s.write("probe", "");
    set_mtime(s.host("probe"), 2001, 2, 3, 4, 5, 6);
    EXPECT_EQ(mtime_of(s.host("a.txt")), mtime_of(s.host("probe")));

    r = run_zol({"-p", "kej", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(
        r.out,
        format(u8"* フリーファイル ( %s ) は既に存在しています：無視します *\n", s.dos("a.txt").c_str()) +
            format(u8"* フリーファイル ( %s ) は既に存在しています：無視します *\n", s.dos("b.bin").c_str()) +
            utf8(u8"* 上書きをするときには ( -o または -O ) オプションを指定して下さい *\n"));
}

struct OverwriteCase {
    const char* label;
    const char* option;
    bool newer_file;  // the existing file is dated after the lock
    bool replaced;
};

class OverwriteTest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteTest, FollowsDateRule) {
    const OverwriteCase& c = GetParam();
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {record("a.txt", "from lock")});
    s.write("a.txt", "on disk");
    if (c.newer_file)
        set_mtime(s.host("a.txt"), 2010, 1, 1, 0, 0, 0);
    else
        set_mtime(s.host("a.txt"), 2001, 2, 3, 4, 5, 6);  // the same date is not newer
    const RunResult r = run_zol({"-p", "kej", c.option, "-f", "lock.zol"}, s.path());
    if (c.replaced) {
        EXPECT_EQ(r.out, progress("a.txt", s.dos("a.txt")));
        EXPECT_EQ(s.read("a.txt"), "from lock");
    } else {
        EXPECT_EQ(r.out, format(u8"* 既存のフリーファイル ( %s ) は新しい日付です：無視します *\n",
                                s.dos("a.txt").c_str()) +
                             utf8(u8"* 日付を無視するときには ( -O ) オプションを指定して下さい *\n"));
        EXPECT_EQ(s.read("a.txt"), "on disk");
    }
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverwriteTest,
                         ::testing::Values(OverwriteCase{"o_newer_kept", "-o", true, false},
                                           OverwriteCase{"o_same_date_replaced", "-o", false, true},
                                           OverwriteCase{"O_newer_replaced", "-O", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

struct TargetCase {
    const char* label;
    std::vector<std::string> names;                          // name arguments
    std::string expected;                                    // "{D}" for the folder
    std::vector<std::pair<std::string, std::string>> files;  // host file, content, afterwards
};

class TargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTest, WritesWhereNamed) {
    const TargetCase& c = GetParam();
    Scratch s;
    s.make_folder("out");
    write_archive(s.host("lock.zol"), "kej", {record("a.txt", "alpha"), record("b.txt", "beta")});
    std::vector<std::string> args = {"-p", "kej", "-O", "-f", "lock.zol"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, in_folder(c.expected, s));
    EXPECT_EQ(r.status, 0);
    for (const auto& [file, content] : c.files) EXPECT_EQ(s.read(file), content) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetTest,
    ::testing::Values(
        TargetCase{"other_file_name",
                   {"a.txt;data1.dat"},
                   utf8(u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\data1.dat ) ...\n"),
                   {{"data1.dat", "alpha"}}},
        TargetCase{"directory_with_backslash",
                   {"a.txt;out\\"},
                   utf8(u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\out\\a.txt ) ...\n"),
                   {{"out/a.txt", "alpha"}}},
        TargetCase{"directory_without_backslash",
                   {"*;out"},
                   utf8(u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\out\\a.txt ) ...\n"
                        u8"処理中 ( ロック名：b.txt  ファイル名：{D}\\out\\b.txt ) ...\n"),
                   {{"out/a.txt", "alpha"}, {"out/b.txt", "beta"}}},
        TargetCase{"two_locks_one_target",
                   {"a.txt;same.dat", "b.txt;same.dat"},
                   utf8(u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\same.dat ) ...\n"
                        u8"* フリーファイル ( {D}\\same.dat ) は既に作成されています\n"
                        u8"                         ：ロック名 ( b.txt ) の復元は無視します *\n"),
                   {{"same.dat", "alpha"}}},
        TargetCase{"pattern_without_lock",
                   {"z*", "b.txt"},
                   utf8(u8"* ( z* ) に該当するロック名はありません：無視します *\n"
                        u8"処理中 ( ロック名：b.txt  ファイル名：{D}\\b.txt ) ...\n"),
                   {{"b.txt", "beta"}}},
        TargetCase{"bare_extension_means_folder",
                   {"a.txt;out\\.txt"},
                   utf8(u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\out\\a.txt ) ...\n"),
                   {{"out/a.txt", "alpha"}}},
        TargetCase{"onto_the_archive",
                   {"a.txt;lock.zol"},
                   utf8(u8"* フリーファイル ( {D}\\lock.zol ) はロックファイルです：無視します *\n"),
                   {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Free, LockNamedLikeTheArchiveIsNeverWrittenOverIt) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {record("lock.zol", "evil")});
    const std::string before = s.read("lock.zol");
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{}, std::vector<std::string>{"*"}, std::vector<std::string>{"*;."}}) {
        std::vector<std::string> args = {"-p", "kej", "-O", "-f", "lock.zol"};
        args.insert(args.end(), names.begin(), names.end());
        const RunResult r = run_zol(args, s.path());
        EXPECT_EQ(r.out, format(u8"* フリーファイル ( %s ) はロックファイルです：無視します *\n",
                                s.dos("lock.zol").c_str()));
        EXPECT_EQ(s.read("lock.zol"), before);
    }
}

// Through a symbolic link the archive keeps another name; a lock of its real name, freed into its
// folder, would otherwise be written over the archive itself.
TEST(Free, ArchiveReachedThroughALinkIsNeverWrittenOver) {
    Scratch s;
    write_archive(s.host("real.zol"), "kej", {record("real.zol", "evil")});
    ASSERT_EQ(symlink("real.zol", s.host("lock.zol").c_str()), 0);
    const std::string before = s.read("real.zol");
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{}, std::vector<std::string>{"*"}, std::vector<std::string>{"*;."}}) {
        std::vector<std::string> args = {"-p", "kej", "-O", "-f", "lock.zol"};
        args.insert(args.end(), names.begin(), names.end());
        const RunResult r = run_zol(args, s.path());
        EXPECT_EQ(r.out, format(u8"* フリーファイル ( %s ) はロックファイルです：無視します *\n",
                                s.dos("real.zol").c_str()));
        EXPECT_EQ(s.read("real.zol"), before);
    }
}

struct HostileCase {
    const char* label;
    std::string lock_name;  // UTF-8, or CP932 bytes with raw
    std::string shown;      // how the refusal note shows it; with raw, the console's lossy form
    bool raw = false;
};

class HostileNameTest : public ::testing::TestWithParam<HostileCase> {};

// Every lock name that could lead a free out of its folder is refused, and the run goes on.
TEST_P(HostileNameTest, RefusedAndRunGoesOn) {
    const HostileCase& c = GetParam();
    Scratch outer;
    outer.make_folder("work/out/out");
    outer.make_folder("elsewhere");
    // The same links where the lock name is joined to the current folder and to out.
    for (const char* at : {"work", "work/out"}) {
        const std::string dir = outer.host(at);
        ASSERT_EQ(symlink(outer.host("elsewhere").c_str(), (dir + "/link").c_str()), 0);
        ASSERT_EQ(symlink(outer.host("elsewhere/dangling").c_str(), (dir + "/out/dl.txt").c_str()), 0);
    }
    const std::string work = outer.host("work");
    Record hostile = record(c.lock_name, "evil");
    hostile.raw_name = c.raw;
    write_archive(work + "/lock.zol", "kej", {hostile, record("good.txt", "good")});
    if (c.raw) {
        ASSERT_FALSE(dos::utf8_from_cp932(c.lock_name).has_value());
    }
    const std::string shown = c.raw ? dos::utf8_from_cp932_lossy(c.lock_name) : c.shown;
    const std::string note =
        format(u8"* ロック名 ( %s ) はフリーファイル名に使えません：無視します *\n", shown.c_str());
    const std::string dos_work = outer.dos("work");

    // Freed under its own name into the current folder, and into a folder the user named.
    RunResult r = run_zol({"-p", "kej", "-f", "lock.zol"}, work);
    EXPECT_EQ(r.out, note + progress("good.txt", dos_work + "\\good.txt"));
    EXPECT_EQ(r.status, 0);
    r = run_zol({"-p", "kej", "-f", "lock.zol", "*;out\\"}, work);
    EXPECT_EQ(r.out, note + progress("good.txt", dos_work + "\\out\\good.txt"));
    EXPECT_EQ(outer.entries(), (std::vector<std::string>{"elsewhere", "work"}));
    EXPECT_TRUE(std::filesystem::is_empty(outer.host("elsewhere")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileNameTest,
    ::testing::Values(HostileCase{"parent", "../evil.txt", "../evil.txt"},
                      HostileCase{"parent_backslash", "..\\evil.txt", "..\\evil.txt"},
                      HostileCase{"inner_parent", "sub\\..\\..\\evil.txt", "sub\\..\\..\\evil.txt"},
                      HostileCase{"root_backslash", "\\evil.txt", "\\evil.txt"},
                      HostileCase{"root_slash", "/tmp/evil.txt", "/tmp/evil.txt"},
                      HostileCase{"drive", "c:evil.txt", "c:evil.txt"}, HostileCase{"empty", "", ""},
                      HostileCase{"wildcard_character", "ev?l.txt", "ev?l.txt"},
                      // Shown with "?" for the control character, as every console line shows one.
                      HostileCase{"control_character", "ev\x01l.txt", "ev?l.txt"},
                      // 0x85 0x40 is a double-byte character no code page 932 table assigns.
                      HostileCase{"no_host_form", "ev\x85\x40l.txt", "", true},
                      HostileCase{"through_link", "link\\evil.txt", "link\\evil.txt"},
                      HostileCase{"dangling_link", "out\\dl.txt", "out\\dl.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

struct OwnNameCase {
    const char* label;
    std::vector<std::string> args;     // after "-p kej", the archive name after the first option
    bool record_there;                 // .vict.zol.zol-undo exists, and report.txt is a link to it
    std::vector<std::string> refused;  // the lock names the notes name
    std::vector<std::string> freed;    // files the run makes (from a.txt)
};

class OwnNameTest : public ::testing::TestWithParam<OwnNameCase> {};

// A free never writes a name this suite gives its own files (the rollback record of the archive
// vict.zol beside it, a working file's name), whether a lock's name or the user's second part
// gives it, or a link leads there: the lock is refused with the note for unusable names and
// nothing is written.
TEST_P(OwnNameTest, RefusedWithTheNoteAndNothingWritten) {
    const OwnNameCase& c = GetParam();
    Scratch s;
    s.make_folder("sub");
    s.write("vict.zol", "the victim's archive");
    if (c.record_there) {
        s.write(".vict.zol.zol-undo", "old");
        ASSERT_EQ(symlink(".vict.zol.zol-undo", s.host("report.txt").c_str()), 0);
    }
    write_archive(s.host("lock.zol"), "kej",
                  {record(".vict.zol.zol-undo", "forged"), record(".zol-new-0123456789abcdef", "forged"),
                   record("a.txt", "alpha")});
    const std::vector<std::string> before = s.entries();
    std::vector<std::string> args = {"-p", "kej", c.args[0], "lock.zol"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const RunResult r = run_zol(args, s.path());
    std::string expected;
    for (const std::string& name : c.refused)
        expected +=
            format(u8"* ロック名 ( %s ) はフリーファイル名に使えません：無視します *\n", name.c_str());
    for (const std::string& name : c.freed) expected += progress("a.txt", s.dos(name));
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> after = before;
    after.insert(after.end(), c.freed.begin(), c.freed.end());
    EXPECT_EQ(s.entries(), sorted(after));
    EXPECT_TRUE(std::filesystem::is_empty(s.host("sub")));
    if (c.record_there) {
        EXPECT_EQ(s.read(".vict.zol.zol-undo"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnNameTest,
    ::testing::Values(
        OwnNameCase{
            "all_locks", {"-f"}, false, {".vict.zol.zol-undo", ".zol-new-0123456789abcdef"}, {"a.txt"}},
        OwnNameCase{"lock_named", {"-f", ".vict.zol.zol-undo"}, false, {".vict.zol.zol-undo"}, {}},
        OwnNameCase{"into_a_folder", {"-f", ".z*;sub\\"}, false, {".zol-new-0123456789abcdef"}, {}},
        OwnNameCase{"over_a_record_under_O", {"-O", "-f", ".v*"}, true, {".vict.zol.zol-undo"}, {}},
        OwnNameCase{"second_part", {"-f", "a.txt;.vict.zol.zol-undo"}, false, {"a.txt"}, {}},
        OwnNameCase{"second_part_in_upper_case", {"-f", "a.txt;.VICT.ZOL.ZOL-UNDO"}, false, {"a.txt"}, {}},
        OwnNameCase{"second_part_in_a_folder", {"-f", "a.txt;sub\\.vict.zol.zol-undo"}, false, {"a.txt"}, {}},
        OwnNameCase{"second_part_a_link_to_a_record", {"-O", "-f", "a.txt;report.txt"}, true, {"a.txt"}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

struct LongTargetCase {
    const char* label;
    std::vector<std::string> names;  // "{L}" for the long lock name
    std::string expected;            // "{D}" for the deep folder, "{L}" for the long lock name
};

class LongTargetTest : public ::testing::TestWithParam<LongTargetCase> {};

// In a folder whose full name leaves room for a short lock name but not a long one, the long one
// is refused with a note that says why, and the run goes on.
TEST_P(LongTargetTest, RefusedWithThePathNoteAndRunGoesOn) {
    const LongTargetCase& c = GetParam();
    Scratch s;
    const std::string long_name = std::string(60, 'l') + ".txt";
    // Components of at most 200 bytes until the folder's DOS name is 470 bytes long.
    std::string deep;
    while (s.dos(deep).size() < 470) {
        const std::size_t left = 470 - s.dos(deep).size() - 1;
        deep += (deep.empty() ? "" : "/") + std::string(std::min<std::size_t>(left, 200), 'd');
        s.make_folder(deep);
    }
    s.make_folder(deep + "/sub");
    const std::string dir = s.host(deep);
    write_archive(dir + "/lock.zol", "kej", {record(long_name, "long"), record("a.txt", "alpha")});
    auto fill = [&](std::string text) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{D}", s.dos(deep)}, {"{L}", long_name}})
            for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    };
    std::vector<std::string> args = {"-p", "kej", "-f", "lock.zol"};
    for (const std::string& name : c.names) args.push_back(fill(name));
    const RunResult r = run_zol(args, dir);
    EXPECT_EQ(r.out, fill(c.expected));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + long_name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongTargetTest,
    ::testing::Values(
        LongTargetCase{"own_names",
                       {},
                       utf8(u8"* フリーファイル ( {L} ) のパス名が 512 バイトを越えています：無視します *\n"
                            u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\a.txt ) ...\n")},
        LongTargetCase{"pattern",
                       {"*"},
                       utf8(u8"* フリーファイル ( {L} ) のパス名が 512 バイトを越えています：無視します *\n"
                            u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\a.txt ) ...\n")},
        LongTargetCase{"file_name_given",
                       {"a.txt;{L}", "a.txt;b.txt"},
                       utf8(u8"* フリーファイル ( {L} ) のパス名が 512 バイトを越えています：無視します *\n"
                            u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\b.txt ) ...\n")},
        LongTargetCase{
            "into_folder",
            {"*;sub\\"},
            utf8(u8"* フリーファイル ( {D}\\sub\\{L} ) のパス名が 512 バイトを越えています：無視します *\n"
                 u8"処理中 ( ロック名：a.txt  ファイル名：{D}\\sub\\a.txt ) ...\n")}),
    [](const auto& info) { return std::string(info.param.label); });

struct UnreachableCase {
    const char* label;
    std::vector<std::string> names;  // name arguments
    std::string target;              // where a.txt would go, under the scratch folder
    std::string cause;               // UTF-8 text of the system error line
};

class UnreachableTargetTest : public ::testing::TestWithParam<UnreachableCase> {};

// A lock's file that cannot be made (one of several host names that differ only in case, a folder
// that does not exist) ends the free with the open error naming the cause, as for a file name the
// user gives; the lock name is not at fault and nothing on disk changes.
TEST_P(UnreachableTargetTest, EndsWithOpenErrorNamingTheCause) {
    const UnreachableCase& c = GetParam();
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {record("a.txt", "alpha"), record("b.txt", "beta")});
    s.write("A.TXT", "upper");
    s.write("A.Txt", "mixed");
    std::vector<std::string> args = {"-p", "kej", "-O", "-f", "lock.zol"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, progress("a.txt", s.dos(c.target)) +
                         utf8(u8"--- フリーファイルのオープン時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.err, s.dos(c.target) + ": " + c.cause + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("A.TXT"), "upper");
    EXPECT_EQ(s.read("A.Txt"), "mixed");
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"A.TXT", "A.Txt", "lock.zol"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreachableTargetTest,
    ::testing::Values(
        UnreachableCase{
            "ambiguous_own_names", {}, "a.txt", utf8(u8"大文字と小文字だけが異なる名前が複数あります")},
        UnreachableCase{
            "ambiguous_pattern", {"*"}, "a.txt", utf8(u8"大文字と小文字だけが異なる名前が複数あります")},
        UnreachableCase{"missing_folder", {"*;nosuch\\"}, "nosuch\\a.txt", std::strerror(ENOENT)},
        UnreachableCase{"missing_folders", {"*;no\\such\\"}, "no\\such\\a.txt", std::strerror(ENOENT)}),
    [](const auto& info) { return std::string(info.param.label); });

// Starts zol -p kej -f ../lock.zol in cwd with ZOL_FAULT=stop:step, its output thrown away.
pid_t start_stopping_free(const std::string& cwd, int step) {
    std::string fault = "ZOL_FAULT=stop:" + std::to_string(step);
    std::string locale = "LC_ALL=C.UTF-8";
    char* envp[] = {locale.data(), fault.data(), nullptr};
    const char* argv[] = {ZOL_PROGRAM, "-p", "kej", "-f", "../lock.zol", nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(null, fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(ZOL_PROGRAM, const_cast<char**>(argv), envp);
        _exit(127);
    }
    return pid;
}

// Another run may try to change the archive while a free goes on. Here a delete runs with the free
// stopped at each of its steps in turn: whether or not the delete gets in, every freed file holds
// its own lock's data and the free ends well. (b.txt and c.txt have records of one length, so once
// b.txt is gone c.txt's record lies where b.txt's was.)
TEST(Free, ArchiveChangedMeanwhileNeverGivesAFileAnotherLocksData) {
    SKIP_WITHOUT_TEST_HOOKS();
    const std::vector<Record> records = {record("a.txt", "alpha"), record("b.txt", "bravo"),
                                         record("c.txt", "charl")};
    for (int step = 1;; ++step) {
        ASSERT_LT(step, 50) << "the free never ran to its end";
        SCOPED_TRACE("stopped at step " + std::to_string(step));
        Scratch s;
        write_archive(s.host("lock.zol"), "kej", records);
        s.make_folder("out");
        const pid_t pid = start_stopping_free(s.host("out"), step);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        const bool stopped = WIFSTOPPED(status);
        if (stopped) {
            run_zol({"-p", "kej", "-d", "lock.zol", "b.txt"}, s.path());
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const Record& rec : records) {
            if (s.exists("out/" + rec.name)) {
                EXPECT_EQ(s.read("out/" + rec.name), rec.data) << rec.name;
            }
        }
        if (!stopped) break;
    }
}

TEST(Free, DoubleByteSecondByteIsNoSeparator) {
    Scratch s;
    const std::string name = utf8(u8"ソフト表.txt");  // 0x83 0x5C and 0x95 0x5C
    write_archive(s.host("lock.zol"), "kej", {record(name, "soft")});
    const RunResult r = run_zol({"-p", "kej", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, progress(name, s.dos(name)));
    EXPECT_EQ(s.read(name), "soft");
}

TEST(Free, WinzolHeadersFreeLikeZols) {
    Scratch s;
    const std::vector<Record> records = {record("w1.txt", "written by winzol", zol::winzol_header_length),
                                         record("z.txt", std::string(9000, 'z')),
                                         record("w2.txt", std::string(8192, 'w'), zol::winzol_header_length)};
    write_archive(s.host("lock.zol"), "kej", records);
    std::string expected_table =
        format(u8"\n=== ロックファイル ( %s ) の内容 ===\n\n", s.dos("lock.zol").c_str());
    for (int i : {0, 2, 1}) expected_table += table_line(records[i]);
    expected_table += utf8(u8"\n 合計 3 個のファイルがロックされています。\n");
    EXPECT_EQ(run_zol({"-p", "kej", "-t", "lock.zol"}, s.path()).out, expected_table);
    const RunResult r = run_zol({"-p", "kej", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.status, 0);
    for (const auto& rec : records) EXPECT_EQ(s.read(rec.name), rec.data);
}

TEST(Free, CutArchiveEndsWithReadErrorAndKeepsTarget) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej",
                  {record("a.txt", "alpha"), record("big.bin", std::string(30000, 'b'))}, 100);
    s.write("big.bin", "precious");
    const RunResult r = run_zol({"-p", "kej", "-O", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, progress("a.txt", s.dos("a.txt")) + progress("big.bin", s.dos("big.bin")) +
                         utf8(u8"--- ロックファイルからの読み込み時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("big.bin"), "precious");
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"a.txt", "big.bin", "lock.zol"}));
}

// A folder where a lock's file belongs cannot be written: the free ends with the open error and the
// folder stays, as it would if the file were opened in its place.
TEST(Free, FolderInTheWayEndsWithOpenError) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {record("a.txt", "alpha"), record("b.txt", "beta")});
    s.make_folder("a.txt");
    const RunResult r = run_zol({"-p", "kej", "-O", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, progress("a.txt", s.dos("a.txt")) +
                         utf8(u8"--- フリーファイルのオープン時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.err, s.dos("a.txt") + ": " + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(s.host("a.txt")));
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"a.txt", "lock.zol"}));
}

// A replaced file keeps what the user gave it: its permission bits, and a link stays a link with
// the file it names receiving the data.
TEST(Free, ReplacedFileKeepsItsBitsAndLinks) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {record("a.txt", "alpha"), record("b.txt", "beta")});
    s.write("a.txt", "old a");
    ASSERT_EQ(chmod(s.host("a.txt").c_str(), 0640), 0);
    s.write("real.txt", "old b");
    ASSERT_EQ(chmod(s.host("real.txt").c_str(), 0604), 0);
    ASSERT_EQ(symlink("real.txt", s.host("b.txt").c_str()), 0);
    const RunResult r = run_zol({"-p", "kej", "-O", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, progress("a.txt", s.dos("a.txt")) + progress("b.txt", s.dos("b.txt")));
    EXPECT_EQ(s.read("a.txt"), "alpha");
    EXPECT_EQ(s.read("real.txt"), "beta");
    EXPECT_TRUE(std::filesystem::is_symlink(s.host("b.txt")));
    struct stat st;
    ASSERT_EQ(stat(s.host("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(s.host("real.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"a.txt", "b.txt", "lock.zol", "real.txt"}));
}

TEST(Free, WrongPasswordFreesNothing) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {record("a.txt", "alpha")});
    const RunResult r = run_zol({"-p", "kej2", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, utf8(u8"--- パスワードが違います ---\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(s.exists("a.txt"));
}

}  // namespace
