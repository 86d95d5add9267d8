/*
 * Checks how an archive is opened for a password and how its locks are listed, against files laid
 * out byte by byte. ArchiveBytes builds the check block and the enciphered records in memory,
 * Write puts them into the test's own temporary folder and gives back the DOS name, and Opened
 * carries the typed password with the key that CheckPassword fills in. The usual order is build,
 * Write, CheckPassword, then LoadLockTable with Opened's format, since the archive's key byte is
 * learnt from the check. RecordingReporter keeps what would have been shown. The last test forks
 * children to leave a change half done.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/cipher.h"
#include "engine/format/classic.h"
#include "not_a_file.h"
#include "platform/dos/path.h"
#include "test_support.h"
#include "win/common/file_error.h"
#include "win/ops/archive_open.h"

using namespace winzol;

namespace {

// One record serves both reporter calls: a message box fills it with text, title and box type, a
// file error with heading, file name and cause. The double field names tell the two uses apart.
struct Shown {
    std::string heading_or_text, name_or_title;
    int cause_or_type;
};
class RecordingReporter : public Reporter {
  public:
    // The views are copied into strings because they need not stay valid after the call. The
    // answer is 1 whatever the type, so code under test goes on as after the first button.
    int MessageBox(std::string_view text, std::string_view title, int type) override {
        boxes.push_back({std::string(text), std::string(title), type});
        return 1;
    }
    int FileError(std::string_view heading, std::string_view name, int c) override {
        errors.push_back({std::string(heading), std::string(name), c});
        return 1;
    }
    std::vector<Shown> boxes, errors;
};

// Lays out an archive byte by byte with the engine's key schedule and cipher.
class ArchiveBytes {
  public:
    // The check block is the key's pattern with its bytes, except the last, XORed with the archive
    // key byte, and then that byte itself in clear. With 0x5A, a pattern byte of 0x10 would be
    // stored as 0x4A and the block would end in 0x5A. A password that gives no key falls back to a
    // default Key instead of throwing.
    ArchiveBytes(std::string_view password, std::uint8_t archive_key)
        : key(zol::derive_key(password).value_or(zol::Key{}).with_archive_key(archive_key)) {
        const auto pattern = key.check_pattern();
        // Writing the bound as i + 1 < size() leaves the last pattern byte out and cannot
        // underflow on an empty pattern.
        for (std::size_t i = 0; i + 1 < pattern.size(); ++i) bytes.push_back(pattern[i] ^ archive_key);
        bytes.push_back(archive_key);
    }
    // A record from a plain header (102 or 103 bytes) and its data, enciphered as one stream.
    std::uint32_t Record(const std::vector<std::uint8_t>& header, const std::string& data) {
        // Taken before the record is appended, so it is where the header starts; tests compare it
        // with the record_offset that LoadLockTable reports.
        auto offset = static_cast<std::uint32_t>(bytes.size());
        std::vector<std::uint8_t> run(header);
        run.insert(run.end(), data.begin(), data.end());
        // A new KeyStream starts each record at position 0. The data goes on where the header
        // ended, at position 102 after a WINZOL header, so header and data must pass through the
        // same stream.
        zol::KeyStream(key).apply(run.data(), run.size());
        bytes.insert(bytes.end(), run.begin(), run.end());
        return offset;
    }
    std::uint32_t Winzol(const std::string& name, const std::string& data, const zol::LockDate& date) {
        std::vector<std::uint8_t> h(zol::winzol_header_length);
        EXPECT_EQ(
            zol::build_winzol_record_header(name, static_cast<std::uint32_t>(data.size()), date, h.data()),
            static_cast<int>(zol::winzol_header_length));
        return Record(h, data);
    }
    std::uint32_t Zol(const std::string& name, const std::string& data, const zol::LockDate& date) {
        // This header is one byte longer than WINZOL's, 103 against 102, because its date takes 8
        // bytes instead of 7.
        std::vector<std::uint8_t> h(zol::zol_header_length);
        EXPECT_EQ(zol::build_record_header(name, static_cast<std::uint32_t>(data.size()), date, h.data()),
                  static_cast<int>(zol::zol_header_length));
        return Record(h, data);
    }
    // A 102-byte header with an unknown field "X" before its F field; the X value is not
    // enciphered, so the key stream skips it as readers do.
    std::uint32_t WithUnknownField(const std::string& name, const std::string& data,
                                   const zol::LockDate& date) {
        std::vector<std::uint8_t> h(zol::winzol_header_length);
        EXPECT_EQ(
            zol::build_winzol_record_header(name, static_cast<std::uint32_t>(data.size()), date, h.data()),
            static_cast<int>(zol::winzol_header_length));
        auto offset = static_cast<std::uint32_t>(bytes.size());
        zol::KeyStream stream(key);
        // The header is split at byte 96, in front of its F field, to make room for the foreign
        // one. The 3 that ends the field's own bytes equals the number of value bytes appended
        // below, which is how a reader can step over a field it does not know.
        std::vector<std::uint8_t> head(h.begin(), h.begin() + 96), field{'X', 1, 3};
        stream.apply(head.data(), head.size());
        stream.apply(field.data(), field.size());
        // Holds the header's last 6 bytes and the data. The stream has run over 96 + 3 = 99 bytes
        // by now, so this part is enciphered from position 99, although it lands 102 bytes into
        // the record, behind the 3 plain value bytes.
        std::vector<std::uint8_t> rest(h.begin() + 96, h.end());
        rest.insert(rest.end(), data.begin(), data.end());
        stream.apply(rest.data(), rest.size());
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.insert(bytes.end(), field.begin(), field.end());
        bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return offset;
    }
    // Public, so that the last test can encipher a replacement header and load a list with the
    // same key without a password check.
    zol::Key key;
    std::vector<std::uint8_t> bytes;
};

class ArchiveOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep the folder apart from those of other tests and of
        // other test processes running at the same time.
        dir_ = std::filesystem::temp_directory_path() /
               ("winzol-open-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes at most keep bytes to lock.zol, replacing what an earlier call left there; the
    // default keeps them all. The stream is a temporary, so the file is flushed and closed before
    // its name is returned.
    std::string Write(const std::vector<std::uint8_t>& bytes, std::size_t keep = SIZE_MAX) {
        std::filesystem::path p = dir_ / "lock.zol";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(std::min(keep, bytes.size())));
        return *dos::dos_from_host(p.string());
    }
    // A password typed for the archive: the key its check gives, else the classic format of the
    // password as typed (what a list under an unchecked key reads).
    struct Opened {
        explicit Opened(std::string_view typed)
            : password(typed), unchecked(zol::derive_key(typed).value_or(zol::Key{})) {}
        // Until CheckPassword has set key.format this falls back to the password's key as typed,
        // without an archive key byte. The reference may point into this object, so the Opened has
        // to outlive its use.
        const zol::ArchiveFormat& format() const { return key.format ? *key.format : unchecked; }
        ArchiveKey key;
        std::string password;
        zol::ClassicFormat unchecked;
    };
    std::filesystem::path dir_;
    RecordingReporter report_;
};

TEST_F(ArchiveOpen, RightPasswordTakesTheArchiveKeyByte) {
    ArchiveBytes a("secret", 0x5A);
    std::string name = Write(a.bytes);
    Opened k("secret");
    EXPECT_EQ(CheckPassword(k.key, k.password, name, report_), 1);
    // The 0x5A can only have come from the file, since the typed password does not contain it. The
    // cast to a reference throws, and so fails the test, if the check chose another format than
    // the classic one.
    EXPECT_EQ(dynamic_cast<const zol::ClassicFormat&>(k.format()).key().archive_key_byte(), 0x5A);
    EXPECT_TRUE(report_.boxes.empty() && report_.errors.empty());
}

TEST_F(ArchiveOpen, WrongPasswordsAndShortFilesAreRefused) {
    ArchiveBytes a("secret", 0x5A);
    // The first row differs from the right password in the case of one letter. The second drops
    // the last byte of the check block, the archive key byte itself, and the third leaves nothing
    // to read. None of them is a file error: each gives the mismatch box.
    struct Row {
        const char* name;
        const char* password;
        std::size_t keep;
    } rows[] = {
        {"wrong password", "Secret", SIZE_MAX},
        {"shorter than the check block", "secret", a.bytes.size() - 1},
        {"empty file", "secret", 0},
    };
    for (const Row& r : rows) {
        std::string name = Write(a.bytes, r.keep);
        Opened k(r.password);
        // The reporter is shared by the rows, so the count of 1 below holds only if the boxes of
        // the row before are dropped.
        report_.boxes.clear();
        EXPECT_EQ(CheckPassword(k.key, k.password, name, report_), -1) << r.name;
        ASSERT_EQ(report_.boxes.size(), 1u) << r.name;
        EXPECT_EQ(report_.boxes[0].heading_or_text, "--- パスワードが違います ---");
        EXPECT_EQ(report_.boxes[0].name_or_title, "パスワードの不一致");
        EXPECT_EQ(report_.boxes[0].cause_or_type, 1);
    }
}

TEST_F(ArchiveOpen, MissingArchiveIsAFileError) {
    // The failed check leaves no format in k.key, so the list is then tried with the unchecked
    // one. Both calls must report the missing file themselves, which makes two errors and no
    // password box.
    Opened k("secret");
    std::string name = *dos::dos_from_host((dir_ / "none.zol").string());
    EXPECT_EQ(CheckPassword(k.key, k.password, name, report_), -1);
    LockTable t;
    EXPECT_EQ(LoadLockTable(k.format(), name, t, report_), -1);
    ASSERT_EQ(report_.errors.size(), 2u);
    for (const Shown& e : report_.errors) {
        EXPECT_EQ(e.heading_or_text, kOpenArchiveError);
        EXPECT_EQ(e.name_or_title, name);
        EXPECT_EQ(e.cause_or_type, cause::file_not_found);
    }
}

// An archive that is no regular file is one that cannot be read: the open error with its cause,
// at once, for the password check and for the list.
TEST_F(ArchiveOpen, OneThatIsNoRegularFileIsAFileErrorAtOnce) {
    for (zoltest::NotAFile kind : zoltest::every_not_a_file) {
        SCOPED_TRACE(zoltest::name_of(kind));
        const std::filesystem::path path = dir_ / zoltest::name_of(kind);
        ASSERT_TRUE(zoltest::make_not_a_file(path.string(), kind));
        const std::string name = *dos::dos_from_host(path.string());
        // A reporter for each kind keeps the count of two errors, one from the check and one from
        // the load, free of the kinds before.
        RecordingReporter report;
        {
            // Opening a FIFO for reading normally blocks until a writer comes, which would hang
            // the test run. The watchdog covers both calls, and fired() is asked before the scope
            // ends it.
            zoltest::FifoWatchdog watchdog(dir_.string());
            Opened k("secret");
            EXPECT_EQ(CheckPassword(k.key, k.password, name, report), -1);
            LockTable t;
            EXPECT_EQ(LoadLockTable(k.format(), name, t, report), -1);
            EXPECT_FALSE(watchdog.fired()) << "the open waited";
        }
        EXPECT_TRUE(report.boxes.empty());
        ASSERT_EQ(report.errors.size(), 2u);
        for (const Shown& e : report.errors) {
            EXPECT_EQ(e.heading_or_text, kOpenArchiveError);
            EXPECT_EQ(e.name_or_title, name);
            EXPECT_EQ(e.cause_or_type, cause::access_denied);
        }
    }
}

TEST_F(ArchiveOpen, ListsRecordsOfBothWritersAndSkipsUnknownFields) {
    ArchiveBytes a("secret", 0x13);
    std::uint32_t o1 = a.Zol("readme.txt", "hello", zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    // With no data the next header follows at once, so the offsets also test the stepping: o2 is
    // o1 + 103 + 5, o3 is o2 + 102, and o4 is o3 + 102 + 6 + 3, counting the 6 bytes of the
    // unknown field.
    std::uint32_t o2 = a.Winzol("notes.doc", "", zoltest::lock_date(1994, 12, 31, 23, 59, 58));
    std::uint32_t o3 = a.WithUnknownField("extra.bin", "xyz", zoltest::lock_date(2001, 2, 3, 4, 5, 6));
    std::uint32_t o4 = a.Winzol("last.txt", "0123456789", zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    std::string name = Write(a.bytes);
    Opened k("secret");
    ASSERT_EQ(CheckPassword(k.key, k.password, name, report_), 1);
    LockTable t;
    EXPECT_EQ(LoadLockTable(k.format(), name, t, report_), 1);
    EXPECT_TRUE(report_.errors.empty());
    ASSERT_EQ(t.Size(), 4u);
    const auto& e = t.Entries();
    EXPECT_EQ(e[0].name, "readme.txt");
    EXPECT_EQ(e[0].record_offset, o1);
    EXPECT_EQ(e[0].data_length, 5u);
    EXPECT_EQ(CompareLockDates(e[0].date, zoltest::lock_date(1993, 5, 7, 9, 5, 30)), 0);
    EXPECT_EQ(e[1].record_offset, o2);
    EXPECT_EQ(e[1].data_length, 0u);
    EXPECT_EQ(e[2].name, "extra.bin");
    EXPECT_EQ(e[2].record_offset, o3);
    EXPECT_EQ(CompareLockDates(e[2].date, zoltest::lock_date(2001, 2, 3, 4, 5, 6)), 0);
    EXPECT_EQ(e[3].record_offset, o4);
    EXPECT_EQ(CompareLockDates(e[3].date, e[0].date), 0)
        << "zol's 8-byte and WINZOL's 7-byte dates read alike";
}

TEST_F(ArchiveOpen, CheckBlockAloneListsNothing) {
    // The file ends exactly where a first record would begin. That is a normal end of the list, so
    // the load gives 1 and reports nothing.
    ArchiveBytes a("pw", 1);
    std::string name = Write(a.bytes);
    Opened k("pw");
    ASSERT_EQ(CheckPassword(k.key, k.password, name, report_), 1);
    LockTable t;
    // An entry left from before must be gone after the load: the table is replaced, not added to.
    t.AppendLock("stale", 0, 0, {});
    EXPECT_EQ(LoadLockTable(k.format(), name, t, report_), 1);
    EXPECT_TRUE(t.Empty());
    EXPECT_TRUE(report_.errors.empty());
}

TEST_F(ArchiveOpen, DataPastTheEndIsListedWithItsClaimedLength) {
    ArchiveBytes a("pw", 2);
    a.Winzol("cut.bin", std::string(1000, 'd'), zoltest::lock_date(1993, 1, 1, 0, 0, 0));
    // Cuts 600 of the 1000 data bytes but leaves the header whole. The list needs headers alone,
    // so the load succeeds and shows the length the header claims, not the 400 bytes present.
    std::string name = Write(a.bytes, a.bytes.size() - 600);
    Opened k("pw");
    ASSERT_EQ(CheckPassword(k.key, k.password, name, report_), 1);
    LockTable t;
    EXPECT_EQ(LoadLockTable(k.format(), name, t, report_), 1);
    ASSERT_EQ(t.Size(), 1u);
    EXPECT_EQ(t.Entries()[0].data_length, 1000u);
    EXPECT_TRUE(report_.errors.empty());
}

TEST_F(ArchiveOpen, CutHeaderStopsWithEndOfFileAndKeepsWhatWasRead) {
    ArchiveBytes a("pw", 3);
    a.Winzol("one", "1", zoltest::lock_date(1993, 1, 1, 0, 0, 0));
    a.Winzol("two", "2", zoltest::lock_date(1993, 1, 1, 0, 0, 0));
    // Each record is 102 + 1 = 103 bytes, so 53 bytes of the second header remain. Unlike missing
    // data this fails the load, yet the first lock stays in the table.
    std::string name = Write(a.bytes, a.bytes.size() - 50);  // inside the second header
    Opened k("pw");
    ASSERT_EQ(CheckPassword(k.key, k.password, name, report_), 1);
    LockTable t;
    EXPECT_EQ(LoadLockTable(k.format(), name, t, report_), -1);
    ASSERT_EQ(t.Size(), 1u);
    EXPECT_EQ(t.Entries()[0].name, "one");
    ASSERT_EQ(report_.errors.size(), 1u);
    EXPECT_EQ(report_.errors[0].heading_or_text, kReadHeaderError);
    EXPECT_EQ(report_.errors[0].cause_or_type, cause::end_of_file);
}

}  // namespace

namespace {

// A child begins renaming the first lock in place and appending, and ends as a kill would end it.
void LeaveRenameCutShort(const std::string& name, const zol::Key& key, std::uint32_t offset) {
    // The change is made in a child process so that it can end without its destructors, while the
    // parent stays a clean observer of the files left behind.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        zol::ArchiveChange change;
        std::vector<std::uint8_t> h(zol::winzol_header_length);
        // The length of 5 is that of the first record's data, "hello", so only the name in the
        // header differs and the record keeps its size.
        if (zol::build_winzol_record_header("renamed.txt", 5, zoltest::lock_date(1993, 5, 7, 9, 5, 30),
                                            h.data()) != static_cast<int>(h.size()))
            _exit(3);
        zol::KeyStream(key).apply(h.data(), h.size());
        // The order matters: the change begins in place, then the old header is overwritten, then
        // bytes are added at the end. The flush comes last because _exit below writes out no
        // buffers.
        if (!change.begin(name, zol::ChangeStart::in_place) || !change.in_place() ||
            !change.overwrite(offset, h.data(), h.size()) || !change.work().seek_end() ||
            !change.writer().append("tail", 4) || !change.writer().flush())
            _exit(2);
        // _exit runs no destructor, so the change object can neither finish nor take back its work
        // and the undo file stays. The codes 2 and 3 tell a failed change from a failed header.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// Opening for the password and loading the list put back a change another program left cut short;
// one that may not write there shows the open error (access denied) and lists nothing.
TEST_F(ArchiveOpen, OpenAndLoadPutBackAChangeCutShort) {
    struct Row {
        const char* label;
        bool may_write;
        bool load;  // LoadLockTable, else CheckPassword
    };
    // The read-only row comes last: it leaves the cut-short change and its undo file in place,
    // which a later row would find.
    for (const Row& row :
         {Row{"password", true, false}, Row{"load", true, true}, Row{"read only", false, true}}) {
        SCOPED_TRACE(row.label);
        ArchiveBytes a("secret", 0x21);
        const std::uint32_t first = a.Winzol("first.txt", "hello", zoltest::lock_date(1993, 5, 7, 9, 5, 30));
        a.Winzol("second.txt", "world", zoltest::lock_date(1994, 1, 2, 3, 4, 6));
        const std::string name = Write(a.bytes);
        const std::string host = (dir_ / "lock.zol").string();
        LeaveRenameCutShort(name, a.key, first);
        ASSERT_TRUE(std::filesystem::exists(dir_ / ".lock.zol.zol-undo"));
        if (!row.may_write) {
            // Mode 0555 lets the folder be entered and read but allows no file to be made or
            // removed in it.
            ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Root is not held back by permission bits, so the child first gives up its
                // rights. The group goes before the user, because after the user id has changed it
                // may no longer set groups.
                if (geteuid() == 0 &&
                    (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
                    _exit(90);
                RecordingReporter report;
                const zol::ClassicFormat k(a.key);
                LockTable t;
                // Test failures recorded in a child do not reach the parent, so the conditions are
                // folded into one value that travels as the exit status.
                const bool refused = LoadLockTable(k, name, t, report) == -1 && t.Empty() &&
                                     report.errors.size() == 1 &&
                                     report.errors[0].heading_or_text == kOpenArchiveError &&
                                     report.errors[0].cause_or_type == cause::access_denied;
                _exit(refused ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // The mode is restored before the results are checked, so that TearDown can delete the
            // folder even when they fail.
            ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(std::filesystem::exists(dir_ / ".lock.zol.zol-undo"));
            continue;
        }
        // The list is loaded with the key the password check gave, as the program loads it.
        if (row.load) {
            LockTable t;
            EXPECT_EQ(LoadLockTable(zol::ClassicFormat(a.key), name, t, report_), 1);
            ASSERT_EQ(t.Size(), 2u);
            EXPECT_EQ(t.Entries()[0].name, "first.txt");
        } else {
            Opened k("secret");
            EXPECT_EQ(CheckPassword(k.key, k.password, name, report_), 1);
        }
        EXPECT_TRUE(report_.errors.empty());
        EXPECT_FALSE(std::filesystem::exists(dir_ / ".lock.zol.zol-undo"));
        std::ifstream in(host, std::ios::binary);
        // The whole file is compared with the bytes first written: the renamed header must be back
        // to the old one and the appended "tail" must be gone.
        const std::vector<std::uint8_t> now((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
        EXPECT_TRUE(now == a.bytes);
    }
}
