#include "platform/dos/console.h"

#include <iconv.h>
#include <signal.h>
#include <sys/auxv.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/cp932.h"
#include "platform/dos/display.h"
#include "platform/dos/file.h"
#include "platform/dos/interrupts.h"
#include "platform/dos/secure.h"

namespace dos {
namespace {

bool encoding_chosen = false;
ConsoleEncoding current_encoding = ConsoleEncoding::utf8;

// The codeset of the setting that decides (between "." and "@"), empty when it names none.
std::string_view deciding_codeset(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* setting : {lc_all, lc_ctype, lang}) {
        if (!setting || !*setting) continue;
        std::string_view locale(setting);
        auto dot = locale.find('.');
        if (dot == std::string_view::npos) return {};
        auto codeset = locale.substr(dot + 1);
        return codeset.substr(0, codeset.find('@'));
    }
    return {};
}

std::string normalised(std::string_view codeset) {
    std::string out;
    for (char c : codeset) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// --- The host's converters, for codesets the suite does not convert itself ----------------------

const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

struct HostConverters {
    iconv_t to_host = no_converter;    // UTF-8 to the codeset
    iconv_t from_host = no_converter;  // the codeset to UTF-8

    bool open(const std::string& codeset) {
        close();
        // The conversion modules belong to the host's C library. A program without a dynamic
        // loader (the static stub) carries its own C library, which may not be the host's, and
        // loading them into it is not safe; such a program gives other codesets UTF-8.
        if (getauxval(AT_BASE) == 0) return false;
        to_host = iconv_open(codeset.c_str(), "UTF-8");
        from_host = iconv_open("UTF-8", codeset.c_str());
        if (to_host != no_converter && from_host != no_converter) return true;
        close();
        return false;
    }
    void close() {
        if (to_host != no_converter) iconv_close(to_host);
        if (from_host != no_converter) iconv_close(from_host);
        to_host = from_host = no_converter;
    }
    bool ready() const { return to_host != no_converter; }
};

HostConverters host_converters;

std::size_t utf8_length(unsigned char lead);

// Runs a converter over text from its initial state. Exact (lossy false): nullopt on anything it
// cannot convert. Lossy: "?" for each such character, a UTF-8 character when the input is UTF-8,
// else one byte.
std::optional<std::string> convert(iconv_t cd, std::string_view text, bool lossy, bool utf8_input) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(text.data());  // iconv does not write through it
    std::size_t in_left = text.size();
    for (;;) {
        char* put = buffer;
        std::size_t room = sizeof buffer;
        const bool ending = in_left == 0;  // then only the return to the initial shift state
        std::size_t result =
            ending ? iconv(cd, nullptr, nullptr, &put, &room) : iconv(cd, &in, &in_left, &put, &room);
        out.append(buffer, static_cast<std::size_t>(put - buffer));
        if (result != static_cast<std::size_t>(-1)) {
            if (ending) return out;
            continue;
        }
        if (errno == E2BIG) continue;
        if (!lossy) return std::nullopt;
        if (ending) return out;
        std::size_t skip =
            utf8_input ? std::max<std::size_t>(utf8_length(static_cast<unsigned char>(*in)), 1) : 1;
        skip = std::min(skip, in_left);
        in += skip;
        in_left -= skip;
        out += '?';
    }
}

// Host text (arguments, environment) in CP932.
std::optional<std::string> cp932_from_console(std::string_view host) {
    switch (console_encoding()) {
        case ConsoleEncoding::cp932:
            // Unchanged, but only when it is code page 932 text: a stray byte or a cut double-byte
            // character would end up in lock names and paths as no character at all.
            if (!utf8_from_cp932(host)) return std::nullopt;
            return std::string(host);
        case ConsoleEncoding::eucjp:
            return cp932_from_eucjp(host);
        case ConsoleEncoding::other: {
            auto utf8 = convert(host_converters.from_host, host, false, false);
            if (!utf8) return std::nullopt;
            return cp932_from_utf8(*utf8);
        }
        case ConsoleEncoding::utf8:
            break;
    }
    return cp932_from_utf8(host);
}

// The same for naming host text in a message: "?" for what does not convert.
std::string cp932_from_console_lossy(std::string_view host) {
    switch (console_encoding()) {
        case ConsoleEncoding::cp932:
            return cp932_from_utf8_lossy(utf8_from_cp932_lossy(host));
        case ConsoleEncoding::eucjp:
            return cp932_from_eucjp_lossy(host);
        case ConsoleEncoding::other:
            return cp932_from_utf8_lossy(*convert(host_converters.from_host, host, true, false));
        case ConsoleEncoding::utf8:
            break;
    }
    return cp932_from_utf8_lossy(host);
}

// A byte from 0x80 up typed in an other console, as a character of its own.
std::optional<std::string> cp932_from_host_byte(unsigned char byte) {
    if (!host_converters.ready()) return std::string(1, static_cast<char>(byte));
    const char c = static_cast<char>(byte);
    auto utf8 = convert(host_converters.from_host, std::string_view(&c, 1), false, false);
    if (!utf8 || utf8->empty()) return std::nullopt;
    return cp932_from_utf8(*utf8);
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

OutputHold* output_hold = nullptr;

void write_now(std::FILE* stream, std::string_view cp932) {
    std::string text = console_text(cp932, console_encoding());
    std::fwrite(text.data(), 1, text.size(), stream);
}

void write_text(std::FILE* stream, std::string_view cp932) {
    if (output_hold) {
        output_hold->hold(stream == stderr, cp932);
        return;
    }
    write_now(stream, cp932);
}

// --- Terminal state ----------------------------------------------------------------------------
// Raw mode is entered for a read and left after Enter, so that a run that is busy or asks nothing
// more has the terminal as the user left it. Every way out restores it too: exit() through
// atexit, the deadly signals through a handler that restores and dies by the same signal.

termios saved_termios;
bool terminal_raw = false;
bool exit_hook_set = false;
constexpr int raw_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[sizeof raw_signals / sizeof raw_signals[0]];

extern "C" void restore_and_die(int sig) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    // A handler in place before raw mode (the working-file cleanup) ends the run its own way.
    for (std::size_t i = 0; i < std::size(raw_signals); ++i) {
        const struct sigaction& before = saved_actions[i];
        if (raw_signals[i] == sig && !(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL &&
            before.sa_handler != SIG_IGN) {
            before.sa_handler(sig);
            return;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns
}

void leave_raw() {
    if (!terminal_raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    for (std::size_t i = 0; i < std::size(raw_signals); ++i)
        sigaction(raw_signals[i], &saved_actions[i], nullptr);
    terminal_raw = false;
}

extern "C" void leave_raw_at_exit() { leave_raw(); }

bool enter_raw() {
    if (terminal_raw) return true;
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return false;
    termios raw = saved_termios;
    // Keys as typed: no line editing, no echo, no signals from the keyboard (Ctrl-C is handled
    // here), no translation of CR, no flow control. Output processing stays as it was.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!exit_hook_set) {
        std::atexit(leave_raw_at_exit);
        exit_hook_set = true;
    }
    struct sigaction action {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(raw_signals); ++i) {
        sigaction(raw_signals[i], nullptr, &saved_actions[i]);
        // A signal the caller ignores (nohup) stays ignored.
        if (saved_actions[i].sa_handler != SIG_IGN) sigaction(raw_signals[i], &action, nullptr);
    }
    terminal_raw = true;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        leave_raw();
        return false;
    }
    return true;
}

// --- Multibyte sequence structure, as the converters accept it ------------------------------------

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// May c stand at position pos (1 or more) of the sequence that lead begins?
bool continues(unsigned char lead, std::size_t pos, unsigned char c) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (pos == 1) {
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
        else if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    }
    return c >= lo && c <= hi;
}

bool is_euc_byte(unsigned char c) { return c >= 0xA1 && c <= 0xFE; }

// Bytes in the sequence that lead begins, or 0 when it begins none.
std::size_t sequence_length(ConsoleEncoding encoding, unsigned char lead) {
    switch (encoding) {
        case ConsoleEncoding::utf8:
            return utf8_length(lead);
        case ConsoleEncoding::eucjp:
            return lead == 0x8F ? 3 : (lead == 0x8E || is_euc_byte(lead)) ? 2 : 0;
        default:
            return 0;
    }
}

bool continues_sequence(ConsoleEncoding encoding, unsigned char lead, std::size_t pos, unsigned char c) {
    if (encoding == ConsoleEncoding::eucjp) return is_euc_byte(c);
    return continues(lead, pos, c);
}

struct KeyInput {
    KeyDecoder decoder;
    std::string keys;
    std::size_t next = 0;
    bool ended = false;
    char buffer[4096];
    std::size_t buffered = 0, used = 0;
};

KeyInput& key_input() {
    static KeyInput input;
    return input;
}

bool stdin_is_terminal() {
    termios t;
    return tcgetattr(STDIN_FILENO, &t) == 0;
}

// One byte of stdin; nullopt at the end of input or on an error.
std::optional<unsigned char> read_byte(KeyInput& in, bool terminal) {
    if (terminal) {
        unsigned char b;
        for (;;) {
            ssize_t n = read(STDIN_FILENO, &b, 1);
            if (n == 1) return b;
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt;
        }
    }
    if (in.used == in.buffered) {
        for (;;) {
            ssize_t n = read(STDIN_FILENO, in.buffer, sizeof in.buffer);
            if (n > 0) {
                in.buffered = static_cast<std::size_t>(n);
                in.used = 0;
                break;
            }
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt;
        }
    }
    return static_cast<unsigned char>(in.buffer[in.used++]);
}

}  // namespace

ConsoleEncoding console_encoding_for(const char* lc_all, const char* lc_ctype, const char* lang) {
    const std::string codeset = normalised(deciding_codeset(lc_all, lc_ctype, lang));
    if (codeset == "SJIS" || codeset == "SHIFTJIS" || codeset == "CP932" || codeset == "WINDOWS31J")
        return ConsoleEncoding::cp932;
    if (codeset == "EUCJP" || codeset == "UJIS" || codeset == "EUCJPMS") return ConsoleEncoding::eucjp;
    if (codeset.empty() || codeset == "UTF8" || codeset == "ANSIX3.41968" || codeset == "ASCII" ||
        codeset == "USASCII")
        return ConsoleEncoding::utf8;
    return ConsoleEncoding::other;
}

void init_console() {
    const char* lc_all = std::getenv("LC_ALL");
    const char* lc_ctype = std::getenv("LC_CTYPE");
    const char* lang = std::getenv("LANG");
    current_encoding = console_encoding_for(lc_all, lc_ctype, lang);
    host_converters.close();
    if (current_encoding == ConsoleEncoding::other &&
        !host_converters.open(std::string(deciding_codeset(lc_all, lc_ctype, lang))))
        current_encoding = ConsoleEncoding::utf8;
    encoding_chosen = true;
}

ConsoleEncoding console_encoding() {
    if (!encoding_chosen) init_console();
    return current_encoding;
}

std::string console_text(std::string_view cp932, ConsoleEncoding encoding) {
    switch (encoding) {
        case ConsoleEncoding::cp932:
            return std::string(cp932);
        case ConsoleEncoding::eucjp:
            return eucjp_from_cp932_lossy(cp932);
        case ConsoleEncoding::other:
            // U+FFFD, which most codesets lack, becomes "?" with the rest.
            if (host_converters.ready())
                return *convert(host_converters.to_host, utf8_from_cp932_lossy(cp932), true, true);
            break;
        case ConsoleEncoding::utf8:
            break;
    }
    return utf8_from_cp932_lossy(cp932);
}

std::optional<std::vector<std::string>> arguments_cp932(int argc, char** argv) {
    std::vector<std::string> args;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        auto arg = cp932_from_console(argv[i]);
        if (!arg) {
            out("--- 引数 ( %s ) にはシフトＪＩＳで表せない文字が含まれています ---\n",
                display_name(cp932_from_console_lossy(argv[i])).c_str());
            ok = false;
            continue;
        }
        args.push_back(std::move(*arg));
    }
    if (!ok) return std::nullopt;
    return args;
}

