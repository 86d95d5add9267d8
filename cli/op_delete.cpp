#include "cli/operations.h"

namespace zol {

// Not built yet: the operation lands with the next step of the program.
int delete_locks(Settings&, bool, Selection) { return -1; }

}  // namespace zol
