#include "platform/dos/cp932.h"

#include <algorithm>
#include <cstdint>

#include "platform/dos/cp932_table.h"

namespace dos {
namespace {

constexpr char32_t replacement = 0xFFFD;

// One code point from strict UTF-8 at s[i], advancing i. On malformed input i moves past one byte.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    std::size_t n;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;  // overlong
        else if (b == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;  // overlong
        else if (b == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        ++i;
        return std::nullopt;
    }
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) {
        ++i;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    i += n;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Every CP932 character lies in the BMP.
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t lead_index(unsigned char lead) { return lead <= 0x9F ? lead - 0x81u : lead - 0xE0u + 31u; }

bool is_trail_byte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// The character at s[i]: its code point (nullopt when it has none) and its byte length. A lead byte
// whose next byte cannot be a second byte stands alone, so that byte is read on its own.
std::optional<char32_t> next_cp932(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    if (!is_lead_byte(b)) {
        ++i;
        std::uint16_t cp = cp932_table::single_byte[b - 0x80];
        if (cp == 0) return std::nullopt;
        return cp;
    }
    if (i + 1 >= s.size() || !is_trail_byte(static_cast<unsigned char>(s[i + 1]))) {
        ++i;
        return std::nullopt;
    }
    std::uint16_t cp = cp932_table::double_byte[lead_index(b) * 256 + static_cast<unsigned char>(s[i + 1])];
    i += 2;
    if (cp == 0) return std::nullopt;
    return cp;
}

// --- EUC-JP --------------------------------------------------------------------------------------
// A JIS row and cell (1-94 each) is the EUC pair 0xA0 + row, 0xA0 + cell. Shift-JIS folds two rows
// into one lead byte; carried on past row 94, the same arithmetic puts rows 95-104 on the lead bytes
// 0xF0-0xF4 of the user area, which EUC-JP-MS keeps in rows 85-94.

constexpr int user_area_row_shift = 10;

bool is_euc_byte(unsigned char c) { return c >= 0xA1 && c <= 0xFE; }

bool cp932_assigned(unsigned char lead, unsigned char trail) {
    const char code[] = {static_cast<char>(lead), static_cast<char>(trail)};
    std::size_t i = 0;
    return next_cp932(std::string_view(code, 2), i).has_value();
}

// The CP932 code of an EUC pair, or nullopt.
std::optional<std::string> cp932_from_euc_pair(unsigned char first, unsigned char second) {
    int row = first - 0xA0, cell = second - 0xA0;
    if (row >= 85) row += user_area_row_shift;
    auto lead = static_cast<unsigned char>((row - 1) / 2 + (row <= 62 ? 0x81 : 0xC1));
    int trail;
    if (row % 2 == 0)
        trail = cell + 0x9E;
    else
        trail = cell + (cell <= 63 ? 0x3F : 0x40);
    if (!cp932_assigned(lead, static_cast<unsigned char>(trail))) return std::nullopt;
    return std::string{static_cast<char>(lead), static_cast<char>(trail)};
}

// The EUC pair of a CP932 double-byte code, or nullopt.
std::optional<std::string> euc_pair_from_cp932(unsigned char lead, unsigned char trail) {
    if (!is_trail_byte(trail) || !cp932_assigned(lead, trail)) return std::nullopt;
    int row;
    if (lead <= 0x9F)
        row = (lead - 0x81) * 2 + 1;
    else if (lead <= 0xEA)
        row = (lead - 0xC1) * 2 + 1;  // up to row 84
    else if (lead >= 0xF0 && lead <= 0xF4)
        row = (lead - 0xC1) * 2 + 1 - user_area_row_shift;  // rows 85-94
    else
        return std::nullopt;  // IBM extensions, the user area's second half
    int cell;
    if (trail >= 0x9F) {
        ++row;
        cell = trail - 0x9E;
    } else {
        cell = trail - (trail <= 0x7E ? 0x3F : 0x40);
    }
    return std::string{static_cast<char>(0xA0 + row), static_cast<char>(0xA0 + cell)};
}

// The character at s[i] in CP932, advancing i over it: a well-formed sequence is passed whole,
// also when it has no CP932 form; a byte that begins none is passed alone.
std::optional<std::string> next_eucjp(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        ++i;
        return std::string(1, static_cast<char>(b));
    }
    std::size_t n = (b == 0x8F) ? 3 : (b == 0x8E || is_euc_byte(b)) ? 2 : 0;
    bool formed = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; formed && k < n; ++k) formed = is_euc_byte(byte(i + k));
    if (!formed) {
        ++i;
        return std::nullopt;
    }
    i += n;
    if (b == 0x8F) return std::nullopt;  // JIS X 0212: CP932 has none of it
    unsigned char second = byte(i - 1);
    if (b == 0x8E) {
        if (second > 0xDF) return std::nullopt;
        return std::string(1, static_cast<char>(second));
    }
    return cp932_from_euc_pair(b, second);
}

// The EUC-JP form of the character at s[i], advancing i over it (as next_cp932 steps).
std::optional<std::string> next_eucjp_from_cp932(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return std::string(1, static_cast<char>(b));
    }
    if (b >= 0xA1 && b <= 0xDF) {
        ++i;
        return std::string{static_cast<char>(0x8E), static_cast<char>(b)};
    }
    if (!is_lead_byte(b) || i + 1 >= s.size() || !is_trail_byte(static_cast<unsigned char>(s[i + 1]))) {
        ++i;
        return std::nullopt;
    }
    auto trail = static_cast<unsigned char>(s[i + 1]);
    i += 2;
    return euc_pair_from_cp932(b, trail);
}

}  // namespace

