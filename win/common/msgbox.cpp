/*
 * Shows message boxes that size themselves to their text and return the button pressed.
 * ShowFileError() composes its text and goes through ShowMessageBox(), which runs an OkBox on the
 * OKBOX template. The box measures once, in OnInitDialog(), and keeps the fitted text, its measure
 * and the layout in members that OnPaint() then draws from. A button ends the dialog with its own
 * id, which becomes the return value. SetMainOwner() sets the window used as owner when a caller
 * passes none.
 */
#include "win/common/msgbox.h"

#include <string>

#include "platform/dos/cp932.h"
#include "win/common/file_error.h"
#include "win/common/okbox_logic.h"

namespace winzol {

namespace {

win::HWND main_owner = win::NULL_HWND;

class OkBox : public win::DialogHandler {
  public:
    OkBox(std::string_view text, std::optional<std::string_view> title, int type)
        : text_(text), title_(title ? std::string(*title) : std::string()), buttons_(OkBoxButtons(type)) {}

    bool OnInitDialog(win::HWND dlg) override {
        win::SetWindowText(dlg, title_);
        win::HDC dc = win::GetDC(dlg);
        // Measures through dc, so the title, the fitting and the text measure must all be done
        // before ReleaseDC() below.
        auto extent = [dc](std::string_view s) {
            win::SIZE e = win::GetTextExtent(dc, s);
            return Extent{e.cx, e.cy};
        };
        int title_width = extent(title_).cx;
        // Of the four buttons, the ones this box type does not use are hidden.
        for (int id : {okbox::ok, okbox::no, okbox::cancel, okbox::yes}) {
            bool shown = false;
            for (int b : buttons_) shown = shown || b == id;
            if (!shown) win::ShowWindow(win::GetDlgItem(dlg, id), win::SW_HIDE);
        }

        win::RECT window = win::GetWindowRect(dlg), client = win::GetClientRect(dlg);
        win::RECT button = win::GetWindowRect(win::GetDlgItem(dlg, okbox::ok));
        win::POINT cursor = win::GetCursorPos();
        OkBoxInput in;
        in.window_width = window.width();
        in.window_height = window.height();
        in.client_width = client.width();
        in.client_height = client.height();
        in.button_width = button.width();
        in.button_height = button.height();
        in.title_width = title_width;
        in.buttons = buttons_;
        in.cursor_x = cursor.x;
        in.cursor_y = cursor.y;
        in.screen_width = win::GetSystemMetrics(win::SM_CXSCREEN);
        in.screen_height = win::GetSystemMetrics(win::SM_CYSCREEN);
        // A file error box for a name of 300 characters was twice as wide as the screen, its OK
        // button out of reach: the text is fitted to the screen first.
        FittedText fitted = FitOkBoxText(text_, OkBoxTextRoom(in), extent);
        shown_ = std::move(fitted.text);
        // Measured after fitting, because the layout and the line pitch in OnPaint() must match
        // the text drawn.
        measure_ = MeasureOkBoxText(shown_, extent);
        win::ReleaseDC(dlg, dc);
        // A text that had to be cut can still be read in full as a tooltip.
        if (!fitted.whole) win::SetToolTip(dlg, text_);
        in.text = measure_;
        layout_ = LayOutOkBox(in);
        win::MoveWindow(dlg, layout_.window.x, layout_.window.y, layout_.window.width, layout_.window.height);
        for (const OkBoxButtonPlace& p : layout_.buttons)
            win::MoveWindow(win::GetDlgItem(dlg, p.id), p.x, p.y, button.width(), button.height());
        return true;
    }

    void OnPaint(win::HWND, win::HDC dc) override {
        win::SetBkMode(dc, win::TRANSPARENT);
        int y = layout_.text_y;
        std::size_t start = 0;
        // An empty line takes its height without a draw: for "A\n\nB" A is at text_y and B at
        // text_y + 2 * pitch. end is tested first so that shown_ is not indexed past its last
        // character, and it also draws a last line that has no newline.
        for (std::size_t i = 0;; i += dos::char_length(shown_, i)) {
            bool end = i >= shown_.size();
            if (!end && shown_[i] != '\n') continue;
            if (i > start)
                win::TextOut(dc, layout_.text_x, y, std::string_view(shown_).substr(start, i - start));
            if (end) break;
            y += measure_.pitch;
            start = i + 1;
        }
    }

    void OnCommand(win::HWND dlg, int id, int, win::HWND) override {
        if (id == okbox::ok || id == okbox::cancel || id == okbox::yes || id == okbox::no)
            win::EndDialog(dlg, id);
    }

  private:
    std::string text_, title_;
    std::string shown_;  // text_ as it fits the screen, each line in its display form
    std::vector<int> buttons_;
    TextMeasure measure_;
    OkBoxLayout layout_;
};

}  // namespace

void SetMainOwner(win::HWND owner) { main_owner = owner; }
win::HWND MainOwner() { return main_owner; }

int ShowMessageBox(std::string_view text, std::optional<std::string_view> title, int type, win::HWND owner) {
    // A type that yields no buttons gives -1 and no box, since a button is what ends the dialog.
    if (OkBoxButtons(type).empty()) return -1;
    OkBox box(text, title, type);
    return win::DialogBox("OKBOX", owner ? owner : main_owner, box);
}

int ShowFileError(std::string_view heading, std::string_view file_name, int cause, win::HWND owner) {
    // Cause 0 means no error, as UnreadableFileCause() returns it, so such a result can be passed
    // straight in.
    if (cause == 0) return 0;
    return ShowMessageBox(FileErrorText(heading, file_name, cause), kFileErrorTitle, 1,
                          owner ? owner : main_owner);
}

void MoveToCursor(win::HWND dlg) {
    win::RECT r = win::GetWindowRect(dlg);
    Box box{0, 0, r.width(), r.height()};
    win::POINT cursor = win::GetCursorPos();
    PlaceAtCursor(box, cursor.x, cursor.y, win::GetSystemMetrics(win::SM_CXSCREEN),
                  win::GetSystemMetrics(win::SM_CYSCREEN));
    win::MoveWindow(dlg, box.x, box.y, box.width, box.height);
}

}  // namespace winzol
