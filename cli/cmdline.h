// What zol and the self-free stub share of their command lines: the run settings, the argument
// scan and the way a parse reports. Each program passes its own mode options to the scan and
// validates the result itself; the texts and rules of the scan are the same for both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cipher.h"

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
    zol::KeyState key;  // the engine state of the run, derived once after the parse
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

// The start of parse_command_line: the arguments in CP932 (nullopt after the layer's message), with
// every -p password wiped from argv at once, whatever the scan will say of it, so no refused or
// accepted password stays visible in process listings.
std::optional<std::vector<std::string>> take_arguments(int argc, char** argv);

// The printing half of parse_command_line: prints the messages and returns 1 or -1.
int finish_parse(const ParseOutcome& outcome, const Messages& messages);

// Shown instead of a password in messages, whatever its length.
inline constexpr std::string_view password_mask = "********";

}  // namespace cmdline