ArgumentsCp932 arguments_cp932_each(int argc, char** argv) {
    ArgumentsCp932 args;
    for (int i = 1; i < argc; ++i) {
        if (auto arg = cp932_from_console(argv[i]))
            args.converted.push_back(std::move(*arg));
        else
            args.refused.push_back(cp932_from_console_lossy(argv[i]));
    }
    return args;
}

void wipe_argument(char** argv, int index) {
    if (!argv || index < 0 || !argv[index]) return;
    // volatile, so that the stores are not dropped as dead: nothing in the program reads them.
    volatile char* p = argv[index];
    while (*p) *p++ = '\0';
}

void wipe_arguments_after(int argc, char** argv, std::string_view option) {
    if (!argv) return;
    // Marked first, wiped afterwards: in "-p -p x" the first wipe must not hide the second "-p".
    std::vector<int> values;
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && option == argv[i]) values.push_back(i + 1);
    for (int i : values) wipe_argument(argv, i);
}

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return cp932_from_console(value);
}

void out(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    write_text(stdout, text);
}

void err(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    write_text(stderr, text);
}

void out_text(std::string_view cp932) { write_text(stdout, cp932); }
void err_text(std::string_view cp932) { write_text(stderr, cp932); }
void flush_out() {
    if (!output_hold) std::fflush(stdout);
}

