// AskFileName: the file name dialog FILEDLG. WINZOL and KIRAVU run the same code; a variant names
// the template, its control numbers, and whether the dialog offers its own choice of letter case.
#pragma once
#include <string>
#include <string_view>

#include "platform/win/win.h"
#include "win/common/text.h"

namespace winzol {

struct FileDialogVariant {
    std::string template_name = "FILEDLG";
    int name_field = 105, ok = 104, directory_text = 107, directory_list = 108, file_list = 109,
        drive_box = 110, type_box = 111;
    // The option: radio buttons for upper and lower case (0: the caller's case is used as it is).
    int case_upper = 0, case_lower = 0;
    std::size_t directory_limit = 256;
};

// WINZOL's dialog, and KIRAVU's (other numbers, the Case group).
const FileDialogVariant& WinzolFileDialog();
const FileDialogVariant& KiravuFileDialog();

// Runs the dialog modally: 1 with name holding a full name (drive, directory, name), 0 when
// cancelled. letter_case is the case names are shown in; with the Case group the user's choice is
// written back. Each variant keeps its own drive table and current directory between openings.
int AskFileName(std::string& name, std::string_view default_extension, std::string_view title,
                std::string_view filter, win::HWND owner, LetterCase& letter_case,
                const FileDialogVariant& variant = WinzolFileDialog());

}  // namespace winzol
