// The window layer: a small Windows 3.x-shaped API over Qt 6 Widgets.
//
// Programs above this layer (WINZOL, KIRAVU) see windows, controls, messages and resources by the
// window system's own names; no Qt type appears here. All text is CP932 bytes in std::string; the
// layer converts to and from Qt's Unicode at its edge and nowhere else. See docs/WINDOWS.md for how
// each concept maps onto Qt.
//
// One thread: every call is made from the thread that created the Application.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// ---- Basic types -----------------------------------------------------------------------------

using UINT = std::uint32_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;

// A window handle names one window of one process of this user: the process id in the upper half,
// a number local to the process in the lower half. Handles of other processes come only from the
// top-level window registry (GetWindow) and can only be posted to. 0 is "no window".
using HWND = std::uint64_t;
constexpr HWND NULL_HWND = 0;

// Instance handle of a running program: never below 0x20 (so no mouse key-state value equals one).
// WinExec returns an instance handle, or an error code below 32.
using HINSTANCE = std::uint32_t;

struct POINT {
    int x = 0, y = 0;
    friend bool operator==(const POINT&, const POINT&) = default;
};
struct SIZE {
    int cx = 0, cy = 0;
    friend bool operator==(const SIZE&, const SIZE&) = default;
};
// right and bottom are exclusive, as the window system keeps them.
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const RECT&, const RECT&) = default;
};

// Opaque resource and drawing handles; nullptr is "none".
struct DeviceContext;
using HDC = DeviceContext*;
struct BitmapObject;
using HBITMAP = BitmapObject*;
struct IconObject;
using HICON = IconObject*;
struct CursorObject;
using HCURSOR = CursorObject*;

// ---- Messages ---------------------------------------------------------------------------------

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_USER = 0x0400;

// Mouse key-state flags carried in wParam of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008,
                 MK_MBUTTON = 0x0010;

// Command ids the dialog manager itself produces.
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// Notification codes (the code half of WM_COMMAND).
constexpr int BN_CLICKED = 0;
constexpr int EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300;
constexpr int LBN_SELCHANGE = 1, LBN_DBLCLK = 2, LBN_SETFOCUS = 4, LBN_KILLFOCUS = 5;
constexpr int CBN_SELCHANGE = 1, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4;

// List box messages. Strings go in as a const char* in lParam (TextParam), come out into a buffer
// of at least LB_GETTEXTLEN + 1 bytes; GetListText is the safe way to read them.
constexpr UINT LB_ADDSTRING = 0x0180, LB_INSERTSTRING = 0x0181, LB_DELETESTRING = 0x0182,
               LB_RESETCONTENT = 0x0184, LB_SETSEL = 0x0185, LB_SETCURSEL = 0x0186, LB_GETSEL = 0x0187,
               LB_GETCURSEL = 0x0188, LB_GETTEXT = 0x0189, LB_GETTEXTLEN = 0x018A, LB_GETCOUNT = 0x018B,
               LB_SETTOPINDEX = 0x0197, LB_GETTOPINDEX = 0x018E, LB_FINDSTRING = 0x018F,
               LB_GETSELCOUNT = 0x0190, LB_GETSELITEMS = 0x0191, LB_DIR = 0x018D, LB_GETITEMDATA = 0x0199,
               LB_SETITEMDATA = 0x019A;
constexpr LRESULT LB_OKAY = 0, LB_ERR = -1;

// Combo box messages, the same conventions.
constexpr UINT CB_GETEDITSEL = 0x0140, CB_ADDSTRING = 0x0143, CB_DELETESTRING = 0x0144, CB_DIR = 0x0145,
               CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148, CB_GETLBTEXTLEN = 0x0149,
               CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B, CB_SETCURSEL = 0x014E,
               CB_GETITEMDATA = 0x0150, CB_SETITEMDATA = 0x0151;
constexpr LRESULT CB_OKAY = 0, CB_ERR = -1;

// Edit messages. EM_LIMITTEXT counts CP932 bytes; wParam 0 means the largest limit.
// EM_SETSEL: wParam start, lParam end (-1 = to the end).
constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_GETMODIFY = 0x00B8, EM_SETMODIFY = 0x00B9,
               EM_LIMITTEXT = 0x00C5, EM_SETPASSWORDCHAR = 0x00CC;

