// The decisions of locking, freeing, renaming and deleting as plain values: the checks behind the
// per-item dialogs, the overwrite rules with dates, the change lists, the progress percentage, the
// selection count of a list and the placement memory of the per-item dialogs. Nothing here touches
// a window or a file; what the disk says comes in through small functions.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/common/okbox_logic.h"
#include "win/common/panes.h"
#include "win/ops/lock_table.h"
#include "win/ops/ops_state.h"

namespace winzol {

// ---- Texts the checks and the operations share ------------------------------------------------

inline constexpr const char* kOpenDataError = "--- データファイルのオープン時にエラーが発生しました ---";

// ---- Progress ---------------------------------------------------------------------------------

// Files and locks of more than this many bytes show a percentage while they are copied.
inline constexpr std::uint64_t kPercentThreshold = 16384;
inline bool ShowsPercent(std::uint64_t total) { return total > kPercentThreshold; }
// done / total x 100 in double precision, truncated toward zero; 0 for a total of 0.
int ProgressPercent(std::uint64_t done, std::uint64_t total);
// "%d%%" of ProgressPercent.
std::string PercentText(std::uint64_t done, std::uint64_t total);

// ---- Selections ---------------------------------------------------------------------------------

// The number of selected entries of a list from its replies: a single-selection list answers
// LB_GETSELCOUNT with an error, so its one selection is counted through LB_GETCURSEL.
int SelectionCountOf(SelectMethod method, long selcount_reply, long cursel_reply);

// ---- Dates and the overwrite setting -------------------------------------------------------------

// A file's date as the DOS layer gives it (2-second steps), or the cause why it cannot be read.
struct FileDate {
    bool ok = false;
    LockDate date;
    int cause = 0;  // file error cause when !ok
};
using FileDateFn = std::function<FileDate(std::string_view path)>;
using ExistsFn = std::function<bool(std::string_view path)>;
// The file a free writes for a path: the path, or the file a link there leads to (linked_file).
using LinkedFileFn = std::function<std::string(std::string_view path)>;

// What the overwrite setting decides for something that would replace what is there.
enum class Overwriting {
    write,         // nothing there, `always`, or under `if_new` the incoming date is not earlier
    exists,        // `no` and something is there
    newer,         // `if_new` and the incoming date is earlier than the existing one
    date_unknown,  // `if_new` and a date cannot be read: nothing is replaced
};
// incoming: the date of what is written (the free file when locking, the lock when freeing, the
// archive for a self-free build); existing: the date of what is there. Equal dates write.
Overwriting DecideOverwrite(Overwrite mode, bool present, const FileDate& incoming, const FileDate& existing);

// ---- Message of a check ---------------------------------------------------------------------------

// The answer of a per-item check: accepted, refused with a message (shown in OKBOX under the title
// "ロック名の再入力"), or refused after a file error box (heading, file name, cause).
struct ItemCheck {
    bool ok = true;
    std::string message;
    std::string error_heading, error_file;
    int error_cause = 0;
};

// The check a per-item dialog runs on a typed, non-blank text before it closes with it.
using ItemCheckFn = std::function<ItemCheck(std::string_view typed)>;

// ---- Locking ----------------------------------------------------------------------------------------

struct PendingFile {
    bool named = false;
    std::string file_path;
    std::string lock_name;
};

// The lock name a typed name becomes when it is stored: ASCII letters in lower case.
std::string StoredLockName(std::string_view name);

// CheckLockName for the pending file at `current`: a name given to an earlier file of this run,
// a lock of that name the overwrite setting keeps, or a date that cannot be read refuse.
ItemCheck CheckLockName(const std::vector<PendingFile>& pending, std::size_t current, std::string_view typed,
                        const LockTable& table, Overwrite mode, const FileDateFn& file_date);

// Whether the lock that a pending file names is replaced (5.2 step 6): its position in the table
// when it is, -1 otherwise; a date that cannot be read keeps the lock and is told through cause.
struct ReplaceDecision {
    int position = -1;
    Overwriting answer = Overwriting::write;
    int cause = 0;
};
ReplaceDecision DecideReplace(const LockTable& table, std::string_view lock_name, std::string_view file_path,
                              Overwrite mode, const FileDateFn& file_date);

// ---- Freeing ----------------------------------------------------------------------------------------

struct PendingLock {
    bool named = false;
    LockEntry entry;        // the selected entry as listed, with its record offset
    std::string lock_name;  // entry.name through ApplyCase
    std::string file_path;
};

// CompletePath: a text without a backslash becomes a full path in the remembered directory of the
// drive it names (when the table holds that drive) or of the current drive, normalised; nullopt
// when it would pass 512 bytes or cannot be made absolute. A text with a backslash is made full
// against the same table (a relative one from the current drive's remembered directory).
std::optional<std::string> CompletePath(std::string_view text, const DriveTable& drives);

// CheckFileName for the pending lock at `current` (texts formatted with the completed path in the
// letter case the panes show, as it will be used). A path named like the suite's own files
// (zol::is_suite_own_name), or leading to one through a link, is refused first.
ItemCheck CheckFileName(const std::vector<PendingLock>& pending, std::size_t current, std::string_view typed,
                        const DriveTable& drives, LetterCase letter_case, Overwrite mode,
                        const ExistsFn& exists, const FileDateFn& file_date, const LinkedFileFn& linked);

// ---- Renaming and deleting -----------------------------------------------------------------------

struct PendingChange {
    bool confirmed = false;
    LockEntry entry;       // the selected entry as listed, with its record offset
    std::string old_name;  // entry.name through ApplyCase
    std::string new_name;  // empty: to be deleted
};

// CheckNewName for the pending change at `current`.
ItemCheck CheckNewName(const std::vector<PendingChange>& pending, std::size_t current, std::string_view typed,
                       const LockTable& table);

// One rename: the record as listed and the name it is to carry (stored in lower case).
struct LockRename {
    LockEntry entry;
    std::string new_name;
};
// The renames: every change with a new name that differs from the old one beyond ASCII case.
std::vector<LockRename> RenameList(const std::vector<PendingChange>& pending);
// The deletions: every change whose new name is empty.
std::vector<LockEntry> DeleteList(const std::vector<PendingChange>& pending);

// ---- Placement of the per-item dialogs ---------------------------------------------------------------

// A dialog's rectangle as GetWindowRect gives it and MoveWindow takes it back: restoring it puts
// the dialog exactly where it was, without growing or moving by the frame.
struct ItemPlacement {
    bool remembered = false;
    int x = 0, y = 0, width = 0, height = 0;
};
// Where the dialog of the given size goes: centred on the cursor (5 pixels inside the screen) the
// first time and for the first item of an operation, else at the remembered rectangle.
Box PlaceItemDialog(const ItemPlacement& memory, bool first, int width, int height, int cursor_x,
                    int cursor_y, int screen_width, int screen_height);

}  // namespace winzol
