// The file error box's text: heading, file name and cause in three lines, each padded on the left
// with three quarters of its shortfall against the longest, and the one table that turns a host
// error into a file error cause.
#pragma once
#include <string>
#include <string_view>

#include "platform/dos/file.h"

namespace winzol {

// Causes of a failed file operation, as the file error box names them (the DOS layer's numbers).
namespace cause = dos::cause;

// Text of a cause 1 to 14; an empty text for anything else.
const char* FileErrorCauseText(int cause);

// The cause for a host error number (errno, or the DOS layer's own codes).
inline int FileErrorCause(int host_error) { return dos::error_cause(host_error); }

// The file error cause of a file that is there but cannot be opened for reading (access denied, a
// folder of that name, a sharing conflict); 0 when the file opens or nothing is there.
int UnreadableFileCause(std::string_view path);

// The three lines as the box shows them (at most 1023 bytes).
std::string FileErrorText(std::string_view heading, std::string_view file_name, int cause);

inline constexpr const char* kFileErrorTitle = "ファイルＩ／Ｏエラー";

}  // namespace winzol
