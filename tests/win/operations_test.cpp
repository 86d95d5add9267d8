// WINZOL's operations over a recording host: what they write, what zol and SFZOL make of it, what
// they make of zol's archives, and that a failure at any write leaves the archive whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "engine/archive.h"
#include "engine/format/strong.h"
#include "platform/dos/cp932.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"
#include "tests/support/known_answers.h"
#include "tests/support/not_a_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stray_records.h"
#include "tests/support/test_hooks.h"
#include "tests/support/test_support.h"
#include "win/ops/archive_open.h"
#include "win/ops/operations.h"

using namespace winzol;
using zoltest::Record;
using zoltest::Scratch;

namespace {

// Every call the operations make on the recording hosts of a test, in order, with the answers
// given: with ZOL_HOST_LOG_DIR set, each test leaves it there as SUITE.TEST.log, so that two builds'
// logs can be compared (tools/compare_host_logs.sh).
std::vector<std::string> host_log;

// Appends to the one log that the hosts of a test share, so what a short-lived local host hears
// while an archive is opened stands in the same sequence as what host_ hears.
void Log(std::string line) { host_log.push_back(std::move(line)); }

// A refusal is written with its message, heading, file and cause whether or not the check filled
// them in, so two refusals that differ in just one of the four still give different log lines.
std::string Logged(const ItemCheck& c) {
    return c.ok ? "ok"
                : "refused " + c.message + "|" + c.error_heading + "|" + c.error_file + "|" +
                      std::to_string(c.error_cause);
}

// The check an item dialog would run, logged with what it said.
ItemCheckFn LoggedCheck(const ItemCheckFn& check) {
    // The check is captured by copy, so the wrapper doesn't depend on the caller's function object
    // staying alive. The answer is handed on unchanged: logging doesn't alter which names a test's
    // dialog takes.
    return [check](std::string_view typed) {
        ItemCheck c = check(typed);
        Log("check " + std::string(typed) + " -> " + Logged(c));
        return c;
    };
}

// Runs from TearDown, while the test is still the current one for GoogleTest; outside a test
// current_test_info() is null, and then no file is written. With the variable unset or empty
// nothing is written either.
void WriteHostLog() {
    const char* folder = std::getenv("ZOL_HOST_LOG_DIR");
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (folder && *folder && test) {
        // The folder has to exist already, as fopen makes none. A failed open is passed over
        // without a word, so the log can't change a test's result. For the first test below the
        // name is Operations.LocksThreeFilesIntoANewArchiveThatZolReads.log.
        FILE* f = std::fopen(
            (std::string(folder) + "/" + test->test_suite_name() + "." + test->name() + ".log").c_str(),
            "wb");
        if (f) {
            for (const std::string& line : host_log) std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    // Done whether or not a file was written: host_log outlives the fixture, and without this the
    // next test's log would begin with this test's calls.
    host_log.clear();
}

// Stands in for the dialogs: what an operation says is kept in the vectors for the test to compare
// and also goes to the shared log, and what it asks is answered from the fields a test sets. A
// test whose operation asks for names must set lock_name, file_name or rendel first, since calling
// an empty std::function throws std::bad_function_call.
class RecordingHost : public OpsHost {
  public:
    // Marks in the log where a new host begins. The copies are defaulted and log nothing, so
    // "host_ = RecordingHost{}", the usual way to start a row with empty records and default
    // answers, adds a single "host" line.
    RecordingHost() { Log("host"); }
    RecordingHost(const RecordingHost&) = default;
    RecordingHost& operator=(const RecordingHost&) = default;

    // Entries are joined with '|': a box is "title|text" and an error "heading|file|cause". The
    // expected strings in the tests are built in that form, so a change of it here has to be made
    // there too.
    std::vector<std::string> statuses, boxes, errors, progress;
    std::function<int(bool, std::string_view, std::string&, const ItemCheckFn&)> lock_name, file_name;
    std::function<int(bool, int, std::string_view, std::string&, const ItemCheckFn&)> rendel;
    // Used up from the front, one name a question. A test that expects a name to be refused puts
    // the next try behind it; when the list has run out the question is answered 0.
    std::vector<std::string> exe_names;  // answers of AskFileName, in turn
    int box_answer = 1;
    // A balance and not a count: +1 when the wait cursor is set, -1 when it is taken back. Zero
    // after an operation means that its calls were paired.
    int waits = 0;
    // -1 until ArchiveCreated is called. Afterwards 1 means that exactly one status had been shown
    // by then, which is how a test checks the order of two different kinds of call.
    int created_after = -1;  // how many statuses came before ArchiveCreated

    // The parameters come as text, then title, but the entry puts the title first. The box type
    // goes to the log alone, so the assertions on boxes don't cover it. The answer is whatever
    // box_answer holds at the time, the same for repeated boxes until a test changes it.
    int MessageBox(std::string_view text, std::string_view title, int type) override {
        boxes.push_back(std::string(title) + "|" + std::string(text));
        Log("box " + boxes.back() + "|" + std::to_string(type) + " -> " + std::to_string(box_answer));
        return box_answer;
    }
    // Kept apart from boxes, so a test can tell a file error from a refusal that has a message box
    // of its own. The cause is the last field: "...|5" in the test of files that are no regular
    // files, "...|14" in the one of the damaged archive.
    int FileError(std::string_view heading, std::string_view file, int cause) override {
        errors.push_back(std::string(heading) + "|" + std::string(file) + "|" + std::to_string(cause));
        Log("file error " + errors.back());
        return 1;
    }
    void SetStatus(const std::string& m) override {
        statuses.push_back(m);
        Log("status " + m);
    }
    void SetProgress(const std::string& t) override {
        progress.push_back(t);
        Log("progress " + t);
    }
    void WaitCursor(bool wait) override {
        waits += wait ? 1 : -1;
        Log(wait ? "wait cursor" : "arrow cursor");
    }
    void ArchiveCreated() override {
        created_after = static_cast<int>(statuses.size());
        Log("archive created");
    }
    // A constant, so the log doesn't vary with the clock. It isn't zero because PauseSince below
    // takes a start of zero to mean that no tick was given.
    std::uint32_t Tick() override { return 1; }
    // Records the pause without sleeping. Adding 0.5 before the cast rounds to the nearest
    // millisecond: a product that comes out as 299.99 is logged as 300 and not cut to 299.
    void PauseSince(double seconds, std::uint32_t start) override {
        Log("pause " + std::to_string(static_cast<int>(seconds * 1000 + 0.5)) + " ms" +
            (start ? " since a tick" : ""));
    }
    // The name goes both ways: the line before the call shows what the operation proposed, the one
    // after it what the test's answer left there. The two questions below are logged in the same
    // way, and the check handed on is the logging one, so the names tried in between appear too.
    int AskLockName(bool first, std::string_view path, std::string& name, const ItemCheckFn& check) override {
        Log("ask lock name " + std::to_string(first) + "|" + std::string(path) + "|" + name);
        const int answer = lock_name(first, path, name, LoggedCheck(check));
        Log(" -> " + std::to_string(answer) + "|" + name);
        return answer;
    }
    int AskFreeFileName(bool first, std::string_view lock, std::string& path,
                        const ItemCheckFn& check) override {
        Log("ask file name " + std::to_string(first) + "|" + std::string(lock) + "|" + path);
        const int answer = file_name(first, lock, path, LoggedCheck(check));
        Log(" -> " + std::to_string(answer) + "|" + path);
        return answer;
    }
    int AskRenameOrDelete(bool first, int remaining, std::string_view old_name, std::string& new_name,
                          const ItemCheckFn& check) override {
        Log("ask rename or delete " + std::to_string(first) + "|" + std::to_string(remaining) + "|" +
            std::string(old_name) + "|" + new_name);
        const int answer = rendel(first, remaining, old_name, new_name, LoggedCheck(check));
        Log(" -> " + std::to_string(answer) + "|" + new_name);
        return answer;
    }
    // Answers from exe_names and not from a callback. With the list empty it returns 0 and leaves
    // the name as it was; otherwise it takes the first entry and returns 1. The entry is copied
    // before the erase, which destroys it.
    int AskFileName(std::string& name, std::string_view extension, std::string_view title,
                    std::string_view filter) override {
        Log("ask self-free name " + std::string(extension) + "|" + std::string(title) + "|" +
            std::string(filter));
        if (exe_names.empty()) {
            Log(" -> 0");
            return 0;
        }
        name = exe_names.front();
        exe_names.erase(exe_names.begin());
        Log(" -> 1|" + name);
        return 1;
    }
};

using Locks = std::map<std::string, std::string>;  // lock name -> data

// The operations work on the fixture's own state, key, table and drives through the context, so a
// test sets these members, runs an operation and reads the same members afterwards. The archive is
// lock.zol in the scratch folder unless a test names another.
class Operations : public ::testing::Test {
  protected:
    // Makes the scratch folder the current directory of drive c:, so that bare names such as
    // "A.TXT" resolve there. substr(2) drops the "c:" in front of the path, as the directory is
    // set without its drive. The archive name is upper case while the file on disk is lock.zol, so
    // the tests also go through name lookup that disregards case.
    void SetUp() override {
        drives_.AddUnlessPresent("c:");
        std::string dos = s_.dos();
        drives_.MakeCurrent("c:", [&](char) { return std::optional<std::string>(dos); });
        drives_.SetDirectory(dos.substr(2));
        state_.letter_case = LetterCase::upper;
        state_.archive_name = Cased(s_.dos("lock.zol"), LetterCase::upper);
        // The clear comes first because it empties the password as well;
        // ANewArchiveWithoutAPasswordIsNotMade relies on just that to get its box.
        key_.clear();
        key_.password = "secret";
    }
    void TearDown() override { WriteHostLog(); }
    OpsContext Ctx() { return OpsContext{state_, key_, table_, drives_, *dos::dos_from_host(SFZOL_PROGRAM)}; }
    // An archive as zol writes it, opened as the main dialog opens it.
    void Existing(const std::vector<Record>& records) {
        // Writes the file through the test support code and not through WINZOL, then opens it in
        // the order the later calls need: the password check gives key_ its format, and the table
        // is loaded with that format.
        zoltest::write_archive(s_.host("lock.zol"), "secret", records);
        state_.archive = ArchiveState::existing;
        key_.clear();
        key_.password = "secret";
        // A host of its own, so that what the opening says doesn't land in host_, where a test
        // compares complete lists of statuses and boxes.
        RecordingHost h;
        // A failed ASSERT in a helper returns from the helper alone; the test that called it goes
        // on, by then already marked as failed.
        ASSERT_EQ(CheckPassword(key_, "secret", state_.archive_name, h), 1);
        ASSERT_EQ(LoadLockTable(*key_.format, state_.archive_name, table_, h), 1);
    }
    // Existing() in the strong format: the records' files locked by zol (without padding), opened
    // as the main dialog opens an archive.
    void ExistingStrong(const std::vector<Record>& records);
    // The archive of either format, and what the engine reads back of it.
    void ExistingIn(bool strong, const std::vector<Record>& records) {
        if (strong)
            ExistingStrong(records);
        else
            Existing(records);
    }
    Locks ReadIn(bool strong);
    // What the engine reads back, and that the table names the same records at the same offsets.
    Locks Read(const std::string& archive = "lock.zol") {
        // Derives a key anew and doesn't use key_, so the result rests on what is in the file and
        // not on what the operations left in memory. It is for classic archives; ReadIn picks the
        // reader that finds the format out itself.
        zol::Key key = *zol::derive_key("secret");
        std::string dos = s_.dos(archive);
        EXPECT_TRUE(zol::verify_password(key, dos));
        zol::LockArchive a;
        EXPECT_TRUE(a.open(dos, zol::ArchiveAccess::read));
        zol::Catalogue cat;
        EXPECT_TRUE(zol::load_catalogue(key, a, cat));
        Locks out;
        zol::RecordReader reader(key, a);
        // Reading goes by the catalogue's offsets: header first, then as many bytes as the
        // catalogue gives for the data. The result is a map, so of two locks with one name just
        // the later one stays in it; a test about duplicate names has to look elsewhere.
        for (const zol::CatalogueEntry& e : cat) {
            zol::RecordHeader h;
            EXPECT_EQ(reader.header_at(e.record_offset, h), 1);
            std::string data(e.data_length, '\0');
            EXPECT_EQ(reader.read_data(data.data(), data.size()), data.size());
            out[e.name] = data;
        }
        // The pane's table must agree with the file in number, order, names and offsets, since
        // later operations find records by those offsets. An empty table is not compared, which is
        // why tests clear it after a change made in a child process. The loop stops at the shorter
        // of the two because a failed EXPECT on the sizes doesn't end it.
        if (archive == "lock.zol" && !table_.Empty()) {
            EXPECT_EQ(table_.Size(), cat.size());
            for (std::size_t i = 0; i < cat.size() && i < table_.Size(); ++i) {
                EXPECT_EQ(table_.Entries()[i].name, cat[i].name);
                EXPECT_EQ(table_.Entries()[i].record_offset, cat[i].record_offset);
            }
        }
        return out;
    }
    // Runs the zol program in the scratch folder, so its arguments can name lock.zol and the
    // locked files without a path.
    zoltest::RunResult Zol(std::vector<std::string> args) {
        return zoltest::run_program(ZOL_PROGRAM, s_.path(), zoltest::RunOptions(std::move(args)));
    }

    Scratch s_;
    OpsState state_;
    ArchiveKey key_;
    LockTable table_;
    DriveTable drives_;
    RecordingHost host_;
};

TEST_F(Operations, LocksThreeFilesIntoANewArchiveThatZolReads) {
    s_.write("a.txt", "alpha");
    s_.write("b.txt", std::string(20000, 'b'));
    s_.write("c.txt", "");
    zoltest::set_mtime(s_.host("a.txt"), 1993, 5, 7, 9, 5, 31);  // kept to 2 seconds: 09:05:30
    state_.archive = ArchiveState::fresh;
    OpsContext ctx = Ctx();
    // The names go in as the pane shows them, in upper case, while Read() below finds them in
    // lower case: the case is changed on the way into the archive. The empty c.txt makes sure that
    // a file without data still gets a record.
    OpsResult r = LockFiles(ctx, host_, {"A.TXT", "B.TXT", "C.TXT"});
    EXPECT_TRUE(r.archive_created);
    EXPECT_TRUE(r.refill_locks);
    EXPECT_EQ(state_.archive, ArchiveState::existing);
    EXPECT_EQ(host_.waits, 0) << "the wait cursor is put back";
    EXPECT_EQ(Read(), (Locks{{"a.txt", "alpha"}, {"b.txt", std::string(20000, 'b')}, {"c.txt", ""}}));
    EXPECT_EQ(host_.statuses.front(),
              "ロックアーカイバ　( " + state_.archive_name + " ) を新規に作成しました。");
    EXPECT_EQ(host_.statuses.back(), "追加 3 更新 0 合計 3 ファイルがロックされました。");
    EXPECT_EQ(host_.statuses[1],
              "追加中 ( " + Cased(s_.dos("a.txt"), LetterCase::upper) + " -> A.TXT )：残り 2 ...");
    // One status, the announcement of the new archive, precedes the call. A larger number would
    // mean that the call came after the line for a.txt.
    EXPECT_EQ(host_.created_after, 1) << "the dialog hears of the new archive before the first file";
    // Only the file of more than 16384 bytes shows a percentage, and the field is emptied after it.
    ASSERT_FALSE(host_.progress.empty());
    EXPECT_EQ(host_.progress.back(), "");
    EXPECT_EQ(host_.progress[host_.progress.size() - 2], "100%");
    // WINZOL's records: 102-byte headers, lower-case names, the date to two seconds.
    zol::Catalogue cat;
    // key_ held a password and no opened archive before the run; the format used here was put
    // there by the create itself.
    ASSERT_TRUE(zol::load_catalogue(*key_.format, s_.dos("lock.zol"), cat));
    EXPECT_EQ(cat[0].header_length, zol::winzol_header_length);
    EXPECT_EQ(cat[0].date, (zol::LockDate{1993, 5, 7, 9, 5, 30, 0}));
    // zol lists and frees them.
    zoltest::RunResult t = Zol({"-p", "secret", "-t", "lock.zol"});
    EXPECT_NE(t.out.find("a.txt"), std::string::npos) << t.out;
    s_.make_folder("out");
    // The argument joins a pattern and a destination with a semicolon: the locks that match "*" go
    // into out\. The folder is made beforehand.
    zoltest::RunResult f = Zol({"-p", "secret", "-f", "lock.zol", "*;out\\"});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_EQ(s_.read("out/a.txt"), "alpha");
    EXPECT_EQ(s_.read("out/b.txt"), std::string(20000, 'b'));
}

// The clear takes away the password that SetUp gave. The refusal has to come before the file is
// made: no lock.zol is left, the state stays fresh so that the create can be tried again, and the
// run ends without a closing line.
TEST_F(Operations, ANewArchiveWithoutAPasswordIsNotMade) {
    s_.write("a.txt", "alpha");
    state_.archive = ArchiveState::fresh;
    key_.clear();
    OpsContext ctx = Ctx();
    LockFiles(ctx, host_, {"A.TXT"});
    EXPECT_EQ(host_.boxes,
              std::vector<std::string>{"パスワード未指定|--- パスワードが指定されていません ---"});
    EXPECT_FALSE(s_.exists("lock.zol"));
    EXPECT_EQ(state_.archive, ArchiveState::fresh);
    EXPECT_TRUE(host_.statuses.empty()) << "no summary";
}

// Neither name is an error: a skipped one gets a status line and the run goes on to the next. The
// count of two also shows that no closing line follows when the whole list was skipped. The long
// name has 81 characters.
TEST_F(Operations, TheArchiveItselfAndTooLongNamesAreSkipped) {
    Existing({{"x.txt", "x"}});
    std::string long_name(81, 'n');
    s_.write(long_name, "long");
    OpsContext ctx = Ctx();
    LockFiles(ctx, host_, {"LOCK.ZOL", Cased(long_name, LetterCase::upper)});
    ASSERT_EQ(host_.statuses.size(), 2u);
    EXPECT_EQ(host_.statuses[0], "( " + Cased(s_.dos("lock.zol"), LetterCase::upper) +
                                     " ) はロックアーカイバです：無視します。");
    EXPECT_NE(host_.statuses[1].find("はロック名に長すぎます"), std::string::npos);
    EXPECT_EQ(Read(), (Locks{{"x.txt", "x"}}));
}

// DO of a listed file that is no regular file by now (swapped since the pane was filled): the
// data file's open error with its cause, at once, and the archive as it was; also where the
// overwrite setting first asks for the file's date.
TEST_F(Operations, LockingWhatIsNoRegularFileIsAFileErrorAtOnce) {
    struct Row {
        const char* file;
        Overwrite mode;
    };
    for (zoltest::NotAFile kind : zoltest::every_not_a_file) {
        // n.txt is not yet in the archive, so it goes the way of a new lock. a.txt is, once under
        // the setting that compares dates and once under the one that replaces, so the refusal is
        // checked on the ways that lead to an existing lock as well.
        for (const Row& row : {Row{"n.txt", Overwrite::no}, Row{"a.txt", Overwrite::if_new},
                               Row{"a.txt", Overwrite::always}}) {
            SCOPED_TRACE(std::string(zoltest::name_of(kind)) + " " + row.file + " " +
                         std::to_string(static_cast<int>(row.mode)));
            Existing({{"a.txt", "old a"}});
            ASSERT_TRUE(zoltest::make_not_a_file(s_.host(row.file), kind));
            state_.overwrite = row.mode;
            host_ = RecordingHost{};
            OpsContext ctx = Ctx();
            {
                // Opening a FIFO for reading waits until a writer comes, which would hang the
                // test. The watchdog covers just the operation, in a scope of its own, and is gone
                // before the archive is read back.
                zoltest::FifoWatchdog watchdog(s_.path());
                LockFiles(ctx, host_, {Cased(row.file, LetterCase::upper)});
                EXPECT_FALSE(watchdog.fired()) << "the open waited";
            }
            // The whole list is compared, so a second error for the same file would fail as well.
            // The cause is 5 for the different kinds alike.
            EXPECT_EQ(host_.errors,
                      std::vector<std::string>{std::string(kOpenDataError) + "|" +
                                               Cased(s_.dos(row.file), LetterCase::upper) + "|5"});
            EXPECT_EQ(Read(), (Locks{{"a.txt", "old a"}}));
            std::filesystem::remove(s_.host(row.file));
            std::filesystem::remove(s_.host(std::string(".fifo-") + row.file));
        }
    }
}

TEST_F(Operations, OverwriteModesWhenLockingOverExistingLocks) {
    struct Row {
        Overwrite mode;
        int file_year;  // the lock is dated 2001
        Locks expected;
        std::string status;
        std::vector<std::string> order;
    };
    // The lock of a.txt is from 2001. Under if_new a file of 1999 is older and the lock stays,
    // while one of 2005 replaces it; under always even the 1999 file does. Replacing takes the old
    // record out and appends the new one, so a, b becomes b, a, and c.txt, new in each row, comes
    // last.
    const Row rows[] = {
        {Overwrite::no,
         2005,
         {{"a.txt", "old a"}, {"b.txt", "b"}, {"c.txt", "new c"}},
         "ロック ( A.TXT ) は既に存在しています。",
         {"a.txt", "b.txt", "c.txt"}},
        {Overwrite::if_new,
         1999,
         {{"a.txt", "old a"}, {"b.txt", "b"}, {"c.txt", "new c"}},
         "ロック ( A.TXT ) は新しい日付です。",
         {"a.txt", "b.txt", "c.txt"}},
        {Overwrite::if_new,
         2005,
         {{"a.txt", "new a"}, {"b.txt", "b"}, {"c.txt", "new c"}},
         "更新中",
         {"b.txt", "a.txt", "c.txt"}},
        {Overwrite::always,
         1999,
         {{"a.txt", "new a"}, {"b.txt", "b"}, {"c.txt", "new c"}},
         "更新中",
         {"b.txt", "a.txt", "c.txt"}},
    };
    for (const Row& row : rows) {
        // The last four digits of the trace are the file's year and those before them the mode,
        // which tells the two if_new rows apart.
        SCOPED_TRACE(static_cast<int>(row.mode) * 10000 + row.file_year);
        Existing({{"a.txt", "old a"}, {"b.txt", "b"}});
        s_.write("a.txt", "new a");
        s_.write("c.txt", "new c");
        zoltest::set_mtime(s_.host("a.txt"), row.file_year, 2, 3, 4, 5, 6);
        state_.overwrite = row.mode;
        host_ = RecordingHost{};
        OpsContext ctx = Ctx();
        LockFiles(ctx, host_, {"A.TXT", "C.TXT"});
        EXPECT_EQ(Read(), row.expected);
        bool seen = false;
        // A search within the line, as the expected text is just a part of it: the status for an
        // update begins with the given word and goes on with paths and a count.
        for (const std::string& st : host_.statuses) seen = seen || st.find(row.status) != std::string::npos;
        EXPECT_TRUE(seen) << row.status;
        std::vector<std::string> order;
        for (const LockEntry& e : table_.Entries()) order.push_back(e.name);
        EXPECT_EQ(order, row.order) << "a replaced lock moves to the end";
        s_.write("lock.zol", "");
    }
}

TEST_F(Operations, RenameDirectionAsksForEachNameAndCancelWritesNothing) {
    Existing({{"old.txt", "o"}});
    s_.write("a.txt", "alpha");
    s_.write("b.txt", "beta");
    state_.direction = Direction::rename;
    std::vector<std::string> refusals;
    std::vector<bool> firsts;
    // Plays a user who tries three names in turn. For A.TXT the first is refused as already locked
    // and FIRST.TXT is taken. For B.TXT the first is refused again, FIRST.TXT is refused as
    // already given, and SECOND.TXT is taken: three refusals in all. That FIRST.TXT counts as
    // given and not as locked shows that the names are collected before a record is written.
    host_.lock_name = [&](bool first, std::string_view, std::string& name, const ItemCheckFn& check) {
        firsts.push_back(first);
        for (const char* typed : {"OLD.TXT", "FIRST.TXT", "SECOND.TXT"}) {
            ItemCheck c = check(typed);
            if (c.ok) {
                name = typed;
                return 1;
            }
            refusals.push_back(c.message);
        }
        return -1;
    };
    OpsContext ctx = Ctx();
    LockFiles(ctx, host_, {"A.TXT", "B.TXT"});
    EXPECT_EQ(firsts, (std::vector<bool>{true, false}));
    EXPECT_EQ(refusals, (std::vector<std::string>{"ロック名 ( OLD.TXT ) は既にロックされています。",
                                                  "ロック名 ( OLD.TXT ) は既にロックされています。",
                                                  "ロック名 ( FIRST.TXT ) は既に指定されています。"}));
    EXPECT_EQ(Read(), (Locks{{"old.txt", "o"}, {"first.txt", "alpha"}, {"second.txt", "beta"}}));

    // The second half answers the question with -1. The bytes of the archive are compared, not
    // just its locks, so a rewrite with the same content would be noticed too.
    const std::string before = zoltest::file_bytes(s_.host("lock.zol"));
    host_ = RecordingHost{};
    host_.lock_name = [](bool, std::string_view, std::string&, const ItemCheckFn&) { return -1; };
    LockFiles(ctx, host_, {"A.TXT"});
    EXPECT_EQ(zoltest::file_bytes(s_.host("lock.zol")), before);
    EXPECT_TRUE(host_.statuses.empty());
}

// The password check passes on this archive, so the damage is met when the append reads through
// the record headers. The locking must stop there: a record added behind a header that can't be
// read could not be reached by reading from the front.
TEST_F(Operations, AppendIsRefusedBehindADamagedArchive) {
    zoltest::write_archive(s_.host("lock.zol"), "secret", {{"a.txt", "alpha"}}, 2);
    state_.archive = ArchiveState::existing;
    ASSERT_EQ(CheckPassword(key_, "secret", state_.archive_name, host_), 1);
    const std::string before = zoltest::file_bytes(s_.host("lock.zol"));
    s_.write("b.txt", "beta");
    OpsContext ctx = Ctx();
    LockFiles(ctx, host_, {"B.TXT"});
    EXPECT_EQ(host_.errors,
              std::vector<std::string>{std::string(kReadHeaderError) + "|" + state_.archive_name + "|14"});
    EXPECT_EQ(zoltest::file_bytes(s_.host("lock.zol")), before);
    EXPECT_EQ(host_.statuses.back(), "ファイルはロックされませんでした。");
}

TEST_F(Operations, FreeingThroughRefusesHostileNamesAndTheArchiveAndKeepsDates) {
    // Five locks and one file to be made: a name that climbs out of the folder, one that starts at
    // the root, the archive's own name, an ordinary name, and one that goes through a link to
    // another folder. The closing line therefore counts 1 created.
    Record hostile{"..\\evil.txt", "evil"}, rooted{"\\root.txt", "root"};
    Record self{"lock.zol", "not the archive"}, plain{"plain.txt", "plain"};
    plain.date = zol::LockDate{1993, 5, 7, 9, 5, 30, 0};
    Record linked{"away\\x.txt", "through a link"};
    Existing({hostile, rooted, self, plain, linked});
    s_.make_folder("sub");
    Scratch outside;
    ASSERT_EQ(symlink(outside.path().c_str(), s_.host("away").c_str()), 0);  // a folder that leads out
    OpsContext ctx = Ctx();
    // A refused name doesn't end the run. plain.txt stands behind three refused locks and is still
    // written, and the link is met after it.
    OpsResult r = FreeLocks(ctx, host_, {0, 1, 2, 3, 4});
    EXPECT_FALSE(outside.exists("x.txt"));
    EXPECT_NE(std::find(host_.statuses.begin(), host_.statuses.end(),
                        "ロック名 ( AWAY\\X.TXT ) はファイル名に使えません：無視します。"),
              host_.statuses.end());
    EXPECT_TRUE(r.refill_files);
    EXPECT_EQ(s_.read("plain.txt"), "plain");
    EXPECT_FALSE(s_.exists("../evil.txt"));
    EXPECT_EQ(Read().size(), 5u) << "the archive is untouched";
    EXPECT_EQ(host_.statuses.back(), "作成 1 更新 0 合計 1 ロックが復元されました。");
    EXPECT_EQ(host_.statuses[0], "ロック名 ( ..\\EVIL.TXT ) はファイル名に使えません：無視します。");
    EXPECT_NE(std::find(host_.statuses.begin(), host_.statuses.end(),
                        "( " + Cased(s_.dos("lock.zol"), LetterCase::upper) +
                            " ) はロックアーカイバです：無視します。"),
              host_.statuses.end());
    // The lock's date has to come back as the file's modification time. It is read as local time,
    // and tm_year counts from 1900, so 93 stands for 1993.
    struct stat st;
    ASSERT_EQ(stat(s_.host("plain.txt").c_str(), &st), 0);
    struct tm tm;
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 1993);
    EXPECT_EQ(tm.tm_sec, 30);
}

TEST_F(Operations, FreeingOverAnExistingFileUnderEachMode) {
    struct Row {
        Overwrite mode;
        int file_year;  // the lock is dated 2001
        std::string content;
        std::string status;
    };
    // The lock is from 2001. Under if_new a file of 2005 is newer and stays, and one of 1990 is
    // replaced; under always the newer file is replaced too. The first two rows expect the line
    // about the file that was kept, the last two the closing line with 0 created and 1 updated.
    const Row rows[] = {
        {Overwrite::no, 1990, "old", "ファイル ( %s ) は既に存在しています。"},
        {Overwrite::if_new, 2005, "old", "ファイル ( %s ) は新しい日付です。"},
        {Overwrite::if_new, 1990, "lock data", "作成 0 更新 1 合計 1 ロックが復元されました。"},
        {Overwrite::always, 2005, "lock data", "作成 0 更新 1 合計 1 ロックが復元されました。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode) * 10000 + row.file_year);
        Existing({{"a.txt", "lock data"}});
        s_.write("a.txt", "old");
        zoltest::set_mtime(s_.host("a.txt"), row.file_year, 1, 1, 0, 0, 0);
        state_.overwrite = row.mode;
        host_ = RecordingHost{};
        OpsContext ctx = Ctx();
        FreeLocks(ctx, host_, {0});
        EXPECT_EQ(s_.read("a.txt"), row.content);
        std::string status = row.status;
        // The scratch folder's path isn't known when the table is written, so %s is filled in
        // here. The rows with a closing line have no %s and are compared as they stand.
        if (auto at = status.find("%s"); at != std::string::npos)
            status.replace(at, 2, Cased(s_.dos("a.txt"), LetterCase::upper));
        EXPECT_NE(std::find(host_.statuses.begin(), host_.statuses.end(), status), host_.statuses.end());
    }
}

TEST_F(Operations, FreeingInRenameDirectionCompletesABareName) {
    Existing({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    s_.make_folder("sub");
    state_.direction = Direction::rename;
    std::vector<std::string> typed = {"new.txt", "sub\\other.txt"};
    std::vector<std::string> proposed;
    // path comes in as the proposal, the lock's full path in the pane's folder, and goes out as
    // typed. It is stored first, so the size of the list less one is the index of the answer: 0
    // gives new.txt, 1 gives sub\other.txt. A name the check refused would return -1 and stop the
    // run.
    host_.file_name = [&](bool, std::string_view, std::string& path, const ItemCheckFn& check) {
        proposed.push_back(path);
        path = typed[proposed.size() - 1];
        return check(path).ok ? 1 : -1;
    };
    OpsContext ctx = Ctx();
    FreeLocks(ctx, host_, {0, 1});
    EXPECT_EQ(proposed[0], Cased(s_.dos("a.txt"), LetterCase::upper));
    EXPECT_EQ(s_.read("new.txt"), "alpha");
    EXPECT_EQ(s_.read("sub/other.txt"), "beta") << "a relative path starts in the pane's folder";
}

// A free never writes a name the suite gives its own files (here the rollback record of vict.zol
// beside the archive): a lock of that name is refused as an unusable name, and FREEFILENAM's check
// refuses it typed, in any case, or reached through a link, until a usable name is typed.
TEST_F(Operations, FreeingNeverWritesTheSuitesOwnNames) {
    Existing({{".vict.zol.zol-undo", "forged"}, {"a.txt", "alpha"}});
    s_.write("vict.zol", "the victim's archive");
    OpsContext ctx = Ctx();
    // The first run asks for no name, so the lock's own name is the target and is turned down with
    // a status. The second run, in the rename direction, tests the check on typed names.
    FreeLocks(ctx, host_, {0});
    EXPECT_EQ(host_.statuses.front(),
              "ロック名 ( .VICT.ZOL.ZOL-UNDO ) はファイル名に使えません：無視します。");
    EXPECT_FALSE(s_.exists(".vict.zol.zol-undo"));

    s_.write(".vict.zol.zol-undo", "old");
    // The record now exists and report.txt leads to it, so writing through the link would change a
    // reserved file under an ordinary name. Overwriting is set to always, so the refusals below
    // can't come from a file being there already.
    ASSERT_EQ(symlink(".vict.zol.zol-undo", s_.host("report.txt").c_str()), 0);
    state_.direction = Direction::rename;
    state_.overwrite = Overwrite::always;
    const std::vector<std::string> typed = {".vict.zol.zol-undo", ".Vict.Zol.Zol-Undo", "report.txt",
                                            ".zol-new-0123456789abcdef", "ok.txt"};
    std::vector<std::string> refusals;
    host_.file_name = [&](bool, std::string_view, std::string& path, const ItemCheckFn& check) {
        for (const std::string& t : typed) {
            const ItemCheck c = check(t);
            if (c.ok) {
                path = t;
                return 1;
            }
            refusals.push_back(c.message);
        }
        return -1;
    };
    FreeLocks(ctx, host_, {1});
    std::vector<std::string> expected;
    // Four of the five typed names are refused. The first two differ in case alone and give the
    // same message, as the path is shown in upper case. The link is named as it was typed and not
    // by where it leads.
    for (const char* name :
         {".VICT.ZOL.ZOL-UNDO", ".VICT.ZOL.ZOL-UNDO", "REPORT.TXT", ".ZOL-NEW-0123456789ABCDEF"})
        expected.push_back("ファイル名 ( " + Cased(s_.dos(name), LetterCase::upper) +
                           " ) は作業用に予約されています。");
    EXPECT_EQ(refusals, expected);
    EXPECT_EQ(s_.read(".vict.zol.zol-undo"), "old");
    EXPECT_EQ(s_.read("ok.txt"), "alpha");
    // The complete listing is compared, so a working file left by the free would show up here as
    // well.
    EXPECT_EQ(s_.entries(), (std::vector<std::string>{".vict.zol.zol-undo", "lock.zol", "ok.txt",
                                                      "report.txt", "vict.zol"}));
}

TEST_F(Operations, LocksOfTheSameNameFreeTheirOwnData) {
    Existing({{"dup.txt", "first"}, {"dup.txt", "second"}});
    state_.direction = Direction::rename;
    std::vector<std::string> typed = {"one.txt", "two.txt"};
    int asked = 0;
    host_.file_name = [&](bool, std::string_view, std::string& path, const ItemCheckFn&) {
        path = typed[static_cast<std::size_t>(asked++)];
        return 1;
    };
    OpsContext ctx = Ctx();
    // The second lock is freed first. The names are given out in the order of asking, so one.txt
    // must hold "second" and two.txt "first". Looking a lock up by its name would give both files
    // the same data.
    FreeLocks(ctx, host_, {1, 0});
    EXPECT_EQ(s_.read("one.txt"), "second");
    EXPECT_EQ(s_.read("two.txt"), "first");
}

TEST_F(Operations, RenameAndDeleteZolRecordsByTheirOffsets) {
    // b is deleted and c takes its name: only the old b goes; d is renamed to the name a gives up.
    Existing({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d.txt", "D"}});
    // An empty answer deletes and another one renames. The order matters: E.TXT is free from the
    // start, B.TXT is free for c because b has just been given up, and A.TXT is free for d because
    // a is by then called E. That makes 3 renames and 1 deletion.
    std::map<std::string, std::string> answers = {
        {"A.TXT", "E.TXT"}, {"B.TXT", ""}, {"C.TXT", "B.TXT"}, {"D.TXT", "A.TXT"}};
    std::vector<int> remaining;
    host_.rendel = [&](bool, int left, std::string_view old_name, std::string& name,
                       const ItemCheckFn& check) {
        // The count is of the locks still to come after the one being asked about, so four chosen
        // locks give 3, 2, 1, 0.
        remaining.push_back(left);
        name = answers.at(std::string(old_name));
        if (!name.empty() && !check(name).ok) return -1;
        return 1;
    };
    OpsContext ctx = Ctx();
    OpsResult r = RenameOrDeleteLocks(ctx, host_, {0, 1, 2, 3});
    EXPECT_TRUE(r.refill_locks);
    EXPECT_TRUE(r.locks_deleted);
    EXPECT_EQ(remaining, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(Read(), (Locks{{"e.txt", "A"}, {"b.txt", "C"}, {"a.txt", "D"}}));
    EXPECT_EQ(host_.statuses.back(), "ロックの名称変更 3 削除 1 が行われました。");
    // zol's 103-byte headers keep their length, and zol frees what WINZOL renamed.
    zol::Catalogue cat;
    ASSERT_TRUE(zol::load_catalogue(*key_.format, s_.dos("lock.zol"), cat));
    for (const zol::CatalogueEntry& e : cat) EXPECT_EQ(e.header_length, zol::zol_header_length);
    s_.make_folder("out");
    Zol({"-p", "secret", "-f", "lock.zol", "b.txt;out\\"});
    EXPECT_EQ(s_.read("out/b.txt"), "C");
}

TEST_F(Operations, DeleteAllLeavesTheCheckBlock) {
    Existing({{"a.txt", "A"}, {"b.txt", "B"}});
    // The answer 2 to the first question stands for the locks that follow too. A second question
    // would be answered -1, and the size check below would then find records left. After the run
    // the file ends exactly where the first record used to begin, and it still opens with its
    // password.
    host_.rendel = [](bool first, int, std::string_view, std::string&, const ItemCheckFn&) {
        return first ? 2 : -1;
    };
    OpsContext ctx = Ctx();
    RenameOrDeleteLocks(ctx, host_, {0, 1});
    EXPECT_EQ(zoltest::file_bytes(s_.host("lock.zol")).size(), key_.format->records_offset());
    EXPECT_TRUE(table_.Empty());
    std::shared_ptr<const zol::ArchiveFormat> reopened;
    EXPECT_TRUE(zol::open_archive_format("secret", s_.dos("lock.zol"), reopened));
}

// Deleted or replaced in place (the archive keeps its inode) or, with the rollback record's name
// taken, by a working copy: the same bytes, the same table, the same statuses.
TEST_F(Operations, ChangesInPlaceGiveWhatTheWorkingCopyGives) {
    struct Run {
        std::string bytes;
        std::vector<std::string> statuses;
        bool same_inode;
    };
    struct Case {
        const char* label;
        std::function<int(OpsContext&)> change;
        Locks after;
    };
    // n.txt is the file the replace case reads. The big b.txt between short records makes the
    // records behind it move a long way when it goes.
    s_.write("n.txt", "new B");
    const Case cases[] = {
        {"delete two",
         [&](OpsContext& ctx) {
             return DeleteLocks(ctx, host_, {table_.Entries()[1], table_.Entries()[3]}, true);
         },
         {{"a.txt", "A"}, {"c.txt", "C"}}},
        {"replace one",
         [&](OpsContext& ctx) {
             // A copy of the entry is taken, because the table is changed while the record is
             // replaced and a reference into it might not last.
             const LockEntry old = table_.Entries()[1];
             return AppendRecord(ctx, host_, s_.dos("n.txt"), "b.txt", &old);
         },
         {{"a.txt", "A"}, {"b.txt", "new B"}, {"c.txt", "C"}, {"d.txt", "DD"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Sets up the same archive for both ways and differs just in whether a foreign file stands
        // at the rollback record's name. That name is cleared first, or the file planted for the
        // first run would still be there in the second and push it onto the working copy too.
        auto run = [&](bool copy) {
            Existing({{"a.txt", "A"}, {"b.txt", std::string(5000, 'B')}, {"c.txt", "C"}, {"d.txt", "DD"}});
            std::filesystem::remove(s_.host(".lock.zol.zol-undo"));
            if (copy) s_.write(".lock.zol.zol-undo", "not ours");
            struct stat before {
            }, after{};
            EXPECT_EQ(stat(s_.host("lock.zol").c_str(), &before), 0);
            host_.statuses.clear();
            OpsContext ctx = Ctx();
            EXPECT_EQ(c.change(ctx), 1);
            EXPECT_EQ(stat(s_.host("lock.zol").c_str(), &after), 0);
            EXPECT_EQ(Read(), c.after);
            // A working copy that takes the archive's place is another file with another inode,
            // while a change in place keeps the old one. Comparing the two numbers shows which way
            // was really taken; without it the test could pass with both runs going the same way.
            return Run{zoltest::file_bytes(s_.host("lock.zol")), host_.statuses,
                       before.st_ino == after.st_ino};
        };
        const Run copied = run(true);
        const Run moved = run(false);
        EXPECT_FALSE(copied.same_inode);
        EXPECT_TRUE(moved.same_inode);
        EXPECT_TRUE(moved.bytes == copied.bytes);
        EXPECT_EQ(moved.statuses, copied.statuses);
    }
}

// Records beside the archive that no change of it made (forged, stale, or any file at the
// record's name): WINZOL's open and each of its operations leave the archive as it is, do what
// they do without the record, and refuse nothing. A new archive over a file that appeared removes
// the record.
TEST_F(Operations, AStrayRecordIsNeverAppliedNorAReasonToRefuse) {
    struct Op {
        const char* label;
        std::function<void(OpsContext&, RecordingHost&)> run;
        bool fresh = false;  // the dialog takes the archive for a new one: the file appeared meanwhile
    };
    const Op ops[] = {
        {"open",
         [](OpsContext& c, RecordingHost& h) {
             // The table is loaded just when the password check returned 1, as the format it needs
             // comes from that check.
             if (CheckPassword(c.key, "secret", c.state.archive_name, h) == 1)
                 LoadLockTable(*c.key.format, c.state.archive_name, c.table, h);
         }},
        {"lock into a new archive", [](OpsContext& c, RecordingHost& h) { LockFiles(c, h, {"C.TXT"}); },
         true},
        {"lock", [](OpsContext& c, RecordingHost& h) { LockFiles(c, h, {"C.TXT"}); }},
        {"lock over a lock", [](OpsContext& c, RecordingHost& h) { LockFiles(c, h, {"A.TXT"}); }},
        {"free", [](OpsContext& c, RecordingHost& h) { FreeLocks(c, h, {0}); }},
        {"rename",
         [](OpsContext& c, RecordingHost& h) {
             int done = 0;
             RenameLocks(c, h, {{c.table.Entries()[1], "x.txt"}}, done);
         }},
        {"delete", [](OpsContext& c, RecordingHost& h) { DeleteLocks(c, h, {c.table.Entries()[1]}, true); }},
        {"self-free build", [](OpsContext& c, RecordingHost& h) { BuildSelfFree(c, h); }},
    };
    const std::string archive = s_.host("lock.zol"), record = zoltest::record_beside(archive);
    // What a run left behind, in a form that two runs can be compared by. The defaulted comparison
    // takes in the members one after another, so a member added here is compared without further
    // work.
    struct Outcome {
        std::vector<std::string> statuses, errors, boxes;
        Locks locks;
        std::string bytes, freed, self_free;  // bytes: of lock.zol, unless made anew (the clock's key)
        bool operator==(const Outcome&) const = default;
    };
    // The operation over lock.zol as the row leaves it (no record: as it would be without one),
    // run as another user when other; what it did.
    auto run = [&](const Op& op, const zoltest::StrayRecord& row, bool keep_record, bool other) {
        std::filesystem::remove(s_.host("sample.exe"));
        std::filesystem::remove(record);
        Existing({{"a.txt", "A"}, {"b.txt", std::string(300, 'B')}, {"c.txt", "C"}});
        zoltest::write_archive(s_.host("older.zol"), "secret",
                               {{"a.txt", "old A"}, {"b.txt", std::string(400, 'b')}, {"d.txt", "D"}});
        s_.write("a.txt", "new A");
        s_.write("c.txt", "new C");
        zoltest::set_mtime(s_.host("a.txt"), 2020, 1, 2, 3, 4, 6);
        zoltest::set_mtime(s_.host("c.txt"), 2020, 1, 2, 3, 4, 6);
        // The row is planted in the baseline run too, and the record then taken away again,
        // because planting may change lock.zol itself. That way the two runs differ in the record
        // alone.
        row.plant(archive);
        if (!keep_record) std::filesystem::remove(record);
        // The dialog lists the file as it finds it (an older copy, where the row put one back).
        auto perform = [&] {
            // key_ and table_ still describe the archive as Existing() wrote it. Where the row put
            // an older copy back they have to be read again, or the operation would work from
            // offsets that don't belong to the file.
            if (!op.fresh && CheckPassword(key_, "secret", state_.archive_name, host_) == 1)
                LoadLockTable(*key_.format, state_.archive_name, table_, host_);
            OpsContext ctx = Ctx();
            op.run(ctx, host_);
        };
        if (op.fresh) {
            state_.archive = ArchiveState::fresh;
            table_ = LockTable{};
            key_.clear();  // as the dialog keeps a new archive's password
            key_.password = "secret";
        }
        state_.overwrite = Overwrite::always;
        host_ = RecordingHost{};
        host_.exe_names = {s_.dos("sample.exe")};
        if (other) {
            // Opens the folder and its files to the other user, so that ordinary permissions don't
            // stand in the way of the operation. Files with .zol-undo in their name keep the mode
            // the row gave them, since that is part of what is tested.
            EXPECT_EQ(chmod(s_.path().c_str(), 0777), 0);
            for (const std::string& name : s_.entries()) {
                if (name.find(".zol-undo") == std::string::npos) {
                    EXPECT_EQ(chmod(s_.host(name).c_str(), 0666), 0);
                }
            }
            // Only whether it refused comes back from the other user's run.
            const pid_t pid = fork();
            if (pid == 0) {
                // The group is given up first: once the user id is no longer root's, the process
                // may not change its groups any more. The code 90 is not zero, so a failure to
                // switch users counts as a refusal and can't pass unnoticed.
                if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(90);
                perform();
                // _exit and not exit: the child must not run the fixture's destructors or
                // GoogleTest's reporting, which belong to the parent. What the child's host
                // recorded is lost with it, so the exit code carries the one thing that is needed.
                _exit(host_.errors.empty() && host_.boxes.empty() ? 0 : 1);
            }
            // Starts at -1 so that a waitpid that failed reads as a child that didn't exit
            // normally, and is counted as a refusal.
            int status = -1;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) host_.errors.push_back("refused");
            table_ = LockTable{};  // the child's
            EXPECT_EQ(chmod(s_.path().c_str(), 0700), 0);
        } else {
            perform();
        }
        Outcome o{host_.statuses, host_.errors, host_.boxes, {}, "", s_.read("a.txt"), ""};
        struct stat st {};
        EXPECT_EQ(stat(archive.c_str(), &st), 0);
        // An archive of 16 MiB (16777216 bytes) or more is neither decoded nor held in memory; for
        // such a row the comparison rests on the messages and the files.
        if (st.st_size < (16 << 20)) {
            o.locks = Read();
            if (!op.fresh) o.bytes = zoltest::file_bytes(archive);
        }
        if (s_.exists("sample.exe")) o.self_free = zoltest::file_bytes(s_.host("sample.exe"));
        return o;
    };
    for (const Op& op : ops) {
        for (const zoltest::StrayRecord& row : zoltest::stray_records(s_.host("older.zol"))) {
            SCOPED_TRACE(std::string(op.label) + ", " + row.label);
            // Changing the user takes root's rights. Without them the rows for another user are
            // left out and the others still run.
            const bool other = row.as_another_user && geteuid() == 0;
            if (row.as_another_user && !other) continue;  // every file is this user's own then
            // The run without the record comes first and is itself required to go through without
            // an error or a box; otherwise two equal refusals would pass as agreement.
            const Outcome expected = run(op, row, false, other);
            EXPECT_TRUE(expected.errors.empty() && expected.boxes.empty())
                << (expected.errors.empty() ? "" : expected.errors[0])
                << (expected.boxes.empty() ? "" : expected.boxes[0]);
            const Outcome got = run(op, row, true, other);
            // Compares the whole outcome. The lines after it repeat some members one by one so
            // that a failure shows which of them differ; the bytes are left to this one
            // comparison.
            EXPECT_TRUE(got == expected);
            EXPECT_EQ(got.errors, expected.errors);
            EXPECT_EQ(got.statuses, expected.statuses);
            EXPECT_TRUE(got.locks == expected.locks);
            if (op.fresh) {
                EXPECT_FALSE(std::filesystem::exists(record));
            }
        }
    }
}

TEST_F(Operations, AListedRecordThatChangedMeanwhileIsNotTouched) {
    // The table stays as it was loaded here while the file under it is exchanged. Its first entry
    // still says a.txt, but the first record of the new file is b.txt.
    Existing({{"a.txt", "A"}, {"b.txt", "B"}});
    // Another program rewrote the archive: the offsets listed lead to other records.
    zoltest::write_archive(s_.host("lock.zol"), "secret", {{"b.txt", "B"}, {"a.txt", "AA"}});
    const std::string before = zoltest::file_bytes(s_.host("lock.zol"));
    std::vector<LockEntry> del = {table_.Entries()[0]};
    OpsContext ctx = Ctx();
    // Delete, rename and free are tried one after the other on the same stale table. Each has to
    // return -1 and report one file error, three in all, without changing a byte of the archive or
    // making x.txt.
    EXPECT_EQ(DeleteLocks(ctx, host_, del, false), -1);
    int done = 0;
    EXPECT_EQ(RenameLocks(ctx, host_, {{table_.Entries()[1], "c.txt"}}, done), -1);
    EXPECT_EQ(FreeOneLock(ctx, host_, table_.Entries()[0], s_.dos("x.txt")), -1);
    EXPECT_EQ(zoltest::file_bytes(s_.host("lock.zol")), before);
    EXPECT_FALSE(s_.exists("x.txt"));
    EXPECT_EQ(host_.errors.size(), 3u);
}

// The locks of an archive of either format, as the engine reads them under "secret".
Locks ReadAnyFormat(const std::string& dos_path) {
    // The format is found from the file and the password, so the caller needn't know it. If the
    // archive doesn't open, the failed EXPECT is recorded and an empty map returned, as the lines
    // below would use a null format.
    std::shared_ptr<const zol::ArchiveFormat> format;
    EXPECT_TRUE(zol::open_archive_format("secret", dos_path, format));
    Locks out;
    if (!format) return out;
    zol::LockArchive a;
    EXPECT_TRUE(a.open(dos_path, zol::ArchiveAccess::read));
    zol::Catalogue cat;
    EXPECT_TRUE(zol::load_catalogue(*format, a, cat));
    zol::RecordReader reader(*format, a);
    for (const zol::CatalogueEntry& e : cat) {
        zol::RecordHeader h;
        EXPECT_EQ(reader.header_at(e.record_offset, h), 1);
        std::string data(e.data_length, '\0');
        EXPECT_EQ(reader.read_data(data.data(), data.size()), data.size());
        out[e.name] = data;
    }
    return out;
}

bool IsStrong(const std::string& host_path) {
    // rfind with a start of 0 can match at the very beginning alone, so this tests for a prefix
    // without searching the rest of the file.
    return zoltest::file_bytes(host_path).rfind("\x89ZOLSTRONG\r\n\x1a\n", 0) == 0;
}

// A small memory figure and a single t keep the key derivation quick. Padding isn't mentioned, so
// it is left at its default, unlike in ZolStrong, whose pad=off makes offsets predictable.
const char* const kCheapStrong = "strong:m=8M,t=1";

#ifdef ZOL_TEST_HOOKS
// WINZOL, under the fixed randomness of test builds, makes the independent generator's whole
// archives byte for byte: the new archive committed empty, then each file in a change of its own,
// each commit sealing the state again.
TEST_F(Operations, AStrongNewArchiveIsTheKnownAnswerByteForByte) {
    for (const char* file : {"winzol-pad.zol", "winzol-nopad.zol"}) {
        SCOPED_TRACE(file);
        // The first case also carries what holds for the whole archive: the password, the format
        // and the fixed random value. More than one case is required, so that the archive grows by
        // more than a single file.
        const std::vector<zoltest::KnownAnswer> cases =
            zoltest::known_answer_cases(std::string(file) + ".txt");
        ASSERT_GT(cases.size(), 1u);
        std::filesystem::remove(s_.host("lock.zol"));
        std::vector<std::string> shown;  // as the file pane lists them
        // The generator's names are UTF-8; WINZOL works with CP932 and the pane shows upper case,
        // so both steps are done before the names are passed as chosen files.
        for (const std::string& name : zoltest::write_known_answer_files(s_, cases))
            shown.push_back(Cased(*dos::cp932_from_utf8(name), LetterCase::upper));
        state_.archive = ArchiveState::fresh;
        table_.ClearLockTable();
        key_.clear();
        key_.password = cases.front().at("password");
        ChooseNewFormat(key_, zoltest::known_answer_format(cases.front()));
        ASSERT_TRUE(key_.new_format);
        {
            // Another value first, so that the draws start again at the first one.
            zol_test::ScopedEnv other("ZOL_FIXED_RANDOM", "other");
            std::uint8_t b = 0;
            zol::strong::random_bytes(&b, 1);
        }
        zol_test::ScopedEnv fixed("ZOL_FIXED_RANDOM", cases.front().at("fixed_random"));
        host_ = RecordingHost{};
        OpsContext ctx = Ctx();
        LockFiles(ctx, host_, shown);
        EXPECT_TRUE(host_.boxes.empty() && host_.errors.empty());
        EXPECT_TRUE(zoltest::file_bytes(s_.host("lock.zol")) == zoltest::known_answer_file(file))
            << "WINZOL's archive differs from the generator's";
    }
}
#endif

// Locks the files into a strong archive with zol (unpadded, so that offsets are known).
void ZolStrong(const Scratch& s, const std::vector<std::string>& files) {
    // The format is passed through the environment of this one run, so it doesn't reach the test
    // process. It matters just when zol makes a new archive, so a caller that wants a strong one
    // removes an older lock.zol first.
    std::vector<std::string> args = {"-p", "secret", "-l", "lock.zol"};
    args.insert(args.end(), files.begin(), files.end());
    const zoltest::RunResult r = zoltest::run_program(
        ZOL_PROGRAM, s.path(), zoltest::RunOptions(args, {{"ZOL_FORMAT", "strong:m=8M,t=1,pad=off"}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The files are written to the scratch folder to be locked and stay there afterwards, which
// Existing() doesn't do. A test that frees locks or checks for files has to remove or overwrite
// them itself.
void Operations::ExistingStrong(const std::vector<Record>& records) {
    std::vector<std::string> files;
    for (const Record& r : records) {
        s_.write(r.name, r.data);
        files.push_back(r.name);
    }
    std::filesystem::remove(s_.host("lock.zol"));
    ZolStrong(s_, files);
    state_.archive = ArchiveState::existing;
    key_.clear();
    RecordingHost h;
    ASSERT_EQ(CheckPassword(key_, "secret", state_.archive_name, h), 1);
    ASSERT_EQ(LoadLockTable(*key_.format, state_.archive_name, table_, h), 1);
}

Locks Operations::ReadIn(bool strong) { return strong ? ReadAnyFormat(s_.dos("lock.zol")) : Read(); }

TEST_F(Operations, AFailureAtAnyWriteLeavesTheOldOrTheNewArchive) {
    SKIP_WITHOUT_TEST_HOOKS();
    struct Op {
        // after holds the locks expected once no fault is hit any more. Until then the result has
        // to equal before, so a run that reports an error can't leave half a change or even a
        // completed one.
        const char* what;
        std::function<void(OpsContext&, RecordingHost&)> run;
        Locks after;
    };
    const Locks before = {{"a.txt", "A"}, {"b.txt", "B"}};
    const Op ops[] = {
        {"lock",
         [](OpsContext& c, RecordingHost& h) { LockFiles(c, h, {"C.TXT"}); },
         {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}}},
        {"update",
         [](OpsContext& c, RecordingHost& h) { LockFiles(c, h, {"A.TXT"}); },
         {{"a.txt", "new A"}, {"b.txt", "B"}}},
        {"rename",
         [](OpsContext& c, RecordingHost& h) {
             int done = 0;
             RenameLocks(c, h, {{c.table.Entries()[0], "x.txt"}}, done);
         },
         {{"x.txt", "A"}, {"b.txt", "B"}}},
        {"delete",
         [](OpsContext& c, RecordingHost& h) { DeleteLocks(c, h, {c.table.Entries()[0]}, true); },
         {{"b.txt", "B"}}},
    };
    for (const bool strong : {false, true})
        for (const Op& op : ops) {
            bool finished = false;
            int failed_runs = 0;
            // The write that fails moves on by one a round, on an archive made anew. If an
            // operation made five writes, rounds 1 to 5 would fail and round 6 would go through
            // and end the loop. The bound of 40 merely stops an operation that doesn't get past
            // its faults.
            for (int n = 1; n < 40 && !finished; ++n) {
                SCOPED_TRACE(std::string(strong ? "strong " : "") + op.what + " write:" + std::to_string(n));
                ExistingIn(strong, {{"a.txt", "A"}, {"b.txt", "B"}});
                s_.write("a.txt", "new A");
                s_.write("c.txt", "C");
                state_.overwrite = Overwrite::always;
                host_ = RecordingHost{};
                // The reset after setting the variable makes the count start at this operation and
                // leaves out the writes of the setup. The variable is cleared and the state reset
                // again before the archive is read back, so the check itself meets no fault.
                setenv("ZOL_FAULT", ("write:" + std::to_string(n)).c_str(), 1);
                dos::reset_fault_injection();
                OpsContext ctx = Ctx();
                op.run(ctx, host_);
                unsetenv("ZOL_FAULT");
                dos::reset_fault_injection();
                // With no error and no box the operation counts as finished, so a failed write
                // that goes unreported would be taken for success and caught by the comparison
                // with after.
                finished = host_.errors.empty() && host_.boxes.empty();
                failed_runs += finished ? 0 : 1;
                Locks now = ReadIn(strong);
                if (finished)
                    EXPECT_EQ(now, op.after);
                else
                    EXPECT_EQ(now, before)
                        << (host_.errors.empty() ? host_.boxes.front() : host_.errors.front());
            }
            EXPECT_TRUE(finished) << op.what << " never got past its faults";
            // Guards against a test that passes without testing: if the faults were not in force,
            // the first round would finish and nothing would have been tried.
            EXPECT_GE(failed_runs, 2) << op.what << ": its writes were not reached by the faults";
        }
}

TEST_F(Operations, AKillAtAnyWriteLeavesTheOldOrTheNewArchive) {
    SKIP_WITHOUT_TEST_HOOKS();
    const Locks before = {{"a.txt", "A"}, {"b.txt", "B"}};
    const Locks after = {{"b.txt", "B"}, {"c.txt", "C"}};  // a deleted, c locked
    for (const bool strong : {false, true}) {
        bool finished = false;
        int killed = 0;
        for (int n = 1; n < 60 && !finished; ++n) {
            SCOPED_TRACE(std::string(strong ? "strong " : "") + "kill:" + std::to_string(n));
            ExistingIn(strong, {{"a.txt", "A"}, {"b.txt", "B"}});
            s_.write("c.txt", "C");
            // The kill strikes the child, which starts with a copy of the opened key and table.
            // The parent survives and looks at the file as the next program to open it would.
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                setenv("ZOL_FAULT", ("kill:" + std::to_string(n)).c_str(), 1);
                dos::reset_fault_injection();
                RecordingHost h;
                OpsContext ctx = Ctx();
                // Two changes follow each other in one child, so the numbered kills run through
                // the first and on into the second. That is why three results are allowed below:
                // neither change, the deletion alone, or both.
                DeleteLocks(ctx, h, {table_.Entries()[0]}, false);
                LockFiles(ctx, h, {"C.TXT"});
                _exit(h.errors.empty() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // SIGKILL alone counts as the planned kill. Another ending also stops the loop, and
            // the exit code is then required to be 0, so an error the child reported isn't
            // mistaken for the end of the writes.
            const bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            killed += was_killed ? 1 : 0;
            finished = !was_killed;
            table_.ClearLockTable();  // the child's table is not this process's
            Locks now = ReadIn(strong);
            if (finished) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(now, after);
            } else {
                // Killed between the two changes, the first one stands whole.
                const Locks between = {{"b.txt", "B"}};
                EXPECT_TRUE(now == before || now == between || now == after);
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_GE(killed, 2);
    }
}

TEST_F(Operations, AFailureAtAnyWriteOfAFreeOrASelfFreeBuildLeavesTheOldFileOrTheWholeNewOne) {
    SKIP_WITHOUT_TEST_HOOKS();
    Existing({{"a.txt", "lock data"}});
    state_.overwrite = Overwrite::always;
    // A self-free file is the bytes of the SFZOL program followed directly by those of the
    // archive, so the expected result can be put together without running the build.
    const std::string self_free =
        zoltest::file_bytes(SFZOL_PROGRAM) + zoltest::file_bytes(s_.host("lock.zol"));
    bool freed = false, built = false;
    int failures = 0;
    // The stub goes in 8192-byte writes, over a thousand of them in a sanitizer build: every one of
    // the first writes fails in turn, the later ones at growing steps.
    for (int n = 1; n < 100000 && !(freed && built); n += n < 32 ? 1 : n / 16) {
        SCOPED_TRACE("write:" + std::to_string(n));
        s_.write("a.txt", "old");
        s_.write("sample.exe", "old");
        host_ = RecordingHost{};
        host_.exe_names = {s_.dos("sample.exe")};
        setenv("ZOL_FAULT", ("write:" + std::to_string(n)).c_str(), 1);
        dos::reset_fault_injection();
        OpsContext ctx = Ctx();
        // freed changes further down, after the operation, so a round runs one of the two: the
        // free until it goes through, the build from the next round on.
        if (!freed) FreeLocks(ctx, host_, {0});
        if (freed) BuildSelfFree(ctx, host_);
        unsetenv("ZOL_FAULT");
        dos::reset_fault_injection();
        const bool failed = !host_.errors.empty();
        failures += failed ? 1 : 0;
        if (!freed) {
            // The file is either the old one or complete. A shortened or mixed file would match
            // neither value.
            EXPECT_EQ(s_.read("a.txt"), failed ? "old" : "lock data");
            freed = !failed;
        } else {
            EXPECT_EQ(zoltest::file_bytes(s_.host("sample.exe")), failed ? "old" : self_free);
            built = !failed;
        }
    }
    EXPECT_TRUE(freed && built);
    EXPECT_GE(failures, 2);
}

// The archive itself has the .exe ending, so the file type is no reason to refuse it. The name is
// typed in another case and still has to be recognised as the same file, even with overwriting set
// to always. The answer 2 ends the questions after one box.
TEST_F(Operations, SelfFreeBuildRefusesToWriteOverTheArchive) {
    zoltest::write_archive(s_.host("arc.exe"), "secret", {{"a.txt", "alpha"}});
    state_.archive = ArchiveState::existing;
    state_.archive_name = s_.dos("arc.exe");
    state_.overwrite = Overwrite::always;
    const std::string before = zoltest::file_bytes(s_.host("arc.exe"));
    host_.exe_names = {s_.dos("ARC.EXE")};
    host_.box_answer = 2;  // CANCEL
    OpsContext ctx = Ctx();
    BuildSelfFree(ctx, host_);
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_NE(host_.boxes[0].find("はロックアーカイバか自己解凍用実行コードです。"), std::string::npos);
    EXPECT_EQ(zoltest::file_bytes(s_.host("arc.exe")), before);
}

TEST_F(Operations, SelfFreeBuildRunsAndRefusesWhatItMust) {
    Existing({{"a.txt", "alpha"}});
    s_.write("taken.exe", "old");
    zoltest::set_mtime(s_.host("taken.exe"), 2030, 1, 1, 0, 0, 0);
    state_.overwrite = Overwrite::if_new;
    // Three answers for three questions. x.com is refused for its file type, and taken.exe because
    // under if_new its date of 2030 is newer. After both boxes the answer 1 leads to another
    // question, and sample.exe is then built.
    host_.exe_names = {s_.dos("x.com"), s_.dos("taken.exe"), s_.dos("sample.exe")};
    host_.box_answer = 1;  // OK: ask for another name
    OpsContext ctx = Ctx();
    OpsResult r = BuildSelfFree(ctx, host_);
    EXPECT_TRUE(r.refill_files);
    ASSERT_EQ(host_.boxes.size(), 2u);
    EXPECT_EQ(host_.boxes[0],
              "ファイル既存|自己解凍用ｚｏｌアーカイバのファイルタイプは\n( .exe ) 以外は指定できません");
    EXPECT_EQ(host_.boxes[1], "オーバーライトの確認|既存のファイル ( " +
                                  Cased(s_.dos("taken"), LetterCase::upper) + ".exe ) は新しい日付です。");
    EXPECT_EQ(s_.read("taken.exe"), "old");
    EXPECT_EQ(zoltest::file_bytes(s_.host("sample.exe")),
              zoltest::file_bytes(SFZOL_PROGRAM) + zoltest::file_bytes(s_.host("lock.zol")));
    s_.make_folder("out");
    // The built file is run as a program in a folder of its own and is given no archive name: it
    // finds the locks in itself.
    zoltest::RunResult run = zoltest::run_program(s_.host("sample.exe"), s_.host("out"),
                                                  zoltest::RunOptions({"-p", "secret", "-f"}));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(s_.read("out/a.txt"), "alpha");

    // A missing stub: the message names it and nothing is written.
    host_ = RecordingHost{};
    host_.exe_names = {s_.dos("other.exe")};
    // This context differs from Ctx() in the stub's path alone, which points to a file that isn't
    // in the scratch folder.
    OpsContext missing{state_, key_, table_, drives_, s_.dos("SFZOL.EXE")};
    BuildSelfFree(missing, host_);
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0], "実行ファイルがありません|--- 自己解凍用実行コードファイルがありません ---\n" +
                                  s_.dos("SFZOL.EXE"));
    EXPECT_FALSE(s_.exists("other.exe"));
}

// ---- Strong archives ---------------------------------------------------------------------------

// Every operation on an archive made strong by WINZOL, and on a classic one, both under a choice of
// strong archives: each archive keeps its format, and holds what the operations made of it.
TEST_F(Operations, EveryOperationKeepsTheArchivesFormat) {
    for (const bool strong : {true, false}) {
        SCOPED_TRACE(strong ? "strong" : "classic");
        s_.write("a.txt", "alpha");
        // With 70000 bytes b.txt is longer than 65536, so in a strong archive its data takes more
        // than one chunk.
        s_.write("b.txt", std::string(70000, 'b'));
        if (strong) {
            std::filesystem::remove(s_.host("lock.zol"));
            state_.archive = ArchiveState::fresh;
            table_.ClearLockTable();
            key_.clear();
            key_.password = "secret";
        } else {
            Existing({});
        }
        // The choice is made for both passes. In the classic one the archive exists already, so
        // the choice must have no effect; the format check after each step would notice if it had.
        ChooseNewFormat(key_, std::string(kCheapStrong));
        ASSERT_TRUE(key_.new_format);
        state_.overwrite = Overwrite::always;
        const std::string shown = state_.archive_name;
        struct Step {
            const char* label;
            std::function<void(OpsContext&, RecordingHost&)> run;
            Locks after;
        };
        // The steps build on one another and can't be reordered. Locking a.txt again moves it
        // behind b.txt, so entry 0 in the rename is b.txt, which becomes z.txt, and entry 1 in the
        // delete is a.txt. The last step frees the z.txt that is left.
        const std::vector<Step> steps = {
            {"lock",
             [](OpsContext& c, RecordingHost& h) {
                 LockFiles(c, h, {"A.TXT", "B.TXT"});
             },
             {{"a.txt", "alpha"}, {"b.txt", std::string(70000, 'b')}}},
            {"lock over a lock",
             [this](OpsContext& c, RecordingHost& h) {
                 s_.write("a.txt", "alpha, again");
                 LockFiles(c, h, {"A.TXT"});
             },
             {{"a.txt", "alpha, again"}, {"b.txt", std::string(70000, 'b')}}},
            {"rename",
             [](OpsContext& c, RecordingHost& h) {
                 int done = 0;
                 RenameLocks(c, h, {{c.table.Entries()[0], "z.txt"}}, done);
             },
             {{"z.txt", std::string(70000, 'b')}, {"a.txt", "alpha, again"}}},
            {"delete",
             [](OpsContext& c, RecordingHost& h) { DeleteLocks(c, h, {c.table.Entries()[1]}, true); },
             {{"z.txt", std::string(70000, 'b')}}},
            {"free",
             [this](OpsContext& c, RecordingHost& h) {
                 FreeOneLock(c, h, c.table.Entries()[0], s_.dos("z.out"));
             },
             {{"z.txt", std::string(70000, 'b')}}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.label);
            host_ = RecordingHost{};
            OpsContext ctx = Ctx();
            step.run(ctx, host_);
            // The text after << is evaluated when the check has failed, and then one of the two
            // lists has an entry, so taking its first element is in order.
            EXPECT_TRUE(host_.boxes.empty() && host_.errors.empty())
                << (host_.boxes.empty() ? host_.errors[0] : host_.boxes[0]);
            EXPECT_EQ(IsStrong(s_.host("lock.zol")), strong);
            const Locks now = ReadAnyFormat(s_.dos("lock.zol"));
            EXPECT_EQ(now, step.after);
            ASSERT_EQ(table_.Size(), now.size());
            for (const LockEntry& e : table_.Entries()) EXPECT_TRUE(now.count(e.name)) << e.name;
            if (std::string(step.label) == "lock" && strong) {
                // Made now: the status names the format and its cost, right after the archive is made.
                ASSERT_GE(host_.statuses.size(), 2u);
                EXPECT_EQ(host_.statuses[0], "ロックアーカイバ　( " + shown + " ) を新規に作成しました。");
                EXPECT_EQ(host_.statuses[1],
                          "ロックアーカイバ ( " + shown + " ) は strong 形式です ( m=8M,t=1 )。");
            }
        }
        EXPECT_EQ(s_.read("z.out"), std::string(70000, 'b'));
        // What the status line says once the archive is opened: only a strong one says anything.
        const std::optional<std::string> told = FormatStatusOf(*key_.format, shown);
        if (strong)
            EXPECT_EQ(told, "ロックアーカイバ ( " + shown + " ) は strong 形式です ( m=8M,t=1 )。");
        else
            EXPECT_FALSE(told);

        // The self-free build and SFZOL, which reads the format from the archive alone.
        host_ = RecordingHost{};
        host_.exe_names = {s_.dos("sample.exe")};
        OpsContext ctx = Ctx();
        BuildSelfFree(ctx, host_);
        EXPECT_EQ(zoltest::file_bytes(s_.host("sample.exe")),
                  zoltest::file_bytes(SFZOL_PROGRAM) + zoltest::file_bytes(s_.host("lock.zol")));
        s_.make_folder(strong ? "out_strong" : "out_classic");
        const zoltest::RunResult run =
            zoltest::run_program(s_.host("sample.exe"), s_.host(strong ? "out_strong" : "out_classic"),
                                 zoltest::RunOptions({"-p", "secret", "-f"}));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(s_.read(std::string(strong ? "out_strong" : "out_classic") + "/z.txt"),
                  std::string(70000, 'b'));
        // Removed so that the second pass can't be satisfied by files the first one left.
        std::filesystem::remove(s_.host("sample.exe"));
        std::filesystem::remove(s_.host("z.out"));
    }
}

// A choice no format fits ends the create as a failed create ends, with its box, and never makes
// a classic archive; an existing archive takes locks as before.
TEST_F(Operations, ARefusedFormatChoiceEndsTheCreateWithItsBox) {
    s_.write("a.txt", "alpha");
    // The empty string is a choice too and is refused like the others; no choice at all is
    // std::nullopt, tried at the end, and gives the classic format.
    for (const char* value : {"", "strong:t=99", "strong:m=64", "classic:t=1", "aes"}) {
        SCOPED_TRACE(value);
        std::filesystem::remove(s_.host("lock.zol"));
        state_.archive = ArchiveState::fresh;
        table_.ClearLockTable();
        key_.clear();
        key_.password = "secret";
        ChooseNewFormat(key_, std::string(value));
        EXPECT_FALSE(key_.new_format);
        host_ = RecordingHost{};
        OpsContext ctx = Ctx();
        // The refusal is kept in the key when the choice is made, and the box comes here, when an
        // archive is to be created. The state stays fresh, no file is left and the wait cursor is
        // back in balance.
        const OpsResult r = LockFiles(ctx, host_, {"A.TXT"});
        EXPECT_EQ(host_.boxes,
                  std::vector<std::string>{
                      "形式の指定の誤り|--- ロックアーカイバの形式の指定 ( " + std::string(value) +
                      " ) が正しくありません ---\n( ZOL_FORMAT または /format の値です )"});
        EXPECT_FALSE(r.archive_created);
        EXPECT_EQ(state_.archive, ArchiveState::fresh);
        EXPECT_FALSE(s_.exists("lock.zol"));
        EXPECT_TRUE(host_.statuses.empty());
        EXPECT_EQ(host_.waits, 0);

        Existing({{"x.txt", "x"}});
        // Chosen again because Existing() has cleared the key. The archive's format is settled by
        // the file, so the refused choice neither brings up a box nor keeps a.txt from being
        // locked.
        ChooseNewFormat(key_, std::string(value));
        host_ = RecordingHost{};
        OpsContext existing = Ctx();
        LockFiles(existing, host_, {"A.TXT"});
        EXPECT_TRUE(host_.boxes.empty());
        EXPECT_EQ(Read(), (Locks{{"x.txt", "x"}, {"a.txt", "alpha"}}));
    }
    // A choice taken back: no refusal stands.
    ChooseNewFormat(key_, std::nullopt);
    EXPECT_FALSE(key_.refused_format);
    ASSERT_TRUE(key_.new_format);
    EXPECT_EQ(key_.new_format->id(), zol::FormatId::classic);
}

// Opening a strong archive: its own failures each have a box; a wrong password has the box it
// always had.
TEST_F(Operations, StrongOpenFailuresHaveBoxesOfTheirOwn) {
    const std::string name = state_.archive_name;
    const std::string damaged =
        "ロックアーカイバの破損|--- ロックアーカイバ ( " + name + " ) は壊れているか改変されています ---";
    struct Row {
        const char* label;
        std::function<void(std::string&)> change;
        std::string box;
        bool needs_a_memory_limit = false;
    };
    // Changes one number in the header and then puts the checksum right again. Without the second
    // step these rows would stop at the checksum and give the box for damage, and the check of the
    // number would not be reached.
    auto field = [](std::string& b, std::size_t at, std::uint32_t value, int width) {
        auto* p = reinterpret_cast<std::uint8_t*>(b.data());
        if (width == 2)
            zol::strong::put_u16(p + at, static_cast<std::uint16_t>(value));
        else
            zol::strong::put_u32(p + at, value);
        zol::strong::put_checksum(p);
    };
    // Where the first record ends: the records begin at 272, 168 bytes come before the data, then
    // the 5 of "alpha" and 16 behind them, which makes 461. Cutting there removes b.txt and leaves
    // a.txt whole, so reading the remaining record finds nothing wrong with it.
    const std::size_t first_record = 272 + 168 + 5 + 16;  // a.txt, unpadded, then b.txt
    const std::vector<Row> rows = {
        {"superblock checksum", [](std::string& b) { b[260] ^= 1; }, damaged},
        {"sealed state",
         [&](std::string& b) {
             // The checksum is made to fit again here too, so the damage has to be found by the
             // seal over the state and not by the checksum.
             b[200] ^= 1;
             zol::strong::put_checksum(reinterpret_cast<std::uint8_t*>(b.data()));
         },
         damaged},
        {"a header", [](std::string& b) { b[272 + 40] ^= 1; }, damaged},
        {"cut at a record boundary", [&](std::string& b) { b.resize(first_record); }, damaged},
        {"a byte appended", [](std::string& b) { b += '\0'; }, damaged},
        {"newer version", [&](std::string& b) { field(b, zol::strong::sb::version, 2, 2); },
         "バージョンの不一致|--- ロックアーカイバ ( " + name + " ) は新しいバージョンで作成されています ---"},
        {"memory beyond what can be had",
         [&](std::string& b) { field(b, zol::strong::sb::memory, 4u << 20, 4); },
         "メモリ不足|--- パスワードの鍵の計算に 4096 M バイトのメモリが必要です：メモリが足りません ---",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (row.needs_a_memory_limit) continue;  // a sanitizer reserves more address space than the limit
#endif
        s_.write("a.txt", "alpha");
        s_.write("b.txt", "bravo");
        std::filesystem::remove(s_.host("lock.zol"));
        ZolStrong(s_, {"a.txt", "b.txt"});
        std::string bytes = zoltest::file_bytes(s_.host("lock.zol"));
        row.change(bytes);
        s_.write("lock.zol", bytes);
        state_.archive = ArchiveState::existing;
        host_ = RecordingHost{};
        int opened = 0, loaded = 0;
        {
            rlimit old{};
            getrlimit(RLIMIT_AS, &old);
            if (row.needs_a_memory_limit) {
                // Lowers the soft limit alone. The hard limit stays, which is what allows the old
                // value to be put back after the call.
                rlimit lower = old;
                lower.rlim_cur = rlim_t{2} << 30;  // far below the 4 GiB asked, far above the test's own
                ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
            }
            opened = CheckPassword(key_, "secret", name, host_);
            if (row.needs_a_memory_limit) setrlimit(RLIMIT_AS, &old);
        }
        // Some rows fail at the password check and others while the records are read. Loading is
        // tried just after a successful opening, and a -1 from either counts; the box has to be
        // the same for the user.
        if (opened == 1) loaded = LoadLockTable(*key_.format, name, table_, host_);
        EXPECT_TRUE(opened == -1 || loaded == -1);
        EXPECT_EQ(host_.boxes, std::vector<std::string>{row.box});
        EXPECT_TRUE(host_.errors.empty()) << host_.errors[0];
    }
    std::filesystem::remove(s_.host("lock.zol"));
    ZolStrong(s_, {"a.txt"});
    host_ = RecordingHost{};
    EXPECT_EQ(CheckPassword(key_, "other", name, host_), -1);
    EXPECT_EQ(host_.boxes, std::vector<std::string>{"パスワードの不一致|--- パスワードが違います ---"});
}

// A lock whose chunk fails: its box names it, no file takes its name, the locks before it stay
// freed and the run ends there, as after a read error.
TEST_F(Operations, AStrongLockWhoseChunkFailsIsNotFreed) {
    // An empty lock, one with a single short chunk, and one with several. In the last the earlier
    // chunks are sound and the failure comes late, so data already read must not end up as a file.
    for (const std::size_t b_length : {std::size_t{0}, std::size_t{5}, std::size_t{200000}}) {
        SCOPED_TRACE(b_length);
        s_.write("a.txt", "alpha");
        s_.write("b.txt", std::string(b_length, 'b'));
        s_.write("c.txt", "gamma");
        std::filesystem::remove(s_.host("lock.zol"));
        ZolStrong(s_, {"a.txt", "b.txt", "c.txt"});
        // The originals are removed, so a file found after the run was made by the free.
        for (const char* f : {"a.txt", "b.txt", "c.txt"}) std::filesystem::remove(s_.host(f));
        std::string bytes = zoltest::file_bytes(s_.host("lock.zol"));
        // b's data begins at 272 + 189 + 168 = 629. For 200000 bytes, 199999 / 65536 is 3, and
        // three chunks of 65552 bytes lead to 197285; for 5 bytes it stays at 629. Zero is handled
        // apart because 0 - 1 would wrap around in an unsigned type, and even an empty lock has
        // bytes there that can be damaged.
        const std::size_t b_last_chunk =
            272 + (168 + 5 + 16) + 168 + (b_length == 0 ? 0 : (b_length - 1) / 65536 * (65536 + 16));
        bytes[b_last_chunk] ^= 1;
        s_.write("lock.zol", bytes);
        state_.archive = ArchiveState::existing;
        host_ = RecordingHost{};
        // Opening the archive and loading the table both still succeed: the damage lies in a
        // lock's data, which isn't read until the lock is freed.
        ASSERT_EQ(CheckPassword(key_, "secret", state_.archive_name, host_), 1);
        ASSERT_EQ(LoadLockTable(*key_.format, state_.archive_name, table_, host_), 1);
        OpsContext ctx = Ctx();
        FreeLocks(ctx, host_, {0, 1, 2});
        EXPECT_EQ(
            host_.boxes,
            std::vector<std::string>{
                "ロックデータの破損|--- ロック ( b.txt ) のデータは壊れているか改変されています：復元しません ---"});
        EXPECT_TRUE(host_.errors.empty());
        EXPECT_EQ(s_.read("a.txt"), "alpha");
        EXPECT_FALSE(s_.exists("b.txt"));
        EXPECT_FALSE(s_.exists("c.txt"));
        EXPECT_EQ(s_.entries(), (std::vector<std::string>{"a.txt", "lock.zol"})) << "no working file is left";
        EXPECT_EQ(host_.statuses.back(), "作成 1 更新 0 合計 1 ロックが復元されました。");
        // Short data may show no percentage at all. Where one was shown, the field has to be
        // emptied although the lock failed midway.
        EXPECT_EQ(host_.progress.empty() ? "" : host_.progress.back(), "");
        std::filesystem::remove(s_.host("a.txt"));
    }
}

}  // namespace
