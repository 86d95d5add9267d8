/*
 * Reads line-based settings text over a record that already holds defaults. The first candidate
 * file that opens is brought to CP932, cut into pieces of at most 79 bytes, and applied piece by
 * piece. A filter mode is carried from piece to piece, so lines after a filter keyword go to that
 * list until another known keyword comes. Defaults have to be set before reading, since a file
 * changes only what it names. The environment's format overwrites the record's, so whichever of
 * file and variable is taken last wins.
 */
#include "win/shell/settings.h"

#include <cstdint>

#include "platform/dos/cp932.h"
#include "platform/dos/file.h"

namespace winzol {

namespace {

constexpr const char* kDefaultFilterName = "All files (*.*)";
constexpr const char* kDefaultFilterPattern = "*.*";
constexpr std::size_t kLinePiece = 79;             // one read: 79 bytes, or fewer through a line feed
constexpr std::size_t kSettingsFileMax = 1 << 20;  // a settings file is a few lines; cap what is read

enum class FilterMode { none, file, lock };

// Length of the character at i as a settings line sees it, and whether it is blank.
std::size_t CharAt(std::string_view s, std::size_t i) { return dos::char_length(s, i); }

std::string Trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && IsSettingsBlank(s, b)) b += CharAt(s, b);
    std::size_t end = b;  // end of the last character that is not blank
    // The walk goes forward by whole characters, because from the end a trail byte could not be
    // told from a single-byte character. For "  ab c  ", b is 2 and end stops at 6, giving "ab c";
    // all-blank text leaves end at b and gives an empty string.
    for (std::size_t i = b; i < s.size(); i += CharAt(s, i))
        if (!IsSettingsBlank(s, i)) end = i + CharAt(s, i);
    return std::string(s.substr(b, end - b));
}

// The first word of s (s already trimmed at its start) and what follows it.
std::pair<std::string, std::string> FirstWord(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && !IsSettingsBlank(s, i)) i += CharAt(s, i);
    // The remainder keeps its leading blanks: "/case lower" splits into "/case" and " lower", so
    // callers trim it before use.
    return {std::string(s.substr(0, i)), std::string(s.substr(i))};
}

std::string Lower(std::string s) {
    ApplyCase(s, LetterCase::lower);
    return s;
}

// A filter line: "name" pattern ...; false when it is not a usable one.
bool ParseFilterLine(std::string_view line, Filter& out) {
    if (line.empty() || line[0] != '"') return false;
    std::string name;
    std::size_t i = 1;
    bool closed = false;
    while (i < line.size()) {
        // Quotes and backslashes count only as single-byte characters. Some double-byte characters
        // have 0x5C, the backslash, as second byte, and a bytewise scan would take it for an
        // escape.
        std::size_t n = CharAt(line, i);
        if (n == 1 && line[i] == '"') {
            closed = true;
            ++i;
            break;
        }
        if (n == 1 && line[i] == '\\') {
            if (i + 1 >= line.size()) return false;  // a backslash at the very end
            std::size_t m = CharAt(line, i + 1);
            // The character after a backslash is taken literally and whole, even a quote: "a\"b"
            // *.txt gives the name a"b and the pattern *.txt.
            name.append(line, i + 1, m);
            i += 1 + m;
            continue;
        }
        name.append(line, i, n);
        i += n;
    }
    if (!closed) return false;
    std::string rest = Trim(line.substr(i));
    // Only the first word after the name counts: of *.c *.h, just *.c is kept.
    std::string pattern = FirstWord(rest).first;
    if (name.empty() || pattern.empty()) return false;
    // Written only once everything has passed, so a rejected line leaves out untouched.
    out = Filter{std::move(name), std::move(pattern)};
    return true;
}

void AddFilter(FilterList& list, Filter f) {
    // The first usable filter from a file drops the defaults, and later ones are appended,
    // duplicates included. A filter keyword with no usable line after it therefore keeps the
    // defaults.
    if (!list.replaced) {
        list.entries.clear();
        list.replaced = true;
    }
    list.entries.push_back(std::move(f));
}

