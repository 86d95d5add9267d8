// The fault injection of the test hooks (file.h); built only with ZOL_TEST_HOOKS, and a file of its
// own so that a program can link its own fault_point() instead (stub/no_test_hooks.cpp).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/dos/file.h"

namespace dos {
namespace {

struct FaultPlan {
    enum Kind { none, fail, kill, stop } kind = none;
    int error = EIO;  // what a failing step gives
    long at = 0;
    long count = 0;
    bool loaded = false;
};
FaultPlan fault_plan;

void load_fault_plan() {
    fault_plan = FaultPlan{};
    fault_plan.loaded = true;
    const char* env = std::getenv("ZOL_FAULT");
    if (!env) return;
    std::string_view setting(env);
    FaultPlan::Kind kind;
    int error = EIO;
    if (setting.starts_with("write:")) {
        kind = FaultPlan::fail;
        setting.remove_prefix(6);
    } else if (setting.starts_with("full:")) {
        kind = FaultPlan::fail;
        error = ENOSPC;
        setting.remove_prefix(5);
    } else if (setting.starts_with("kill:")) {
        kind = FaultPlan::kill;
        setting.remove_prefix(5);
    } else if (setting.starts_with("stop:")) {
        kind = FaultPlan::stop;
        setting.remove_prefix(5);
    } else {
        return;
    }
    if (setting.empty() || setting.size() > 9) return;
    long n = 0;
    for (char c : setting) {
        if (c < '0' || c > '9') return;
        n = n * 10 + (c - '0');
    }
    if (n < 1) return;
    fault_plan.kind = kind;
    fault_plan.error = error;
    fault_plan.at = n;
}

}  // namespace

bool fault_point() {
    if (!fault_plan.loaded) load_fault_plan();
    if (fault_plan.kind == FaultPlan::none) return false;
    if (++fault_plan.count != fault_plan.at) return false;
    if (fault_plan.kind == FaultPlan::kill) {
        kill(getpid(), SIGKILL);
        pause();  // SIGKILL cannot be caught; nothing after this runs
    }
    if (fault_plan.kind == FaultPlan::stop) {
        kill(getpid(), SIGSTOP);  // the step goes ahead once the test sends SIGCONT
        return false;
    }
    errno = fault_plan.error;
    return true;
}

void reset_fault_injection() { fault_plan = FaultPlan{}; }

}  // namespace dos
