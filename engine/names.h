// Names in CP932: lower-casing, the split of a name argument at its first ";", and the
// case-insensitive comparison every archive program uses for lock names and paths.
#pragma once
#include <string>
#include <string_view>

namespace zol {

// "A" to "Z" become "a" to "z", except as the second byte of a double-byte character. Returns the
// length.
std::size_t lower_name(std::string& name);

// First part: the text before the first ";" that is not a second byte; second part: everything
// after it (further semicolons included). Without a ";" the second part is empty.
void split_name_argument(std::string_view text, std::string& first, std::string& second);

// The C library's case-folding comparison: "A" to "Z" fold onto "a" to "z" in both texts, every
// byte is compared on its own (second bytes of double-byte characters fold too). <0, 0, >0.
[[nodiscard]] int compare_names(std::string_view a, std::string_view b);
[[nodiscard]] inline bool names_equal(std::string_view a, std::string_view b) {
    return compare_names(a, b) == 0;
}
// The text that comparison sees: every byte "A" to "Z" folded. Two names are equal exactly when
// their folds are.
std::string fold_name(std::string_view name);

}  // namespace zol