// Applies one line; false when the line ends reading (/end).
bool ApplyLine(Settings& s, std::string_view raw, FilterMode& mode) {
    std::string_view cut = raw;
    for (std::size_t i = 0; i < raw.size(); i += CharAt(raw, i)) {
        if (raw[i] == '\n') {
            cut = raw.substr(0, i);
            break;
        }
    }
    std::string line = Trim(cut);
    // Blank lines and ; comments return before mode is touched, so they may stand inside a filter
    // list without ending it.
    if (line.empty() || line[0] == ';') return true;
    auto [word, rest] = FirstWord(line);
    // Keywords and values are compared in lower case, so /CASE UPPER works. line and value_part
    // keep their spelling for filter names, patterns and the format.
    std::string keyword = Lower(word);
    std::string value_part = Trim(rest);
    std::string value = Lower(FirstWord(value_part).first);
    bool has_value = !value_part.empty();

    auto method = [&](SelectMethod& m) {
        // A known setting keyword ends a filter list even when its value is missing; the missing
        // value only leaves the setting as it was.
        mode = FilterMode::none;
        if (!has_value) return;
        m = value == "single"   ? SelectMethod::single
            : value == "extend" ? SelectMethod::extend
                                : SelectMethod::multi;
    };
    if (keyword == "/case") {
        mode = FilterMode::none;
        // An unknown value changes nothing here, whereas an unknown select method becomes multi
        // and an unknown overwrite value becomes no.
        if (has_value && value == "lower") s.letter_case = LetterCase::lower;
        if (has_value && value == "upper") s.letter_case = LetterCase::upper;
    } else if (keyword == "/file_list_select_method") {
        method(s.file_list_select_method);
    } else if (keyword == "/lock_list_select_method") {
        method(s.lock_list_select_method);
    } else if (keyword == "/overwrite") {
        mode = FilterMode::none;
        if (has_value)
            s.overwrite = value == "if_new"   ? Overwrite::if_new
                          : value == "always" ? Overwrite::always
                                              : Overwrite::no;
    } else if (keyword == "/password_echo") {
        mode = FilterMode::none;
        // Any value other than "on" turns the echo off.
        if (has_value) s.password_echo = value == "on";
    } else if (keyword == "/unselect_after_do") {
        mode = FilterMode::none;
        if (has_value && value == "yes") s.unselect_after_do = true;
        if (has_value && value == "no") s.unselect_after_do = false;
    } else if (keyword == "/format") {
        mode = FilterMode::none;
        // Taken from value_part and not from value, which has been lowered.
        if (has_value) s.format = FirstWord(value_part).first;
    } else if (keyword == "/file_list_filter") {
        mode = FilterMode::file;
    } else if (keyword == "/lock_list_filter") {
        mode = FilterMode::lock;
    } else if (keyword == "/end") {
        return false;
    } else if (mode != FilterMode::none) {
        // Reached by lines that are no known keyword while a filter list is open. An unusable one
        // is skipped and the list stays open; outside a list such lines are ignored.
        Filter f;
        if (ParseFilterLine(line, f))
            AddFilter(mode == FilterMode::file ? s.file_filters : s.lock_filters, std::move(f));
    }
    return true;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s, bool& has_non_ascii) {
    has_non_ascii = false;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        has_non_ascii = true;
        std::size_t n;
        std::uint32_t cp;
        // C0 and C1 could only start overlong forms, so two-byte sequences need no range check
        // later.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else
            return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// The settings text in CP932: a UTF-8 file converted line by line, a line that CP932 cannot hold
// left out together with its line feed.
std::string AsCp932(std::string_view bytes) {
    bool non_ascii = false;
    // Bytes that are not strict UTF-8 are taken as CP932 already, and pure ASCII is the same in
    // both, so neither is converted.
    if (!IsValidUtf8(bytes, non_ascii) || !non_ascii) return std::string(bytes);
    // A byte order mark left in place would stick to the first word and keep its keyword from
    // matching.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::string out;
    while (!bytes.empty()) {
        std::size_t lf = bytes.find('\n');
        std::size_t len = lf == std::string_view::npos ? bytes.size() : lf + 1;
        if (auto converted = dos::cp932_from_utf8(bytes.substr(0, len))) out += *converted;
        bytes.remove_prefix(len);
    }
    return out;
}

}  // namespace

