// Programs and processes: WinExec's reading of its command, its error codes, the top-level window
// registry and messages posted to another process.
#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "helpers.h"
#include "platform/dos/path.h"
#include "platform/win/exec.h"
#include "platform/win/internal.h"
#include "platform/win/registry.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder tree of its own, reached as drive d:, with two runnable scripts and one
// file that lacks the execute permission. The process id in the folder name keeps runs side by
// side apart.
class Programs : public testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("winlayer-exec-" + std::to_string(getpid()));
        // A run that ended early may have left a folder under the same, reused process id; its
        // files would change which programs are found.
        fs::remove_all(root);
        fs::create_directories(root / "my programs");
        fs::create_directories(root / "bin");
        make_program(root / "my programs" / "kiravu");
        make_program(root / "bin" / "tool");
        std::ofstream(root / "bin" / "notes.txt") << "not a program";
        std::string drives = "d=" + root.string();
        setenv("ZOL_DRIVES", drives.c_str(), 1);
        // The reset comes after the variable is set, here and in TearDown, so that no drive table
        // read under the earlier value stays in use.
        dos::reset_drive_table();
    }
    void TearDown() override {
        unsetenv("ZOL_DRIVES");
        dos::reset_drive_table();
        fs::remove_all(root);
    }
    static void make_program(const fs::path& p) {
        std::ofstream(p) << "#!/bin/sh\nexit 0\n";
        // A file made by ofstream has no execute permission, which is what sets these scripts
        // apart from notes.txt.
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::path root;
};

// Waits until pred holds, with a deadline that a loaded machine does not reach.
template <class Pred>
bool eventually(Pred pred) {
    // Qt events go on being handled between the tries, and the wait ends as soon as pred holds;
    // 20000 is milliseconds.
    return QTest::qWaitFor([&] { return pred(); }, 20000);
}

// A file that does not exist yet gives an empty list, so a test can poll a log before the other
// process has created it.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The walk ends at the null handle. A set serves for membership and for comparing two moments, but
// loses the registry's order, so the test of that order walks the windows itself.
std::set<win::HWND> top_level_windows() {
    std::set<win::HWND> out;
    for (win::HWND w = win::GetWindow(win::GetDesktopWindow(), win::GW_CHILD); w;
         w = win::GetWindow(w, win::GW_HWNDNEXT))
        out.insert(w);
    return out;
}

}  // namespace

// A blank may belong to the path or end it. In the first row "d:\my" names no program, so the
// split has to fall at the next blank, after KIRAVU.EXE.
TEST_F(Programs, CommandSplitsAtTheShortestLeadingProgram) {
    const std::string kiravu = (root / "my programs" / "kiravu").string();
    struct Row {
        std::string command;
        std::string program;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        // a program directory with a blank, and the ".EXE" fallback of this platform
        {"d:\\my programs\\KIRAVU.EXE WINZOL.HLB", kiravu, {"WINZOL.HLB"}},
        {"d:\\my programs\\kiravu", kiravu, {}},
        {"  d:\\bin\\tool   a  b\tc ", (root / "bin" / "tool").string(), {"a", "b", "c"}},
        // nothing a shell would read is special
        {"d:\\bin\\tool ;rm -rf x $(y) `z` |w",
         (root / "bin" / "tool").string(),
         {";rm", "-rf", "x", "$(y)", "`z`", "|w"}},
        {kiravu + " " + "漢字.hlb", kiravu, {"漢字.hlb"}},  // a host path; arguments in the host encoding
    };
    for (const auto& r : rows) {
        // Only the row with Japanese text is turned into CP932. Its expected argument stays UTF-8,
        // which shows that split_command converts arguments back.
        auto s = win::exec::split_command(r.command.find("漢") != std::string::npos ? cp932(r.command)
                                                                                    : r.command);
        ASSERT_TRUE(s.command) << r.command << " error " << s.error;
        EXPECT_EQ(s.command->host_program, r.program) << r.command;
        EXPECT_EQ(s.command->args, r.args) << r.command;
    }
}

TEST_F(Programs, ErrorCodesAreBelow32) {
    struct Row {
        const char* command;
        win::HINSTANCE code;
    };
    const Row rows[] = {
        {"", 2},
        {"d:\\bin\\nothing arg", 2},  // file not found
        {"d:\\nofolder\\tool", 3},    // path not found
        {"d:\\bin\\notes.txt", 5},    // not executable: access denied
        {"d:\\bin", 2},               // a folder is not a program
    };
    for (const auto& r : rows) {
        EXPECT_EQ(win::WinExec(r.command, win::SW_SHOWNORMAL), r.code) << r.command;
        // The splitter has to give the same code by itself, without an attempt to start anything.
        EXPECT_EQ(win::exec::split_command(r.command).error, r.code) << r.command;
    }
}

