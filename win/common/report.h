// Where the operations tell the user: the message box and the file error box of the owning
// dialog. The dialog layer implements it over OKBOX; tests record what would be shown.
#pragma once
#include <string_view>

namespace winzol {

class Reporter {
  public:
    virtual ~Reporter() = default;
    // ShowMessageBox: the id of the button that closed the box.
    virtual int MessageBox(std::string_view text, std::string_view title, int type) = 0;
    // ShowFileError: 0 at once for cause 0.
    virtual int FileError(std::string_view heading, std::string_view file_name, int cause) = 0;
};

}  // namespace winzol
