// The console and the process edges: arguments, environment, standard output and error,
// and the unechoed single-key reader. Text crossing these functions is CP932 on our side and
// the console's encoding on the host's side: the locale's codeset, as far as it can show our
// text. A CP932/Shift-JIS locale gets the bytes unchanged and an EUC-JP one EUC-JP, both by the
// suite's own converter; an ASCII-only locale such as C or POSIX cannot show Japanese, so it gets
// UTF-8, as UTF-8 locales do; any other codeset goes through the host's iconv, or gets UTF-8 when
// the host cannot convert it (a statically linked program may have no conversion modules).
#pragma once
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dos {

// other: a codeset that only the host's iconv converts (ISO-8859-x, ...).
enum class ConsoleEncoding { utf8, cp932, eucjp, other };

// The encoding a locale setting implies: the first of LC_ALL, LC_CTYPE and LANG that is set and
// not empty decides, by its codeset (any case, with or without "-" and "_"): SJIS, Shift_JIS,
// CP932 or Windows-31J mean CP932; eucJP, ujis or eucJP-ms EUC-JP; UTF-8, an ASCII codeset
// (ANSI_X3.4-1968, ASCII, US-ASCII) or none at all (C, POSIX) UTF-8; anything else other. Read
// from the environment, not from the C library's locale, so that a statically linked program
// behaves the same.
ConsoleEncoding console_encoding_for(const char* lc_all, const char* lc_ctype, const char* lang);

// Chooses the console encoding from the environment; for other it opens the host's converters
// for the codeset, and the console gets UTF-8 when they cannot be opened. Call once at the start
// of main (the first use does it otherwise); call again after changing the environment.
void init_console();
// The encoding chosen, other only when its converters are open.
ConsoleEncoding console_encoding();

// CP932 text as the console shows it: unchanged for CP932; converted for the others, shown
// lossily, never dropped: U+FFFD in UTF-8, "?" in EUC-JP and in other codesets, for what does not
// convert. other uses the converters init_console opened (UTF-8 when there are none).
std::string console_text(std::string_view cp932, ConsoleEncoding encoding);

// Converts argv[1..argc-1] to CP932 (element i is argv[i + 1]). For every argument that cannot be
// written in CP932 prints a "--- ... ---" message naming it, then returns nullopt; the caller ends
// the run before touching anything.
[[nodiscard]] std::optional<std::vector<std::string>> arguments_cp932(int argc, char** argv);

// The same one by one and without printing, for a program that reports in a window: every argument
// that converts goes to converted, in order; every one that does not goes to refused, shown as the
// console would show it (what does not convert replaced), so that a message can name it.
struct ArgumentsCp932 {
    std::vector<std::string> converted;
    std::vector<std::string> refused;
};
ArgumentsCp932 arguments_cp932_each(int argc, char** argv);

// Overwrites argument argv[index] in place with zero bytes (e.g. a password), so process listings
// no longer show it. Copy it first.
void wipe_argument(char** argv, int index);

// Wipes every argument of argv[1..argc-1] that follows one spelt exactly as option: for a run
// that ends before its scan has taken the value apart (an argument that cannot be converted).
void wipe_arguments_after(int argc, char** argv, std::string_view option);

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

// Output held back for a while, standard output and standard error in the order written, so that
// a run that finishes work in groups can print what it would have printed finishing each piece at
// once: all of it when the group succeeds, only what came before a failure when one fails. While
// a hold lives every output call above goes into it (flush_out included); the hold in use before
// comes back when it ends, and what it still holds is written then. What is held is kept as the
// console's bytes already, so that an interrupt can write part of it (show_on_interrupt).
class OutputHold {
  public:
    OutputHold();
    ~OutputHold();
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;

    std::size_t mark() const { return pieces_.size() - first_; }  // a place in what is held
    // Writes what was held before the mark and forgets the rest; the hold goes on.
    void release(std::size_t mark);
    void release_all() { release(mark()); }
    // Writes what was held before the mark and keeps the rest, whose marks are then mark less.
    void release_first(std::size_t mark);
    // Hands all that is held to the C library's streams, as it would have gone without a hold:
    // standard output keeps it until its next flush (flushed before a piece for standard error),
    // so what a kill or an interrupt loses of it is what it would have lost. The hold goes on.
    void release_buffered();
    // What is held before the mark is written by an interrupt (platform/store/cleanup.h) before its message,
    // from now until it is released: output telling of work done for good, such as a freed file that has its
    // name. Call with interrupts held (InterruptsHeld) together with that work, so that the handler sees both
    // or neither. Only the hold that writes to the console (the first one) is written so.
    void show_on_interrupt(std::size_t mark);

    void hold(bool to_stderr, std::string_view cp932);

    struct Piece {
        bool to_stderr;
        std::size_t end;  // the piece's bytes end here; they begin where the one before ends
    };

  private:
    void keep(bool to_stderr, std::string_view bytes);
    void write_through(int fd, std::size_t end);
    void compact();
    void publish();
    bool writes_console() const { return previous_ == nullptr; }

    // Console bytes and their pieces. The interrupt handler reads them, so they move (grow, are
    // compacted) only while interrupts are held.
    std::vector<char> bytes_;
    std::vector<Piece> pieces_;
    std::size_t first_ = 0;    // pieces before it are written or dropped
    std::size_t written_ = 0;  // and so are the bytes before this
    std::size_t due_ = 0;      // an interrupt writes the bytes from written_ up to here
    OutputHold* previous_;
};

// For the interrupt handler (platform/store/cleanup.h): writes what the console's hold shows on an interrupt
// (OutputHold::show_on_interrupt) and has not written yet. Async-signal-safe.
void write_output_due();

// Turns console input bytes into the keys read_key delivers, one byte at a time. CR gives 0x0D,
// LF gives 0x0D unless it follows a CR (CR LF is one Enter), the erase byte (the terminal's VERASE,
// usually DEL) gives 0x08. For utf8 and eucjp a multibyte character (EUC-JP: two bytes 0xA1-0xFE,
// 0x8E and one, 0x8F and two) is collected whole and delivered as its CP932 bytes; a malformed
// sequence is passed on as the bytes it is. For other every byte from 0x80 up is a character of
// its own, converted through the console's converters (passed on as it is without them); cp932
// passes every byte on.
class KeyDecoder {
  public:
    ConsoleEncoding encoding = ConsoleEncoding::utf8;
    int erase = -1;  // byte delivered as 0x08, or -1 for none (input that is not a terminal)

    // Appends the keys that byte completes (possibly none) to keys. Returns false when it completed
    // a character that has no CP932 form; that character is dropped.
    [[nodiscard]] bool feed(unsigned char byte, std::string& keys);
    // End of input: a cut multibyte sequence is passed on as its bytes.
    void finish(std::string& keys);
    // Forgets what it keeps of the bytes fed, wiping them (secure.h).
    void wipe();

  private:
    std::string pending_;  // the start of a multibyte sequence
    bool after_cr_ = false;
};

// Unechoed single-key reads. On a terminal: raw mode while keys are read, left after Enter and
// restored on every exit path (normal exit, SIGINT, SIGTERM, SIGHUP, SIGQUIT); the erase key gives
// 0x08; Ctrl-C (the terminal's VINTR) restores the terminal and ends the run with exit status 1;
// a character with no CP932 form rings the bell and is dropped. Not a terminal: bytes as they
// come. Both through KeyDecoder. Standard output is flushed before waiting. Returns -1 at the end
// of input.
[[nodiscard]] int read_key();

// Leaves raw mode early, for a caller that stops reading keys before Enter.
void end_key_reads();

// Wipes what the reader keeps of the keys delivered so far: the bytes of standard input they came
// from (read ahead when it is no terminal) and their decoded forms. Bytes not yet delivered stay.
// For a password, once it has been read.
void wipe_keys_read();

// For tests: whether the reader's buffers still hold bytes anywhere.
[[nodiscard]] bool key_input_holds(std::string_view bytes);

}  // namespace dos