// Only the last part of the path changes in the fallback: KIRAVU.EXE becomes kiravu, while the
// drive and folder stay as spelled.
TEST_F(Programs, ProgramFileFallsBackToTheLowerCaseNameWithoutExe) {
    EXPECT_EQ(win::FindProgramFile("d:\\my programs\\KIRAVU.EXE"),
              std::optional<std::string>("d:\\my programs\\kiravu"));
    EXPECT_EQ(win::FindProgramFile("d:\\bin\\tool"), std::optional<std::string>("d:\\bin\\tool"));
    EXPECT_EQ(win::FindProgramFile("d:\\bin\\SFZOL.EXE"), std::nullopt);
    // Without its extension this name is empty, and the bare folder must not pass for a program.
    EXPECT_EQ(win::FindProgramFile("d:\\bin\\.exe"), std::nullopt);
    // A file of the spelled name wins over the fallback.
    make_program(root / "bin" / "TOOL.EXE");
    // The script "tool" is there as well, so a search that tried the fallback first would answer
    // d:\bin\tool.
    EXPECT_EQ(win::FindProgramFile("d:\\bin\\TOOL.EXE"), std::optional<std::string>("d:\\bin\\TOOL.EXE"));
}

// WinExec answers with either an instance handle or an error code below 32 (0x20), so a handle
// under that limit would read as a failure.
TEST(Instance, HandleIsNeverBelow0x20AndNotPassedOn) {
    EXPECT_GE(win::GetInstance(), 0x20u);
    // Left in the environment, the variable would be inherited by every program started from here.
    EXPECT_EQ(std::getenv("ZOL_HINSTANCE"), nullptr);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 50; ++i) {
        auto h = win::registry::allocate_instance();
        EXPECT_GE(h, 0x20u);
        // insert reports false for a value already present, so a repeated handle fails here.
        EXPECT_TRUE(seen.insert(h).second);
    }
}

