#include "cli/operations.h"

namespace zol {

// Not built yet: the operation lands with the next step of the program.
int build_self_free(Settings&) { return -1; }

}  // namespace zol
