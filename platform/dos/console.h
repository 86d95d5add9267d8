// The console and the process edges: arguments, environment, standard output and error,
// and the unechoed single-key reader. Text crossing these functions is CP932 on our side and
// the locale's encoding on the host's side (UTF-8 for ASCII-only locales, bytes unchanged for
// a CP932/Shift-JIS locale).
#pragma once
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// Reads the locale (setlocale(LC_CTYPE, "")). Call once at the start of main.
void init_console();

// Converts argv[1..] to CP932. On a failure prints a clear message naming the argument and
// returns nullopt; the caller ends the run before touching anything.
std::optional<std::vector<std::string>> arguments_cp932(int argc, char** argv);

// Overwrites argument argv[index] in place (e.g. a password), so process listings no longer show it.
void wipe_argument(char** argv, int index);

// An environment variable's value in CP932; nullopt when unset or not convertible.
std::optional<std::string> get_env(const char* name);

// Formatted output in CP932 (printf rules), converted for the console.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_text(std::string_view cp932);
void err_text(std::string_view cp932);
void flush_out();

// "NAME: error text" on stderr, NAME being the DOS form of a file name (CP932).
void system_error_line(std::string_view dos_name, int error_number);

// Unechoed single-key reads. On a terminal: raw mode, restored on every exit path; Enter gives
// 0x0D, the erase key gives 0x08, Ctrl-C restores the terminal and ends the run. Not a terminal:
// bytes as they come, LF and CR LF give one 0x0D. Characters typed on a UTF-8 terminal arrive as
// their CP932 bytes. Returns -1 at the end of input.
int read_key();

}  // namespace dos
