// Crash dumps off and memory wiped.
#include "platform/dos/secure.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace dos {

bool disable_crash_dumps() {
    bool ok = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none{0, 0};
    ok = setrlimit(RLIMIT_CORE, &none) == 0 && ok;
    return ok;
}

bool crash_dumps_disabled() {
    rlimit limit{};
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && getrlimit(RLIMIT_CORE, &limit) == 0 &&
           limit.rlim_cur == 0 && limit.rlim_max == 0;
}

void wipe(void* data, std::size_t n) {
    if (data && n) explicit_bzero(data, n);
}

void wipe(std::string& text) {
    // The whole capacity: a string that was longer before keeps those bytes behind its end.
    if (text.capacity()) explicit_bzero(text.data(), text.capacity());
    text.clear();
}

}  // namespace dos