// Directory listing attributes (LB_DIR, CB_DIR wParam).
constexpr UINT DDL_READWRITE = 0x0000, DDL_READONLY = 0x0001, DDL_HIDDEN = 0x0002, DDL_SYSTEM = 0x0004,
               DDL_DIRECTORY = 0x0010, DDL_ARCHIVE = 0x0020, DDL_DRIVES = 0x4000, DDL_EXCLUSIVE = 0x8000;

inline LPARAM TextParam(const char* text) {
    return static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(text));
}

// ---- Owner-drawn controls -----------------------------------------------------------------------

constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x0001, ODA_SELECT = 0x0002, ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001, ODS_DISABLED = 0x0004, ODS_FOCUS = 0x0010;

struct DRAWITEMSTRUCT {
    UINT CtlType = ODT_BUTTON;
    int CtlID = 0;
    UINT itemAction = 0;
    UINT itemState = 0;
    HWND hwndItem = NULL_HWND;
    HDC hDC = nullptr;  // valid only during the call
    RECT rcItem;        // the control's client rectangle
};

// ---- The application ---------------------------------------------------------------------------

// One per process, made first in main(). Chooses the display platform (X11 unless the user set
// QT_QPA_PLATFORM), the style and the fonts, learns the instance handle from the starter and opens
// this process's endpoint for messages posted by other processes.
class Application {
  public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
};

// This program's instance handle (>= 0x20).
HINSTANCE GetInstance();

// Runs the message loop until PostQuitMessage; returns its exit code. Mouse-button messages pass the
// filter (SetMouseButtonFilter) before they are dispatched.
int RunMessageLoop();
void PostQuitMessage(int exit_code);

// Processes the messages waiting now and returns (tests and long operations use it).
void PumpMessages();

// The filter sees WM_LBUTTONDOWN, WM_LBUTTONDBLCLK and the other button messages of the main
// message loop (not of modal dialogs, which run their own loop) before they are dispatched.
// pt is the cursor in screen coordinates; returning true discards the message.
using MouseButtonFilter = std::function<bool(HWND target, UINT message, POINT pt)>;
void SetMouseButtonFilter(MouseButtonFilter filter);

// ---- Dialogs ----------------------------------------------------------------------------------

// What a dialog receives. Every function has a default that does what the dialog manager does
// when a dialog procedure returns FALSE.
class DialogHandler {
  public:
    virtual ~DialogHandler() = default;
    // WM_INITDIALOG, before the dialog is shown; return false when the handler set the focus itself.
    virtual bool OnInitDialog(HWND /*dlg*/) { return true; }
    // WM_COMMAND: menu commands (control NULL_HWND, code 0), control notifications, IDOK for Enter
    // (or the focused push button's id), IDCANCEL for Escape and for a close without OnClose.
    virtual void OnCommand(HWND /*dlg*/, int /*id*/, int /*code*/, HWND /*control*/) {}
    // WM_CLOSE (close box, Alt+F4); return false to let it become IDCANCEL.
    virtual bool OnClose(HWND /*dlg*/) { return false; }
    // WM_PAINT: dc paints the client area, over the controls' background.
    virtual void OnPaint(HWND /*dlg*/, HDC /*dc*/) {}
    // WM_DRAWITEM for an owner-drawn control.
    virtual void OnDrawItem(HWND /*dlg*/, const DRAWITEMSTRUCT& /*item*/) {}
    // Any other message sent or posted to the dialog (WM_MOUSEMOVE from PostMessage, WM_USER + n,
    // WM_QUERYDRAGICON); return true when handled, with result set.
    virtual bool OnMessage(HWND /*dlg*/, UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/,
                           LRESULT& /*result*/) {
        return false;
    }
};

// Adds a dialog or menu template written in the resource text format (UTF-8; see docs/WINDOWS.md),
// over any built-in one of the same name. False, with the reason in error, when it does not parse.
bool AddTemplateResource(std::string_view text, std::string* error = nullptr);

// Modal dialog from the template resource_name: its own loop until EndDialog; returns the value given
// to EndDialog, or -1 when the template does not exist. Meanwhile no other window takes input
// (the owner is not disabled in the EnableWindow sense: IsWindowEnabled still says true).
int DialogBox(std::string_view resource_name, HWND owner, DialogHandler& handler);
// Modeless dialog from a template (shown when the template says visible); NULL_HWND when missing.
HWND CreateDialog(std::string_view resource_name, HWND owner, DialogHandler& handler);
// Ends a modal dialog once its handler returns; result is what DialogBox returns.
void EndDialog(HWND dlg, int result);
void DestroyWindow(HWND window);

