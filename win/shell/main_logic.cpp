/*
 * Decides what the main dialog allows and what it does next, from plain values and without
 * touching a control. The settings seed a MainState; its selection counts, direction and archive
 * state then drive the button enables, the click filter and the next direction. The two lists shut
 * each other out through those counts: selected files turn off the lock side, selected locks the
 * file side. Nothing is remembered between calls, so the caller has to bring the counts up to date
 * before it asks.
 */
#include "win/shell/main_logic.h"

#include "platform/dos/cp932.h"
#include "win/shell/ids.h"

namespace winzol {

namespace {
constexpr std::size_t kPasswordMax = 79;  // the field takes 80 characters; the 80th is not used

// Cuts text to at most max bytes without splitting a double-byte character.
std::string CutAt(std::string_view text, std::size_t max) { return std::string(dos::cut_cp932(text, max)); }
}  // namespace

MainState InitialMainState(const Settings& settings) {
    MainState s;
    s.letter_case = settings.letter_case;
    s.file_list_select_method = settings.file_list_select_method;
    s.lock_list_select_method = settings.lock_list_select_method;
    s.overwrite = settings.overwrite;
    s.password_echo = settings.password_echo;
    s.unselect_after_do = settings.unselect_after_do;
    return s;
}

std::optional<ButtonEnables> UpdateButtons(const MainState& s, bool has_locks,
                                           bool direction_button_enabled) {
    if (!direction_button_enabled) return std::nullopt;
    ButtonEnables e;
    // "All" needs a list that can hold several selections, and inside works on locks alone. With 0
    // files and 2 locks selected this is off while do_button is on.
    e.file_all = s.direction != Direction::inside && s.file_list_select_method != SelectMethod::single &&
                 s.lock_selection_count == 0;
    e.lock_all = s.lock_list_select_method != SelectMethod::single && s.archive != ArchiveState::fresh &&
                 s.file_selection_count == 0 && has_locks;
    e.do_button = s.file_selection_count != 0 || s.lock_selection_count != 0;
    // Follows lock_all entirely, so single-selection mode or one selected file turns it off too,
    // while selected locks do not.
    e.self_free = e.lock_all;
    return e;
}

Direction NextDirection(Direction direction, ArchiveState archive) {
    switch (direction) {
        case Direction::through:
            return Direction::rename;
        case Direction::rename:
            // A fresh archive skips inside, so the cycle there is through, rename, through;
            // otherwise it has three steps.
            return archive == ArchiveState::fresh ? Direction::through : Direction::inside;
        case Direction::inside:
            return Direction::through;
    }
    return Direction::through;
}

DoAction DecideDo(int file_list_selcount, int lock_list_selcount, Direction direction) {
    // Files win when both counts are positive: 2 files and 3 locks give lock_files. A count of -1,
    // the list box's error value, passes both tests as no selection.
    if (file_list_selcount > 0) return DoAction::lock_files;
    if (lock_list_selcount >= 1)
        return direction == Direction::inside ? DoAction::rename_or_delete_locks : DoAction::free_locks;
    return DoAction::nothing;
}

EnterAction DecideEnter(int focus_id, bool directory_pick_pending) {
    switch (focus_id) {
        case id::password:
            return EnterAction::take_password;
        case id::directory_list:
            // Enter on the directory list acts only while a pick is waiting; otherwise the key is
            // ignored.
            return directory_pick_pending ? EnterAction::enter_directory : EnterAction::nothing;
        case id::file_pattern:
            return EnterAction::apply_file_pattern;
        case id::lock_pattern:
            return EnterAction::apply_lock_pattern;
        default:
            return EnterAction::nothing;
    }
}

ClickBlock ClickFilter(const MainState& s) {
    // This test comes first and settles overlaps: with files selected while the direction is
    // inside, the lock list is blocked and the file list stays usable, so the files can still be
    // deselected.
    if (s.file_selection_count != 0 || s.archive == ArchiveState::fresh) return ClickBlock::lock_list;
    if (s.lock_selection_count != 0 || s.direction == Direction::inside) return ClickBlock::file_list;
    return ClickBlock::none;
}

bool PointInRect(const Rect& r, int x, int y) {
    // Unlike the Win32 PtInRect, the right and bottom edges count: (10, 10) lies in the rectangle
    // 0, 0, 10, 10.
    return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

std::string Title(std::string_view archive_name) {
    std::string t = std::string(kProgramName) + " " + kVersion;
    if (!archive_name.empty()) t += " (" + std::string(archive_name) + ")";
    return t;
}

int FileListId(SelectMethod method) {
    switch (method) {
        case SelectMethod::single:
            return id::file_list_single;
        case SelectMethod::extend:
            return id::file_list_extend;
        default:
            return id::file_list_multi;
    }
}

int LockListId(SelectMethod method) {
    switch (method) {
        case SelectMethod::single:
            return id::lock_list_single;
        case SelectMethod::extend:
            return id::lock_list_extend;
        default:
            return id::lock_list_multi;
    }
}

std::optional<std::string> StartupArchive(const std::vector<std::string>& words,
                                          const std::function<bool(const std::string&)>& opens) {
    // Words are tried in order and the search ends at the first that opens, so later ones are
    // never tested. Empty words are skipped without calling opens.
    for (const std::string& w : words)
        if (!w.empty() && opens(w)) return w;
    return std::nullopt;
}

// An 80-byte text keeps its first 79 bytes, or 78 when byte 79 is the first half of a double-byte
// character.
std::string PasswordFromField(std::string_view field_text) { return CutAt(field_text, kPasswordMax); }

}  // namespace winzol
