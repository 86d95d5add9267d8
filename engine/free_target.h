// Where a freed lock may be written, for every program that frees locks, and the file a path
// really names.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/folder.h"
#include "platform/dos/path.h"

namespace zol {

// Where a free of a lock name may write, once the check below has allowed it: the folder and name
// found beneath the directory the lock name was joined to, or, when none could be found, the cause
// a create there would fail with (the free reports it as its open error).
struct FreeTargetPlace {
    std::optional<dos::BeneathTarget> where;
    int open_error = 0;
};

// The target's resolution when the caller has just made it (dos::resolve and its error), so it is
// not asked twice.
struct ResolvedTarget {
    std::optional<dos::Resolved> resolved;
    dos::ResolveError error = dos::ResolveError::none;
};

// The one check every path made from a lock name passes before a file is written there.
// `directory` is the DOS directory the lock name was joined to (full path), `target` the full DOS
// path made from it. A lock name that is empty, holds a drive, begins with "\" or "/", has an empty
// or ".." component, or holds a character no DOS name holds or the host cannot name, is refused;
// so is a target that does not lie strictly inside `directory` once symbolic links are followed
// (also a link that leads nowhere, or a loop of links), and one named like the suite's own files
// (is_suite_own_name below), itself or where a link leads. The target is looked up beneath a handle
// of `directory`, and place tells where the free makes its file. No message: each program tells
// a refusal its own way. A target that is ambiguous on the host (several names equal but for
// case), or lies in a folder that does not exist, passes with place->open_error set: no open can
// reach it, and the free's own open error names the cause.
[[nodiscard]] bool lock_name_target_inside(std::string_view lock_name, std::string_view directory,
                                           std::string_view target, FreeTargetPlace* place = nullptr,
                                           const ResolvedTarget* target_now = nullptr);

// The syntactic half of the check above, of the lock name alone.
[[nodiscard]] bool lock_name_usable_as_path(std::string_view lock_name);

// Whether the last component of a DOS path is a name this suite gives its own files beside
// others: a rollback record ("." + a file's name + ".zol-undo") or a named working file
// (".zol-new-" ...), ASCII case ignored. A free never writes one: a record it made would be taken
// by the next opener for a record of that file, and a working file's name is another run's. The
// check above refuses such a target; a program that writes where the user's own file name leads
// asks this itself, of the file a link there leads to as well.
[[nodiscard]] bool is_suite_own_name(std::string_view dos_path);

// The file to replace for a path that a free writes or an archive change replaces: the path
// itself, or, when it is a symbolic link to a file, that file (so the link stays a link and the
// file it names gets the data). The path itself also when the file has no DOS name.
std::string linked_file(std::string_view path);
// The same for a path whose resolution the caller has just made.
std::string linked_file(std::string_view path, const std::optional<dos::Resolved>& resolved);

}  // namespace zol
