// Code page 932 (Microsoft's Shift-JIS) text and its conversion to and from UTF-8.
// All program text is CP932 bytes held in std::string; conversion happens only at the edges.
// The tables are built into the suite, so the self-free stub needs no host conversion modules.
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

// Exact conversions: nullopt when some character has no mapping (or the input is malformed).
std::optional<std::string> cp932_from_utf8(std::string_view utf8);
std::optional<std::string> utf8_from_cp932(std::string_view cp932);

// Lossy conversion for display only: unmappable bytes become U+FFFD.
std::string utf8_from_cp932_lossy(std::string_view cp932);

// True when text converts to CP932 and back to exactly the same UTF-8 (the rule for visible host names).
bool round_trips_utf8(std::string_view utf8);

}  // namespace dos
