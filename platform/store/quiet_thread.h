// Threads of the storage room's own, which leave signals to the main thread.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

namespace store {

// Starts thread on body with every signal blocked: signals stay with the main thread, whose
// handlers clean up. False when no thread could be had.
template <class Body>
[[nodiscard]] bool start_quiet_thread(std::thread& thread, Body&& body) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

}  // namespace store
