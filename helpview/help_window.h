// What the help logic needs from the viewer's window: the two report boxes, the cursor, and the
// window's side of a page change. The window implements it; tests record the calls.
#pragma once
#include <optional>
#include <string_view>

namespace helpview {

enum class Cursor { arrow = 0, busy = 1, trace = 2, topics = 3 };

struct Point {
    int x = 0;
    int y = 0;
};

// Button sets of the message box.
constexpr int box_ok = 1;

class HelpWindow {
  public:
    virtual ~HelpWindow() = default;

    // The file error box: heading, file name and the text of cause (1 to 14).
    virtual void ShowFileError(std::string_view heading, std::string_view file_name, int cause) = 0;
    // The message box; returns the id of the button that closed it.
    virtual int ShowMessageBox(std::string_view text, std::string_view title, int type) = 0;
    virtual void SetCursor(Cursor cursor) = 0;

    // Called at the end of every complete page build.
    virtual void ResetScrollRanges() = 0;
    virtual void RefreshMenuState() = 0;
    virtual void Repaint() = 0;
    // The mouse position in client coordinates, when the window can tell.
    virtual std::optional<Point> MousePosition() = 0;
};

}  // namespace helpview
