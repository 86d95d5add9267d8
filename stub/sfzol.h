// SFZOL, the program at the front of every self-free archive: it lists, frees or extracts the
// lock archive that follows its own program image in its own file.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "cli/archive_ops.h"
#include "cli/cmdline.h"

namespace sfzol {

enum Mode : int {
    mode_none = 0,
    mode_extract,  // -e
    mode_free,     // -f
    mode_table,    // -t, also when no mode is given
    mode_usage,    // no arguments at all
};

using Settings = cmdline::RunSettings;

// The stub's options and checks, for the command-line steps both programs share.
extern const cmdline::ParseDesign parse_design;

// Scans and checks the arguments after the program path (CP932). No arguments at all give the
// usage mode; no mode option gives the table.
cmdline::ParseOutcome parse_arguments(std::span<const std::string> args, Settings& settings,
                                      cmdline::Messages& messages);

// The whole parse from main's arguments, as cmdline::parse_command_line does it. 1 or -1.
int parse_command_line(int argc, char** argv, Settings& settings);

// The usage text, as it is printed.
std::string usage_text();
void show_usage();

// Image size of the program's own file: where its lock archive starts. 1, or -1 after the open
// error message.
int find_image_size(const Settings& settings, std::uint32_t& image_size);

// Checks the password against the check block behind the image; on success the key state holds
// the archive's key byte. 1, or -1 after the message (no archive, read error, wrong password).
int check_password(Settings& settings, std::uint32_t image_size);

// The appended archive as the shared table and free operations see it.
zol::ArchiveSource own_archive_source(const Settings& settings, std::uint32_t image_size);

// -e: copies the lock archive into the file named by the only name argument. 1, or -1.
int extract_archive(Settings& settings, std::uint32_t image_size);

}  // namespace sfzol
