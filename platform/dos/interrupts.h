// The signals that end a run (SIGINT, SIGTERM, SIGHUP), held back while a piece of work that their
// handlers read is changed, so that a handler never sees it half-updated.
#pragma once
#include <signal.h>

namespace dos {

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; one that came meanwhile is acted on when it
// ends.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t old_;
};

}  // namespace dos
