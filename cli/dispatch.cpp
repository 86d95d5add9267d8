/*
 * Routes a parsed run to the one operation its mode selects and hands back that operation's result
 * unchanged. Except for mode_lock, main has already checked the password against the archive by
 * the time control arrives here.
 */
#include "cli/operations.h"

namespace zol {

int run_operation(Settings& settings) {
    switch (settings.mode) {
        case mode_lock:
            return lock_archive(settings);
        case mode_add:
            return add_to_archive(settings, true);
        case mode_free:
            return free_archive(settings);
        case mode_delete:
            return delete_locks(settings, true, Selection::patterns);
        case mode_rename:
            return rename_locks(settings);
        case mode_update:
            return update_locks(settings);
        case mode_table:
            return list_archive(settings);
        case mode_self_free:
            return build_self_free(settings);
        default:
            return -1;  // the parse lets no other mode through
    }
}

}  // namespace zol
