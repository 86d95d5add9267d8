#include "cli/operations.h"

namespace zol {

// Not built yet: the operation lands with the next step of the program.
int rename_locks(Settings&) { return -1; }

}  // namespace zol
