// zol's run settings: the shared command-line settings with zol's modes.
#pragma once
#include "cli/cmdline.h"

namespace zol {

enum Mode : int {
    mode_none = 0,
    mode_lock,       // -l
    mode_add,        // -a
    mode_free,       // -f
    mode_delete,     // -d
    mode_rename,     // -r
    mode_update,     // -u
    mode_table,      // -t
    mode_self_free,  // -x
    mode_usage,      // no arguments at all
};

using Settings = cmdline::RunSettings;
using cmdline::NameArgument;

// The longest full path of the lock archive name, in bytes.
inline constexpr std::size_t lock_archive_path_limit = 512;

}  // namespace zol
