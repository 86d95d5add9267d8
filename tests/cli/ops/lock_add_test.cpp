// zol -l and -a: progress lines, refusals, totals, and what the archive holds afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ops_support.h"

namespace {

using namespace opstest;

struct LockCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> args;                           // after "-p kej"
    std::string expected;                                    // UTF-8, "{D}" for the folder
    std::vector<std::string> listed;  // lock names in the archive afterwards, archive order
};

class LockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockTest, PrintsAndLocks) {
    const LockCase& c = GetParam();
    Scratch s;
    for (const auto& [name, content] : c.files) s.write(name, content);
    const std::string old_archive = s.exists("lock.zol") ? s.read("lock.zol") : "";
    std::vector<std::string> args = {"-p", "kej"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, in_folder(c.expected, s));
    EXPECT_EQ(r.status, 0);
    if (c.listed.empty()) {
        // Nothing locked: an existing file of the archive's name is left as it was.
        EXPECT_EQ(s.exists("lock.zol") ? s.read("lock.zol") : "", old_archive);
    } else {
        EXPECT_EQ(listed_names(s), sorted(c.listed));
    }
    for (const auto& e : s.entries()) EXPECT_EQ(e.find(".zol-new"), std::string::npos) << e;
}

const std::string long_name = std::string(77, 'n') + ".txt";  // 81 bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, LockTest,
    ::testing::Values(LockCase{"two_files",
                               {{"a.doc", "alpha"}, {"b.doc", "beta"}, {"c.txt", "gamma"}},
                               {"-l", "lock.zol", "*.doc"},
                               utf8(u8"処理中 ( ファイル名：{D}\\a.doc  ロック名：a.doc ) ...\n"
                                    u8"処理中 ( ファイル名：{D}\\b.doc  ロック名：b.doc ) ...\n"
                                    u8"* 合計 2 個のファイルがロックされました *\n"),
                               {"a.doc", "b.doc"}},
                      LockCase{"nothing_matches",
                               {{"a.doc", "alpha"}},
                               {"-l", "lock.zol", "*.zz"},
                               utf8(u8"* フリーファイル ( *.zz ) に該当するファイルはありません *\n"
                                    u8"* ロックファイル ( {D}\\lock.zol ) は作成されませんでした *\n"),
                               {}},
                      LockCase{"nothing_matches_keeps_old_under_o",
                               {{"lock.zol", "old bytes"}},
                               {"-l", "-o", "lock.zol", "*.zz"},
                               utf8(u8"* フリーファイル ( *.zz ) に該当するファイルはありません *\n"
                                    u8"* ロックファイル ( {D}\\lock.zol ) は作成されませんでした *\n"),
                               {}},
                      LockCase{"same_lock_name_twice",
                               {{"a.dat", "a"}, {"b.dat", "b"}},
                               {"-l", "lock.zol", "a.dat;x.dat", "b.dat;x.dat"},
                               utf8(u8"処理中 ( ファイル名：{D}\\a.dat  ロック名：x.dat ) ...\n"
                                    u8"* ロック名 ( x.dat ) は既に使用されています：無視します *\n"
                                    u8"* 合計 1 個のファイルがロックされました *\n"),
                               {"x.dat"}},
                      LockCase{
                          "archive_itself_skipped",
                          {{"a.txt", "a"}, {"lock.zol", "old"}},
                          {"-l", "-O", "lock.zol", "*"},
                          utf8(u8"処理中 ( ファイル名：{D}\\a.txt  ロック名：a.txt ) ...\n"
                               u8"* フリーファイル ( {D}\\lock.zol ) はロックファイルです：無視します *\n"
                               u8"* 合計 1 個のファイルがロックされました *\n"),
                          {"a.txt"}},
                      LockCase{"found_name_too_long",
                               {{long_name, "x"}, {"z.txt", "z"}},
                               {"-l", "lock.zol", "*.txt"},
                               "* " + utf8(u8"ロック名 ( ") + long_name +
                                   utf8(u8" ) の長さが 80 文字を越えています：無視します *\n") +
                                   utf8(u8"処理中 ( ファイル名：{D}\\z.txt  ロック名：z.txt ) ...\n"
                                        u8"* 合計 1 個のファイルがロックされました *\n"),
                               {"z.txt"}},
                      LockCase{"wildcard_with_lock_name",
                               {{"a.dat", "a"}, {"b.dat", "b"}},
                               {"-l", "lock.zol", "*.dat;one.dat"},
                               utf8(u8"処理中 ( ファイル名：{D}\\a.dat  ロック名：one.dat ) ...\n"
                                    u8"* ロック名 ( one.dat ) は既に使用されています：無視します *\n"
                                    u8"* 合計 1 個のファイルがロックされました *\n"),
                               {"one.dat"}}),
    [](const auto& info) { return std::string(info.param.label); });

