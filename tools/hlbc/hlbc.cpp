// hlbc: compiles a help library source (UTF-8) into a help library (.hlb, CP932, big-endian), and
// with --dump prints a help library back as source. The source format is in docs/HELPFORMAT.md.
//
//   hlbc SOURCE -o LIBRARY
//   hlbc --dump LIBRARY
//
// Exit status 0 on success, 1 after a message on standard error.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/cp932.h"

namespace {

// With its zero byte a string of 511 bytes takes 512, the largest length Dumper::String accepts,
// so what Parse lets through can be read back. Change the two limits together.
constexpr std::size_t max_string_bytes = 511;  // stored with a zero byte, at most 512
constexpr std::size_t max_line_bytes = 513;    // after TAB expansion
// The largest value a signed 16-bit field holds. Write stores the level in two bytes and Dumper
// reads them back as signed, so a deeper level would come back negative.
constexpr int max_level = 32767;

// The tree is kept only as topic order plus level: a topic's parent is the nearest earlier topic
// one level up. has_note and has_link tell a note or link given as empty from one not given, which
// Parse needs to refuse a second one. Write ignores them and stores an empty string in both cases.
struct Topic {
    int level = 0;
    std::string name, note, link;  // CP932
    std::vector<std::string> lines;
    bool has_note = false, has_link = false;
};

struct Library {
    std::string title;
    std::vector<Topic> topics;
};

// Reports "file:line: message" on standard error.
class Diagnostics {
  public:
    explicit Diagnostics(std::string file) : file_(std::move(file)) {}
    // Returns false in every case, so that Parse can report and give up in one return statement.
    bool Fail(std::size_t line, const std::string& message) {
        std::cerr << "hlbc: " << file_ << ":" << line << ": " << message << "\n";
        return false;
    }
    const std::string& File() const { return file_; }

  private:
    std::string file_;
};

// Length of a CP932 line once its TABs are expanded to every eighth column.
std::size_t ExpandedLength(std::string_view line) {
    // The column counts bytes, so a two-byte character moves it by two. A TAB moves to the next
    // multiple of eight: from column 3 it adds 5 and gives 8, and from column 8 it adds a full 8
    // and gives 16. Stepping by whole characters keeps i off the second byte of a pair.
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\t') {
            column += 8 - column % 8;
            ++i;
        } else {
            const std::size_t n = dos::char_length(line, i);
            column += n;
            i += n;
        }
    }
    return column;
}

// Length of the UTF-8 sequence that starts with c, or 0 when c cannot start one.
std::size_t Utf8Length(unsigned char c) {
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
    // bytes above 0xF4 would lie beyond U+10FFFF. All of these give 0.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// The UTF-8 text in CP932, or a message naming the first character that has no CP932 form.
std::optional<std::string> ToCp932(std::string_view utf8, std::string& message) {
    // The whole text is converted in one call. The loop below runs only after that has failed, and
    // only to find which character to name; message is left alone on success.
    if (std::optional<std::string> converted = dos::cp932_from_utf8(utf8)) return converted;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = Utf8Length(static_cast<unsigned char>(utf8[i]));
        const std::string_view one = utf8.substr(i, n == 0 ? 1 : n);
        // The length test comes before the trial conversion, because substr would silently shorten
        // a sequence that runs past the end. Byte positions count from 1 within the text passed
        // in, which for a directive or text line starts after its prefix.
        if (n == 0 || i + n > utf8.size() || !dos::cp932_from_utf8(one)) {
            message = n == 0 || i + n > utf8.size() ? "invalid UTF-8 at byte " + std::to_string(i + 1)
                                                    : "character \"" + std::string(one) + "\" (byte " +
                                                          std::to_string(i + 1) + ") is not in code page 932";
            return std::nullopt;
        }
        i += n;
    }
    // Reached when each character converts by itself but the text as a whole did not, so there is
    // no single character to name.
    message = "text is not convertible to code page 932";
    return std::nullopt;
}

