// Text helpers of the desktop programs: letter case, path splitting and folding. All text is CP932;
// every walk steps over a double-byte character as one unit, so its second byte is never taken for
// a "\", ":" or "." of its own.
#pragma once
#include <string>
#include <string_view>

namespace winzol {

enum class LetterCase { lower = 1, upper = 2 };

// Changes the ASCII letters of text to the given case in place; returns the length.
std::size_t ApplyCase(std::string& text, LetterCase letter_case);
std::string Cased(std::string_view text, LetterCase letter_case);

struct PathSplit {
    std::string drive;  // through the last ':'
    std::string dir;    // from there through the last '\'
    std::string name;
    std::string ext;  // from the last '.' of the last component, dot included
};
PathSplit SplitPath(std::string_view path);

// Drops "\." and folds "\.." into the directory already copied, in place.
void NormalizePath(std::string& path);

// Position of the last '\' that is a character of its own, or npos.
std::size_t LastBackslash(std::string_view text);
bool EndsWithBackslash(std::string_view text);
bool HasWildcard(std::string_view text);

// Trims bytes of 0x20 and below at both ends (the blanks of an edit field).
std::string TrimSpaces(std::string_view text);

// True when text holds nothing but bytes of 0x20 and below.
bool IsBlankText(std::string_view text);

}  // namespace winzol