struct UnmadeCase {
    const char* label;
    std::string folder;   // made in the scratch folder first, when not empty
    std::string archive;  // the archive name given to -l
    int error;            // the cause the system error line gives
    std::string named;    // the DOS name it gives it for, "{D}" for the folder
};

class UnmadeArchiveTest : public ::testing::TestWithParam<UnmadeCase> {};

// An archive that cannot be made ends the run with the open error before any file is locked, and
// the system error line names the archive as given, never the working file beside it.
TEST_P(UnmadeArchiveTest, EndsWithOpenErrorNamingTheArchive) {
    const UnmadeCase& c = GetParam();
    Scratch s;
    if (!c.folder.empty()) s.make_folder(c.folder);
    s.write("a.txt", "alpha");
    const std::vector<std::string> before = s.entries();
    const RunResult r = run_zol({"-p", "kej", "-l", c.archive, "a.txt"}, s.path());
    EXPECT_EQ(r.out, utf8(u8"--- ロックファイルのオープン時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.err, in_folder(c.named, s) + ": " + std::strerror(c.error) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnmadeArchiveTest,
    ::testing::Values(UnmadeCase{"missing_folder", "", "nosuch\\lock.zol", ENOENT, "{D}\\nosuch\\lock.zol"},
                      UnmadeCase{"file_on_the_way", "", "a.txt\\lock.zol", ENOTDIR, "{D}\\a.txt\\lock.zol"},
                      UnmadeCase{"folder_of_that_name", "lock.zol", "lock.zol", EISDIR, "{D}\\lock.zol"},
                      UnmadeCase{"current_folder", "", ".", EISDIR, "{D}"}),
    [](const auto& info) { return std::string(info.param.label); });

struct AddCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;  // after "-p kej -a lock.zol"
    std::string expected;
    std::vector<std::string> added;  // lock names that must be in the archive afterwards
};

class AddTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddTest, PrintsAndAppends) {
    const AddCase& c = GetParam();
    Scratch s;
    Record upper;
    upper.name = "A.TXT";  // as another program may have written it
    upper.data = "upper";
    write_archive(s.host("lock.zol"), "kej", {upper});
    for (const auto& [name, content] : c.files) s.write(name, content);
    const std::string before = s.read("lock.zol");
    std::vector<std::string> args = {"-p", "kej", "-a", "lock.zol"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, in_folder(c.expected, s));
    EXPECT_EQ(r.status, 0);
    // The old records stay byte for byte at the front.
    EXPECT_EQ(s.read("lock.zol").substr(0, before.size()), before);
    std::vector<std::string> want = {"A.TXT"};
    want.insert(want.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(listed_names(s), sorted(want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddTest,
    ::testing::Values(AddCase{"other_case_in_use",
                              {{"a.txt", "lower"}},
                              {"a.txt"},
                              utf8(u8"* ロック名 ( a.txt ) は既に使用されています：無視します *\n"
                                   u8"* 合計 0 個のファイルが追加ロックされました *\n"),
                              {}},
                      AddCase{"archive_itself_skipped",
                              {{"b.txt", "b"}},
                              {"*"},
                              utf8(u8"処理中 ( ファイル名：{D}\\b.txt  ロック名：b.txt ) ...\n"
                                   u8"* フリーファイル ( {D}\\lock.zol ) はロックファイルです：無視します *\n"
                                   u8"* 合計 1 個のファイルが追加ロックされました *\n"),
                              {"b.txt"}},
                      AddCase{"empty_file_and_second_part",
                              {{"e.txt", ""}},
                              {"e.txt;", "e.txt;empty.dat"},
                              utf8(u8"処理中 ( ファイル名：{D}\\e.txt  ロック名：e.txt ) ...\n"
                                   u8"処理中 ( ファイル名：{D}\\e.txt  ロック名：empty.dat ) ...\n"
                                   u8"* 合計 2 個のファイルが追加ロックされました *\n"),
                              {"e.txt", "empty.dat"}},
                      AddCase{"nothing_matches",
                              {},
                              {"*.zz"},
                              utf8(u8"* フリーファイル ( *.zz ) に該当するファイルはありません *\n"
                                   u8"* 合計 0 個のファイルが追加ロックされました *\n"),
                              {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Add, KeepsPermissionBits) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {});
    ASSERT_EQ(chmod(s.host("lock.zol").c_str(), 0640), 0);
    s.write("a.txt", "a");
    ASSERT_EQ(run_zol({"-p", "kej", "-a", "lock.zol", "a.txt"}, s.path()).status, 0);
    struct stat st;
    ASSERT_EQ(stat(s.host("lock.zol").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Add, ArchiveClaimingMoreDataThanItHoldsIsRefused) {
    Scratch s;
    Record r;
    r.name = "big.dat";
    r.data = std::string(5000, 'b');
    write_archive(s.host("lock.zol"), "kej", {r}, 1000);
    s.write("a.txt", "a");
    const std::string before = s.read("lock.zol");
    const RunResult run = run_zol({"-p", "kej", "-a", "lock.zol", "a.txt"}, s.path());
    EXPECT_EQ(run.out, utf8(u8"--- ロックファイルからの読み込み時にエラーが発生しました ---\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(s.read("lock.zol"), before);
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"a.txt", "lock.zol"}));
}

TEST(Add, WrongPasswordTouchesNothing) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {});
    s.write("a.txt", "a");
    const std::string before = s.read("lock.zol");
    const RunResult run = run_zol({"-p", "other", "-a", "lock.zol", "a.txt"}, s.path());
    EXPECT_EQ(run.out, utf8(u8"--- パスワードが違います ---\n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(s.read("lock.zol"), before);
}

// Under -o the new archive takes the old one's place, keeping its bits; an archive named through a
// symbolic link is replaced where it lies and the link stays.
TEST(Lock, OverwriteReplacesOldArchiveKeepingItsBits) {
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through a link" : "plain");
        Scratch s;
        Record old;
        old.name = "old.txt";
        old.data = "old";
        const std::string file = through_link ? "real.zol" : "lock.zol";
        write_archive(s.host(file), "kej", {old});
        ASSERT_EQ(chmod(s.host(file).c_str(), 0600), 0);
        if (through_link) {
            ASSERT_EQ(symlink("real.zol", s.host("lock.zol").c_str()), 0);
        }
        s.write("new.txt", "new");
        ASSERT_EQ(run_zol({"-p", "kej", "-o", "-l", "lock.zol", "new.txt"}, s.path()).status, 0);
        EXPECT_EQ(listed_names(s, file), (std::vector<std::string>{"new.txt"}));
        EXPECT_EQ(std::filesystem::is_symlink(s.host("lock.zol")), through_link);
        struct stat st;
        ASSERT_EQ(stat(s.host(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// Folders their user may pass but not list, or list but not enter: what a lock finds there is
// what a look at each name by its path finds. Run as another user where the tests run as root,
// who may do both anywhere.
TEST(Lock, FoldersThatCannotBeListedOrEntered) {
    struct Row {
        const char* what;
        mode_t mode;
        std::string pattern;
        std::string expected;  // UTF-8, "{D}" for the folder
        std::vector<std::string> listed;
    };
    const Row rows[] = {
        {"passed, a name in it",
         0311,
         "hidden\\f.dat",
         utf8(u8"処理中 ( ファイル名：{D}\\hidden\\f.dat  ロック名：f.dat ) ...\n"
              u8"* 合計 1 個のファイルがロックされました *\n"),
         {"f.dat"}},
        {"listed, not entered",
         0644,
         "hidden\\*",
         utf8(u8"* フリーファイル ( hidden\\* ) に該当するファイルはありません *\n"
              u8"* ロックファイル ( {D}\\lock.zol ) は作成されませんでした *\n"),
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch s;
        std::filesystem::create_directory(s.host("hidden"));
        s.write("hidden/f.dat", "data");
        ASSERT_EQ(chmod(s.host("hidden/f.dat").c_str(), 0644), 0);
        ASSERT_EQ(chmod(s.host("hidden").c_str(), row.mode), 0);
        ASSERT_EQ(chmod(s.path().c_str(), 0777), 0);
        const std::vector<std::string> args = {"-p", "kej", "-l", "lock.zol", row.pattern};
        RunResult r;
        if (geteuid() == 0) {
            std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                  ZOL_PROGRAM};
            as_nobody.insert(as_nobody.end(), args.begin(), args.end());
            r = zoltest::run_program("/usr/bin/setpriv", s.path(), {as_nobody});
        } else {
            r = run_zol(args, s.path());
        }
        ASSERT_EQ(chmod(s.host("hidden").c_str(), 0755), 0);
        ASSERT_EQ(chmod(s.path().c_str(), 0700), 0);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, in_folder(row.expected, s));
        if (row.listed.empty())
            EXPECT_FALSE(s.exists("lock.zol"));
        else
            EXPECT_EQ(listed_names(s), row.listed);
    }
}

}  // namespace

// A write the archive's file does not take (here past the file size limit, which takes what fits
// as a full disk does) ends the run where a run writing each record at once ends: the progress
// lines up to that of the record holding the first byte that did not fit, the write error right
// after it, nothing of the files after it, and the archive as it was. The records collect into
// pieces of a MiB, so the cut may lie in any record of a piece, or inside a record larger than one.
struct CutCase {
    const char* label;
    const char* mode;    // -l (new.zol), -a or -u (lock.zol)
    std::size_t record;  // of the run's records, in the order they are locked
    long long into;      // where the limit lies: bytes into that record; negative: before its end
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, ShowsTheRunUpToTheRecordThatDidNotFit) {
    const CutCase& c = GetParam();
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"a.txt", 6}, {"k.bin", 8192}, {"big.bin", 1300000}, {"c.txt", 0}, {"u.txt", 6}};
    Scratch s;
    for (const auto& [name, size] : files) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + size) % 251);
        s.write(name, data);
    }
    const bool lock = std::string(c.mode) == "-l";
    const std::string archive = lock ? "new.zol" : "lock.zol";
    std::uint64_t base = 0;  // where the run's first record goes
    {
        Scratch empty;
        write_archive(empty.host("e.zol"), "kej", {});
        base = empty.read("e.zol").size();  // the check block
    }
    if (!lock) {
        // -a appends behind x.txt; -u keeps x.txt and puts the others' new records behind it. What
        // -u cuts is small, so that the rollback record, which keeps it, stays below every limit.
        const std::string kept(4000, 'k');
        std::vector<Record> old = {{"x.txt", kept, {}}};
        if (std::string(c.mode) == "-u")
            for (const auto& file : files) old.push_back({file.first, "old", {}});
        write_archive(s.host(archive), "kej", old);
        base += zol::zol_header_length + kept.size();
    }
    const std::string before = lock ? "" : s.read(archive);
    std::vector<std::uint64_t> starts;
    for (const auto& [name, size] : files) {
        starts.push_back(base);
        base += zol::zol_header_length + size;
    }
    starts.push_back(base);
    ASSERT_LT(c.record, files.size());
    const std::uint64_t limit = c.into >= 0 ? starts[c.record] + static_cast<std::uint64_t>(c.into)
                                            : starts[c.record + 1] - static_cast<std::uint64_t>(-c.into);
    ASSERT_LT(limit, starts[c.record + 1]);

    std::vector<std::string> args = {"-p", "kej", c.mode, archive};
    for (const auto& file : files) args.push_back(file.first);
    zoltest::RunOptions run(args);
    run.file_size_limit = limit;
    const RunResult r = zoltest::run_program(ZOL_PROGRAM, s.path(), run);

    std::string expected;
    for (std::size_t i = 0; i <= c.record; ++i) {
        if (i > 0) expected += "\n";
        expected += format(u8"処理中 ( ファイル名：{D}\\%s  ロック名：%s ) ...", files[i].first.c_str(),
                           files[i].first.c_str());
    }
    expected += format(u8"--- ロックファイル ( {D}\\%s ) への書き込み中にエラーが発生しました ---\n\n",
                       archive.c_str());
    EXPECT_EQ(r.out, in_folder(expected, s));
    EXPECT_EQ(r.err, in_folder("{D}\\" + archive + ": " + std::strerror(EFBIG) + "\n", s));
    EXPECT_EQ(r.status, 1);
    if (std::string(c.mode) == "-u") {
        // Putting back what -u cut grows the file past the limit: its rollback record stays for the
        // next open, which puts it back.
        EXPECT_EQ(listed_names(s).size(), files.size() + 1);
    }
    if (lock)
        EXPECT_FALSE(s.exists(archive));
    else
        EXPECT_EQ(s.read(archive), before);
    std::vector<std::string> left = {"a.txt", "big.bin", "c.txt", "k.bin", "u.txt"};
    if (!lock) left.push_back("lock.zol");
    EXPECT_EQ(s.entries(), sorted(left));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutTest,
    ::testing::Values(CutCase{"lock_first_record", "-l", 0, 50}, CutCase{"lock_middle_record", "-l", 1, 4000},
                      CutCase{"lock_first_byte_of_a_record", "-l", 3, 0},
                      CutCase{"lock_large_record_first_piece", "-l", 2, 500000},
                      CutCase{"lock_large_record_past_a_piece", "-l", 2, 1100000},
                      CutCase{"lock_last_byte_of_the_last_record", "-l", 4, -1},
                      CutCase{"add_first_record", "-a", 0, 0}, CutCase{"add_middle_record", "-a", 1, 100},
                      CutCase{"add_last_record", "-a", 4, 10}, CutCase{"update_first_record", "-u", 0, 0},
                      CutCase{"update_large_record", "-u", 2, 1200000},
                      CutCase{"update_last_record", "-u", 4, -1}),
    [](const auto& info) { return std::string(info.param.label); });
