// Locking free files into an archive that is being changed: what lock (-l), add (-a) and the add
// phase of update (-u) share.
#pragma once
#include "cli/settings.h"
#include "engine/change.h"

namespace zol {

// Appends one record per free file of the settings' name arguments to the change's working copy,
// which holds a whole archive (flushed here first). The lock names in use are read from the
// working copy; an archive whose last record runs past its end is refused with the read error
// message before anything is appended. count receives the number of files locked. 1, or -1 after
// the error that ended it; the caller then abandons the change, and commits it otherwise.
int append_free_files(Settings& settings, ArchiveChange& change, int& count);

// The per-name-argument steps on a change. With create_archive the change has not begun yet: it
// begins (ChangeStart::create, then the check block) just before the first file is written.
// in_use holds the lock names already taken and receives the new ones.
int lock_name_arguments(Settings& settings, ArchiveChange& change, Catalogue& in_use, bool create_archive,
                        int& count);

}  // namespace zol
