// Printing and the font chooser of the window layer, in the shape of the common dialogs and the
// printer escapes (see docs/WINDOWS.md for how they map onto Qt's printer support).
#pragma once
#include <string_view>

#include "platform/win/frame.h"
#include "platform/win/win.h"

namespace win {

// ---- The print dialog ----

constexpr UINT PD_NOSELECTION = 0x0004, PD_NOPAGENUMS = 0x0008, PD_RETURNDC = 0x0100,
               PD_USEDEVMODECOPIES = 0x40000, PD_HIDEPRINTTOFILE = 0x100000;

struct PRINTDLG {
    HWND hwndOwner = NULL_HWND;
    UINT Flags = 0;
    HDC hDC = nullptr;  // out, with PD_RETURNDC: a device context of the chosen printer
};
// The printer chooser, modal; false when cancelled. Printing to a PDF file is one of its printers.
bool PrintDlg(PRINTDLG& dialog);

// ---- Printer escapes ----

// STARTDOC (data: the document name), NEWFRAME (ends the sheet), ENDDOC. Results: 1 done, -1
// (SP_ERROR) when Qt's printer refused; Qt tells no other cause, so -2 to -5 never occur here.
constexpr int NEWFRAME = 1, STARTDOC = 10, ENDDOC = 11;
constexpr int SP_ERROR = -1, SP_APPABORT = -2, SP_USERABORT = -3, SP_OUTOFDISK = -4, SP_OUTOFMEMORY = -5;
int Escape(HDC dc, int escape, std::string_view data = {});
// Releases a printer device context; a document still open is ended, so the file or job is
// complete even after a failed NEWFRAME.
bool DeleteDC(HDC dc);

// HORZRES, VERTRES: the printable area in device pixels; HORZSIZE, VERTSIZE: millimetres (from the
// resolution when the device reports 0); LOGPIXELSX, LOGPIXELSY: dots per inch. Works on a screen
// device context (GetDC) as well.
constexpr int HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, LOGPIXELSX = 88, LOGPIXELSY = 90;
int GetDeviceCaps(HDC dc, int index);

// ---- The font dialog ----

constexpr UINT CF_SCREENFONTS = 0x0001, CF_INITTOLOGFONTSTRUCT = 0x0040, CF_EFFECTS = 0x0100;

struct CHOOSEFONT {
    HWND hwndOwner = NULL_HWND;
    LOGFONT* lpLogFont = nullptr;  // in with CF_INITTOLOGFONTSTRUCT, out on OK
    UINT Flags = 0;
};
// Modal; false when cancelled. Without CF_EFFECTS underline and strike-out are not taken from the
// dialog (Qt's font dialog always offers them). Heights come back as character heights in pixels.
bool ChooseFont(CHOOSEFONT& choose);

}  // namespace win
