/*
 * Re-cases, splits, folds and trims CP932 path text. The walks move by dos::char_length and look
 * only at characters one byte long. SplitPath cuts a path into four parts, LastBackslash serves
 * both EndsWithBackslash and the folding in NormalizePath, and TrimSpaces decides what IsBlankText
 * calls blank.
 */
#include "win/common/text.h"

#include "platform/dos/cp932.h"

namespace winzol {

std::size_t ApplyCase(std::string& text, LetterCase letter_case) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = dos::char_length(text, i);
        // The second byte of a double-byte character can have the value of an ASCII letter;
        // changing it would turn the character into another one.
        if (n == 1) {
            char& c = text[i];
            if (letter_case == LetterCase::lower && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (letter_case == LetterCase::upper && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        i += n;
    }
    return text.size();
}

std::string Cased(std::string_view text, LetterCase letter_case) {
    std::string s(text);
    ApplyCase(s, letter_case);
    return s;
}

// The parts joined in order give the path back: "c:\work\a.txt" splits into "c:", "\work\", "a"
// and ".txt".
PathSplit SplitPath(std::string_view path) {
    std::size_t colon = std::string_view::npos, backslash = std::string_view::npos,
                dot = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); i += dos::char_length(path, i)) {
        if (dos::char_length(path, i) != 1) continue;
        if (path[i] == ':') colon = i;
        if (path[i] == '\\') backslash = i;
        if (path[i] == '.') dot = i;
    }
    std::size_t drive_end = colon == std::string_view::npos ? 0 : colon + 1;
    // The larger end is taken because a colon behind the last backslash would otherwise make the
    // directory's length negative and wrap it round.
    std::size_t dir_end =
        backslash == std::string_view::npos ? drive_end : std::max(backslash + 1, drive_end);
    // A dot before dir_end belongs to a directory: "\a.b\c" has the name "c" and no extension.
    std::size_t ext_begin = (dot == std::string_view::npos || dot < dir_end) ? path.size() : dot;
    PathSplit p;
    p.drive = std::string(path.substr(0, drive_end));
    p.dir = std::string(path.substr(drive_end, dir_end - drive_end));
    p.name = std::string(path.substr(dir_end, ext_begin - dir_end));
    p.ext = std::string(path.substr(ext_begin));
    return p;
}

std::size_t LastBackslash(std::string_view text) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); i += dos::char_length(text, i))
        if (dos::char_length(text, i) == 1 && text[i] == '\\') last = i;
    return last;
}

bool EndsWithBackslash(std::string_view text) {
    std::size_t last = LastBackslash(text);
    // Without the npos test an empty text would pass, since npos + 1 wraps to 0, its size.
    return last != std::string_view::npos && last + 1 == text.size();
}

bool HasWildcard(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); i += dos::char_length(text, i))
        if (dos::char_length(text, i) == 1 && (text[i] == '*' || text[i] == '?')) return true;
    return false;
}

void NormalizePath(std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t n = dos::char_length(path, i);
        if (n == 1 && path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '.') {
            if (i + 2 < path.size() && path[i + 2] == '.') {
                // One level up: cut what was copied at its last backslash, but never above the root.
                std::size_t cut = LastBackslash(out);
                // Nothing is left to cut, as in "c:\..", so the root's backslash is supplied:
                // "c:\".
                if (cut == std::string::npos) {
                    out += '\\';
                } else {
                    // The first backslash is the root's and survives the cut: "c:\work\.." gives
                    // "c:\", while "c:\a\b\.." gives "c:\a".
                    bool only_one = LastBackslash(std::string_view(out).substr(0, cut)) == std::string::npos;
                    out.resize(only_one ? cut + 1 : cut);
                }
                // Only the backslash and the dots are skipped; a backslash after them is handled
                // by the next round.
                i += 3;
            } else {
                i += 2;
            }
            continue;
        }
        out.append(path, i, n);
        i += n;
    }
    path = out;
}

std::string TrimSpaces(std::string_view text) {
    // The casts matter: as signed values, lead bytes of 0x81 and above would be negative and
    // trimmed as blanks. Second bytes start at 0x40, so trimming bytewise from the end cannot
    // split a character.
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    return std::string(text.substr(b, e - b));
}

bool IsBlankText(std::string_view text) { return TrimSpaces(text).empty(); }

}  // namespace winzol
