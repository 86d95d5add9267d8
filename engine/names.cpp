/*
 * Splitting steps over a double-byte character as a whole, while fold_name changes single bytes
 * wherever they stand, so a folded name serves for comparing and not as text to show.
 */
#include "engine/names.h"

#include "platform/dos/cp932.h"

namespace zol {

std::size_t lower_name(std::string& name) {
    name = dos::ascii_lower(name);
    return name.size();
}

void split_name_argument(std::string_view text, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (dos::is_lead_byte(c)) {
            // The second byte goes along unexamined, so a ";" there does not split; a lead byte at
            // the very end is taken alone.
            std::size_t n = i + 1 < text.size() ? 2 : 1;
            first.append(text.substr(i, n));
            i += n;
        } else if (c == ';') {
            second.assign(text.substr(i + 1));
            return;
        } else {
            first.push_back(static_cast<char>(c));
            ++i;
        }
    }
}

int compare_names(std::string_view a, std::string_view b) { return dos::compare_nocase(a, b); }

std::string fold_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = dos::fold_ascii(c);
    return out;
}

}  // namespace zol