// A directive's value: the text after "key:" and one optional space.
std::optional<std::string_view> Directive(std::string_view line, std::string_view key) {
    // The size test must come before line[key.size()], which would otherwise read past a line that
    // is just the key. "note:" gives an empty value rather than nothing, and "note:  a" gives "
    // a", since one space only is removed. The result points into the line and lasts no longer
    // than it does.
    if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ':')
        return std::nullopt;
    std::string_view value = line.substr(key.size() + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
}

// Reads the source line by line, choosing by the first character and then by key, and stops at the
// first error. Notes, links and text lines belong to the topic most recently added, so order in
// the source matters. On failure the library may be partly filled and must not be written.
bool Parse(std::istream& in, Diagnostics& diag, Library& library) {
    std::string raw;
    std::size_t number = 0;
    bool has_title = false;
    std::size_t root_line = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::string_view line = raw;
        // The source is opened in binary mode, so the CR of a CRLF line end is still there and
        // would otherwise become part of names and text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line has no meaning in the source; an empty line of help text is written as a
        // lone "|".
        if (line.empty() || line.front() == '#') continue;
        // Strings and text lines end at a zero byte in the library, so one inside would split a
        // line or cut a string. Comment lines have been skipped already and may hold one.
        if (line.find('\0') != std::string_view::npos) return diag.Fail(number, "zero byte in the line");

        std::string message;
        // Converts one value and reports any failure itself, so callers just return false. The
        // string limit is checked on the CP932 bytes, not on the UTF-8 ones. Text lines pass a
        // null what, because their limit applies after TAB expansion and is checked by the caller.
        const auto convert = [&](std::string_view text, const char* what) -> std::optional<std::string> {
            std::optional<std::string> bytes = ToCp932(text, message);
            if (!bytes) {
                diag.Fail(number, message);
                return std::nullopt;
            }
            if (what && bytes->size() > max_string_bytes) {
                diag.Fail(number, std::string(what) + " is " + std::to_string(bytes->size()) +
                                      " bytes in code page 932; at most " + std::to_string(max_string_bytes));
                return std::nullopt;
            }
            return bytes;
        };

        if (line.front() == '*') {
            std::size_t stars = 0;
            while (stars < line.size() && line[stars] == '*') ++stars;
            if (stars < line.size() && line[stars] != ' ')
                return diag.Fail(number, "a topic line is stars, a space and the name");
            // At least one star is present here, so stars - 1 cannot wrap. The test is made before
            // the cast to int below.
            if (stars - 1 > static_cast<std::size_t>(max_level))
                return diag.Fail(number, "level " + std::to_string(stars - 1) + " is deeper than " +
                                             std::to_string(max_level));
            const int level = static_cast<int>(stars - 1);
            if (library.topics.empty() && level != 0)
                return diag.Fail(number, "the first topic must be the root (one star), not level " +
                                             std::to_string(level));
            if (!library.topics.empty() && level == 0)
                return diag.Fail(number, "a second root; the root was on line " + std::to_string(root_line));
            // A topic may go one level deeper than the one before it or return to any shallower
            // level except the root's. After level 2, levels 1, 2 and 3 are accepted, while 4
            // would have no parent.
            if (!library.topics.empty() && level > library.topics.back().level + 1)
                return diag.Fail(number, "level " + std::to_string(level) + " follows level " +
                                             std::to_string(library.topics.back().level) +
                                             "; a level may rise by one only");
            // Stars alone and stars followed by just a space both give an empty name. In the
            // second case stars + 1 equals the line's size, which substr allows.
            const std::string_view name = stars < line.size() ? line.substr(stars + 1) : std::string_view();
            std::optional<std::string> bytes = convert(name, "the topic name");
            if (!bytes) return false;
            if (level == 0) root_line = number;
            Topic topic;
            topic.level = level;
            topic.name = std::move(*bytes);
            library.topics.push_back(std::move(topic));
        } else if (line.front() == '|') {
            if (library.topics.empty()) return diag.Fail(number, "a text line before the first topic");
            std::optional<std::string> bytes = convert(line.substr(1), nullptr);
            if (!bytes) return false;
            // Only the expanded length is limited. The line itself is stored with its TABs
            // unexpanded.
            const std::size_t expanded = ExpandedLength(*bytes);
            if (expanded > max_line_bytes)
                return diag.Fail(number, "the text line is " + std::to_string(expanded) +
                                             " bytes after TAB expansion; at most " +
                                             std::to_string(max_line_bytes));
            library.topics.back().lines.push_back(std::move(*bytes));
        } else if (auto title = Directive(line, "title")) {
            // A flag is needed because an empty title is valid and would look the same as none. A
            // source without a title line compiles with an empty title.
            if (has_title) return diag.Fail(number, "a second title");
            if (!library.topics.empty())
                return diag.Fail(number, "the title must come before the first topic");
            std::optional<std::string> bytes = convert(*title, "the title");
            if (!bytes) return false;
            library.title = std::move(*bytes);
            has_title = true;
        } else if (auto note = Directive(line, "note")) {
            if (library.topics.empty()) return diag.Fail(number, "a note before the first topic");
            Topic& topic = library.topics.back();
            if (topic.has_note) return diag.Fail(number, "a second note for the topic");
            std::optional<std::string> bytes = convert(*note, "the note");
            if (!bytes) return false;
            topic.note = std::move(*bytes);
            topic.has_note = true;
        } else if (auto link = Directive(line, "link")) {
            if (library.topics.empty()) return diag.Fail(number, "a link before the first topic");
            Topic& topic = library.topics.back();
            if (topic.has_link) return diag.Fail(number, "a second link for the topic");
            std::optional<std::string> bytes = convert(*link, "the link");
            if (!bytes) return false;
            topic.link = std::move(*bytes);
            topic.has_link = true;
        } else {
            return diag.Fail(number,
                             "unknown line; expected a topic (*), a text line (|), title:, note: or link:");
        }
    }
    if (library.topics.empty()) return diag.Fail(number, "no root topic");
    return true;
}