bool IsSettingsBlank(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The double-byte blank 0x81 0x40 is the ideographic space. The caller must keep i inside the
    // text.
    if (CharAt(text, i) == 2) return c == 0x81 && static_cast<unsigned char>(text[i + 1]) == 0x40;
    if (c <= 0x20) return true;
    // Of the remaining single bytes, only printable ASCII and half-width katakana count as text;
    // others, such as 0x7F or 0xA0, separate words like a space.
    return !((c >= 0x21 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF));
}

void SetDefaults(Settings& settings) {
    settings = Settings{};
    // Both lists start with a catch-all entry, which AddFilter drops once a file brings its own.
    settings.file_filters.entries = {Filter{kDefaultFilterName, kDefaultFilterPattern}};
    settings.lock_filters.entries = {Filter{kDefaultFilterName, kDefaultFilterPattern}};
}

Settings DefaultSettings() {
    Settings s;
    SetDefaults(s);
    return s;
}

void ApplySettingsText(Settings& settings, std::string_view bytes) {
    std::string text = AsCp932(bytes);
    std::string_view rest = text;
    FilterMode mode = FilterMode::none;
    while (true) {
        // One read as the C library's line reader makes it: it stops after a line feed or 79
        // bytes; hitting the end of the file while reading ends everything, so an unterminated
        // last line is never applied.
        std::size_t len = 0;
        bool at_end = false;
        while (true) {
            // Tested before the end of the text, so a last piece of exactly 79 bytes is applied
            // even without a line feed. A line of 100 bytes with its line feed becomes pieces of
            // 79 and 21 bytes, and the second is parsed as a line of its own.
            if (len == kLinePiece) break;
            if (len == rest.size()) {
                at_end = true;
                break;
            }
            if (rest[len++] == '\n') break;
        }
        if (at_end) return;
        std::string_view piece = rest.substr(0, len);
        rest.remove_prefix(len);
        // After /end the rest of the text is not looked at.
        if (!ApplyLine(settings, piece, mode)) return;
    }
}

std::vector<std::string> SettingsFileCandidates(std::string_view program_directory, const EnvLookup& env) {
    // The order is the priority: the bare name first, then the program directory, then the
    // variables. The directory is joined as it stands, so it must end in a backslash.
    std::vector<std::string> names{"winzol.ini", std::string(program_directory) + "winzol.ini"};
    for (const char* var : {"WINZOLINIT", "winzolinit"})
        if (auto v = env(var); v && !v->empty()) names.push_back(*v);
    return names;
}

int ReadSettingsFile(Settings& settings, std::string_view program_directory, const EnvLookup& env) {
    for (const std::string& name : SettingsFileCandidates(program_directory, env)) {
        dos::File f;
        // The first file that opens is the only one read, even if it is empty or sets nothing;
        // settings are not merged across candidates.
        if (!f.open(name, dos::OpenMode::read, dos::Share::deny_write)) continue;
        std::string bytes;
        char buffer[4096];
        // The limit is checked before each read, so full reads stop at exactly 1048576 bytes and
        // short ones can overshoot by at most 4095.
        while (bytes.size() < kSettingsFileMax) {
            std::size_t n = f.read(buffer, sizeof buffer);
            if (n == 0) break;
            bytes.append(buffer, n);
        }
        // A read error ends reading: what came before it is still applied, its last piece not.
        ApplySettingsText(settings, bytes);
        return 1;
    }
    // No candidate opened, and settings is unchanged.
    return -1;
}

void TakeFormatVariable(Settings& settings, const EnvLookup& env) {
    // An unset variable leaves the format alone, while one that is set replaces it even when its
    // value is empty.
    if (std::optional<std::string> format = env("ZOL_FORMAT")) settings.format = std::move(format);
}

bool FilterAt(const FilterList& list, int n, std::string& name, std::string& pattern) {
    // Any index outside the list empties both strings and returns false, so a caller can count up
    // from 0 until that happens.
    if (n < 0 || static_cast<std::size_t>(n) >= list.entries.size()) {
        name.clear();
        pattern.clear();
        return false;
    }
    name = list.entries[static_cast<std::size_t>(n)].name;
    pattern = list.entries[static_cast<std::size_t>(n)].pattern;
    return true;
}

}  // namespace winzol
