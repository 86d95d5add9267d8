// How WinExec reads its command string: no shell, the shortest leading part that names an existing
// program file is the program, the rest are blank-separated arguments.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win::exec {

struct Command {
    std::string host_program;       // host path of the program file
    std::vector<std::string> args;  // host encoding (UTF-8)
};

struct Split {
    std::optional<Command> command;
    std::uint32_t error = 0;  // WinExec's code when command is empty: 2, 3, 5 or 11
};

Split split_command(std::string_view command);

// The program file a DOS or host path names, with the ".EXE" fallback: the host path, or nullopt.
std::optional<std::string> find_program_host(std::string_view path);

}  // namespace win::exec