// Keeps the low 16 bits only, high byte first. Parse's limits on levels and strings keep the
// values within range.
void PutInt16(std::string& out, std::size_t v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

void PutUint32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutString(std::string& out, const std::string& s) {
    // The stored length counts the zero byte: "AB" becomes 00 03 41 42 00, and an empty string
    // becomes 00 01 00, never a length of 0.
    PutInt16(out, s.size() + 1);
    out += s;
    out.push_back('\0');
}

// Stores the title, then for each topic its level, name, note, link and text. There is no topic
// count, so a reader goes on until the bytes run out. Dumper::Run reads the fields in this same
// order, and a change to one must be made in the other.
std::string Write(const Library& library) {
    std::string out;
    PutString(out, library.title);
    for (const Topic& topic : library.topics) {
        PutInt16(out, static_cast<std::size_t>(topic.level));
        PutString(out, topic.name);
        PutString(out, topic.note);
        PutString(out, topic.link);
        std::string text;
        // Each line ends with a zero byte, which the text length includes: the lines "ab" and ""
        // give 61 62 00 00 and a length of 4. A topic without lines has length 0.
        for (const std::string& line : topic.lines) {
            text += line;
            text.push_back('\0');
        }
        PutUint32(out, static_cast<std::uint32_t>(text.size()));
        out += text;
    }
    return out;
}

// --- dump ---------------------------------------------------------------------------------------

class Dumper {
  public:
    // Keeps a view of the bytes, not a copy, so the caller's string must outlive the dumper. at_
    // moves forward only, which makes a dumper good for one Run.
    Dumper(std::string_view bytes, std::string file) : bytes_(bytes), file_(std::move(file)) {}

    // Prints the library as source; false after a message when the file is damaged or holds what
    // the source cannot express (the output then does not compile back to the same bytes).
    bool Run(std::ostream& out) {
        std::string title;
        if (!String(title, "title")) return false;
        out << "title: " << Utf8(title) << "\n";
        // Stands for "no topic yet", so the first topic is held to level 0 by its own test.
        int last_level = -1;
        while (at_ < bytes_.size()) {
            const std::size_t start = at_;
            std::uint32_t level_bits = 0;
            // A header field that cannot be read ends the dump, as the start of the next field is
            // then unknown. Other problems go through Warn, which lets the dump continue but makes
            // the final result false.
            if (!Integer(2, level_bits, "level")) return false;
            const auto level = static_cast<std::int16_t>(level_bits);
            std::string name, note, link;
            if (!String(name, "topic name") || !String(note, "note") || !String(link, "link")) return false;
            std::uint32_t length = 0;
            if (!Integer(4, length, "text length")) return false;
            if (level < 0 || (last_level < 0 && level != 0) || (last_level >= 0 && level == 0) ||
                level > last_level + 1)
                Warn(start, "level " + std::to_string(level) + " after level " + std::to_string(last_level) +
                                " is not a valid place in the tree");
            last_level = level;
            // Level 2 prints three stars. A negative level, already warned about, prints one star,
            // so the string's count never goes below 1.
            out << "\n" << std::string(static_cast<std::size_t>(std::max<int>(level, 0)) + 1, '*');
            // Empty names, notes and links are left out, since Parse gives the same empty string
            // when they are missing and the bytes still match.
            if (!name.empty()) out << " " << Utf8(name);
            out << "\n";
            if (!note.empty()) out << "note: " << Utf8(note) << "\n";
            if (!link.empty()) out << "link: " << Utf8(link) << "\n";
            // at_ never passes the end, so the subtraction cannot wrap. The length is cut to what
            // is there, so the lines that survive are still printed.
            if (length > bytes_.size() - at_) {
                Warn(at_, "the text is cut short: " + std::to_string(length) + " bytes announced, " +
                              std::to_string(bytes_.size() - at_) + " present");
                length = static_cast<std::uint32_t>(bytes_.size() - at_);
            }
            const std::string_view text = bytes_.substr(at_, length);
            std::size_t line_start = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] != '\0') continue;
                const std::string_view line = text.substr(line_start, i - line_start);
                if (ExpandedLength(line) > max_line_bytes)
                    Warn(at_ + line_start, "a text line is " + std::to_string(ExpandedLength(line)) +
                                               " bytes after TAB expansion; the compiler takes at most " +
                                               std::to_string(max_line_bytes));
                // The "|" keeps an empty line, or one that starts with "#" or "*", from being read
                // as something else when compiled.
                out << "|" << Utf8(line) << "\n";
                line_start = i + 1;
            }
            // Bytes after the last zero are reported but not printed; as a "|" line they would
            // gain a zero byte when compiled.
            if (line_start < text.size())
                Warn(at_ + line_start, std::to_string(text.size() - line_start) +
                                           " bytes after the last line belong to no line");
            at_ += length;
        }
        if (last_level < 0) Warn(at_, "no topic");
        return clean_;
    }

  private:
    void Warn(std::size_t offset, const std::string& message) {
        std::cerr << "hlbc: " << file_ << ": offset " << offset << ": " << message << "\n";
        clean_ = false;
    }

    bool Integer(std::size_t size, std::uint32_t& value, const char* what) {
        // Written as a subtraction so that it cannot overflow. On failure neither at_ nor value
        // has changed.
        if (bytes_.size() - at_ < size) {
            Warn(at_, std::string("the file ends inside the ") + what);
            return false;
        }
        value = 0;
        // High byte first: 01 02 gives 1, then 1 * 256 + 2 = 258.
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += size;
        return true;
    }

    bool String(std::string& value, const char* what) {
        const std::size_t start = at_;
        std::uint32_t bits = 0;
        if (!Integer(2, bits, what)) return false;
        // Read as signed, so FF FF is reported as length -1. Zero is refused too, because even an
        // empty string stores its zero byte.
        const int length = static_cast<std::int16_t>(bits);
        if (length < 1 || length > 512) {
            Warn(start, std::string("the ") + what + " has length " + std::to_string(length) +
                            "; 1 to 512 expected");
            return false;
        }
        if (bytes_.size() - at_ < static_cast<std::size_t>(length)) {
            Warn(at_, std::string("the file ends inside the ") + what);
            return false;
        }
        const std::string_view stored = bytes_.substr(at_, static_cast<std::size_t>(length));
        const std::size_t zero = stored.find('\0');
        value.assign(stored.substr(0, zero));
        // The only zero byte must be the last one. The four bytes "A", zero, "B", zero give the
        // value "A" and a warning, and so does a string with no zero at all. at_ still moves by
        // the stored length, so the next field is read from its right place.
        if (zero != stored.size() - 1)
            Warn(at_, std::string("the ") + what + " is not one zero-ended string");
        at_ += static_cast<std::size_t>(length);
        return true;
    }

    // The source form of CP932 bytes; what the source cannot hold is shown as U+FFFD.
    std::string Utf8(std::string_view cp932) {
        bool control = false;
        std::string shown(cp932);
        // Going byte by byte is harmless here: the second byte of a CP932 pair is 0x40 or above
        // and cannot be mistaken for CR or LF. The change is made before the round-trip test,
        // which therefore compares against the altered text.
        for (char& c : shown) {
            if (c == '\n' || c == '\r') {
                c = '?';
                control = true;
            }
        }
        if (control) Warn(at_, "a line break inside a string or line is shown as '?'");
        if (std::optional<std::string> utf8 = dos::utf8_from_cp932(shown)) {
            // A character with two codes (the NEC and IBM duplicates) compiles to only one of them.
            if (dos::cp932_from_utf8(*utf8) != shown)
                Warn(
                    at_,
                    "a character stored under a code the compiler does not write; it compiles to other bytes");
            return *utf8;
        }
        Warn(at_, "bytes that are not code page 932 text are shown as U+FFFD");
        return dos::utf8_from_cp932_lossy(shown);
    }

    std::string_view bytes_;
    std::string file_;
    std::size_t at_ = 0;
    bool clean_ = true;
};

