#include "win/shell/main_dialog.h"

#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/file.h"
#include "platform/dos/name_index.h"
#include "platform/dos/path.h"
#include "platform/dos/secure.h"
#include "platform/store/cleanup.h"
#include "win/common/file_error.h"
#include "win/common/filedlg.h"
#include "win/common/msgbox.h"
#include "win/common/pane_controls.h"
#include "win/common/program.h"
#include "win/ops/archive_open.h"
#include "win/shell/ids.h"
#include "win/shell/ops_host.h"
#include "win/shell/settings_dialogs.h"

namespace winzol {

using namespace win;

namespace {

// A list box's selection style is fixed when it is created, so each pane has one control per
// selection method and ShowLists swaps them.
constexpr int kFileLists[3] = {id::file_list_single, id::file_list_multi, id::file_list_extend};
constexpr int kLockLists[3] = {id::lock_list_single, id::lock_list_multi, id::lock_list_extend};
constexpr int kPasswordGroup[] = {id::password_group, id::password, id::echo};
// The controls of both panes, switched together. 137, the direction button, counts for more than
// itself: UpdateButtons reads whether it is enabled. 134 to 136 are also in kLockFilterGroup,
// which can switch them on their own afterwards.
constexpr int kPaneGroup[] = {120, 121, 122, 123, 124, 125, 126, 127, 129, 134, 135, 136, 137,
                              132, 138, 139, 145, 146, 133, 151, 152, 154, 155, 156, 157};
constexpr int kLockFilterGroup[] = {id::lock_filter_box, id::lock_label, id::lock_pattern};

constexpr const char* kFilter = "Zol Files (*.zol)|*.zol|All Files (*.*)|*.*|";

bool Opens(const std::string& name) { return dos::file_exists(name); }

}  // namespace

void StartApplication(Application& app, const std::vector<std::string>& words) {
    app.program_directory = ProgramDirectoryOf(GetModuleFileName());
    SetDefaults(app.settings);
    const EnvLookup env = [](const char* n) { return dos::get_env(n); };
    ReadSettingsFile(app.settings, app.program_directory, env);
    TakeFormatVariable(app.settings, env);
    app.icon = LoadIcon("WINZOL_ICON");
    app.cursors[0] = LoadCursor(IDC_ARROW);
    app.cursors[1] = LoadCursor("WAIT_CURSOR");
    std::vector<std::string> names;
    for (const std::string& w : words) names.push_back(PathFieldText(w));
    app.pending_archive = StartupArchive(names, Opens);
}

HWND MainDialog::Create() {
    // OnInitDialog runs inside this call, before the result is assigned, which is why it sets dlg_
    // itself.
    dlg_ = CreateDialog("WINZOL", NULL_HWND, *this);
    if (dlg_ == NULL_HWND) return dlg_;
    SetMainOwner(dlg_);
    if (app_.icon) SetWindowIcon(dlg_, app_.icon);
    // The filter holds this, so the dialog object must live as long as messages are handled;
    // RunWinzol keeps it until the message loop returns.
    SetMouseButtonFilter([this](HWND, UINT message, POINT pt) { return FilterClick(message, pt); });
    UpdateWindow(dlg_);
    return dlg_;
}

// ---- Initialisation ---------------------------------------------------------------------------

bool MainDialog::OnInitDialog(HWND dlg) {
    dlg_ = dlg;
    state_ = InitialMainState(app_.settings);
    key_.clear();
    ChooseNewFormat(key_, app_.settings.format);
    file_filters_ = app_.settings.file_filters.entries;
    lock_filters_ = app_.settings.lock_filters.entries;
    SetWindowText(dlg, Title(""));
    SendDlgItemMessage(dlg, id::password, EM_LIMITTEXT, 80, 0);
    CheckDlgButton(dlg, id::echo, state_.password_echo ? BST_CHECKED : BST_UNCHECKED);
    SetPasswordChar();
    EnablePasswordGroup(false);
    StartPanes();
    EnableWindow(GetDlgItem(dlg, id::self_free), false);
    ShowCount(id::file_count, 0);
    ShowCount(id::lock_count, 0);
    EnablePaneGroup(false);
    state_.password_changed = state_.directory_pick_pending = false;
    state_.file_filter_changed = state_.lock_filter_changed = false;
    return true;
}

// The file filter box is filled before RefreshFilePane because FillFiles takes its pattern from
// the field this sets. The lock list is only emptied here; ChooseArchive is the first to fill it.
void MainDialog::StartPanes() {
    ShowLists(kFileLists, FileList());
    FillFilterBox(id::file_filter_box, id::file_pattern, file_filters_, false);
    FillDriveBox(dlg_, id::drive_box, drives_, state_.letter_case);
    TakeProcessDirectory(drives_);
    RefreshFilePane();
    ShowLists(kLockLists, LockList());
    FillFilterBox(id::lock_filter_box, id::lock_pattern, lock_filters_, true);
}

// Empties all three controls, the one to be shown included, so the caller has to fill that one
// again.
void MainDialog::ShowLists(const int (&ids)[3], int visible) {
    for (int i : ids) {
        ShowWindow(GetDlgItem(dlg_, i), SW_HIDE);
        SendDlgItemMessage(dlg_, i, LB_RESETCONTENT, 0, 0);
    }
    ShowWindow(GetDlgItem(dlg_, visible), SW_SHOW);
}

// Inserting at index -1 appends and keeps the order of filters, where CB_ADDSTRING would sort in a
// sorted box. Without filters the box is empty and the field keeps its text. Only a pattern marked
// as cased follows the letter case setting.
void MainDialog::FillFilterBox(int box, int field, const std::vector<Filter>& filters, bool cased) {
    SendDlgItemMessage(dlg_, box, CB_RESETCONTENT, 0, 0);
    for (const Filter& f : filters)
        SendDlgItemMessage(dlg_, box, CB_INSERTSTRING, static_cast<WPARAM>(-1), TextParam(f.name.c_str()));
    if (!filters.empty()) {
        SendDlgItemMessage(dlg_, box, CB_SETCURSEL, 0, 0);
        SetDlgItemText(dlg_, field,
                       cased ? Cased(filters[0].pattern, state_.letter_case) : filters[0].pattern);
    }
}

// ---- Groups, counts, status -------------------------------------------------------------------

void MainDialog::ShowCount(int control, int count) {
    (control == id::file_count ? state_.file_selection_count : state_.lock_selection_count) = count;
    SetDlgItemText(dlg_, control, std::to_string(count));
}

void MainDialog::EnablePasswordGroup(bool on) {
    for (int i : kPasswordGroup) EnableWindow(GetDlgItem(dlg_, i), on);
}

void MainDialog::EnablePaneGroup(bool on) {
    // The loop also switches both ALL buttons and DO, which depend on more than the group.
    // UpdateButtons must run after it to settle them, and it reads the direction button that the
    // loop has just switched.
    for (int i : kPaneGroup) EnableWindow(GetDlgItem(dlg_, i), on);
    UpdateButtons();
}

void MainDialog::EnableLockFilterGroup(bool on) {
    for (int i : kLockFilterGroup) EnableWindow(GetDlgItem(dlg_, i), on);
}

void MainDialog::SetPasswordChar() {
    // Character 0 turns the masking off, so the password appears as typed.
    SendDlgItemMessage(dlg_, id::password, EM_SETPASSWORDCHAR, state_.password_echo ? 0 : '*', 0);
}

void MainDialog::UpdateButtons() {
    // Whether the panes are on is read from the direction button, not from state_. When no answer
    // comes back, the four buttons stay as they are.
    auto e = winzol::UpdateButtons(state_, !table_.Empty(), IsWindowEnabled(GetDlgItem(dlg_, id::direction)));
    if (!e) return;
    EnableWindow(GetDlgItem(dlg_, id::file_all), e->file_all);
    EnableWindow(GetDlgItem(dlg_, id::lock_all), e->lock_all);
    EnableWindow(GetDlgItem(dlg_, id::do_button), e->do_button);
    EnableWindow(GetDlgItem(dlg_, id::self_free), e->self_free);
}

void MainDialog::SetStatus(const std::string& message) {
    // The current line is read back from the control, so the text on the screen is what moves up
    // to the previous line.
    status_.current = GetDlgItemText(dlg_, id::status_current, 256);
    status_ = PushStatus(status_, message);
    SetDlgItemText(dlg_, id::status_previous, status_.previous);
    SetDlgItemText(dlg_, id::status_current, status_.current);
}

// ---- File pane ----------------------------------------------------------------------------------

void MainDialog::FillFiles() {
    std::string pattern = GetDlgItemText(dlg_, id::file_pattern, 80);
    if (IsBlankText(pattern)) pattern = "*.*";
    FillFileList(dlg_, FileList(), drives_, pattern, state_.letter_case);
    // A refilled list has no selection. The count is zeroed before UpdateButtons, which decides
    // from state_.
    ShowCount(id::file_count, 0);
    UpdateButtons();
}

void MainDialog::RefreshFilePane() {
    FillDriveBox(dlg_, id::drive_box, drives_, state_.letter_case);
    FillDirectoryList(dlg_, id::directory_list, drives_, state_.letter_case);
    FillFiles();
    ShowPath(dlg_, id::path_line, drives_, state_.letter_case);
}

void MainDialog::ApplyFilePattern() {
    // Enter and the loss of focus both lead here; the flag turns the second call into nothing when
    // the first has already applied the text.
    if (!state_.file_filter_changed) return;
    PatternContext ctx;
    // The text to fall back on is the pattern of the filter last picked in the box, not the
    // pattern last typed.
    ctx.current_pattern = file_filters_.empty() ? std::string("*.*") : file_filters_[file_filter_].pattern;
    ctx.drive = drives_.CurrentDriveName();
    ctx.directory = drives_.CurrentDirectory();
    for (const DriveEntry& e : drives_.Entries()) ctx.drives.push_back(e.name);
    ctx.letter_case = state_.letter_case;
    PatternOutcome o =
        ApplyPatternText(GetDlgItemText(dlg_, id::file_pattern, 512), ctx, PatternRules{}, DiskProbe());
    // SetCurrentFromPath runs only for a text that was accepted. If either step fails, the field
    // goes back to the fallback pattern and the lists are not refilled.
    if (!o.ok || !drives_.SetCurrentFromPath(o.path)) {
        SetDlgItemText(dlg_, id::file_pattern, ctx.current_pattern);
        return;
    }
    SetDlgItemText(dlg_, id::file_pattern, o.pattern);
    // A typed path may name another drive: the drive box follows, or it would show a drive that
    // is not current and picking that drive again would change nothing.
    FillDriveBox(dlg_, id::drive_box, drives_, state_.letter_case);
    FillDirectoryList(dlg_, id::directory_list, drives_, state_.letter_case);
    FillFiles();
    ShowPath(dlg_, id::path_line, drives_, state_.letter_case);
    // Has to come after SetDlgItemText above, whose EN_CHANGE sets the flag again; cleared
    // earlier, the same pattern would be applied once more when the field loses the focus.
    state_.file_filter_changed = false;
}

// Does no filtering itself. It puts the pattern in the field, marks it changed, moves the focus
// there and posts IDOK; when that arrives, OnCommand finds the focus in the pattern field and
// takes the same path as for a typed Enter.
void MainDialog::TakeFilter(bool lock) {
    int box = lock ? id::lock_filter_box : id::file_filter_box;
    int field = lock ? id::lock_pattern : id::file_pattern;
    auto& filters = lock ? lock_filters_ : file_filters_;
    auto sel = static_cast<int>(SendDlgItemMessage(dlg_, box, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL answers -1 when nothing is picked, so the sign is tested before the value is
    // cast to an unsigned index.
    if (sel < 0 || static_cast<std::size_t>(sel) >= filters.size()) return;
    (lock ? lock_filter_ : file_filter_) = static_cast<std::size_t>(sel);
    const std::string& pattern = filters[static_cast<std::size_t>(sel)].pattern;
    SetDlgItemText(dlg_, field, lock ? Cased(pattern, state_.letter_case) : pattern);
    (lock ? state_.lock_filter_changed : state_.file_filter_changed) = true;
    SetFocus(GetDlgItem(dlg_, field));
    PostMessage(dlg_, WM_COMMAND, IDOK, 0);
}

// ---- Lock pane ----------------------------------------------------------------------------------

void MainDialog::FillLockList() {
    HWND list = GetDlgItem(dlg_, LockList());
    std::string pattern = GetDlgItemText(dlg_, id::lock_pattern, 80);
    std::vector<LockListLine> lines = LockListLines(table_, pattern, state_.letter_case);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(i), TextParam(lines[i].text.c_str()));
        SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(i), lines[i].position);
    }
    ShowCount(id::lock_count, 0);
    UpdateButtons();
}