// Handles carry the process id, asked of the system once: a forked child knows its own.
TEST(Instance, ProcessIdOfHandlesIsTheProcessOwn) {
    EXPECT_EQ(win::detail::own_pid(), static_cast<std::uint64_t>(getpid()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child answers through its exit status, since a failed expectation there would not reach
    // the parent's results. _exit skips the atexit handlers, one of which deletes the registry
    // folder the parent still uses.
    if (child == 0) _exit(win::detail::own_pid() == static_cast<std::uint64_t>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(win::detail::own_pid(), static_cast<std::uint64_t>(getpid()));
}

// The first argument is the platform the user chose, the second the X display. An empty string
// counts as unset for both, and nullopt means that nothing is imposed.
TEST(Platform, X11IsPreferredUnlessTheUserChose) {
    using win::detail::preferred_platform;
    EXPECT_EQ(preferred_platform(nullptr, ":0"), std::optional<std::string>("xcb"));
    EXPECT_EQ(preferred_platform("", ":0"), std::optional<std::string>("xcb"));
    EXPECT_EQ(preferred_platform("wayland", ":0"), std::nullopt);
    EXPECT_EQ(preferred_platform("offscreen", nullptr), std::nullopt);
    EXPECT_EQ(preferred_platform(nullptr, nullptr), std::nullopt);  // no X display: Qt decides
    EXPECT_EQ(preferred_platform(nullptr, ""), std::nullopt);
}

TEST(Clock, TickCountCanBeReplacedAndComesBack) {
    std::uint32_t fake = 1000;
    win::SetTickCountSource([&] { return fake; });
    EXPECT_EQ(win::GetTickCount(), 1000u);
    fake = 1400;
    EXPECT_EQ(win::GetTickCount(), 1400u);
    // The source refers to the local variable fake, so it has to be taken out before the test
    // returns.
    win::SetTickCountSource(nullptr);
    std::uint32_t a = win::GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The unsigned difference holds across a wrap: from 0xFFFFFFF6 to 10 it is still 20.
    EXPECT_GE(win::GetTickCount() - a, 20u);
}

TEST(Registry, FolderIsPrivateAndStaleEntriesVanish) {
    auto dir = win::registry::folder();
    ASSERT_TRUE(dir);
    struct stat st {};
    ASSERT_EQ(stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());

    // An entry left by a process that has ended: its process id no longer runs.
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    // The process id is the upper half of a handle. The cast comes first so that the shift is done
    // in the handle's width: process 0x1234 gives 0x0000123400000001.
    win::HWND dead = static_cast<win::HWND>(child) << 32 | 1;
    char name[64];
    std::snprintf(name, sizeof name, "w-%016llx-%016llx", 1ull, static_cast<unsigned long long>(dead));
    std::ofstream(*dir + "/" + name) << child << " 1 33\n";
    // The listing has to come before the check of the file, because reading the registry is what
    // clears out stale entries.
    for (const auto& e : win::registry::list_windows()) EXPECT_NE(e.hwnd, dead);
    EXPECT_FALSE(fs::exists(*dir + "/" + name));
    EXPECT_FALSE(win::PostMessage(dead, win::WM_MOUSEMOVE, 33, 0));
}

TEST(Registry, OwnTopLevelWindowsAreListedOldestFirstUntilDestroyed) {
    add_template("dialog REGISTERED\nrect 0 0 40 20\n");
    Recorder r;
    win::HWND a = win::CreateDialog("REGISTERED", win::NULL_HWND, r);
    win::HWND b = win::CreateDialog("REGISTERED", win::NULL_HWND, r);
    std::vector<win::HWND> order;
    // Other windows may be listed too, so only the relative order of these two is compared.
    for (win::HWND w = win::GetWindow(win::GetDesktopWindow(), win::GW_CHILD); w;
         w = win::GetWindow(w, win::GW_HWNDNEXT))
        if (w == a || w == b) order.push_back(w);
    EXPECT_EQ(order, (std::vector<win::HWND>{a, b}));
    EXPECT_EQ(win::GetWindow(a, win::GW_CHILD), win::NULL_HWND);
    win::DestroyWindow(a);
    EXPECT_EQ(top_level_windows().count(a), 0u);
    EXPECT_EQ(top_level_windows().count(b), 1u);
    win::DestroyWindow(b);
}

// The launch and close protocol with the stand-in viewer, through WinExec, the registry and a
// message posted to the other process.
TEST(OtherProcess, ViewerStartsRegistersAndClosesOnItsOwnInstanceOnly) {
    fs::path log = fs::temp_directory_path() / ("winlayer-viewer-" + std::to_string(getpid()) + ".log");
    fs::remove(log);
    setenv("ZOL_TESTVIEWER_LOG", log.c_str(), 1);
    // Taken before the launch, so that the viewer's window can be told apart as the only newcomer.
    auto before = top_level_windows();
    auto host = std::string(ZOL_TESTVIEWER);
    win::HINSTANCE h = win::WinExec(host + " WINZOL.HLB", win::SW_SHOWNORMAL);
    // The viewer received its copy of the environment at launch; programs started later should not
    // write to this log.
    unsetenv("ZOL_TESTVIEWER_LOG");
    ASSERT_GE(h, 32u);
    // WinExec returns once the viewer's window exists.
    std::vector<win::HWND> fresh;
    for (win::HWND w : top_level_windows())
        if (!before.count(w)) fresh.push_back(w);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0] >> 32, static_cast<win::HWND>(getpid()));
    ASSERT_TRUE(eventually([&] { return !lines_of(log).empty(); }));
    EXPECT_EQ(lines_of(log)[0], "start " + std::to_string(h) + " WINZOL.HLB");

    // Another instance handle is not the viewer's: it stays.
    ASSERT_TRUE(win::PostMessage(fresh[0], win::WM_MOUSEMOVE, h + 1, 0));
    // PostMessage returns without waiting for the other process to act, so the log is polled until
    // the second line appears.
    ASSERT_TRUE(eventually([&] { return lines_of(log).size() == 2; }));
    EXPECT_EQ(lines_of(log)[1], "ignored " + std::to_string(h + 1));
    EXPECT_EQ(top_level_windows().count(fresh[0]), 1u);

    ASSERT_TRUE(win::PostMessage(fresh[0], win::WM_MOUSEMOVE, h, 0));
    EXPECT_TRUE(eventually([&] { return top_level_windows().count(fresh[0]) == 0; }));
    // The window's disappearance and the last log line come from another process and may be seen
    // in either order, so each has its own wait.
    EXPECT_TRUE(eventually([&] { return lines_of(log).size() == 3; }));
    EXPECT_EQ(lines_of(log).back(), "close " + std::to_string(h));
    EXPECT_FALSE(win::PostMessage(fresh[0], win::WM_MOUSEMOVE, h, 0));
    fs::remove(log);
}