namespace {

// The console's hold as the interrupt handler sees it: changed only with interrupts held.
struct OutputDue {
    std::atomic<const char*> bytes{nullptr};
    std::atomic<const OutputHold::Piece*> pieces{nullptr};
    std::atomic<std::size_t> first{0};  // the piece that holds written
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> due{0};
};
OutputDue output_due;

static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "the handler reads these without locks");

void write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_output_due() {
    const char* bytes = output_due.bytes.load(std::memory_order_acquire);
    const OutputHold::Piece* pieces = output_due.pieces.load(std::memory_order_acquire);
    std::size_t at = output_due.written.load(std::memory_order_acquire);
    const std::size_t due = output_due.due.load(std::memory_order_acquire);
    if (!bytes || !pieces) return;
    for (std::size_t p = output_due.first.load(std::memory_order_acquire); at < due; ++p) {
        const std::size_t end = std::min(pieces[p].end, due);
        if (end <= at) continue;
        write_all(pieces[p].to_stderr ? STDERR_FILENO : STDOUT_FILENO, bytes + at, end - at);
        at = end;
    }
}

OutputHold::OutputHold() : previous_(output_hold) {
    // What was printed before comes out first, also when an interrupt writes what is held.
    if (writes_console()) std::fflush(stdout);
    output_hold = this;
}