int Usage() {
    std::cerr << "usage: hlbc SOURCE -o LIBRARY\n"
                 "       hlbc --dump LIBRARY\n";
    return 1;
}

// Nothing is returned only when the file cannot be opened. An empty file gives an empty string,
// which Dumper then reports as ending inside the title.
std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--dump") {
        const std::optional<std::string> bytes = ReadWhole(args[1]);
        if (!bytes) {
            std::cerr << "hlbc: " << args[1] << ": cannot read: " << std::strerror(errno) << "\n";
            return 1;
        }
        Dumper dumper(*bytes, args[1]);
        return dumper.Run(std::cout) ? 0 : 1;
    }
    if (args.size() != 3 || args[1] != "-o") return Usage();

    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::cerr << "hlbc: " << args[0] << ": cannot read: " << std::strerror(errno) << "\n";
        return 1;
    }
    Diagnostics diag(args[0]);
    Library library;
    // The target is not touched until the whole source has parsed, so a source error leaves an
    // existing library as it was.
    if (!Parse(in, diag, library)) return 1;
    const std::string bytes = Write(library);
    // Written beside the target and renamed over it, so a failed build never leaves half a library.
    const std::string temporary = args[2] + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing by hand flushes the last bytes while the stream can still be tested. The test
        // below also catches a failed open or write, since the error state stays set.
        out.close();
        if (!out) {
            std::cerr << "hlbc: " << temporary << ": cannot write\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), args[2].c_str()) != 0) {
        std::cerr << "hlbc: " << args[2] << ": cannot write: " << std::strerror(errno) << "\n";
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