// ---- Windows and controls -----------------------------------------------------------------------

HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND window);
bool IsWindow(HWND window);  // a live window of this process

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
// Queued delivery; to a window of this process or, through the registry, of another process of this
// user. False when the window does not exist or cannot be reached.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Text of a list box or combo box item (LB_GETTEXT / CB_GETLBTEXT without a buffer); nullopt for
// a bad index.
std::optional<std::string> GetListText(HWND list_or_combo, int index);

// Window text as CP932. max_bytes is the buffer size including the terminator, as the window system
// counts it: at most max_bytes - 1 bytes come back, and a double-byte character that would be cut
// in two is left out whole.
std::string GetWindowText(HWND window, int max_bytes);
int GetWindowTextLength(HWND window);
void SetWindowText(HWND window, std::string_view text);
std::string GetDlgItemText(HWND dlg, int id, int max_bytes);
void SetDlgItemText(HWND dlg, int id, std::string_view text);
// A tool tip over a window (over a dialog's client area), each line (at "\n") shown as texts are
// shown; an empty text removes it. Not of the window system: a box whose text had to be cut to fit
// the screen gives its whole text this way.
void SetToolTip(HWND window, std::string_view text);

bool EnableWindow(HWND window, bool enable);  // returns whether it was disabled before
bool IsWindowEnabled(HWND window);
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_MINIMIZE = 6, SW_RESTORE = 9;
bool ShowWindow(HWND window, int command);  // returns whether it was visible before
bool IsWindowVisible(HWND window);
bool IsIconic(HWND window);
// The focus and the active window are the layer's own state, as the window system keeps them:
// SetFocus has moved the focus (and activated the control's dialog) when it returns, and the
// notifications (EN_KILLFOCUS of the old control, then EN_SETFOCUS of the new one; CBN_ and, for
// lists with the notify style, LBN_ likewise) have been sent; during the loss GetFocus already
// names the new window. A dialog being shown is the active window at once. Clicks, Tab and the
// window manager's activation are followed into this state; GetFocus and GetActiveWindow answer
// from it, never from what the display platform has caught up with.
HWND SetFocus(HWND window);  // returns the window that had the focus
HWND GetFocus();
HWND GetActiveWindow();  // the active dialog of this process, or NULL_HWND

constexpr UINT BST_UNCHECKED = 0, BST_CHECKED = 1;
void CheckDlgButton(HWND dlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND dlg, int id);
// Checks last_id..first_id's button id_to_check and clears the others of the range.
void CheckRadioButton(HWND dlg, int first_id, int last_id, int id_to_check);

// Rectangles: a window rectangle is in screen coordinates and includes the frame and caption (the
// frame is the window system's nominal dialog frame, the same on every display platform); a client
// rectangle is at (0, 0). For a control, the window rectangle is its area on the screen.
RECT GetWindowRect(HWND window);
RECT GetClientRect(HWND window);
POINT ScreenToClient(HWND window, POINT pt);
POINT ClientToScreen(HWND window, POINT pt);
// Moves and sizes by the window rectangle (screen coordinates for a top-level window, the parent's
// client coordinates for a control).
void MoveWindow(HWND window, int x, int y, int width, int height, bool repaint = true);
void UpdateWindow(HWND window);                                  // paints now if anything is due
void InvalidateRect(HWND window, const RECT* rect, bool erase);  // nullptr: the whole client area

// Base units of a dialog's font, and dialog units to pixels (x * cx / 4, y * cy / 8, rounded).
SIZE GetDialogBaseUnits(HWND dlg);
RECT MapDialogRect(SIZE base_units, RECT dialog_units);

// ---- Menus ----------------------------------------------------------------------------------------

// A dialog template may name a menu resource; its commands arrive as OnCommand(id, 0, NULL_HWND).
constexpr UINT MF_ENABLED = 0x0000, MF_GRAYED = 0x0001, MF_UNCHECKED = 0x0000, MF_CHECKED = 0x0008;
void EnableMenuItem(HWND window, int id, UINT enable);  // MF_ENABLED or MF_GRAYED
void CheckMenuItem(HWND window, int id, UINT check);    // MF_CHECKED or MF_UNCHECKED