OutputHold::~OutputHold() {
    release_all();
    if (writes_console()) {
        const InterruptsHeld interrupts;
        output_due.bytes.store(nullptr, std::memory_order_release);
        output_due.pieces.store(nullptr, std::memory_order_release);
    }
    output_hold = previous_;
}

void OutputHold::publish() {
    if (!writes_console()) return;
    output_due.bytes.store(bytes_.data(), std::memory_order_release);
    output_due.pieces.store(pieces_.data(), std::memory_order_release);
    output_due.first.store(first_, std::memory_order_release);
    output_due.written.store(written_, std::memory_order_release);
    output_due.due.store(std::max(due_, written_), std::memory_order_release);
}

void OutputHold::hold(bool to_stderr, std::string_view cp932) {
    keep(to_stderr, console_text(cp932, console_encoding()));
}

void OutputHold::keep(bool to_stderr, std::string_view bytes) {
    // Appending within the capacity moves nothing the handler reads; growing moves it all.
    if (bytes_.size() + bytes.size() > bytes_.capacity() || pieces_.size() == pieces_.capacity()) {
        const InterruptsHeld interrupts;
        bytes_.reserve(std::max(bytes_.size() + bytes.size(), 2 * bytes_.capacity() + 4096));
        pieces_.reserve(2 * pieces_.capacity() + 64);
        publish();
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    pieces_.push_back({to_stderr, bytes_.size()});
}

void OutputHold::show_on_interrupt(std::size_t mark) {
    mark = std::min(mark, this->mark());
    due_ = mark == 0 ? written_ : pieces_[first_ + mark - 1].end;
    publish();
}

// Each write and the note of what it wrote are one step for the handler, which would otherwise
// write again what a write had just written. An interrupt waits while the console takes the bytes.
void OutputHold::write_through(int fd, std::size_t end) {
    while (written_ < end) {
        const InterruptsHeld interrupts;
        const ssize_t n = ::write(fd, bytes_.data() + written_, end - written_);
        if (n < 0 && errno == EINTR) continue;
        // A console that takes nothing more loses the rest, as it would through stdio.
        written_ = n <= 0 ? end : written_ + static_cast<std::size_t>(n);
        publish();
    }
}

void OutputHold::release(std::size_t mark) {
    release_first(mark);
    const InterruptsHeld interrupts;
    bytes_.clear();
    pieces_.clear();
    first_ = written_ = due_ = 0;
    publish();
}

void OutputHold::release_first(std::size_t mark) {
    const std::size_t last = first_ + std::min(mark, this->mark());
    // Nothing to write leaves stdio alone: what release_buffered handed it waits for its flush.
    if (first_ == last) return;
    if (writes_console()) {
        // Standard output goes first on a console, as system_error_line makes sure; so does what
        // stdio still holds of what came before.
        std::fflush(stdout);
        std::fflush(stderr);
        while (first_ < last) {
            // A run of pieces for one stream is one write.
            std::size_t run = first_;
            while (run + 1 < last && pieces_[run + 1].to_stderr == pieces_[first_].to_stderr) ++run;
            write_through(pieces_[first_].to_stderr ? STDERR_FILENO : STDOUT_FILENO, pieces_[run].end);
            const InterruptsHeld interrupts;
            first_ = run + 1;
            publish();
        }
    } else {
        for (; first_ < last; ++first_) {
            previous_->keep(pieces_[first_].to_stderr,
                            std::string_view(bytes_.data() + written_, pieces_[first_].end - written_));
            written_ = pieces_[first_].end;
        }
    }
    compact();
}

void OutputHold::release_buffered() {
    if (!writes_console()) {
        release_all();
        return;
    }
    // An interrupt writes nothing of this: what it owes ends at or before written_.
    for (; first_ < pieces_.size(); ++first_) {
        const Piece& piece = pieces_[first_];
        if (piece.to_stderr) std::fflush(stdout);
        std::fwrite(bytes_.data() + written_, 1, piece.end - written_, piece.to_stderr ? stderr : stdout);
        written_ = piece.end;
    }
    const InterruptsHeld interrupts;
    bytes_.clear();
    pieces_.clear();
    first_ = written_ = due_ = 0;
    publish();
}

// Forgets what is gone once it is the larger part, so a long run's hold stays small.
void OutputHold::compact() {
    if (first_ == 0 || (first_ < pieces_.size() && 2 * written_ < bytes_.size())) return;
    const InterruptsHeld interrupts;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(written_));
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(first_));
    for (Piece& piece : pieces_) piece.end -= written_;
    due_ = due_ > written_ ? due_ - written_ : 0;
    first_ = written_ = 0;
    publish();
}

