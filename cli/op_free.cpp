/*
 * Hands free_locks the settings and the source made from them.
 */
#include "cli/archive_ops.h"
#include "cli/operations.h"

namespace zol {

int free_archive(Settings& settings) { return free_locks(settings, lock_file_source(settings)); }

}  // namespace zol