std::optional<std::string> cp932_from_code_point(char32_t cp) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    if (cp > 0xFFFF) return std::nullopt;
    const auto* begin = cp932_table::encoding;
    const auto* end = begin + cp932_table::encoding_count;
    const auto* it = std::lower_bound(
        begin, end, cp, [](const cp932_table::Encoding& e, char32_t c) { return e.code_point < c; });
    if (it == end || it->code_point != cp) return std::nullopt;
    if (it->code < 0x100) return std::string(1, static_cast<char>(it->code));
    return std::string{static_cast<char>(it->code >> 8), static_cast<char>(it->code & 0xFF)};
}

std::optional<std::string> cp932_from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto cp = next_utf8(utf8, i);
        if (!cp) return std::nullopt;
        auto bytes = cp932_from_code_point(*cp);
        if (!bytes) return std::nullopt;
        out += *bytes;
    }
    return out;
}

std::string cp932_from_utf8_lossy(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto cp = next_utf8(utf8, i);
        auto bytes = cp ? cp932_from_code_point(*cp) : std::nullopt;
        out += bytes ? *bytes : std::string("?");
    }
    return out;
}

std::optional<std::string> utf8_from_cp932(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    for (std::size_t i = 0; i < cp932.size();) {
        auto cp = next_cp932(cp932, i);
        if (!cp) return std::nullopt;
        append_utf8(out, *cp);
    }
    return out;
}

std::string utf8_from_cp932_lossy(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    for (std::size_t i = 0; i < cp932.size();) {
        // Runs of ASCII, most of any console text, are the same bytes in UTF-8.
        std::size_t ascii = i;
        while (ascii < cp932.size() && static_cast<unsigned char>(cp932[ascii]) < 0x80) ++ascii;
        if (ascii > i) {
            out.append(cp932.data() + i, ascii - i);
            i = ascii;
            continue;
        }
        append_utf8(out, next_cp932(cp932, i).value_or(replacement));
    }
    return out;
}

bool round_trips_utf8(std::string_view utf8) {
    auto cp932 = cp932_from_utf8(utf8);
    if (!cp932) return false;
    auto back = utf8_from_cp932(*cp932);
    return back && *back == utf8;
}

std::optional<std::string> cp932_from_eucjp(std::string_view eucjp) {
    std::string out;
    out.reserve(eucjp.size());
    for (std::size_t i = 0; i < eucjp.size();) {
        auto c = next_eucjp(eucjp, i);
        if (!c) return std::nullopt;
        out += *c;
    }
    return out;
}

std::string cp932_from_eucjp_lossy(std::string_view eucjp) {
    std::string out;
    out.reserve(eucjp.size());
    for (std::size_t i = 0; i < eucjp.size();) out += next_eucjp(eucjp, i).value_or("?");
    return out;
}

std::optional<std::string> eucjp_from_cp932(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 2);
    for (std::size_t i = 0; i < cp932.size();) {
        auto c = next_eucjp_from_cp932(cp932, i);
        if (!c) return std::nullopt;
        out += *c;
    }
    return out;
}

std::string eucjp_from_cp932_lossy(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 2);
    for (std::size_t i = 0; i < cp932.size();) out += next_eucjp_from_cp932(cp932, i).value_or("?");
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t n = char_length(out, i);
        if (n == 1) out[i] = fold_ascii(out[i]);
        i += n;
    }
    return out;
}

int compare_nocase(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
        const auto y = static_cast<unsigned char>(fold_ascii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace dos
