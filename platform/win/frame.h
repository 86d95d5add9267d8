// Frame windows of the window layer: a top-level window with a menu bar, scroll bars and a client
// area the program paints, menus changed at run time, and the drawing a text viewer needs (colours,
// fonts, clipped text). The help viewer uses them; see docs/WINDOWS.md.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/win.h"

namespace win {

// ---- Messages -------------------------------------------------------------------------------------

constexpr UINT WM_CREATE = 0x0001, WM_SETCURSOR = 0x0020, WM_NCMOUSEMOVE = 0x00A0, WM_HSCROLL = 0x0114,
               WM_VSCROLL = 0x0115;

// The mouse messages carry the key-state flags in wParam and the client point in lParam.
constexpr LPARAM MAKELPARAM(int x, int y) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
                               static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16);
}
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<std::int16_t>(l & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }

// Scroll requests (WM_HSCROLL, WM_VSCROLL: wParam the request, lParam the thumb position).
constexpr int SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
              SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8;
constexpr int SB_HORZ = 0, SB_VERT = 1;

// ---- Frame windows --------------------------------------------------------------------------------

constexpr UINT WS_OVERLAPPEDWINDOW = 0x00CF0000, WS_HSCROLL = 0x00100000, WS_VSCROLL = 0x00200000;
constexpr int CW_USEDEFAULT = INT_MIN;

// A resizable top-level window with the named menu (none when empty) and the scroll bars the style
// asks for. The handler gets WM_CREATE (OnMessage) before CreateWindow returns, then: OnCommand for
// menu commands; OnPaint with a device context of the whole client area; OnClose for the close box;
// OnMessage for WM_SETCURSOR (before every mouse move over the client area; not handled: the arrow),
// WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN (flags, client point), WM_NCMOUSEMOVE (the mouse over
// the menu bar or a scroll bar), WM_HSCROLL, WM_VSCROLL and anything posted. The scroll bars never
// move by themselves: the handler sets their positions (SetScrollPos).
// The window is registered as a top-level window, created hidden (ShowWindow shows it).
HWND CreateWindow(std::string_view title, UINT style, int x, int y, int width, int height,
                  std::string_view menu_name, DialogHandler& handler);

void SetScrollRange(HWND window, int bar, int min, int max, bool redraw);
void GetScrollRange(HWND window, int bar, int& min, int& max);
int SetScrollPos(HWND window, int bar, int position, bool redraw);  // returns the former position
int GetScrollPos(HWND window, int bar);

// ---- Menus ------------------------------------------------------------------------------------------

struct MenuObject;
using HMENU = MenuObject*;

constexpr UINT MF_STRING = 0x0000, MF_BYCOMMAND = 0x0000, MF_POPUP = 0x0010, MF_HILITE = 0x0080,
               MF_BYPOSITION = 0x0400, MF_SEPARATOR = 0x0800;

// The menu bar of a frame window or a dialog; handles stay valid while the window lives.
HMENU GetMenu(HWND window);
HMENU CreatePopupMenu();
// Appends a command (id), a separator, or with MF_POPUP the popup given as item.
bool AppendMenu(HMENU menu, UINT flags, std::uintptr_t item, std::string_view text);
inline std::uintptr_t PopupItem(HMENU popup) { return reinterpret_cast<std::uintptr_t>(popup); }
int GetMenuItemCount(HMENU menu);
bool DeleteMenu(HMENU menu, UINT item, UINT flags);
// By command id or, with MF_BYPOSITION, by position; MF_ENABLED or MF_GRAYED.
void EnableMenuItem(HMENU menu, UINT item, UINT flags);
// MF_GRAYED, MF_POPUP and MF_HILITE (the entry's popup is open) of an item; -1 when it is not there.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
void DrawMenuBar(HWND window);

// ---- Drawing ----------------------------------------------------------------------------------------

using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
}

COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);  // a window's background: white
COLORREF SetBkColor(HDC dc, COLORREF colour);

struct TEXTMETRIC {
    int tmHeight = 0;  // ascent plus descent
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
};
TEXTMETRIC GetTextMetrics(HDC dc);

// Text at (x, y) by the text alignment; ETO_OPAQUE fills rect with the background colour first,
// ETO_CLIPPED keeps the text inside rect.
constexpr UINT ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004;
bool ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, std::string_view text);
// A rectangle drawn with a pen and a brush of one colour.
void FillRect(HDC dc, const RECT& rect, COLORREF colour);

// Logical fonts. Heights are pixels of the device the font is selected into: negative for a
// character height (the em), positive for a cell height (ascent plus descent), 0 for the default.
struct LOGFONT {
    int lfHeight = 0;
    int lfWidth = 0;
    int lfEscapement = 0;
    int lfOrientation = 0;
    int lfWeight = 0;  // 400 normal, 700 bold; 0 normal
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 0;
    std::uint8_t lfOutPrecision = 0;
    std::uint8_t lfClipPrecision = 0;
    std::uint8_t lfQuality = 0;
    std::uint8_t lfPitchAndFamily = 0;
    std::string lfFaceName;  // CP932, at most 31 bytes
};
constexpr std::uint8_t DEFAULT_QUALITY = 0, DRAFT_QUALITY = 1, FIXED_PITCH = 1, VARIABLE_PITCH = 2,
                       SHIFTJIS_CHARSET = 128;
constexpr int FW_NORMAL = 400, FW_BOLD = 700;

struct FontObject;
using HFONT = FontObject*;
// The system font (proportional) and the system fixed-pitch font; never deleted.
constexpr int SYSTEM_FONT = 13, SYSTEM_FIXED_FONT = 16;
HFONT GetStockObject(int object);
HFONT CreateFontIndirect(const LOGFONT& font);
LOGFONT GetObject(HFONT font);
void DeleteObject(HFONT font);  // stock fonts are kept
// Selects a font into a device context; returns the one selected before (nullptr: its own).
HFONT SelectObject(HDC dc, HFONT font);

}  // namespace win
