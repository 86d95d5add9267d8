/*
 * Connects the help viewer to a real window: messages arrive in OnMessage, OnCommand and OnPaint,
 * become calls on viewer_, and the viewer calls back through the HelpWindow methods to repaint,
 * reset the scroll bars, refresh the menus or show a report. The rules for scrolling, painting and
 * menu texts are in window_logic; the surface classes here lend those functions a device context.
 * OnPaint also records the hit boxes that later mouse moves and clicks are tested against, and
 * queues the opening of a library still pending. RunKiravu builds the window and runs the message
 * loop.
 */
#include "helpview/window/kiravu_window.h"

#include "helpview/window_logic.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/file.h"
#include "platform/win/print.h"
#include "win/common/file_error.h"
#include "win/common/filedlg.h"
#include "win/common/msgbox.h"
#include "win/common/program.h"

namespace helpview {

using namespace win;

namespace {

constexpr const char* help_title = "ヘルプ";
constexpr const char* topics_title = "トピックス";
constexpr const char* open_caption = "ライブラリファイルを開く";
constexpr const char* open_filter = "Libraray Files (*.hlb)|*.hlb|All Files (*.*)|*.*|";
// The %s is replaced by FillIn, not by a printf function, so the text must keep exactly this
// marker.
constexpr const char* missing_text = "ライブラリファイル ( %s ) は存在しません。";
constexpr const char* missing_title = "ファイル不在";
// The heading the viewer itself uses when a library does not open.
constexpr const char* open_error_heading =
    "--- ヘルプライブラリファイルのオープン時にエラーが発生しました ---";
constexpr const char* no_library_text = "ヘルプライブラリがオープンされていません。";
constexpr const char* no_library_title = "ライブラリ未指定";
constexpr const char* document_name = "Printing...";

constexpr int box_ok_cancel = 3;
// The one answer that makes OpenCommand show the file dialog again; any other ends the command.
constexpr int button_ok = 1;

// Puts value in place of the first "%s". The format must contain that marker, because the tail is
// taken from two bytes after the place where it was found.
std::string FillIn(std::string_view format, std::string_view value) {
    const std::size_t at = format.find("%s");
    std::string out(format.substr(0, at));
    out.append(dos::display_name(value));  // a name's control characters are shown as "?"
    out.append(format.substr(at + 2));
    return out;
}

COLORREF ToColour(Rgb c) { return RGB(c.r, c.g, c.b); }

// The screen painter's device: the selected font's metrics, clipped opaque lines.
class ScreenSurface final : public PageSurface {
  public:
    // The metrics are read once, here, so the font must be selected into dc before the surface is
    // made, as OnPaint does.
    explicit ScreenSurface(HDC dc) : dc_(dc), tm_(GetTextMetrics(dc)) {}
    int AverageCharWidth() override { return tm_.tmAveCharWidth; }
    // The external leading is included, so the rectangles of successive lines touch and leave no
    // unpainted gap between them.
    int LineHeight() override { return tm_.tmHeight + tm_.tmExternalLeading; }
    int TextWidth(std::string_view text) override { return GetTextExtent(dc_, text).cx; }
    void DrawLine(int x, int y, const Box& rect, Rgb colour, std::string_view text) override {
        SetTextColor(dc_, ToColour(colour));
        const RECT r{rect.left, rect.top, rect.right, rect.bottom};
        // ETO_OPAQUE fills the whole rectangle with the background colour before the text is
        // drawn. This removes what stood there before, which Repaint relies on because it does not
        // erase the window.
        ExtTextOut(dc_, x, y, ETO_OPAQUE | ETO_CLIPPED, &r, text);
    }
    void FillBackground(const Box& rect) override {
        FillRect(dc_, RECT{rect.left, rect.top, rect.right, rect.bottom}, GetBkColor(dc_));
    }

  private:
    HDC dc_;
    TEXTMETRIC tm_;
};

// The printer's device: whole lines in its default colours; a sheet ends with NEWFRAME, the
// screen font selected back meanwhile as the printer expects.
class PrinterSurface final : public PrintSurface {
  public:
    // Needs font already selected into dc, since the metrics are taken from it. previous is the
    // font that was selected before; the surface owns neither font.
    PrinterSurface(HDC dc, HFONT font, HFONT previous)
        : dc_(dc), font_(font), previous_(previous), tm_(GetTextMetrics(dc)) {}
    int LineHeight() override { return tm_.tmHeight + tm_.tmExternalLeading; }
    int PageHeight() override { return GetDeviceCaps(dc_, VERTRES); }
    void DrawLine(int x, int y, std::string_view text) override { TextOut(dc_, x, y, text); }
    // The order matters: the earlier font is selected for the escape, then the page's font again,
    // or the next sheet would be printed in the wrong one.
    void EndSheet() override {
        SelectObject(dc_, previous_);
        Escape(dc_, NEWFRAME);
        SelectObject(dc_, font_);
    }

