// KIRAVU's main window on the window layer: the page painted in its colours, scrolling, the
// cursors, following lines, the menus with the topics popup, Open, printing and the font.
#pragma once
#include <array>
#include <string>

#include "helpview/help_files.h"
#include "helpview/help_window.h"
#include "helpview/viewer.h"
#include "platform/win/frame.h"
#include "platform/win/win.h"
#include "win/common/text.h"

namespace helpview {

namespace command {
constexpr int open = 101, print = 102, exit = 103, back = 104, font = 119;
}

// Posted by the first paint: the library named on the command line is opened from the queue,
// never inside the paint (the load may show boxes).
constexpr win::UINT wm_open_pending = win::WM_USER + 1;

class KiravuWindow final : public win::DialogHandler, public HelpWindow {
  public:
    // program_directory ends with its backslash; pending is the command line's library, or empty.
    KiravuWindow(std::string program_directory, std::string pending);
    ~KiravuWindow() override;

    // Creates the window and shows it with the show state given; its first paint opens the
    // pending library.
    win::HWND Create(int show_command);
    win::HWND hwnd() const { return hwnd_; }
    HelpViewer& Viewer() { return viewer_; }
    Cursor CursorState() const { return cursor_; }
    win::HMENU TopicsMenu() const { return topics_; }
    int TopicsPosition() const { return topics_position_; }
    // The font description of the Font command; null until the user chose a font.
    const win::LOGFONT* ChosenFont() const { return user_font_ ? &font_description_ : nullptr; }

    // DialogHandler
    void OnCommand(win::HWND dlg, int id, int code, win::HWND control) override;
    bool OnClose(win::HWND dlg) override;
    void OnPaint(win::HWND dlg, win::HDC dc) override;
    bool OnMessage(win::HWND dlg, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                   win::LRESULT& result) override;

    // HelpWindow
    void ShowFileError(std::string_view heading, std::string_view file_name, int cause) override;
    int ShowMessageBox(std::string_view text, std::string_view title, int type) override;
    void SetCursor(Cursor cursor) override;
    void ResetScrollRanges() override;
    void RefreshMenuState() override;
    void Repaint() override;
    std::optional<Point> MousePosition() override;

  private:
    void SetTitle();
    void Scroll(int bar, int code, int thumb);
    void Back();
    void OpenCommand();
    void PrintCommand();
    void PaintOnPrinter(win::HDC printer);
    void FontCommand();

    DosHelpFiles files_;
    HelpViewer viewer_;
    std::string pending_;
    win::HWND hwnd_ = win::NULL_HWND;
    win::HICON icon_ = nullptr;
    std::array<win::HCURSOR, 4> cursors_{};
    Cursor cursor_ = Cursor::arrow;
    win::HMENU topics_ = nullptr;
    int topics_position_ = -1;
    // The font description (filled from the system font at the first Font command) and the font
    // made from it once the user chose one.
    win::LOGFONT font_description_;
    bool font_description_set_ = false;
    win::HFONT user_font_ = nullptr;
    winzol::LetterCase open_case_ = winzol::LetterCase::lower;  // the Open dialog's Case, not saved
};

// The program: start-up, command line, message loop.
int RunKiravu(int argc, char** argv);

}  // namespace helpview
