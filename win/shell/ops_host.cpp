/*
 * Gives a running operation its access to the main dialog: status and progress text, cursor,
 * pauses, boxes and per-item prompts. Status messages and the news of a created archive go back
 * through callbacks handed over at construction, while boxes and prompts get the dialog as their
 * owner. Because the message loop stands still during a run, each change on screen is followed by
 * an explicit repaint. Two free functions read the selection of a list box.
 */
#include "win/shell/ops_host.h"

#include <time.h>  // nanosleep: <chrono> cannot be compiled for the CP932 character set

#include "win/common/filedlg.h"
#include "win/common/msgbox.h"
#include "win/ops/item_dialogs.h"
#include "win/shell/ids.h"

namespace winzol {

using namespace win;

int DialogOpsHost::MessageBox(std::string_view text, std::string_view title, int type) {
    return ShowMessageBox(text, title, type, dlg_);
}

int DialogOpsHost::FileError(std::string_view heading, std::string_view file_name, int cause) {
    return ShowFileError(heading, file_name, cause, dlg_);
}

void DialogOpsHost::SetStatus(const std::string& message) {
    set_status_(message);
    // Nothing handles paint messages while an operation runs: the lines are painted now.
    UpdateWindow(GetDlgItem(dlg_, id::status_previous));
    // UpdateWindow sends the paint message directly, past the queue, and only for an area already
    // invalid, so it has to follow the text change. Both lines are painted because a new message
    // also moves the old one.
    UpdateWindow(GetDlgItem(dlg_, id::status_current));
}

void DialogOpsHost::SetProgress(const std::string& text) {
    SetDlgItemText(dlg_, id::progress, text);
    UpdateWindow(GetDlgItem(dlg_, id::progress));
}

void DialogOpsHost::WaitCursor(bool wait) { SetCursor(wait ? wait_ : arrow_); }

void DialogOpsHost::ArchiveCreated() {
    // The callback comes first: it changes the groups, and the repaint after it can only show what
    // has already been invalidated.
    archive_created_();
    UpdateWindow(dlg_);  // the groups show their new states while the run goes on
}

std::uint32_t DialogOpsHost::Tick() { return GetTickCount(); }

void DialogOpsHost::PauseSince(double seconds, std::uint32_t start) {
    // A start of 0 means there is no earlier tick, so the full time is waited from now.
    if (start == 0) start = GetTickCount();
    // Time already spent counts: 1.5 seconds with a start 1000 ms ago waits about 500 ms more, and
    // a start 2 seconds ago does not wait. The unsigned subtraction in the loop survives the tick
    // count's wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
    const auto wait = static_cast<std::uint32_t>(seconds * 1000);
    // One million nanoseconds, so the loop sleeps in steps of 1 ms instead of spinning.
    const timespec step{0, 1000000};
    while (GetTickCount() - start < wait) nanosleep(&step, nullptr);
}

int DialogOpsHost::AskLockName(bool first, std::string_view file_path, std::string& lock_name,
                               const ItemCheckFn& check) {
    // The qualified name reaches the free function; unqualified, the member of the same name would
    // be found instead.
    return winzol::AskLockName(first, file_path, lock_name, check, dlg_);
}

int DialogOpsHost::AskFreeFileName(bool first, std::string_view lock_name, std::string& file_path,
                                   const ItemCheckFn& check) {
    return winzol::AskFreeFileName(first, lock_name, file_path, check, dlg_);
}

int DialogOpsHost::AskRenameOrDelete(bool first, int remaining, std::string_view old_name,
                                     std::string& new_name, const ItemCheckFn& check) {
    return winzol::AskRenameOrDelete(first, remaining, old_name, new_name, check, dlg_);
}

int DialogOpsHost::AskFileName(std::string& name, std::string_view default_extension, std::string_view title,
                               std::string_view filter) {
    // case_ is a reference, so the copy takes the letter case in force at the time of the call,
    // and nothing done to c reaches it.
    LetterCase c = case_;
    return winzol::AskFileName(name, default_extension, title, filter, dlg_, c);
}

int SelectedCount(HWND list, SelectMethod method) {
    // LB_GETSELCOUNT answers LB_ERR on a single-selection list, so both answers are passed on and
    // the method decides between them. It must match the style of the list given.
    return SelectionCountOf(method, static_cast<long>(SendMessage(list, LB_GETSELCOUNT, 0, 0)),
                            static_cast<long>(SendMessage(list, LB_GETCURSEL, 0, 0)));
}

std::vector<int> SelectedIndices(HWND list) {
    std::vector<int> out;
    for (int i = 0;; ++i) {
        LRESULT r = SendMessage(list, LB_GETSEL, static_cast<WPARAM>(i), 0);
        // An index past the last entry gives LB_ERR, which ends the loop without asking for the
        // count. With entries 0 and 2 of 4 selected, the query for 4 stops it and the result is
        // {0, 2}; an empty list stops at 0.
        if (r == LB_ERR) break;
        if (r != 0) out.push_back(i);
    }
    return out;
}

}  // namespace winzol
