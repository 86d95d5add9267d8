// The operations' host over the main dialog: its status lines and progress field painted at once,
// its groups switched as soon as a new archive is made, the wait cursor, the tick count, the boxes
// and the per-item dialogs owned by the dialog.
#pragma once
#include <functional>
#include <string>

#include "platform/win/win.h"
#include "win/ops/operations.h"

namespace winzol {

class DialogOpsHost : public OpsHost {
  public:
    DialogOpsHost(win::HWND dlg, std::function<void(const std::string&)> set_status,
                  std::function<void()> archive_created, win::HCURSOR arrow, win::HCURSOR wait,
                  LetterCase& letter_case)
        : dlg_(dlg),
          set_status_(std::move(set_status)),
          archive_created_(std::move(archive_created)),
          arrow_(arrow),
          wait_(wait),
          case_(letter_case) {}

    int MessageBox(std::string_view text, std::string_view title, int type) override;
    int FileError(std::string_view heading, std::string_view file_name, int cause) override;
    void SetStatus(const std::string& message) override;
    void SetProgress(const std::string& text) override;
    void WaitCursor(bool wait) override;
    void ArchiveCreated() override;
    std::uint32_t Tick() override;
    void PauseSince(double seconds, std::uint32_t start) override;
    int AskLockName(bool first, std::string_view file_path, std::string& lock_name,
                    const ItemCheckFn& check) override;
    int AskFreeFileName(bool first, std::string_view lock_name, std::string& file_path,
                        const ItemCheckFn& check) override;
    int AskRenameOrDelete(bool first, int remaining, std::string_view old_name, std::string& new_name,
                          const ItemCheckFn& check) override;
    int AskFileName(std::string& name, std::string_view default_extension, std::string_view title,
                    std::string_view filter) override;

  private:
    win::HWND dlg_;
    std::function<void(const std::string&)> set_status_;
    std::function<void()> archive_created_;
    win::HCURSOR arrow_, wait_;
    LetterCase& case_;
};

// The number of selected entries of a list (LB_GETCURSEL for a single-selection one), and the
// indices of the selected entries in order.
int SelectedCount(win::HWND list, SelectMethod method);
std::vector<int> SelectedIndices(win::HWND list);

}  // namespace winzol
