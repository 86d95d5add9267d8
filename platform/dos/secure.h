// Keeping secrets out of crash dumps, and out of memory once they are no longer needed.
#pragma once
#include <cstddef>
#include <string>

namespace dos {

// No core file and no ptrace access by other processes of the same user: prctl(PR_SET_DUMPABLE,
// 0) and a core size limit of zero (soft and hard). Call at the start of main, before a password
// is read. False when either could not be set (the run goes on).
[[nodiscard]] bool disable_crash_dumps();
// For tests: both are in force.
[[nodiscard]] bool crash_dumps_disabled();

// Overwrites n bytes with zeros in a way the compiler keeps (explicit_bzero).
void wipe(void* data, std::size_t n);
// Overwrites the string's whole buffer, then empties it. Copies made before (a string that grew
// moves its bytes) are out of reach; keep secrets in strings that are sized once.
void wipe(std::string& text);

}  // namespace dos
