#include "cli/operations.h"

namespace zol {

// Not built yet: the operation lands with the next step of the program.
int add_to_archive(Settings&, bool) { return -1; }

}  // namespace zol