void system_error_line(std::string_view dos_name, int error_number) {
    flush_out();
    // The name may come from anywhere (a command line, a folder, an archive).
    std::string line = display_name(dos_name);
    line += ": ";
    // error_text: the C library's text for errno values, the layer's own for its codes
    // (sharing violation, ambiguous name, ...), which strerror would call "Unknown error".
    line += error_text(error_number);
    line += '\n';
    err_text(line);
}

bool KeyDecoder::feed(unsigned char byte, std::string& keys) {
    if (!pending_.empty()) {
        auto lead = static_cast<unsigned char>(pending_[0]);
        if (continues_sequence(encoding, lead, pending_.size(), byte)) {
            pending_ += static_cast<char>(byte);
            if (pending_.size() < sequence_length(encoding, lead)) return true;
            auto converted =
                encoding == ConsoleEncoding::eucjp ? cp932_from_eucjp(pending_) : cp932_from_utf8(pending_);
            pending_.clear();
            if (!converted) return false;
            keys += *converted;
            return true;
        }
        keys += pending_;
        pending_.clear();
    }
    bool after_cr = after_cr_;
    after_cr_ = false;
    if (byte == '\n') {
        if (!after_cr) keys += '\r';
    } else if (byte == '\r') {
        keys += '\r';
        after_cr_ = true;
    } else if (erase >= 0 && byte == erase) {
        keys += '\b';
    } else if (sequence_length(encoding, byte) != 0) {
        pending_ = static_cast<char>(byte);
    } else if (encoding == ConsoleEncoding::other && byte >= 0x80) {
        auto converted = cp932_from_host_byte(byte);
        if (!converted) return false;
        keys += *converted;
    } else {
        keys += static_cast<char>(byte);
    }
    return true;
}