void MainDialog::ApplyLockPattern() {
    if (!state_.lock_filter_changed) return;
    FillLockList();
    state_.lock_filter_changed = false;
}

// ---- Selections, ALL, direction, DO -----------------------------------------------------------

void MainDialog::Recount(bool lock) {
    HWND list = GetDlgItem(dlg_, lock ? LockList() : FileList());
    int n = 0;
    for (int i = 0;; ++i) {
        // LB_GETSEL fails one past the last item, which ends the loop, and it also works on a
        // single-selection list, unlike LB_GETSELCOUNT. Replies of 1, 0, 1 and then LB_ERR give a
        // count of 2.
        LRESULT r = SendMessage(list, LB_GETSEL, static_cast<WPARAM>(i), 0);
        if (r == LB_ERR) break;
        if (r != 0) ++n;
    }
    ShowCount(lock ? id::lock_count : id::file_count, n);
    UpdateButtons();
}

// Works as a toggle: if something is selected the selection is cleared, otherwise the whole list
// is selected. In a multi-selection list of three items with one selected, the first call gives 0
// and the next gives 3.
void MainDialog::All(bool lock) {
    HWND list = GetDlgItem(dlg_, lock ? LockList() : FileList());
    SelectMethod method = lock ? state_.lock_list_select_method : state_.file_list_select_method;
    int count = 0;
    if (SelectedCount(list, method) <= 0) {
        SendMessage(list, LB_SETSEL, 1, -1);
        count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
    } else if (method == SelectMethod::single) {
        SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);  // it takes no LB_SETSEL
    } else {
        SendMessage(list, LB_SETSEL, 0, -1);
    }
    // Selecting by message sends no LBN_SELCHANGE, so Recount does not run and the count has to be
    // set here.
    ShowCount(lock ? id::lock_count : id::file_count, count);
    UpdateButtons();
}

