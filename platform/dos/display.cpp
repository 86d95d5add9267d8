// The display form of names.
#include "platform/dos/display.h"

#include "platform/dos/cp932.h"

namespace dos {
namespace {

constexpr char placeholder = '?';

bool is_second_byte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// Walks s, calling shown(bytes) for each character kept and shown({}) for each placeholder.
template <typename Visit>
void walk(std::string_view s, Visit visit) {
    // A kept character takes one or two bytes, a placeholder replaces one. So 0x83 0x5C is kept as
    // a pair, while 0x83 0x0A gives two placeholders: the second byte is read again on its own.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (is_lead_byte(b)) {
            if (i + 1 < s.size() && is_second_byte(static_cast<unsigned char>(s[i + 1]))) {
                visit(s.substr(i, 2));
                i += 2;
            } else {
                visit(std::string_view());
                ++i;
            }
            continue;
        }
        if (b < 0x20 || b == 0x7F)
            visit(std::string_view());
        else
            visit(s.substr(i, 1));
        ++i;
    }
}

}  // namespace

std::string display_name(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size());
    walk(cp932, [&out](std::string_view c) {
        // An empty view can only mean a placeholder, since a kept character has at least one byte.
        if (c.empty())
            out += placeholder;
        else
            out.append(c);
    });
    return out;
}

bool needs_display_form(std::string_view cp932) {
    bool changed = false;
    // Uses the walk display_name uses, so the two cannot disagree. A "?" already in the name
    // arrives as a kept character and does not count.
    walk(cp932, [&changed](std::string_view c) { changed = changed || c.empty(); });
    return changed;
}

}  // namespace dos
