#include "platform/dos/secure.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

// In a child, so the test program keeps its own settings: after disable_crash_dumps a crash
// leaves no core, whatever limit the user had set.
TEST(CrashDumps, OffAfterDisableAndACrashLeavesNoCore) {
    pid_t pid = fork();
    if (pid == 0) {
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);  // as `ulimit -c unlimited` leaves it (may fail unprivileged)
        if (!dos::disable_crash_dumps()) _exit(2);
        if (!dos::crash_dumps_disabled() || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(3);
        signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status));
}

TEST(Wipe, ZeroesBytesAndTheWholeStringBuffer) {
    std::vector<unsigned char> key(32, 0xA5);
    dos::wipe(key.data(), key.size());
    EXPECT_EQ(key, std::vector<unsigned char>(32, 0));

    std::string password(40, 'p');
    password.resize(3);  // shorter now; the bytes behind its end are still the password's
    const char* buffer = password.data();
    const std::size_t capacity = password.capacity();
    dos::wipe(password);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(password.data(), buffer);
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    dos::wipe(nullptr, 0);
}

}  // namespace