void MainDialog::DeselectFiles() {
    // A single-selection list takes no LB_SETSEL: its one selection goes with the cursor.
    if (state_.file_list_select_method == SelectMethod::single)
        SendDlgItemMessage(dlg_, FileList(), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    else
        SendDlgItemMessage(dlg_, FileList(), LB_SETSEL, 0, -1);
    ShowCount(id::file_count, 0);
}

void MainDialog::AdvanceDirection() {
    state_.direction = NextDirection(state_.direction, state_.archive);
    InvalidateRect(GetDlgItem(dlg_, id::direction), nullptr, false);  // redrawn in its up form
    // This also zeroes the file count, so it must come before UpdateButtons reads state_.
    if (state_.direction == Direction::inside) DeselectFiles();
    UpdateButtons();
}

void MainDialog::Do() {
    HWND files = GetDlgItem(dlg_, FileList()), locks = GetDlgItem(dlg_, LockList());
    // Both counts are asked of the controls, and DecideDo turns them and the direction into one
    // action. A double click in a list gets here as well as the DO button, so having nothing to do
    // is an ordinary outcome.
    int file_count = SelectedCount(files, state_.file_list_select_method);
    int lock_count = SelectedCount(locks, state_.lock_list_select_method);
    DoAction action = DecideDo(file_count, lock_count, state_.direction);
    if (action == DoAction::nothing) return;
    // One DO is one operation: the folders it looks into are listed once for all its names.
    dos::NameIndex names;
    dos::NameIndexScope names_in_use(names);
    OpsContext ctx{state_, key_, table_, drives_, StubPath()};
    DialogOpsHost host = OpsHost();
    OpsResult r;
    if (action == DoAction::lock_files) {
        // This names hides the name index of the outer scope, which stays in use through
        // names_in_use.
        std::vector<std::string> names;
        for (int i : SelectedIndices(files))
            if (auto text = GetListText(files, i)) names.push_back(*text);
        r = LockFiles(ctx, host, names);
    } else {
        std::vector<int> positions;
        for (int i : SelectedIndices(locks))
            positions.push_back(
                static_cast<int>(SendMessage(locks, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
        r = action == DoAction::free_locks ? FreeLocks(ctx, host, positions)
                                           : RenameOrDeleteLocks(ctx, host, positions);
    }
    AfterOperation(r, action == DoAction::lock_files);
}

void MainDialog::SelfFree() {
    OpsContext ctx{state_, key_, table_, drives_, StubPath()};
    DialogOpsHost host = OpsHost();
    AfterOperation(BuildSelfFree(ctx, host), false);
}

DialogOpsHost MainDialog::OpsHost() {
    return DialogOpsHost(
        dlg_, [this](const std::string& m) { SetStatus(m); },
        [this] {
            EnablePasswordGroup(false);
            EnableLockFilterGroup(true);
        },
        app_.cursors[0], app_.cursors[1], state_.letter_case);
}

std::string MainDialog::StubPath() const {
    // The name is simply appended, so the program directory must end with its separator. If
    // FindProgramFile finds nothing, the plain path is returned and the caller still has a name to
    // work with.
    std::string stub = app_.program_directory + "SFZOL.EXE";
    return FindProgramFile(stub).value_or(stub);
}

void MainDialog::AfterOperation(const OpsResult& r, bool files) {
    if (r.refill_locks) FillLockList();
    if (r.refill_files) FillFiles();
    if (r.deselect) All(!files);
    UpdateButtons();
}

// ---- Password and archive --------------------------------------------------------------------

void MainDialog::TakePassword() {
    if (!state_.password_changed) return;
    state_.password_changed = false;
    std::string password = PasswordFromField(GetDlgItemText(dlg_, id::password, 80));
    key_.clear();
    // A password no format takes is no key.
    if (!zol::password_fits(password)) {
        dos::wipe(password);
        return;
    }
    if (state_.archive != ArchiveState::existing) {
        key_.password = std::move(password);  // a new archive's format is made with the archive
        return;
    }
    BoxReporter report(dlg_);
    const int checked = CheckPassword(key_, password, state_.archive_name, report);
    dos::wipe(password);
    if (checked != 1) {
        key_.clear();
        return;
    }
    EnablePasswordGroup(false);
    EnablePaneGroup(true);
    EnableWindow(GetDlgItem(dlg_, id::self_free), true);
    SetStatus(FormatStatus("ロード中 ( %s ) ...", state_.archive_name.c_str()));
    SetCursor(app_.cursors[1]);
    const int loaded = LoadLockTable(*key_.format, state_.archive_name, table_, report);
    SetCursor(app_.cursors[0]);
    FillLockList();
    if (loaded == 1)
        if (std::optional<std::string> told = FormatStatusOf(*key_.format, state_.archive_name))
            SetStatus(*told);
}

void MainDialog::ChooseArchive(const std::string& name, ArchiveState mode) {
    SetWindowText(dlg_, Title(name));
    state_.archive_name = name;
    state_.archive = mode;
    table_.ClearLockTable();
    FillLockList();
    EnablePasswordGroup(true);
    SendDlgItemMessage(dlg_, id::password, EM_SETSEL, 0, -1);
    SendDlgItemMessage(dlg_, id::password, WM_CLEAR, 0, 0);
    DeselectFiles();
    EnablePaneGroup(mode == ArchiveState::fresh);
    if (mode == ArchiveState::fresh) EnableLockFilterGroup(false);
    SetFocus(GetDlgItem(dlg_, id::password));
    EnableWindow(GetDlgItem(dlg_, id::self_free), false);
    key_.clear();
}

// Asks until a name is settled. name lives outside the loop, so each new round starts from the
// last choice. state_ is not changed before ChooseArchive, so giving up leaves the current archive
// as it was.
void MainDialog::NewOrOpen(ArchiveState mode) {
    std::string name;
    while (true) {
        LetterCase c = state_.letter_case;
        const char* title =
            mode == ArchiveState::fresh ? "アーカイバの新規作成" : "既存のアーカイバのオープン";
        if (AskFileName(name, ".zol", title, kFilter, dlg_, c) != 1) return;
        ApplyCase(name, state_.letter_case);
        bool exists = dos::file_exists(name);
        // A file that is there but cannot be read is no missing file: it is never replaced without
        // the question, and opening it says why it cannot be read.
        int unreadable = exists ? 0 : UnreadableFileCause(name);
        if (mode == ArchiveState::existing && unreadable != 0) {
            ShowFileError(kOpenArchiveError, name, unreadable, dlg_);
            continue;
        }
        if (mode == ArchiveState::fresh && (exists || unreadable != 0)) {
            std::string text = "ファイル ( " + dos::display_name(name) +
                               " ) は既に存在しています。\n            上書きしますか？";
            int answer = ShowMessageBox(text, "オーバーライトの確認", 4, dlg_);
            if (answer == IDYES) break;
            if (answer == IDCANCEL) return;
            continue;  // NO: ask again with the same name
        }
        if (mode == ArchiveState::existing && !exists) {
            ShowMessageBox("ファイル ( " + dos::display_name(name) + " ) は存在していません。",
                           "ファイル不在の確認", 1, dlg_);
            continue;
        }
        // Reached in two cases: a fresh archive whose name is not taken, or an existing one that
        // was found.
        break;
    }
    ChooseArchive(name, mode);
}

// ---- Settings -----------------------------------------------------------------------------------

void MainDialog::ChangeCase(LetterCase c) {
    // Stored first, because the refills below read the letter case from state_.
    state_.letter_case = c;
    RefreshFilePane();
    SetDlgItemText(dlg_, id::file_pattern, Cased(GetDlgItemText(dlg_, id::file_pattern, 80), c));
    FillLockList();
    SetDlgItemText(dlg_, id::lock_pattern, Cased(GetDlgItemText(dlg_, id::lock_pattern, 80), c));
}

void MainDialog::ChangeSelectMethod(bool lock, SelectMethod m) {
    if (lock) {
        // The new method is stored before LockList() is asked for the control to show. Swapping
        // the controls empties them, so the list is filled again and the old selection is gone.
        state_.lock_list_select_method = m;
        ShowLists(kLockLists, LockList());
        FillLockList();
    } else {
        state_.file_list_select_method = m;
        ShowLists(kFileLists, FileList());
        FillFiles();
    }
    UpdateButtons();
}

// ---- Help and the end -------------------------------------------------------------------------

std::vector<WindowId> MainDialog::TopLevelWindows() const {
    std::vector<WindowId> windows;
    // The children of the desktop window are the top-level windows; the walk ends when there is no
    // next sibling.
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w != NULL_HWND; w = GetWindow(w, GW_HWNDNEXT))
        windows.push_back(w);
    return windows;
}

void MainDialog::StartHelp() {
    std::string viewer = ViewerPath(app_.program_directory);
    if (!FindProgramFile(viewer)) {
        ShowMessageBox("--- ヘルプ表示用実行ファイルがありません ---\n" + viewer, "実行ファイルがありません",
                       1, dlg_);
        return;
    }
    std::string library = HelpLibraryPath(app_.program_directory);
    if (!dos::file_exists(library)) {
        ShowMessageBox("--- ＷｉｎＺｏｌのヘルプライブラリがありません ---\n" + library,
                       "Executable file not found", 1, dlg_);
        return;
    }
    // Taken before the viewer starts, so that windows already open are not recorded as the
    // viewer's and get no message from EndProgram.
    std::vector<WindowId> snapshot = TopLevelWindows();
    HINSTANCE h = WinExec(ViewerCommand(app_.program_directory), SW_SHOWNORMAL);
    RecordHelpWindows(app_.help_windows, snapshot, TopLevelWindows(), h);
}

void MainDialog::EndProgram() {
    // The current windows are asked for again, so a help window the user has already closed gets
    // no message. The message that asks a viewer to close is WM_MOUSEMOVE with the viewer's
    // instance as wParam.
    for (const HelpWindow& h : HelpWindowsToClose(app_.help_windows, TopLevelWindows()))
        PostMessage(h.window, WM_MOUSEMOVE, h.instance, 0);
    app_.help_windows.clear();
    PostQuitMessage(0);
}

// ---- Messages ---------------------------------------------------------------------------------

bool MainDialog::FilterClick(UINT message, POINT pt) {
    // Answers true only for a left press or double click that falls inside the list ClickFilter
    // blocks in the present state; other messages and other places give false.
    if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) return false;
    ClickBlock block = ClickFilter(state_);
    if (block == ClickBlock::none) return false;
    HWND list = GetDlgItem(dlg_, block == ClickBlock::lock_list ? LockList() : FileList());
    RECT client = GetClientRect(list);
    // The click point is compared in screen coordinates, so both corners of the client area are
    // converted before the test.
    POINT top_left = ClientToScreen(list, POINT{client.left, client.top});
    POINT bottom_right = ClientToScreen(list, POINT{client.right, client.bottom});
    return PointInRect(Rect{top_left.x, top_left.y, bottom_right.x, bottom_right.y}, pt.x, pt.y);
}

void MainDialog::OnCommand(HWND dlg, int cmd, int code, HWND) {
    switch (cmd) {
        case id::menu_new:
            NewOrOpen(ArchiveState::fresh);
            return;
        case id::menu_open:
            NewOrOpen(ArchiveState::existing);
            return;
        case id::menu_exit:
            EndProgram();
            return;
        case id::menu_overwrite:
            if (auto v = AskOverwrite(dlg, state_.overwrite)) state_.overwrite = *v;
            return;
        case id::menu_case:
            if (auto v = AskCase(dlg, state_.letter_case)) ChangeCase(*v);
            return;
        case id::menu_file_select_method:
        case id::menu_lock_select_method: {
            bool lock = cmd == id::menu_lock_select_method;
            SelectMethod current = lock ? state_.lock_list_select_method : state_.file_list_select_method;
            // Choosing the method already in use changes nothing, since switching would empty the
            // list and lose the selection.
            if (auto v = AskSelectMethod(dlg, current, lock); v && *v != current)
                ChangeSelectMethod(lock, *v);
            return;
        }
        case id::menu_unselect_after_do:
            if (auto v = AskUnselectAfterDo(dlg, state_.unselect_after_do)) state_.unselect_after_do = *v;
            return;
        case id::menu_help:
            StartHelp();
            return;
        case id::echo:
            if (code == BN_CLICKED) {
                state_.password_echo = !state_.password_echo;
                SetPasswordChar();
                SetFocus(GetDlgItem(dlg, id::password));
            }
            return;
        case id::password:
            // An edit is only noted here; the key is derived once, when the field is left or on
            // Enter, and not for each character.
            if (code == EN_CHANGE) state_.password_changed = true;
            if (code == EN_KILLFOCUS) TakePassword();
            return;
        case id::file_pattern:
            if (code == EN_CHANGE) state_.file_filter_changed = true;
            if (code == EN_KILLFOCUS) ApplyFilePattern();
            return;
        case id::lock_pattern:
            if (code == EN_CHANGE) state_.lock_filter_changed = true;
            if (code == EN_KILLFOCUS) ApplyLockPattern();
            return;
        case id::drive_box:
            if (code == CBN_SELCHANGE && ChangeDrive(dlg, id::drive_box, drives_, state_.letter_case)) {
                FillDirectoryList(dlg, id::directory_list, drives_, state_.letter_case);
                FillFiles();
                ShowPath(dlg, id::path_line, drives_, state_.letter_case);
            }
            return;
        case id::file_filter_box:
            if (code == CBN_SELCHANGE) TakeFilter(false);
            return;
        case id::lock_filter_box:
            if (code == CBN_SELCHANGE) TakeFilter(true);
            return;
        case id::directory_list:
            // A single click only remembers that a directory was picked. DecideEnter gets this
            // flag, so that Enter can open the directory as a double click does.
            if (code == LBN_SELCHANGE) state_.directory_pick_pending = true;
            if (code == LBN_DBLCLK) {
                EnterPickedDirectory(dlg, id::directory_list, drives_);
                FillDirectoryList(dlg, id::directory_list, drives_, state_.letter_case);
                FillFiles();
                ShowPath(dlg, id::path_line, drives_, state_.letter_case);
                state_.directory_pick_pending = false;
            }
            return;
        case id::file_list_single:
        case id::file_list_multi:
        case id::file_list_extend:
            if (code == LBN_SELCHANGE) Recount(false);
            if (code == LBN_DBLCLK) Do();
            return;
        case id::lock_list_single:
        case id::lock_list_multi:
        case id::lock_list_extend:
            if (code == LBN_SELCHANGE) Recount(true);
            if (code == LBN_DBLCLK) Do();
            return;
        case id::do_button:
            Do();
            return;
        case id::file_all:
            All(false);
            return;
        case id::lock_all:
            All(true);
            return;
        case id::direction:
            AdvanceDirection();
            return;
        case id::self_free:
            SelfFree();
            return;
        case IDOK: {
            HWND focus = GetFocus();
            // Only a focus on a direct child of this dialog counts; otherwise 0 is passed, which
            // is no control number of the dialog.
            int focus_id = focus != NULL_HWND && GetParent(focus) == dlg ? GetDlgCtrlID(focus) : 0;
            switch (DecideEnter(focus_id, state_.directory_pick_pending)) {
                case EnterAction::take_password:
                    TakePassword();
                    break;
                case EnterAction::enter_directory:
                    // Enter on a picked directory replays the double click, so both ways share one
                    // piece of code and both clear the pending flag.
                    OnCommand(dlg, id::directory_list, LBN_DBLCLK, NULL_HWND);
                    break;
                case EnterAction::apply_file_pattern:
                    ApplyFilePattern();
                    break;
                case EnterAction::apply_lock_pattern:
                    ApplyLockPattern();
                    break;
                case EnterAction::nothing:
                    break;
            }
            return;
        }
        default:
            return;
    }
}

bool MainDialog::OnClose(HWND) {
    EndProgram();
    return true;
}

void MainDialog::OnPaint(HWND dlg, HDC dc) {
    // An iconic window draws only the icon. The return also leaves a pending archive waiting until
    // the dialog is painted at normal size.
    if (IsIconic(dlg)) {
        DrawIcon(dc, 2, 2, app_.icon);
        return;
    }
    RECT icon_at = GetWindowRect(GetDlgItem(dlg, id::icon_mark));
    POINT icon_pt = ScreenToClient(dlg, POINT{icon_at.left, icon_at.top});
    DrawIcon(dc, icon_pt.x, icon_pt.y, app_.icon);
    RECT vox = GetWindowRect(GetDlgItem(dlg, id::vox_mark));
    POINT vox_pt = ScreenToClient(dlg, POINT{vox.left, vox.top});
    if (HBITMAP picture = LoadBitmap("VOX_BITMAP")) {
        BitBlt(dc, vox_pt.x, vox_pt.y, vox.width(), vox.height(), picture, 0, 0);
        DeleteObject(picture);
    }
    if (app_.pending_archive) {
        std::string name = *app_.pending_archive;
        // Taken out at the first full paint, so later paints do not open the archive again.
        app_.pending_archive.reset();
        // Opened after the paint is done: the steps move the focus and change controls.
        if (dos::file_exists(name)) {
            pending_choice_ = name;
            PostMessage(dlg, WM_USER + 1, 0, 0);
        }
    }
}

void MainDialog::OnDrawItem(HWND, const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_BUTTON || item.CtlID != id::direction) return;
    bool down;
    // A full redraw shows the up form, whatever the selection state. A change of selection follows
    // the button: down while it is pressed, up when it is released.
    if (item.itemAction & ODA_DRAWENTIRE)
        down = false;
    else if (item.itemAction & ODA_SELECT)
        down = (item.itemState & ODS_SELECTED) != 0;
    else
        return;  // focus only: nothing to draw
    static const char* const up_forms[] = {"IO_THROUGH_UP_BITMAP", "IO_RENAME_UP_BITMAP",
                                           "IO_INSIDE_UP_BITMAP"};
    static const char* const down_forms[] = {"IO_THROUGH_DOWN_BITMAP", "IO_RENAME_DOWN_BITMAP",
                                             "IO_INSIDE_DOWN_BITMAP"};
    // The directions count from 1 and the tables from 0, so value 2 gives index 1, the IO_RENAME
    // pair. A new direction needs an entry in both tables, at the same place.
    int i = static_cast<int>(state_.direction) - 1;
    HBITMAP b = LoadBitmap(down ? down_forms[i] : up_forms[i]);
    if (!b) return;
    // The source is a 36 by 36 pixel picture, stretched to whatever size the button has.
    StretchBlt(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.width(), item.rcItem.height(), b, 0,
               0, 36, 36);
    DeleteObject(b);
}

bool MainDialog::OnMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) {
    if (msg == WM_QUERYDRAGICON) {
        result = static_cast<LRESULT>(reinterpret_cast<std::intptr_t>(app_.icon));
        return true;
    }
    // The message counts only while OnPaint has left a name. The name is copied and cleared before
    // ChooseArchive, so a second message of this kind would open nothing.
    if (msg == WM_USER + 1 && pending_choice_) {
        std::string name = *pending_choice_;
        pending_choice_.reset();
        ChooseArchive(name, ArchiveState::existing);
        return true;
    }
    return false;
}

int RunWinzol(int argc, char** argv) {
    // A core file would hold the password and the key. A host that refuses the limits only loses
    // that protection: the run goes on as it would without them.
    static_cast<void>(dos::disable_crash_dumps());
    dos::init_console();
    store::install_interrupt_cleanup({});
    win::Application window_system(argc, argv);
    // Each word on its own: a file manager's name that code page 932 cannot hold is named in a box,
    // and the other words still count.
    dos::ArgumentsCp932 words = dos::arguments_cp932_each(argc, argv);
    Application app;
    StartApplication(app, words.converted);
    MainDialog dialog(app);
    if (dialog.Create() == NULL_HWND) return 1;
    for (const std::string& shown : words.refused) {
        ArgumentMessage m = UnwritableArgumentMessage(shown);
        ShowMessageBox(m.text, m.title, 1, dialog.hwnd());
    }
    return RunMessageLoop();
}

}  // namespace winzol