  private:
    HDC dc_;
    HFONT font_;
    HFONT previous_;
    TEXTMETRIC tm_;
};

// Translates the scroll codes of the window system for window_logic. Codes without a case, such as
// SB_THUMBPOSITION, become other, which neither moves nor repaints.
ScrollRequest RequestOf(int code) {
    switch (code) {
        case SB_LINEUP:
            return ScrollRequest::line_up;
        case SB_LINEDOWN:
            return ScrollRequest::line_down;
        case SB_PAGEUP:
            return ScrollRequest::page_up;
        case SB_PAGEDOWN:
            return ScrollRequest::page_down;
        case SB_THUMBTRACK:
            return ScrollRequest::thumb_track;
        case SB_ENDSCROLL:
            return ScrollRequest::end_scroll;
        default:
            return ScrollRequest::other;
    }
}

}  // namespace

// viewer_ keeps references to this window and to files_, so files_ has to stay declared before
// viewer_ in the class: it is then constructed earlier and destroyed later.
KiravuWindow::KiravuWindow(std::string program_directory, std::string pending)
    : viewer_(*this, files_, std::move(program_directory)), pending_(std::move(pending)) {
    icon_ = LoadIcon("WINKIRAVU_ICON");
    // SetCursor indexes this array with the numeric value of Cursor, so the order here must match
    // that enumeration.
    cursors_ = {LoadCursor(IDC_ARROW), LoadCursor("WAIT_CURSOR"), LoadCursor("TRACE_CURSOR"),
                LoadCursor("TOPICS_CURSOR")};
}

// OnClose and the Exit command only end the message loop, so a window that still exists is
// destroyed here. The font goes after it, and the arrow is put back in case another cursor was
// showing.
KiravuWindow::~KiravuWindow() {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    if (user_font_) DeleteObject(user_font_);
    ::win::SetCursor(cursors_[0]);
}

HWND KiravuWindow::Create(int show_command) {
    hwnd_ = CreateWindow("", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, "WinKiravuMenu", *this);
    if (!hwnd_) return NULL_HWND;
    SetWindowIcon(hwnd_, icon_);
    ShowWindow(hwnd_, show_command);
    // Forces the first paint now; with a pending library that paint posts wm_open_pending, which
    // is handled once the message loop runs.
    UpdateWindow(hwnd_);
    return hwnd_;
}

// ---- Messages ----

bool KiravuWindow::OnMessage(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // True means the message was dealt with here. result is written for WM_QUERYDRAGICON alone;
    // the other cases leave it as it came.
    switch (msg) {
        case WM_CREATE:
            // The handle is stored here as well as in Create, because RefreshMenuState just below
            // does nothing while hwnd_ is null.
            hwnd_ = dlg;
            winzol::SetMainOwner(dlg);
            RefreshMenuState();
            return true;
        case wm_open_pending: {
            // The name is taken out before the load: a load can show a message box, and a paint
            // behind it would post the request again if pending_ were still filled. The clear is
            // needed because a moved-from string has no guaranteed content.
            const std::string name = std::move(pending_);
            pending_.clear();
            viewer_.LoadLibrary(name, LoadMode::open);
            // Done whether the load succeeded or not, so the title and menus follow the state the
            // viewer is in now.
            SetTitle();
            RefreshMenuState();
            Repaint();
            return true;
        }
        case WM_QUERYDRAGICON:
            result = static_cast<LRESULT>(reinterpret_cast<std::intptr_t>(icon_));
            return true;
        case WM_HSCROLL:
        case WM_VSCROLL:
            Scroll(msg == WM_VSCROLL ? SB_VERT : SB_HORZ, static_cast<int>(wParam), static_cast<int>(lParam));
            return true;
        case WM_MOUSEMOVE:
            // The starting program asks the viewer to close with its own instance handle here; an
            // ordinary move carries key flags, which are all below the smallest instance handle.
            if (wParam == GetInstance()) {
                PostMessage(dlg, WM_CLOSE, 0, 0);
                return true;
            }
            // The signed macros matter, as coordinates can be negative, for instance on a monitor
            // left of the main one or while the mouse is captured.
            SetCursor(viewer_.CursorForPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
            return true;
        case WM_NCMOUSEMOVE:
            SetCursor(Cursor::arrow);
            return true;
        case WM_SETCURSOR:
            // The program's own cursor stays while it is not the arrow.
            return cursor_ != Cursor::arrow;
        case WM_LBUTTONDOWN:
            viewer_.Follow(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return true;
        case WM_RBUTTONDOWN:
            Back();
            return true;
        default:
            return false;
    }
}

void KiravuWindow::OnCommand(HWND, int id, int, HWND) {
    switch (id) {
        case command::open:
            OpenCommand();
            return;
        case command::print:
            PrintCommand();
            return;
        case command::font:
            FontCommand();
            return;
        case command::exit:
            PostQuitMessage(0);
            return;
        case command::back:
            viewer_.Navigate(-1);
            return;
        default:
            // Topic items carry first_topic_command plus the child's index, as assigned in
            // RefreshMenuState. The third item thus arrives as first_topic_command + 2 and
            // navigates to child 2.
            if (id >= first_topic_command && id < first_topic_command + max_topic_items)
                viewer_.Navigate(id - first_topic_command);
            return;
    }
}

bool KiravuWindow::OnClose(HWND) {
    PostQuitMessage(0);
    return true;
}

void KiravuWindow::Back() {
    // A right click while the topics popup is open on the menu bar belongs to the menu.
    if (topics_ && topics_position_ >= 0) {
        // The popup has no command id, so its state is asked for by position. The value -1 means
        // there is no such item; it has all bits set and would pass the MF_HILITE test if it were
        // not excluded first.
        const UINT state = GetMenuState(GetMenu(hwnd_), static_cast<UINT>(topics_position_), MF_BYPOSITION);
        if (state != static_cast<UINT>(-1) && (state & MF_HILITE)) return;
    }
    viewer_.Navigate(-1);
}

// ---- Painting and scrolling ----

void KiravuWindow::OnPaint(HWND dlg, HDC dc) {
    if (IsIconic(dlg)) {
        DrawIcon(dc, 2, 2, icon_);
        return;
    }
    // Posted on each paint for as long as pending_ is filled; the handler empties it.
    if (!pending_.empty()) PostMessage(dlg, wm_open_pending, 0, 0);
    // The font must be selected before ScreenSurface reads the metrics. The earlier one is put
    // back at the end, so user_font_ is not left selected in a device context when FontCommand
    // deletes it.
    const HFONT previous = SelectObject(dc, user_font_ ? user_font_ : GetStockObject(SYSTEM_FIXED_FONT));
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    ScreenSurface surface(dc);
    const RECT client = GetClientRect(dlg);
    // The scroll bars themselves hold the position; no copy is kept in the class.
    PaintPage(viewer_.CurrentPage(), surface, GetScrollPos(dlg, SB_HORZ), GetScrollPos(dlg, SB_VERT),
              client.width(), client.height());
    SelectObject(dc, previous);
    DrawMenuBar(dlg);
}

// Invalidates without erasing, which avoids flicker, and paints at once instead of waiting for the
// queue. Before the window exists it does nothing.
void KiravuWindow::Repaint() {
    if (!hwnd_) return;
    InvalidateRect(hwnd_, nullptr, false);
    UpdateWindow(hwnd_);
}

// A new page starts at its top left corner, so both positions return to 0. The ranges are set
// without redrawing and the positions with it, so each bar is redrawn once.
void KiravuWindow::ResetScrollRanges() {
    if (!hwnd_) return;
    const ScrollBarState v = VerticalRange(viewer_.CurrentPage());
    const ScrollBarState h = HorizontalRange(viewer_.CurrentPage());
    SetScrollRange(hwnd_, SB_VERT, v.min, v.max, false);
    SetScrollPos(hwnd_, SB_VERT, 0, true);
    SetScrollRange(hwnd_, SB_HORZ, h.min, h.max, false);
    SetScrollPos(hwnd_, SB_HORZ, 0, true);
}

void KiravuWindow::Scroll(int bar, int code, int thumb) {
    ScrollBarState state;
    GetScrollRange(hwnd_, bar, state.min, state.max);
    state.position = GetScrollPos(hwnd_, bar);
    // The qualified name is needed because the member Scroll hides the free function. The result
    // keeps moving and repainting apart: the end of a scroll repaints without a new position.
    const ScrollOutcome out = ::helpview::Scroll(state, RequestOf(code), thumb);
    if (out.moved) SetScrollPos(hwnd_, bar, out.position, true);
    if (out.repaint) Repaint();
}

// ---- Cursors, menus, title ----

void KiravuWindow::SetCursor(Cursor cursor) {
    // An unchanged shape needs no call. cursor_ is also what WM_SETCURSOR looks at, so every
    // change of shape while the window lives must go through here.
    if (cursor == cursor_) return;
    cursor_ = cursor;
    ::win::SetCursor(cursors_[static_cast<int>(cursor)]);
}

std::optional<Point> KiravuWindow::MousePosition() {
    if (!hwnd_) return std::nullopt;
    // Converted to client coordinates, the same system in which PaintPage records the hit boxes.
    const POINT p = ScreenToClient(hwnd_, GetCursorPos());
    return Point{p.x, p.y};
}

void KiravuWindow::RefreshMenuState() {
    if (!hwnd_) return;
    HMENU bar = GetMenu(hwnd_);
    if (!bar) return;
    // The popup is appended to the bar once, at the first call, and its position kept, since it
    // has to be enabled and queried by position.
    if (!topics_) {
        topics_ = CreatePopupMenu();
        AppendMenu(bar, MF_POPUP, PopupItem(topics_), topics_title);
        topics_position_ = GetMenuItemCount(bar) - 1;
    }
    const MenuState state = MenuStateOf(viewer_);
    EnableMenuItem(bar, command::print, MF_BYCOMMAND | (state.print_enabled ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(bar, command::back, MF_BYCOMMAND | (state.back_enabled ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(bar, static_cast<UINT>(topics_position_),
                   MF_BYPOSITION | (state.topics_enabled ? MF_ENABLED : MF_GRAYED));
    // CurrentTopic is dereferenced below, which relies on refill_topics being set only when the
    // viewer reports children. Without children the old items stay in the popup, which is grayed.
    if (state.refill_topics) {
        while (GetMenuItemCount(topics_) > 0) DeleteMenu(topics_, 0, MF_BYPOSITION);
        // Measured in the window's own font, the one its menus are drawn in.
        HDC dc = GetDC(hwnd_);
        const std::vector<std::string> items = TopicItems(
            *viewer_.CurrentTopic(), [dc](std::string_view text) { return GetTextExtent(dc, text).cx; });
        ReleaseDC(hwnd_, dc);
        for (std::size_t i = 0; i < items.size(); ++i)
            AppendMenu(topics_, MF_STRING,
                       static_cast<std::uintptr_t>(first_topic_command + static_cast<int>(i)), items[i]);
    }
    DrawMenuBar(hwnd_);
}

void KiravuWindow::SetTitle() {
    const std::string& title = viewer_.LibraryTitle();
    SetWindowText(hwnd_, title.empty() ? help_title : title);
}

// ---- Reports ----

void KiravuWindow::ShowFileError(std::string_view heading, std::string_view file_name, int cause) {
    winzol::ShowFileError(heading, file_name, cause);
}

int KiravuWindow::ShowMessageBox(std::string_view text, std::string_view title, int type) {
    return winzol::ShowMessageBox(text, title, type, hwnd_);
}

// ---- Open ----

void KiravuWindow::OpenCommand() {
    std::string path;
    for (;;) {
        path.clear();
        if (!winzol::AskFileName(path, ".hlb", open_caption, open_filter, hwnd_, open_case_,
                                 winzol::KiravuFileDialog()))
            return;
        // Tries the file before anything is closed, so a wrong choice costs the user nothing. The
        // probe leaves its scope at the break, before LoadLibrary opens the same path.
        dos::File probe;
        if (probe.open(path, dos::OpenMode::read, dos::Share::deny_write)) break;
        // A library that is there but cannot be read is no missing one: say why, then ask again
        // with the current library kept.
        int unreadable = winzol::UnreadableFileCause(path);
        // The probe's own error counts only if no other cause was found and the file exists. If
        // the cause is still 0 after this, the file is treated as missing.
        if (unreadable == 0 && dos::file_exists(path)) unreadable = winzol::FileErrorCause(probe.error());
        if (unreadable != 0) {
            ShowFileError(open_error_heading, path, unreadable);
            continue;
        }
        if (ShowMessageBox(FillIn(missing_text, path), missing_title, box_ok_cancel) != button_ok) return;
    }
    viewer_.CloseAll();
    viewer_.LoadLibrary(path, LoadMode::open);
    SetTitle();
    RefreshMenuState();
    Repaint();
}

// ---- Printing and the font ----

void KiravuWindow::PrintCommand() {
    // The menu item is grayed without a library; the check stands for any other way in.
    if (viewer_.LibraryPath().empty()) {
        ShowMessageBox(no_library_text, no_library_title, box_ok);
        return;
    }
    PRINTDLG pd;
    pd.hwndOwner = hwnd_;
    // PD_RETURNDC makes the dialog hand over a printer device context, which this method owns and
    // deletes at the end.
    pd.Flags = PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIES | PD_HIDEPRINTTOFILE | PD_RETURNDC;
    if (!PrintDlg(pd) || !pd.hDC) return;
    HDC printer = pd.hDC;
    SetCursor(Cursor::busy);
    int r = 0;
    // A failed start gets the code -100, which PrintReportFor turns into its own text; the other
    // codes come from the escapes.
    if (Escape(printer, STARTDOC, document_name) <= 0) {
        r = -100;
    } else {
        PaintOnPrinter(printer);
        // PrintPage ends a sheet only when another line follows, so the last sheet is ejected
        // here. ENDDOC is sent only after that succeeded, and r keeps the result of the last
        // escape made.
        r = Escape(printer, NEWFRAME);
        if (r > 0) r = Escape(printer, ENDDOC);
    }
    const PrintReport report = PrintReportFor(r);
    if (report.caption) {
        SetCursor(Cursor::arrow);
        ShowMessageBox(report.text, report.caption, box_ok);
    }
    DeleteDC(printer);
    SetCursor(Cursor::arrow);
}

void KiravuWindow::PaintOnPrinter(HDC printer) {
    LOGFONT lf = user_font_ ? font_description_ : GetObject(GetStockObject(SYSTEM_FONT));
    HDC screen = GetDC(hwnd_);
    // Scales the height by the pixels per millimetre of both devices, so the text has about the
    // same physical size on paper as on the screen.
    lf.lfHeight =
        PrinterFontHeight(lf.lfHeight, GetDeviceCaps(printer, HORZRES), GetDeviceCaps(printer, HORZSIZE),
                          GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, HORZSIZE));
    ReleaseDC(hwnd_, screen);
    // A width of 0 lets the system choose the one that fits the new height; the old width was in
    // screen pixels.
    lf.lfWidth = 0;
    lf.lfQuality = DRAFT_QUALITY;
    HFONT font = CreateFontIndirect(lf);
    HFONT previous = SelectObject(printer, font);
    PrinterSurface surface(printer, font, previous);
    PrintPage(viewer_.CurrentPage(), surface);
    // A font must not be deleted while it is selected in a device context, so the earlier one goes
    // back first.
    SelectObject(printer, previous);
    DeleteObject(font);
}

void KiravuWindow::FontCommand() {
    if (!font_description_set_) {
        font_description_ = GetObject(GetStockObject(SYSTEM_FONT));
        font_description_set_ = true;
    }
    // The dialog works on a copy, so cancelling leaves the description of the current font
    // untouched.
    LOGFONT chosen = font_description_;
    CHOOSEFONT cf;
    cf.hwndOwner = hwnd_;
    cf.lpLogFont = &chosen;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
    if (!ChooseFont(cf)) return;
    if (user_font_) DeleteObject(user_font_);
    font_description_ = chosen;
    user_font_ = CreateFontIndirect(font_description_);
    // Erases the background, unlike Repaint: the side margins are half a character wide, PaintPage
    // does not draw them beside the lines, and a new font changes their width.
    InvalidateRect(hwnd_, nullptr, true);
    UpdateWindow(hwnd_);
}

// ---- The program ----

int RunKiravu(int argc, char** argv) {
    dos::init_console();
    Application window_system(argc, argv);
    const std::string program_directory = winzol::ProgramDirectoryOf(GetModuleFileName());
    // Only the first word counts, and here the words arrive apart already: the first argument is
    // the word, blanks included, as a file manager passes a file's name. A host path ("/...") is
    // given its DOS form, as the path fields do; a name code page 932 cannot hold is named in a box.
    const dos::ArgumentsCp932 words = dos::arguments_cp932_each(argc < 2 ? argc : 2, argv);
    std::string pending;
    if (!words.converted.empty()) pending = PendingLibraryNameOfWord(PathFieldText(words.converted[0]));
    KiravuWindow window(program_directory, pending);
    if (!window.Create(SW_SHOWNORMAL)) return 1;
    // Shown after Create, so the boxes have the main window as their owner.
    for (const std::string& shown : words.refused) {
        const winzol::ArgumentMessage m = winzol::UnwritableArgumentMessage(shown);
        winzol::ShowMessageBox(m.text, m.title, 1, window.hwnd());
    }
    return RunMessageLoop();
}

}  // namespace helpview
