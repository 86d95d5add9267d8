// The file error box's text: heading, file name and cause in three lines, each padded on the left
// with three quarters of its shortfall against the longest, and the one table that turns a host
// error into a file error cause.
#pragma once
#include <string>
#include <string_view>

namespace winzol {

// Causes of a failed file operation, as the file error box names them; 0 means no error.
namespace cause {
constexpr int none = 0, generic = 1, file_not_found = 2, bad_path = 3, too_many_open_files = 4,
              access_denied = 5, invalid_file = 6, remove_current_dir = 7, directory_full = 8, bad_seek = 9,
              hard_io = 10, sharing_violation = 11, lock_violation = 12, disk_full = 13, end_of_file = 14;
}

// Text of a cause 1 to 14; an empty text for anything else.
const char* FileErrorCauseText(int cause);

// The cause for a host error number (errno, or the DOS layer's own codes).
int FileErrorCause(int host_error);

// The three lines as the box shows them (at most 1023 bytes).
std::string FileErrorText(std::string_view heading, std::string_view file_name, int cause);

inline constexpr const char* kFileErrorTitle = "ファイルＩ／Ｏエラー";

}  // namespace winzol
