// The self-free stub goes to people who do not have this suite, so it never takes a fault, even
// when the rest of the build has the test hooks: this definition stands in for the one of
// platform/dos/fault_hooks.cpp, which the linker then never takes from the library.
#include "platform/dos/file.h"

namespace dos {

bool fault_point() { return false; }

}  // namespace dos
