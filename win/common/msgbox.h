// OKBOX and the file error box over the window layer, and the placing of every modal dialog at
// the mouse cursor.
#pragma once
#include <optional>
#include <string_view>

#include "platform/win/win.h"
#include "win/common/report.h"

namespace winzol {

// The owner taken when a caller gives none: the program's main window.
void SetMainOwner(win::HWND owner);
win::HWND MainOwner();

// Shows OKBOX modally; the id of the button that closed it (Escape gives 2), or -1 for a type
// outside 1 to 4. No title leaves the caption empty.
int ShowMessageBox(std::string_view text, std::optional<std::string_view> title, int type,
                   win::HWND owner = win::NULL_HWND);
// 0 at once for cause 0; otherwise the three-line box, OK only, owned by the main window (or by
// the dialog given, so that a box over a per-item dialog hands the keyboard back to it).
int ShowFileError(std::string_view heading, std::string_view file_name, int cause,
                  win::HWND owner = win::NULL_HWND);

// Moves a dialog, keeping its size, so that its centre lies on the cursor, 5 pixels inside the screen.
void MoveToCursor(win::HWND dlg);

// The boxes of a dialog as the operations report through them.
class BoxReporter : public Reporter {
  public:
    explicit BoxReporter(win::HWND owner) : owner_(owner) {}
    int MessageBox(std::string_view text, std::string_view title, int type) override {
        return ShowMessageBox(text, title, type, owner_);
    }
    int FileError(std::string_view heading, std::string_view file_name, int cause) override {
        return ShowFileError(heading, file_name, cause);
    }

  private:
    win::HWND owner_;
};

}  // namespace winzol
