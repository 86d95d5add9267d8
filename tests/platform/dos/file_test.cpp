/*
 * Exercises file access by DOS-style names on a host whose file names are case-sensitive. Each
 * test that touches files works in its own TestFolder, opens names in one spelling and then looks
 * at the host's files to see which one was really touched. The tests cover name matching, locks
 * between two open files, refusal of what is not a regular file, and replacing and removing. The
 * last group makes chosen operations fail through ZOL_FAULT, which takes effect only when
 * reset_fault_injection is called after the variable has been set.
 */
#include "platform/dos/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "not_a_file.h"

#include "tests/support/scoped_env.h"
#include "tests/support/test_hooks.h"

namespace {

using zol_test::ScopedEnv;
using zol_test::TestFolder;

// Makes a single read of at most 64 bytes from the current position and shrinks the string to the
// count returned, which is enough for the short contents used here.
std::string read_all(dos::File& f) {
    std::string out(64, '\0');
    out.resize(f.read(out.data(), out.size()));
    return out;
}

TEST(File, OpensAMixedCaseHostNameAndCreatesInLowerCase) {
    TestFolder folder;
    folder.file("Report.DOC", "hello");
    dos::File f;
    ASSERT_TRUE(f.open("REPORT.doc", dos::OpenMode::read));
    // The path carries the spelling found on disk, not the one asked for.
    EXPECT_EQ(f.host_path(), folder.host_at("Report.DOC"));
    EXPECT_EQ(read_all(f), "hello");
    EXPECT_EQ(f.size(), 5);

    dos::File g;
    // No existing name matches, so the new file is made in lower case.
    ASSERT_TRUE(g.open("NewFile.TXT", dos::OpenMode::create));
    ASSERT_TRUE(g.write("abc", 3));
    g.close();
    EXPECT_EQ(folder.read("newfile.txt"), "abc");
    EXPECT_FALSE(folder.exists("NewFile.TXT"));

    // A create on an existing name, in whatever case, truncates that file.
    ASSERT_TRUE(g.open("report.DOC", dos::OpenMode::create));
    g.close();
    EXPECT_EQ(folder.read("Report.DOC"), "");
}

// A.txt equals neither file exactly and both when case is ignored. Creating must fail as well,
// since it would otherwise add a third spelling or truncate one of the two at random.
TEST(File, AmbiguousNameFailsOpenAndCreate) {
    TestFolder folder;
    folder.file("a.txt", "lower");
    folder.file("A.TXT", "upper");
    dos::File f;
    for (auto mode : {dos::OpenMode::read, dos::OpenMode::create, dos::OpenMode::create_new}) {
        EXPECT_FALSE(f.open("A.txt", mode));
        EXPECT_EQ(f.error(), dos::ambiguous_name);
    }
    EXPECT_FALSE(folder.exists("a.TXT"));
    EXPECT_EQ(folder.read("a.txt"), "lower");
    EXPECT_EQ(folder.read("A.TXT"), "upper");
    ASSERT_TRUE(f.open("A.TXT", dos::OpenMode::read));  // the exact spelling is not ambiguous
    EXPECT_EQ(read_all(f), "upper");
    EXPECT_NE(dos::error_text(dos::ambiguous_name), dos::error_text(dos::sharing_violation));
}

TEST(File, ReadWriteSeekTruncate) {
    TestFolder folder;
    dos::File f;
    ASSERT_TRUE(f.open("x.bin", dos::OpenMode::create_new));
    ASSERT_TRUE(f.write("0123456789", 10));
    EXPECT_EQ(f.tell(), 10);
    ASSERT_TRUE(f.seek(4));
    char buf[3];
    EXPECT_EQ(f.read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "456");
    // The read left the position at 7, beyond the new length of 6, so the seek to the end has to
    // come after the cut to report 6.
    ASSERT_TRUE(f.truncate(6));
    ASSERT_TRUE(f.seek_end());
    EXPECT_EQ(f.tell(), 6);
    EXPECT_EQ(f.read(buf, 3), 0u);  // at the end: nothing, and no failure
    EXPECT_FALSE(f.failed());
    ASSERT_TRUE(f.sync());
    f.close();
    EXPECT_EQ(folder.read("x.bin"), "012345");

    // The name exists now, so create_new must refuse it where create would truncate. The same File
    // object is used again after each failure.
    EXPECT_FALSE(f.open("x.bin", dos::OpenMode::create_new));
    EXPECT_EQ(f.error(), EEXIST);
    EXPECT_FALSE(f.open("missing", dos::OpenMode::read));
    EXPECT_EQ(f.error(), ENOENT);
    EXPECT_EQ(dos::error_text(ENOENT), "No such file or directory");
    // A name no search could find again is not created.
    EXPECT_FALSE(f.open("new?.txt", dos::OpenMode::create));
    EXPECT_EQ(f.error(), EINVAL);
    EXPECT_FALSE(folder.exists("new?.txt"));
}

struct ShareCase {
    const char* name;
    dos::Share first, second;
    bool second_opens;
};
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class Sharing : public ::testing::TestWithParam<ShareCase> {};

// Both opens happen in one process, so the lock has to belong to the open file. Classic POSIX
// record locks belong to the process and would let the second open through.
TEST_P(Sharing, SecondOpenHonoursTheFirstLock) {
    TestFolder folder;
    folder.file("arc.zol", "keep");
    const auto& c = GetParam();
    dos::File first, second;
    ASSERT_TRUE(first.open("arc.zol", dos::OpenMode::read, c.first));
    // Another spelling of the same name must meet the same lock.
    bool opened = second.open("ARC.ZOL", dos::OpenMode::read, c.second);
    EXPECT_EQ(opened, c.second_opens);
    if (!opened) {
        EXPECT_EQ(second.error(), dos::sharing_violation);
        EXPECT_FALSE(second.is_open());
        // A create that meets the lock must not have truncated the file.
        EXPECT_FALSE(second.open("arc.zol", dos::OpenMode::create, c.second));
        EXPECT_EQ(folder.read("arc.zol"), "keep");
        first.close();
        EXPECT_TRUE(second.open("arc.zol", dos::OpenMode::read, c.second));  // released on close
    }
}

// deny_write acts as a shared lock and deny_read as an exclusive one: two of the first coexist,
// and a pair with deny_read in it conflicts in either order. An open with none holds nothing that
// could stop the next.
INSTANTIATE_TEST_SUITE_P(
    Table, Sharing,
    ::testing::Values(ShareCase{"readers_share", dos::Share::deny_write, dos::Share::deny_write, true},
                      ShareCase{"writer_after_reader", dos::Share::deny_write, dos::Share::deny_read, false},
                      ShareCase{"reader_after_writer", dos::Share::deny_read, dos::Share::deny_write, false},
                      ShareCase{"two_writers", dos::Share::deny_read, dos::Share::deny_read, false},
                      ShareCase{"no_lock_held", dos::Share::none, dos::Share::deny_read, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileExists, OnlyRegularFilesThatOpen) {
    TestFolder folder;
    folder.file("Plain.txt");
    folder.link("link", "Plain.txt");
    folder.link("dangling", "nowhere");
    folder.folder("dir");
    folder.fifo("pipe");  // opening it for reading would block without O_NONBLOCK
    folder.file("locked");
    // Without permission bits the file exists but cannot be opened, and file_exists answers for
    // the opening.
    chmod(folder.host_at("locked").c_str(), 0);
    struct Row {
        const char* name;
        bool exists;
    };
    for (auto row : {Row{"plain.TXT", true}, Row{"link", true}, Row{"dangling", false}, Row{"dir", false},
                     Row{"pipe", false}, Row{"missing", false}}) {
        EXPECT_EQ(dos::file_exists(row.name), row.exists) << row.name;
    }
    if (geteuid() != 0) {
        EXPECT_FALSE(dos::file_exists("locked"));  // root opens it anyway
    }
    EXPECT_TRUE(dos::directory_exists("DIR"));
    EXPECT_FALSE(dos::directory_exists("plain.txt"));
}

// Whatever is not a regular file fails every open at once, as a file that may not be read (a
// folder as the host names it), so that no reader waits on a FIFO and no device is read; a target
// probe (open_error) asks only whether a rename could replace it, and does not wait either.
TEST(File, OnlyARegularFileOpensAndNothingWaits) {
    TestFolder folder;
    folder.file("plain", "data");
    folder.folder("dir");
    for (zoltest::NotAFile kind : zoltest::every_not_a_file)
        ASSERT_TRUE(zoltest::make_not_a_file(folder.host_at(zoltest::name_of(kind)), kind));
    struct Row {
        const char* name;
        // Zero means that the open succeeds.
        int error;        // of every open
        int probe_error;  // of open_error
    };
    // A rename can replace a FIFO or a link, so the probe reports 0 where an open reports EACCES.
    // The socket differs because the host itself refuses to open one by path, with ENXIO.
    const Row rows[] = {{"plain", 0, 0},
                        {"dir", EISDIR, EISDIR},
                        {"fifo", EACCES, 0},
                        {"link_to_fifo", EACCES, 0},
                        {"link_to_device", EACCES, 0},
                        {"socket", EACCES, ENXIO}};
    for (const Row& row : rows) {
        // create has to come last: it truncates the plain file, and the two modes before it still
        // expect to read "data".
        for (dos::OpenMode mode : {dos::OpenMode::read, dos::OpenMode::read_write, dos::OpenMode::create}) {
            SCOPED_TRACE(std::string(row.name) + " in mode " + std::to_string(static_cast<int>(mode)));
            zoltest::FifoWatchdog watchdog(folder.host);
            dos::File f;
            const bool opened = f.open(row.name, mode, dos::Share::deny_write);
            EXPECT_FALSE(watchdog.fired()) << "the open waited";
            EXPECT_EQ(opened, row.error == 0);
            EXPECT_EQ(f.error(), row.error);
            if (opened && row.error == 0) {
                // A regular file's descriptor does not stay non-blocking.
                EXPECT_EQ(fcntl(f.fd(), F_GETFL) & O_NONBLOCK, 0);
                if (mode != dos::OpenMode::create) {
                    EXPECT_EQ(read_all(f), "data");
                }
            }
        }
        zoltest::FifoWatchdog watchdog(folder.host);
        EXPECT_EQ(dos::open_error(row.name), row.probe_error) << row.name;
        EXPECT_FALSE(watchdog.fired()) << row.name;
    }
    // A missing target does not stand in the way of a rename, so it is no error here.
    EXPECT_EQ(dos::open_error("missing"), 0);
}

TEST(FileServices, ReplaceKeepsTheSourceModeAndRemoveDeletes) {
    TestFolder folder;
    folder.file("new.tmp", "fresh");
    folder.file("Target.zol", "stale");
    ASSERT_TRUE(dos::set_file_mode("new.tmp", 0640));
    // The target is matched without regard to case and keeps its spelling on disk, while contents
    // and mode come from the source.
    ASSERT_TRUE(dos::replace_file("new.tmp", "target.zol"));
    EXPECT_EQ(folder.read("Target.zol"), "fresh");
    EXPECT_FALSE(folder.exists("new.tmp"));
    EXPECT_EQ(dos::file_mode("TARGET.ZOL"), 0640);

    EXPECT_TRUE(dos::remove_file("target.ZOL"));
    EXPECT_FALSE(folder.exists("Target.zol"));
    EXPECT_FALSE(dos::remove_file("target.zol"));
    // errno is read before file_mode runs, since that call may overwrite it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dos::file_mode("target.zol"), -1);
}

// The expected modes are 0777 without the umask bits: 027 leaves 0750 and 077 leaves 0700. The
// umask belongs to the whole process, so the old one is put back; the checks are non-fatal and
// cannot skip that line.
TEST(FileServices, ExecutableModeFollowsTheUmask) {
    mode_t old = umask(027);
    EXPECT_EQ(dos::executable_mode(), 0750);
    umask(077);
    EXPECT_EQ(dos::executable_mode(), 0700);
    umask(old);
}

// Each step of an archive change, in the order the engine uses them: the N-th step is the one
// that fails, and only it.
struct Steps {
    explicit Steps(TestFolder& f) : folder(f) {}
    TestFolder& folder;
    dos::File file;
    // The closures hold a pointer to this object, so it must outlive the list and stay in place.
    // They share one file and its position, which is why a failed step changes what the later ones
    // produce.
    std::vector<std::function<bool()>> list() {
        return {[this] { return file.write("one", 3); }, [this] { return file.truncate(2); },
                [this] { return file.write("two", 3); }, [this] { return file.sync(); },
                [this] { return dos::replace_file("arc.tmp", "arc.zol"); }};
    }
};

TEST(FaultInjection, TheNthOperationFailsWithEio) {
    SKIP_WITHOUT_TEST_HOOKS();
    // What the archive holds when step n alone failed: the steps write "one" at 0, cut to 2
    // bytes, write "two" at 3 (leaving a zero at 2), sync, and rename the result over arc.zol.
    const std::string after_all = std::string("on\0two", 6);
    // With step 1 failing, the cut to 2 stretches an empty file to two zeros and "two" overwrites
    // them from position 0. With step 2 failing nothing is cut, giving "onetwo". Step 3 leaves
    // "on", step 4 changes no bytes, and step 5 leaves the old archive in place.
    const std::vector<std::string> expected = {"two", "onetwo", "on", after_all, "old"};
    for (int n = 1; n <= 5; ++n) {
        TestFolder folder;
        folder.file("arc.zol", "old");
        ScopedEnv env("ZOL_FAULT", "write:" + std::to_string(n));
        // Comes after the variable is set and before the first write, so that counting starts
        // afresh on each round. The open that follows is not counted: fault 1 hits the first
        // write.
        dos::reset_fault_injection();
        Steps steps(folder);
        ASSERT_TRUE(steps.file.open("arc.tmp", dos::OpenMode::create));
        auto list = steps.list();
        for (int i = 1; i <= static_cast<int>(list.size()); ++i) {
            // Cleared so that an EIO left from an earlier step cannot satisfy the check below.
            errno = 0;
            bool ok = list[i - 1]();
            EXPECT_EQ(ok, i != n) << "fault at " << n << ", step " << i;
            if (!ok) {
                // replace_file is a free function and has only errno to report through, while the
                // File methods record their error in the object.
                EXPECT_TRUE(errno == EIO || steps.file.error() == EIO);
            }
        }
        EXPECT_EQ(folder.read("arc.zol"), expected[n - 1]) << "fault at " << n;
        if (n == 5) {
            // A failed rename must leave the finished temporary file behind, complete.
            EXPECT_EQ(folder.read("arc.tmp"), after_all);
        }
    }
    // Runs after the last ScopedEnv has ended, so that later tests do not inherit the fault.
    dos::reset_fault_injection();
}

TEST(FaultInjectionDeathTest, KillEndsTheProcessBeforeTheOperation) {
    SKIP_WITHOUT_TEST_HOOKS();
    TestFolder folder;
    // The block runs in a child process, so its environment change and its death do not reach this
    // one, and the folder is still there to inspect. The second write is killed before it starts,
    // which leaves "first" and also shows that the first write was not waiting in a buffer of the
    // process. The exit codes tell which step went wrong if no kill comes.
    EXPECT_EXIT(
        {
            setenv("ZOL_FAULT", "kill:2", 1);
            dos::reset_fault_injection();
            dos::File f;
            if (!f.open("arc.zol", dos::OpenMode::create)) std::exit(3);
            if (!f.write("first", 5)) std::exit(4);
            if (!f.write("second", 6)) std::exit(5);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(folder.read("arc.zol"), "first");
}

TEST(FaultInjection, MalformedSettingNeverFails) {
    SKIP_WITHOUT_TEST_HOOKS();
    TestFolder folder;
    // A zero count, a missing one, a word, an unknown action and trailing characters all have to
    // leave injection off. Reading "1x" as 1 would make the very first write fail.
    for (const char* setting : {"write:0", "write:", "write:x", "crash:1", "write:1x"}) {
        ScopedEnv env("ZOL_FAULT", setting);
        dos::reset_fault_injection();
        dos::File f;
        ASSERT_TRUE(f.open("x", dos::OpenMode::create));
        EXPECT_TRUE(f.write("a", 1)) << setting;
        EXPECT_TRUE(f.sync()) << setting;
    }
    dos::reset_fault_injection();
}

}  // namespace
