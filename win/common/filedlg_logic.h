// The file name dialog FILEDLG as values: the file types of its filter string, the name buffer's
// rules at opening, on a type change and at finish. WINZOL and KIRAVU share it; only the template,
// its control numbers and KIRAVU's own choice of letter case differ.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/common/text.h"

namespace winzol {

struct FileType {
    std::string name;     // shown in the type box
    std::string pattern;  // in the configured case
};
inline constexpr std::size_t kMaxFileTypes = 5;
inline constexpr std::size_t kMaxTypePattern = 10;

// "Zol Files (*.zol)|*.zol|All Files (*.*)|*.*|": display name and pattern pairs, each ended by '|'.
// Pairs past the fifth are not kept, nor a pattern longer than 10 bytes.
std::vector<FileType> ParseFileTypes(std::string_view filter, LetterCase letter_case);

// The name buffer as the dialog opens: a given name in the configured case with the default
// extension added when it has none, or the first type's pattern when it is empty.
std::string OpeningName(std::string_view name, std::string_view default_extension,
                        const std::vector<FileType>& types, LetterCase letter_case);

// The pattern the file list shows: the name buffer when it holds a wildcard, else the type's.
std::string ListPattern(std::string_view name, std::string_view type_pattern);

// The name buffer after another type was chosen: a pattern follows the type, a plain name stays.
std::string NameAfterTypeChange(std::string_view name, std::string_view type_pattern);

// What finishing does first, by where the focus is.
enum class FocusPlace { name_field, ok_button, file_list, directory_list, other };
enum class FinishStep { apply_if_changed, apply, enter_directory, none };
FinishStep FinishStepFor(FocusPlace focus);
// A step that does not finish the dialog.
inline bool StepMayFinish(FinishStep step) {
    return step != FinishStep::enter_directory && step != FinishStep::none;
}

// The full name the dialog ends with, or nullopt while the name still holds a wildcard.
std::optional<std::string> FinishedName(std::string_view name, std::string_view drive,
                                        std::string_view directory);

}  // namespace winzol