void KeyDecoder::finish(std::string& keys) {
    keys += pending_;
    pending_.clear();
}

void KeyDecoder::wipe() { dos::wipe(pending_); }

int read_key() {
    std::fflush(stdout);
    KeyInput& in = key_input();
    const bool terminal = stdin_is_terminal();
    while (in.next == in.keys.size()) {
        in.keys.clear();
        in.next = 0;
        if (in.ended) return -1;
        if (terminal && !enter_raw()) {
            in.ended = true;
            return -1;
        }
        in.decoder.encoding = console_encoding();
        in.decoder.erase = terminal ? saved_termios.c_cc[VERASE] : -1;
        if (in.decoder.erase == _POSIX_VDISABLE) in.decoder.erase = -1;
        auto byte = read_byte(in, terminal);
        if (!byte) {
            in.decoder.finish(in.keys);
            in.ended = true;
            if (terminal) leave_raw();
            continue;
        }
        if (terminal && saved_termios.c_cc[VINTR] != _POSIX_VDISABLE && *byte == saved_termios.c_cc[VINTR]) {
            leave_raw();
            std::fputs("\n", stdout);
            std::exit(1);
        }
        if (!in.decoder.feed(*byte, in.keys) && terminal) {
            std::fputs("\a", stderr);
        }
    }
    auto key = static_cast<unsigned char>(in.keys[in.next++]);
    if (terminal && key == '\r' && in.next == in.keys.size()) leave_raw();
    return key;
}

void end_key_reads() { leave_raw(); }

void wipe_keys_read() {
    KeyInput& in = key_input();
    dos::wipe(in.buffer, in.used);
    in.decoder.wipe();
    // The keys decoded from the last byte: those not delivered yet are kept.
    std::string rest = in.keys.substr(in.next);
    dos::wipe(in.keys);
    in.keys = std::move(rest);
    in.next = 0;
}

bool key_input_holds(std::string_view bytes) {
    const KeyInput& in = key_input();
    auto holds = [bytes](const char* data, std::size_t size) {
        return std::string_view(data, size).find(bytes) != std::string_view::npos;
    };
    return holds(in.buffer, sizeof in.buffer) || holds(in.keys.data(), in.keys.capacity());
}

}  // namespace dos
