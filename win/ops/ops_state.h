// The part of the main dialog's state that the operations read and change: which archive, in
// which direction, how names are cased and what happens to a file or lock already there. The
// main dialog's MainState is built on it, so the operations need nothing of the shell.
#pragma once
#include <string>

#include "win/common/text.h"

namespace winzol {

// `new` cannot be a name here: fresh stands for the archive state `new` (chosen, not yet on disk).
enum class ArchiveState { none = 0, fresh = 1, existing = 2 };
enum class Direction { through = 1, rename = 2, inside = 3 };
enum class Overwrite { no = 1, if_new = 2, always = 3 };

struct OpsState {
    ArchiveState archive = ArchiveState::none;
    std::string archive_name;
    Direction direction = Direction::through;
    LetterCase letter_case = LetterCase::upper;
    Overwrite overwrite = Overwrite::no;
    bool unselect_after_do = false;
};

}  // namespace winzol
