#include "cli/archive_ops.h"
#include "cli/operations.h"

namespace zol {

// Returns what list_locks gives for the source built from settings.
int list_archive(Settings& settings) { return list_locks(settings, lock_file_source(settings)); }

}  // namespace zol
