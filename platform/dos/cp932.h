// Code page 932 (Microsoft's Shift-JIS) text and its conversion to and from UTF-8.
// All program text is CP932 bytes held in std::string; conversion happens only at the edges.
// The tables are built into the suite, so the self-free stub needs no host conversion modules.
//
// The code page is Microsoft's: 0x00-0x7F are ASCII (0x5C is "\", 0x7E is "~"), 0xA1-0xDF are the
// half-width katakana, the double-byte codes include the NEC and IBM extensions, and the user area
// 0xF040-0xF9FC maps to U+E000-U+E757 as Windows maps it. The single bytes 0x80, 0xA0 and
// 0xFD-0xFF are no characters. Where one code point has several codes (NEC and IBM duplicates) it
// encodes to the code Windows picks. A few JIS X 0208 code points encode one way onto the CP932
// character of the same glyph (U+301C onto 0x8160, which decodes to U+FF5E; likewise U+2014,
// U+2016, U+2212, U+00A2, U+00A3, U+00AC): such text converts, but does not round-trip.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// 0x81-0x9F and 0xE0-0xFC begin a double-byte character.
constexpr bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Byte length of the character starting at s[i] (1 or 2; 1 for a lead byte at the very end).
inline std::size_t char_length(std::string_view s, std::size_t i) {
    return (is_lead_byte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// The two case rules of DOS names. They differ on purpose: lowering a name steps over double-byte
// characters, so their second bytes keep their values; comparing folds every byte on its own, as the
// C library's case-folding comparison does, second bytes of double-byte characters included.
constexpr char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// "A" to "Z" become "a" to "z", except as the second byte of a double-byte character.
std::string ascii_lower(std::string_view s);
// Byte-wise comparison folding "A" to "Z" onto "a" to "z" in both texts: <0, 0, >0.
[[nodiscard]] int compare_nocase(std::string_view a, std::string_view b);

// The longest start of text of at most max bytes that ends on a character boundary: a cut never
// leaves the lead byte of a double-byte character alone.
inline std::string_view cut_cp932(std::string_view text, std::size_t max) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t n = char_length(text, end);
        if (end + n > max) break;
        end += n;
    }
    return text.substr(0, end);
}

// Exact conversions: nullopt when some character has no mapping (or the input is malformed:
// invalid or overlong UTF-8, surrogates, a cut double-byte character).
std::optional<std::string> cp932_from_utf8(std::string_view utf8);
std::optional<std::string> utf8_from_cp932(std::string_view cp932);

// Lossy conversions for display only: utf8_from_cp932_lossy gives U+FFFD for every byte or
// character without a mapping, cp932_from_utf8_lossy gives "?".
std::string utf8_from_cp932_lossy(std::string_view cp932);
std::string cp932_from_utf8_lossy(std::string_view utf8);

// The CP932 bytes of one code point (1 or 2 bytes), or nullopt.
std::optional<std::string> cp932_from_code_point(char32_t code_point);

// True when text converts to CP932 and back to exactly the same UTF-8 (the rule for visible host names).
bool round_trips_utf8(std::string_view utf8);

// EUC-JP, for consoles in an EUC-JP locale. Both are JIS X 0208 laid out differently, so the
// double-byte codes map arithmetically and need no table of the host (the static stub has none).
// The layout is that of EUC-JP-MS, where CP932's extras have a place: NEC row 13 (0x8740-0x879C)
// is EUC row 13 (0xADA1-0xADFC), and the first half of the user area (0xF040-0xF4FC) is EUC rows
// 85-94 (0xF5A1-0xFEFE); the half-width katakana are 0x8E and the CP932 byte. Refused both ways:
// the IBM extensions (0xED40-0xEEFC, 0xFA40-0xFC4B) and the second half of the user area, which
// EUC-JP-MS can only write as three-byte JIS X 0212 codes (0x8F ...), and those codes themselves,
// which CP932 cannot write. A code is taken only when it is assigned in CP932.
std::optional<std::string> cp932_from_eucjp(std::string_view eucjp);
std::optional<std::string> eucjp_from_cp932(std::string_view cp932);
// Lossy forms for display: "?" for every character (or stray byte) without a mapping.
std::string cp932_from_eucjp_lossy(std::string_view eucjp);
std::string eucjp_from_cp932_lossy(std::string_view cp932);

}  // namespace dos
