// The operations zol dispatches to, one per mode. Each reads the run settings (the lock archive
// name is a full, lower-cased path; the key is derived and, except for -l, checked against the
// archive) and returns 1 when it did its work, notes of refused files included, or -1 after the
// "--- ... ---" message that ended it.
#pragma once
#include "cli/settings.h"

namespace zol {

// How delete_locks picks locks: by the name arguments as wildcard patterns (-d) or as exact lock
// names (the delete phase of -u).
enum class Selection { patterns, exact_names };

int lock_archive(Settings& settings);                                      // -l
int add_to_archive(Settings& settings, bool total_message);                // -a, and -u's add phase
int free_archive(Settings& settings);                                      // -f
int delete_locks(Settings& settings, bool messages, Selection selection);  // -d, and -u's delete phase
int rename_locks(Settings& settings);                                      // -r
int update_locks(Settings& settings);                                      // -u
int list_archive(Settings& settings);                                      // -t
int build_self_free(Settings& settings);                                   // -x

// Runs the operation of the settings' mode.
int run_operation(Settings& settings);

}  // namespace zol
