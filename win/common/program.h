// What both desktop programs do with their own start: the program directory, and the box for a
// command-line word the programs cannot name.
#pragma once
#include <string>
#include <string_view>

namespace winzol {

// The program directory: the module file name through its last backslash.
std::string ProgramDirectoryOf(std::string_view module_file_name);

// The box for a command-line word that cannot be written in code page 932 (a file manager passes
// host names as they are): no file opens under such a name, so the user is told which one it was.
// shown is the word with what does not convert replaced.
struct ArgumentMessage {
    std::string text;
    std::string title;
};
ArgumentMessage UnwritableArgumentMessage(std::string_view shown);

}  // namespace winzol
