#include "platform/store/cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/store/work_file.h"
#include "tests/support/scoped_env.h"

namespace {

using zol_test::TestFolder;

constexpr const char* message = "--- 処理を中断しました ---\n";

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::string read_line(int fd) {
    std::string out;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
}

struct Child {
    pid_t pid = -1;
    int names = -1;   // the working file's name, then a line after each step
    int output = -1;  // the child's standard output
    int go = -1;      // a byte lets the child go on
};

// A child that installs the cleanup, makes `files` named working files in folder, writes a line
// with each one's name, and once let go says "waiting" and waits for a signal.
Child start_child(const std::string& folder, int files) {
    int names[2], output[2], go[2];
    if (pipe(names) != 0 || pipe(output) != 0 || pipe(go) != 0) std::abort();
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(names[0]);
        close(go[1]);
        store::install_interrupt_cleanup(message);
        dos::Folder dir;
        if (!dir.open_host(folder)) _exit(3);
        store::WorkFile work[2];
        for (int i = 0; i < files; ++i) {
            if (!work[i].create(dir, i ? "other" : "target", store::WorkFileKind::named)) _exit(4);
            if (!work[i].file().write("plaintext", 9)) _exit(5);
            const std::string line = work[i].working_name() + "\n";
            if (write(names[1], line.data(), line.size()) < 0) _exit(6);
        }
        char c;
        if (read(go[0], &c, 1) != 1) _exit(7);
        const std::string done = "waiting\n";
        if (write(names[1], done.data(), done.size()) < 0) _exit(6);
        for (;;) pause();
    }
    close(output[1]);
    close(names[1]);
    close(go[0]);
    child.names = names[0];
    child.output = output[0];
    child.go = go[1];
    return child;
}

int finish(Child& child, std::string& out) {
    out = read_all(child.output);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.names);
    close(child.output);
    close(child.go);
    return status;
}

TEST(InterruptCleanup, EachSignalRemovesTheWorkingFilesAndEndsWithStatus1) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TestFolder folder;
        folder.file("target", "old");
        Child child = start_child(folder.host, 2);
        const std::string first = read_line(child.names), second = read_line(child.names);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        struct stat st;
        ASSERT_EQ(stat(folder.host_at(first).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(write(child.go, "g", 1), 1);
        ASSERT_EQ(read_line(child.names), "waiting");
        kill(child.pid, sig);
        std::string out;
        const int status = finish(child, out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(out, dos::console_text(message, dos::console_encoding()));
        EXPECT_FALSE(folder.exists(first));
        EXPECT_FALSE(folder.exists(second));
        EXPECT_EQ(folder.read("target"), "old");
    }
}

// A file put in place of the working file's name by someone else is not the file the program made.
TEST(InterruptCleanup, LeavesAFileThatTookTheNameSince) {
    TestFolder folder;
    Child child = start_child(folder.host, 1);
    const std::string name = read_line(child.names);
    ASSERT_FALSE(name.empty());
    folder.file("planted", "not the program's");
    std::filesystem::rename(folder.host_at("planted"), folder.host_at(name));
    ASSERT_EQ(write(child.go, "g", 1), 1);
    ASSERT_EQ(read_line(child.names), "waiting");
    kill(child.pid, SIGTERM);
    std::string out;
    const int status = finish(child, out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(folder.read(name), "not the program's");
}

// A signal ignored when the program starts (nohup) stays ignored; the others are taken.
TEST(InterruptCleanup, AnIgnoredSignalStaysIgnored) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);
        store::install_interrupt_cleanup("");
        struct sigaction hup {
        }, term{};
        sigaction(SIGHUP, nullptr, &hup);
        sigaction(SIGTERM, nullptr, &term);
        _exit(hup.sa_handler == SIG_IGN && term.sa_handler != SIG_DFL && term.sa_handler != SIG_IGN ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InterruptCleanup, TheTableFreesItsSlots) {
    const int before = store::registered_working_names();
    int slot = store::register_working_name(0, "n", 1, 2);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(store::registered_working_names(), before + 1);
    store::unregister_working_name(slot);
    EXPECT_EQ(store::registered_working_names(), before);
    EXPECT_EQ(store::register_working_name(0, std::string(300, 'n'), 1, 2), -1);
    EXPECT_EQ(store::register_working_name(0, "", 1, 2), -1);
}

// A group of freed files holds up to 4,096 named working files at once, two groups may be held:
// the table takes them all, and gives every slot back.
TEST(InterruptCleanup, TheTableTakesEveryWorkingFileOfTwoFullGroups) {
    const int before = store::registered_working_names();
    std::vector<int> slots;
    for (int i = 0; i < 2 * 4096 + 10; ++i) {
        const int slot =
            store::register_working_name(0, ".zol-new-" + std::to_string(i), 1, static_cast<ino_t>(i));
        ASSERT_GE(slot, 0) << "working file " << i;
        slots.push_back(slot);
    }
    EXPECT_EQ(store::registered_working_names(), before + static_cast<int>(slots.size()));
    for (int slot : slots) store::unregister_working_name(slot);
    EXPECT_EQ(store::registered_working_names(), before);
}

}  // namespace