// ---- Path fields ------------------------------------------------------------------------------------

// An edit control with the template style "path" returns its text through this rule: a text that
// begins with "/" is a host absolute path and becomes its DOS form through the drive table (kept as
// typed when it lies on no drive); every other "/" becomes "\", since "/" cannot be part of a DOS name.
std::string PathFieldText(std::string_view typed);

// ---- Top-level windows across processes --------------------------------------------------------

// The registry lists the top-level windows of this user's programs on this layer, oldest first.
// GetWindow(GetDesktopWindow(), GW_CHILD) gives the first, GetWindow(w, GW_HWNDNEXT) the next one,
// NULL_HWND at the end. Entries of ended processes are dropped when met.
constexpr UINT GW_HWNDNEXT = 2, GW_CHILD = 5;
HWND GetDesktopWindow();
HWND GetWindow(HWND window, UINT relation);

// ---- Programs -------------------------------------------------------------------------------------

// The program's own file in DOS form (c:\...\winzol).
std::string GetModuleFileName();

// Starts a program without a shell. command is split so that the shortest leading part naming an
// existing program file is the program (DOS or host "/" path; FindProgramFile's fallback applies) and
// the rest, split at blanks, its arguments. Returns the started program's instance handle (>= 32)
// once its top-level windows exist or after 15 seconds, or an error code: 2 file not found,
// 3 path not found, 5 access denied (not executable), 11 it could not be started.
HINSTANCE WinExec(std::string_view command, int show_command);

// Program files here carry no extension: a name ending in ".EXE" (any case) whose file does not exist
// falls back to the same directory and the base name in lower case (KIRAVU.EXE -> kiravu). Returns
// the DOS path of the file that exists, or nullopt.
std::optional<std::string> FindProgramFile(std::string_view dos_path);

// Milliseconds since an arbitrary start; tests may replace the source.
std::uint32_t GetTickCount();
void SetTickCountSource(std::function<std::uint32_t()> source);  // empty: the real clock

// ---- Screen and cursor -------------------------------------------------------------------------

constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CYCAPTION = 4;
int GetSystemMetrics(int index);
POINT GetCursorPos();
void SetCursorPos(int x, int y);

// ---- Resources ------------------------------------------------------------------------------------

// Resources are named as the programs name them ("WAIT_CURSOR", "IO_THROUGH_UP_BITMAP"); the system
// arrow is IDC_ARROW. Handles stay valid until the program ends (DeleteObject frees a bitmap early).
inline constexpr const char* IDC_ARROW = "#IDC_ARROW";
HCURSOR LoadCursor(std::string_view name);
HCURSOR SetCursor(HCURSOR cursor);  // shows it everywhere until the next SetCursor; returns the old one
HICON LoadIcon(std::string_view name);
HBITMAP LoadBitmap(std::string_view name);
void DeleteObject(HBITMAP bitmap);
SIZE GetBitmapSize(HBITMAP bitmap);
// The icon a top-level window shows in its frame and task bar.
void SetWindowIcon(HWND window, HICON icon);

// ---- Drawing --------------------------------------------------------------------------------------

// A device context draws on one window in that window's font. The one OnPaint and OnDrawItem receive
// is valid during the call; GetDC's until ReleaseDC (it measures, but draws nothing lasting).
HDC GetDC(HWND window);
void ReleaseDC(HWND window, HDC dc);
SIZE GetTextExtent(HDC dc, std::string_view text);
constexpr int TRANSPARENT = 1, OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
constexpr UINT TA_LEFT = 0, TA_TOP = 0, TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8,
               TA_BASELINE = 24;
UINT SetTextAlign(HDC dc, UINT align);
bool TextOut(HDC dc, int x, int y, std::string_view text);
void DrawIcon(HDC dc, int x, int y, HICON icon);
// Copies from a bitmap (the memory device context of the window system folded into the call).
void BitBlt(HDC dc, int x, int y, int width, int height, HBITMAP source, int source_x, int source_y);
void StretchBlt(HDC dc, int x, int y, int width, int height, HBITMAP source, int source_x, int source_y,
                int source_width, int source_height);

}  // namespace win
