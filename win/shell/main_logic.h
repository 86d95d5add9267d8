// The main dialog's state and the decisions made on it: enabling rules, direction cycling, what
// DO and Enter do, the click filter, the title, status lines and the command-line archive.
// Plain values in, plain values out; the dialog layer maps them onto controls.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program directory and the box for an unwritable command-line word, which the viewer
// shares, belong to the start-up decided here too; the status lines' rules, which the operations
// share, to the main dialog's state.
#include "win/common/program.h"
#include "win/common/status.h"
#include "win/ops/ops_state.h"
#include "win/shell/settings.h"

namespace winzol {

inline constexpr const char* kProgramName = "Win ZOL";
inline constexpr const char* kVersion = "v1.14";

// The archive, direction, case, overwrite mode and unselect-after-do are the operations' part.
struct MainState : OpsState {
    int file_selection_count = 0;
    int lock_selection_count = 0;
    bool password_changed = false;
    bool directory_pick_pending = false;
    bool file_filter_changed = false;
    bool lock_filter_changed = false;
    bool password_echo = false;
    SelectMethod file_list_select_method = SelectMethod::multi;
    SelectMethod lock_list_select_method = SelectMethod::multi;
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

// The first command-line word that names a file that opens for reading becomes the start-up
// archive; other words are passed over silently.
std::optional<std::string> StartupArchive(const std::vector<std::string>& words,
                                          const std::function<bool(const std::string&)>& opens);

// The password is what the field holds within its buffer: 79 bytes, a lone lead byte dropped.
std::string PasswordFromField(std::string_view field_text);

}  // namespace winzol
