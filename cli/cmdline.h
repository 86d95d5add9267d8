// What zol and the self-free stub share of their command lines: the run settings, the argument
// scan, the parse and the steps of a run. Each program gives its own mode options, checks and
// operation as a design; the texts and rules of the shared steps are the same for both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cipher.h"
#include "engine/format/format.h"

namespace cmdline {

constexpr std::size_t password_capacity = 80;  // bytes of the password buffer, without its zero
constexpr std::size_t lock_name_limit = 80;

// A name from the command line split at its first ";" and lower-cased.
struct NameArgument {
    std::int16_t matched = 0;  // for the operations
    std::string first;
    std::string second;
};

// The run settings. Modes are the program's own numbers; 0 is none.
struct RunSettings {
    int mode = 0;
    std::string mode_text;  // the option that set the mode, for the conflict message
    std::string password;   // empty: no password given yet
    std::int16_t key_length = 0;
    bool prompt = false;       // -P
    bool no_echo = false;      // -s
    bool overwrite = false;    // -o, -O
    bool ignore_date = false;  // -O
    std::string program_path;
    std::string lock_archive_name;  // zol only: full, lower-cased path once parsed
    std::vector<NameArgument> names;
    bool current_directory_told = false;  // the unusable current directory has been reported
    // The archive's format, opened with the password once the parse is done (a new archive: made
    // by new_format when its first lock is written). The password is wiped when the run ends.
    std::shared_ptr<const zol::ArchiveFormat> format;
    std::shared_ptr<const zol::FormatModule> new_format;  // none: the classic format
};

struct ModeOption {
    std::string_view text;  // "-l"
    int mode;
};

// How the programs' scans differ.
struct ScanDesign {
    std::span<const ModeOption> modes;
    bool first_name_is_archive;  // zol: the first name names the lock archive
};

// Messages of a parse in CP932, printed in order once the parse is over.
using Messages = std::vector<std::string>;
void add_message(Messages& messages, const char* format, ...) __attribute__((format(printf, 2, 3)));

struct ParseOutcome {
    bool ok = false;
};

// Scans the arguments after the program path (CP932) in order, options compared exactly, the
// rest taken as names. Fails at the first option error with its message added.
ParseOutcome scan_arguments(std::span<const std::string> args, const ScanDesign& design,
                            RunSettings& settings, Messages& messages);

// How a program's parse goes on after the scan.
struct ParseDesign {
    ScanDesign scan;
    int usage_mode;  // what no arguments at all give
    // The program's own checks, after the password rule both programs share; false after the
    // messages that say why.
    bool (*validate)(RunSettings& settings, Messages& messages);
};

// Scans and checks the arguments after the program path (CP932), collecting the messages to print.
// No arguments at all give the usage mode.
ParseOutcome parse_arguments(std::span<const std::string> args, const ParseDesign& design,
                             RunSettings& settings, Messages& messages);

// The whole parse from main's arguments: conversion to CP932 (a text that cannot be written in it
// ends the run; every -p password is wiped from argv at once, whatever the scan will say of it, so
// no refused or accepted password stays visible in process listings), the program path of the
// running file (empty when it has no DOS name), parse_arguments, the messages printed. 1 or -1.
int parse_command_line(int argc, char** argv, const ParseDesign& design, RunSettings& settings);

// How a program runs once its command line is parsed.
struct ProgramDesign {
    const ParseDesign& parse;
    void (*show_usage)();
    int new_archive_mode;  // the mode whose typed password is asked twice; 0 for none
    // The work of the run, the key derived from the password: 1, or -1 after the error.
    int (*operate)(RunSettings& settings);
};

// A program's main: the console set up, the parse, the usage or the password (typed when -P) and
// its key, the operation, the output flushed. Exit status 0 when the run did its work or showed
// the usage, 1 when an error ended it.
int run_program(int argc, char** argv, const ProgramDesign& design);

// Why the current directory cannot be used, as both programs say it (CP932; empty when it can).
std::string current_directory_message();
// A lock archive's name made full and lower-cased, as zol and zolkey take it; false after the
// message (no current directory, outside every drive, a full path over limit bytes).
bool full_lock_archive_path(std::string& name, std::size_t limit, Messages& messages);
// Prints that message the first time a run needs the current directory and cannot use it.
void tell_current_directory(RunSettings& settings);
// The path is relative and the current directory it needs cannot be used.
bool needs_unusable_current_directory(std::string_view path);

// Shown instead of a password in messages, whatever its length.
inline constexpr std::string_view password_mask = "********";

}  // namespace cmdline
