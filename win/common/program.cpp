/*
 * Cuts a module path to its directory, keeping the final backslash and giving an empty string
 * without one, and words the unwritable argument box.
 */
#include "win/common/program.h"

#include "win/common/text.h"

namespace winzol {

std::string ProgramDirectoryOf(std::string_view module_file_name) {
    std::size_t last = LastBackslash(module_file_name);
    return last == std::string_view::npos ? std::string() : std::string(module_file_name.substr(0, last + 1));
}

ArgumentMessage UnwritableArgumentMessage(std::string_view shown) {
    return {"--- 引数 ( " + std::string(shown) + " ) にはシフトＪＩＳで表せない文字が含まれています ---",
            "引数エラー"};
}

}  // namespace winzol
