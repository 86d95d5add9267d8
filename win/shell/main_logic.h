// The main dialog's state and the decisions made on it: enabling rules, direction cycling, what
// DO and Enter do, the click filter, the title, status lines and the command-line archive.
// Plain values in, plain values out; the dialog layer maps them onto controls.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/shell/settings.h"

namespace winzol {

// `new` cannot be a name here: fresh stands for the archive state `new` (chosen, not yet on disk).
enum class ArchiveState { none = 0, fresh = 1, existing = 2 };
enum class Direction { through = 1, rename = 2, inside = 3 };

inline constexpr const char* kProgramName = "Win ZOL";
inline constexpr const char* kVersion = "v1.14";

struct MainState {
    ArchiveState archive = ArchiveState::none;
    std::string archive_name;
    Direction direction = Direction::through;
    int file_selection_count = 0;
    int lock_selection_count = 0;
    bool password_changed = false;
    bool directory_pick_pending = false;
    bool file_filter_changed = false;
    bool lock_filter_changed = false;
    bool password_echo = false;
    LetterCase letter_case = LetterCase::upper;
    SelectMethod file_list_select_method = SelectMethod::multi;
    SelectMethod lock_list_select_method = SelectMethod::multi;
    Overwrite overwrite = Overwrite::no;
    bool unselect_after_do = false;
};

// Working copies taken from the settings record, everything else at its start value.
MainState InitialMainState(const Settings& settings);

struct ButtonEnables {
    bool file_all = false;   // 132
    bool lock_all = false;   // 138
    bool do_button = false;  // 139
    bool self_free = false;  // 182
};
// The enabling of 132, 138, 139 and 182; nullopt while the direction button is disabled (the
// pane group is off), when nothing may change.
std::optional<ButtonEnables> UpdateButtons(const MainState& state, bool has_locks,
                                           bool direction_button_enabled);

// The direction after a click on the direction button.
Direction NextDirection(Direction direction, ArchiveState archive);

enum class DoAction { nothing, lock_files, free_locks, rename_or_delete_locks };
DoAction DecideDo(int file_list_selcount, int lock_list_selcount, Direction direction);

enum class EnterAction { nothing, take_password, enter_directory, apply_file_pattern, apply_lock_pattern };
EnterAction DecideEnter(int focus_id, bool directory_pick_pending);

// Which list's client area swallows mouse clicks now.
enum class ClickBlock { none, lock_list, file_list };
ClickBlock ClickFilter(const MainState& state);
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// All four edges belong to the rectangle.
bool PointInRect(const Rect& r, int x, int y);

// Window text of the main dialog: "Win ZOL v1.14", or with the archive name in brackets.
std::string Title(std::string_view archive_name);

// Visible list of a pane for a select method.
int FileListId(SelectMethod method);
int LockListId(SelectMethod method);

// What SetStatus leaves in the previous (128) and current (158) status lines; the message in its
// display form (control characters as "?").
struct StatusLines {
    std::string previous;
    std::string current;
};
StatusLines PushStatus(const StatusLines& lines, std::string_view message);
// printf formatting cut to the 255 bytes a status message holds.
std::string FormatStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The first command-line word that names a file that opens for reading becomes the start-up
// archive; other words are passed over silently.
std::optional<std::string> StartupArchive(const std::vector<std::string>& words,
                                          const std::function<bool(const std::string&)>& opens);

// The box for a command-line word that cannot be written in code page 932 (a file manager passes
// host names as they are): no file opens under such a name, so the user is told which one it was.
// shown is the word with what does not convert replaced.
struct ArgumentMessage {
    std::string text;
    std::string title;
};
ArgumentMessage UnwritableArgumentMessage(std::string_view shown);

// The program directory: the module file name through its last backslash.
std::string ProgramDirectoryOf(std::string_view module_file_name);

// The password is what the field holds within its buffer: 79 bytes, a lone lead byte dropped.
std::string PasswordFromField(std::string_view field_text);

}  // namespace winzol
