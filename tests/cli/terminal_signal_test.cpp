// zol asking for a password at a terminal (a pseudo-terminal here) and ended while it waits for
// keys: the terminal gets back the modes it had, the run ends with status 1 and the archive and
// its folder stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "test_support.h"

namespace {

using zoltest::Record;
using zoltest::Scratch;
using zoltest::utf8;
constexpr double deadline_seconds = 20;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// zol on a fresh pseudo-terminal: its controlling terminal and its standard streams.
struct TerminalRun {
    int master = -1;
    int slave = -1;  // kept open here to read the modes back
    pid_t pid = -1;
    std::string screen;  // everything zol wrote to the terminal so far
    termios modes{};     // as the terminal held them when zol started

    ~TerminalRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }

    // Reads what is there, waiting at most timeout_ms for the first byte.
    void read_screen(int timeout_ms) {
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            screen.append(buffer, static_cast<std::size_t>(n));
            timeout_ms = 0;
        }
    }

    // Waits until condition holds, reading the screen meanwhile; false at the deadline.
    bool wait_for(const std::function<bool()>& condition) {
        const double end = now_seconds() + deadline_seconds;
        while (!condition()) {
            if (now_seconds() > end) return false;
            read_screen(20);
        }
        return true;
    }

    // The exit status once zol has ended, -1 when it did not exit normally or not in time.
    int wait_exit() {
        int status = 0;
        const bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) return -1;
        pid = -1;
        read_screen(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// choose changes the new terminal's modes before zol starts, so that zol reads them, not the defaults.
void start(TerminalRun& run, const Scratch& s, const std::vector<std::string>& args,
           const std::function<void(termios&)>& choose) {
    ASSERT_EQ(openpty(&run.master, &run.slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(tcgetattr(run.slave, &run.modes), 0);
    choose(run.modes);
    ASSERT_EQ(tcsetattr(run.slave, TCSANOW, &run.modes), 0) << std::strerror(errno);
    ASSERT_EQ(tcgetattr(run.slave, &run.modes), 0);
    run.pid = fork();
    ASSERT_GE(run.pid, 0);
    if (run.pid == 0) {
        setsid();
        ioctl(run.slave, TIOCSCTTY, 0);
        dup2(run.slave, 0);
        dup2(run.slave, 1);
        dup2(run.slave, 2);
        close(run.master);
        close(run.slave);
        if (chdir(s.path().c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("ZOL_FAULT");
        std::vector<char*> argv{const_cast<char*>(ZOL_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZOL_PROGRAM, argv.data());
        _exit(127);
    }
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Ending {
    const char* label;
    int signal;      // sent to zol, or 0 for the terminal's interrupt key
    bool announced;  // "--- 処理を中断しました ---" on the terminal
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.label; }

class TerminalInterrupt : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalInterrupt, RestoresTheTerminalAndChangesNothing) {
    const Ending& ending = GetParam();
    Scratch s;
    zoltest::write_archive(s.host("lock.zol"), "kej", {Record{"x.txt", "secret"}});
    s.write("add.txt", "added");
    const std::string archive = s.read("lock.zol");
    const auto entries = s.entries();

    TerminalRun run;
    // Modes of our own choosing beforehand, so that restoring them is more than keeping defaults.
    start(run, s, {"-P", "-s", "-a", "lock.zol", "add.txt"}, [](termios& t) {
        t.c_cc[VERASE] = 0x08;
        t.c_lflag |= ECHOE | ECHOK;
    });
    ASSERT_GT(run.pid, 0);
    const termios before = run.modes;

    ASSERT_TRUE(run.wait_for([&] { return run.screen.find("Password:") != std::string::npos; }))
        << run.screen;
    // The keys are read one by one once the terminal is raw.
    termios now{};
    ASSERT_TRUE(run.wait_for([&] {
        return tcgetattr(run.slave, &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
    })) << "the terminal never became raw";

    if (ending.signal != 0)
        ASSERT_EQ(kill(run.pid, ending.signal), 0);
    else
        ASSERT_EQ(write(run.master, &before.c_cc[VINTR], 1), 1);
    EXPECT_EQ(run.wait_exit(), 1) << run.screen;

    termios after{};
    ASSERT_EQ(tcgetattr(run.slave, &after), 0);
    EXPECT_TRUE(same_modes(after, before));
    EXPECT_EQ(run.screen.find("secret"), std::string::npos);
    const bool announced = run.screen.find(utf8(u8"--- 処理を中断しました ---")) != std::string::npos;
    EXPECT_EQ(announced, ending.announced) << run.screen;
    EXPECT_EQ(s.entries(), entries);
    EXPECT_EQ(s.read("lock.zol"), archive);
}

// The interrupt key is a key like the others while they are read raw: it ends the run at once,
// as Ctrl-C always has there; the signals go through the working-file cleanup.
const Ending endings[] = {
    {"sigint", SIGINT, true},
    {"sigterm", SIGTERM, true},
    {"sighup", SIGHUP, true},
    {"interrupt_key", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Endings, TerminalInterrupt, ::testing::ValuesIn(endings),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
