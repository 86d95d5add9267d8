/*
 * Holds the dialog's decisions as plain functions on strings and enums, with no window calls. The
 * filter string becomes the type list, whose first pattern can become the opening name. From then
 * on the presence of a wildcard decides whether the name buffer acts as a pattern for the list or
 * as a name to finish with.
 */
#include "win/common/filedlg_logic.h"

#include "platform/dos/cp932.h"

namespace winzol {

std::vector<FileType> ParseFileTypes(std::string_view filter, LetterCase letter_case) {
    std::vector<std::string> parts;
    std::string part;
    // Steps by whole characters, because the second byte of a CP932 character can have the value
    // of '|'.
    for (std::size_t i = 0; i < filter.size(); i += dos::char_length(filter, i)) {
        std::size_t n = dos::char_length(filter, i);
        if (n == 1 && filter[i] == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part.append(filter, i, n);
        }
    }
    std::vector<FileType> types;
    // Text after the last '|' was never stored, and a name without a pattern is dropped here.
    for (std::size_t i = 0; i + 1 < parts.size() && types.size() < kMaxFileTypes; i += 2) {
        // A skipped pair does not use up one of the five places.
        if (parts[i + 1].size() > kMaxTypePattern) continue;  // the pattern table holds 10 bytes
        types.push_back(FileType{parts[i], Cased(parts[i + 1], letter_case)});
    }
    return types;
}

std::string OpeningName(std::string_view name, std::string_view default_extension,
                        const std::vector<FileType>& types, LetterCase letter_case) {
    if (name.empty()) return types.empty() ? std::string("*.*") : types[0].pattern;
    std::string n = Cased(name, letter_case);
    // The extension is appended as given, so it must bring its own dot: a with .zol becomes a.zol.
    if (SplitPath(n).ext.empty()) n += Cased(default_extension, letter_case);
    return n;
}

std::string ListPattern(std::string_view name, std::string_view type_pattern) {
    return std::string(HasWildcard(name) ? name : type_pattern);
}

std::string NameAfterTypeChange(std::string_view name, std::string_view type_pattern) {
    return std::string(HasWildcard(name) ? type_pattern : name);
}

FinishStep FinishStepFor(FocusPlace focus) {
    switch (focus) {
        case FocusPlace::name_field:
            return FinishStep::apply_if_changed;
        case FocusPlace::ok_button:
        case FocusPlace::file_list:
            return FinishStep::apply;
        case FocusPlace::directory_list:
            return FinishStep::enter_directory;
        default:
            return FinishStep::none;
    }
}

std::optional<std::string> FinishedName(std::string_view name, std::string_view drive,
                                        std::string_view directory) {
    if (HasWildcard(name)) return std::nullopt;
    std::string full = std::string(drive) + std::string(directory);
    if (!EndsWithBackslash(full)) full += '\\';
    return full + std::string(name);
}

}  // namespace winzol
