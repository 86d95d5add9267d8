// The console and the process edges: arguments, environment, standard output and error,
// and the unechoed single-key reader. Text crossing these functions is CP932 on our side and
// the console's encoding on the host's side: CP932 bytes unchanged for a CP932/Shift-JIS
// locale, UTF-8 for every other one (an ASCII-only locale such as C or POSIX cannot show
// Japanese, so it gets UTF-8 too).
#pragma once
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum class ConsoleEncoding { utf8, cp932 };

// The encoding a locale setting implies: the first of LC_ALL, LC_CTYPE and LANG that is set and
// not empty decides; a codeset of SJIS, Shift_JIS, CP932 or Windows-31J (any case, with or without
// "-" and "_") means CP932, anything else UTF-8. Read from the environment, not from the C
// library's locale, so that a statically linked program behaves the same.
ConsoleEncoding console_encoding_for(const char* lc_all, const char* lc_ctype, const char* lang);

// Chooses the console encoding from the environment. Call once at the start of main (the first
// use does it otherwise); call again after changing the environment.
void init_console();
ConsoleEncoding console_encoding();

// CP932 text as the console shows it: unchanged for CP932, else converted to UTF-8, with U+FFFD
// for what does not convert (shown lossily, never dropped).
std::string console_text(std::string_view cp932, ConsoleEncoding encoding);

// Converts argv[1..argc-1] to CP932 (element i is argv[i + 1]). For every argument that cannot be
// written in CP932 prints a "--- ... ---" message naming it, then returns nullopt; the caller ends
// the run before touching anything.
std::optional<std::vector<std::string>> arguments_cp932(int argc, char** argv);

// Overwrites argument argv[index] in place with zero bytes (e.g. a password), so process listings
// no longer show it. Copy it first.
void wipe_argument(char** argv, int index);

// An environment variable's value in CP932; nullopt when unset or not convertible.
std::optional<std::string> get_env(const char* name);

// Formatted output in CP932 (printf rules), converted for the console.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_text(std::string_view cp932);
void err_text(std::string_view cp932);
void flush_out();

// "NAME: error text" on stderr, NAME being the DOS form of a file name (CP932) and the text the
// C library's (strerror) for error_number. Standard output is flushed first, so that on a console
// the line follows the message printed before it.
void system_error_line(std::string_view dos_name, int error_number);

// Turns console input bytes into the keys read_key delivers, one byte at a time. CR gives 0x0D,
// LF gives 0x0D unless it follows a CR (CR LF is one Enter), the erase byte (the terminal's VERASE,
// usually DEL) gives 0x08. With utf8 set a multibyte character is collected whole and delivered
// as its CP932 bytes; malformed UTF-8 is passed on as the bytes it is.
class KeyDecoder {
public:
    bool utf8 = true;
    int erase = -1;  // byte delivered as 0x08, or -1 for none (input that is not a terminal)

    // Appends the keys that byte completes (possibly none) to keys. Returns false when it completed
    // a character that has no CP932 form; that character is dropped.
    bool feed(unsigned char byte, std::string& keys);
    // End of input: a cut UTF-8 sequence is passed on as its bytes.
    void finish(std::string& keys);

private:
    std::string pending_;  // the start of a UTF-8 sequence
    bool after_cr_ = false;
};

// Unechoed single-key reads. On a terminal: raw mode while keys are read, left after Enter and
// restored on every exit path (normal exit, SIGINT, SIGTERM, SIGHUP, SIGQUIT); the erase key gives
// 0x08; Ctrl-C (the terminal's VINTR) restores the terminal and ends the run with exit status 1;
// a character with no CP932 form rings the bell and is dropped. Not a terminal: bytes as they
// come. Both through KeyDecoder. Standard output is flushed before waiting. Returns -1 at the end
// of input.
int read_key();

// Leaves raw mode early, for a caller that stops reading keys before Enter.
void end_key_reads();

}  // namespace dos
