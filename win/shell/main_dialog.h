// The main dialog WINZOL over the window layer: it keeps the state of main_logic.h, maps it onto
// the controls, and runs the panes, the settings dialogs, new/open, the password and the lock list.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "platform/win/win.h"
#include "win/common/panes.h"
#include "win/ops/lock_table.h"
#include "win/shell/help_logic.h"
#include "win/shell/main_logic.h"
#include "win/shell/ops_host.h"
#include "win/shell/settings.h"

namespace winzol {

// The application object: what start-up gathers before the main dialog exists.
struct Application {
    std::string program_directory;  // ends in a backslash
    Settings settings;
    std::optional<std::string> pending_archive;
    win::HICON icon = nullptr;                     // identifier 1, WINZOL_ICON
    win::HCURSOR cursors[2] = {nullptr, nullptr};  // the arrow and WAIT_CURSOR
    std::vector<HelpWindow> help_windows;
};

// Start-up steps 1 to 5: program directory, settings, icon, cursors, the command-line archive.
void StartApplication(Application& app, const std::vector<std::string>& words);

class MainDialog : public win::DialogHandler {
  public:
    explicit MainDialog(Application& app) : app_(app) {}

    // Creates the modeless dialog, makes it the owner of every box and installs the click filter.
    win::HWND Create();
    win::HWND hwnd() const { return dlg_; }

    const MainState& state() const { return state_; }
    const LockTable& locks() const { return table_; }
    const ArchiveKey& key() const { return key_; }
    const DriveTable& drives() const { return drives_; }

    // The steps after choosing an archive (also what new/open end with).
    void ChooseArchive(const std::string& name, ArchiveState mode);
    // SetStatus: the message to 158, what 158 held before to 128.
    void SetStatus(const std::string& message);
    void UpdateButtons();
    void FillLockList();
    // The click filter: true when the message is to be discarded.
    bool FilterClick(win::UINT message, win::POINT pt);
    // Asks the help viewers to close and ends the message loop.
    void EndProgram();

    bool OnInitDialog(win::HWND dlg) override;
    void OnCommand(win::HWND dlg, int id, int code, win::HWND control) override;
    bool OnClose(win::HWND dlg) override;
    void OnPaint(win::HWND dlg, win::HDC dc) override;
    void OnDrawItem(win::HWND dlg, const win::DRAWITEMSTRUCT& item) override;
    bool OnMessage(win::HWND dlg, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                   win::LRESULT& result) override;

  private:
    int FileList() const { return FileListId(state_.file_list_select_method); }
    int LockList() const { return LockListId(state_.lock_list_select_method); }
    void ShowCount(int id, int count);
    void EnablePasswordGroup(bool on);
    void EnablePaneGroup(bool on);
    void EnableLockFilterGroup(bool on);
    void SetPasswordChar();

    void StartPanes();
    void ShowLists(const int (&ids)[3], int visible);
    void FillFilterBox(int box, int field, const std::vector<Filter>& filters, bool cased);
    void FillFiles();
    void RefreshFilePane();
    void ApplyFilePattern();
    void ApplyLockPattern();
    void TakeFilter(bool lock);
    void Recount(bool lock);
    void All(bool lock);
    void AdvanceDirection();
    void DeselectFiles();  // every file entry, and the count shown as 0
    void Do();
    void SelfFree();
    DialogOpsHost OpsHost();
    std::string StubPath() const;
    void AfterOperation(const OpsResult& result, bool files);
    void TakePassword();
    void NewOrOpen(ArchiveState mode);
    void StartHelp();
    void ChangeCase(LetterCase c);
    void ChangeSelectMethod(bool lock, SelectMethod m);
    std::vector<WindowId> TopLevelWindows() const;

    Application& app_;
    win::HWND dlg_ = win::NULL_HWND;
    MainState state_;
    StatusLines status_;
    ArchiveKey key_;
    LockTable table_;
    DriveTable drives_{512};
    std::vector<Filter> file_filters_, lock_filters_;
    std::size_t file_filter_ = 0, lock_filter_ = 0;
    std::optional<std::string> pending_choice_;  // the start-up archive, opened once the paint is over
};

// The program: start-up, the main dialog, the message loop.
int RunWinzol(int argc, char** argv);

}  // namespace winzol
