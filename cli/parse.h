// zol's command line: the scan with zol's options, the checks that follow it, and the usage text.
#pragma once
#include <span>
#include <string>

#include "cli/settings.h"

namespace zol {

// zol's options and checks, for the command-line steps both programs share.
extern const cmdline::ParseDesign parse_design;

// Scans and checks the arguments after the program path (CP932), collecting the messages to print.
// No arguments at all give the usage mode. The lock archive name ends as a full, lower-cased path.
cmdline::ParseOutcome parse_arguments(std::span<const std::string> args, Settings& settings,
                                      cmdline::Messages& messages);

// The whole parse from main's arguments, as cmdline::parse_command_line does it. 1 or -1.
int parse_command_line(int argc, char** argv, Settings& settings);

// The usage text, as it is printed.
std::string usage_text();
void show_usage();

}  // namespace zol
