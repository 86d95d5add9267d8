// The pane algorithms mapped onto list and combo controls, shared by the main dialog's file pane
// and the file name dialog (each with its own drive table).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win.h"
#include "win/common/panes.h"

namespace winzol {

// Every item text of a list box.
std::vector<std::string> ListItems(win::HWND list);

// The drive box from the drive listing, each item re-cased in place; the current drive selected.
// Drives not yet in the table are added.
void FillDriveBox(win::HWND dlg, int id, DriveTable& table, LetterCase letter_case);
// The directory tree of the current drive.
void FillDirectoryList(win::HWND dlg, int id, const DriveTable& table, LetterCase letter_case);
// The ordinary files matching pattern in the current directory, re-cased.
void FillFileList(win::HWND dlg, int id, const DriveTable& table, std::string_view pattern,
                  LetterCase letter_case);
// "C:\WORK" of the current drive into a static.
void ShowPath(win::HWND dlg, int id, const DriveTable& table, LetterCase letter_case);

// The drive chosen in the drive box becomes current; false (the box put back on the current
// drive) when it is not ready.
bool ChangeDrive(win::HWND dlg, int id, DriveTable& table, LetterCase letter_case);
// The drive of the process's current directory becomes current with that directory; c:\ when the
// current directory lies on no drive.
void TakeProcessDirectory(DriveTable& table);
// The directory of the selected tree line becomes the current drive's.
void EnterPickedDirectory(win::HWND dlg, int id, DriveTable& table);

}  // namespace winzol
