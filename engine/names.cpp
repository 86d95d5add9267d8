#include "engine/names.h"

#include "platform/dos/cp932.h"

namespace zol {

std::size_t lower_name(std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (dos::is_lead_byte(c)) {
            ++i;  // the second byte keeps its value, whatever it looks like
        } else if (c >= 'A' && c <= 'Z') {
            name[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name.size();
}

void split_name_argument(std::string_view text, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (dos::is_lead_byte(c)) {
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

int compare_names(std::string_view a, std::string_view b) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int d = fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
        if (d != 0) return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace zol
