// The code page 932 tables, generated once by tools/cp932gen and kept as source.
#pragma once
#include <cstdint>

namespace dos::cp932_table {

// Code point of each single byte 0x80-0xFF (index byte - 0x80); 0 where the byte is no character
// (0x80, 0xA0, 0xFD-0xFF, and the lead bytes, which never stand alone).
extern const std::uint16_t single_byte[128];

// Code point of each double-byte code, 0 where there is none. Lead bytes 0x81-0x9F come first,
// then 0xE0-0xFC; 256 entries per lead, indexed by the second byte.
inline constexpr unsigned lead_count = 31 + 29;
extern const std::uint16_t double_byte[lead_count * 256];

// Code points that encode, ascending, each with its code (below 0x100 for a single byte). Where
// several codes decode to one code point, this is the one Windows picks: the JIS X 0208 code over
// NEC row 13, NEC row 13 over the IBM extensions, and the IBM extensions (0xFA-0xFC) over their
// NEC-selected copies (0xED, 0xEE).
struct Encoding {
    std::uint16_t code_point;
    std::uint16_t code;
};
extern const Encoding encoding[];
extern const unsigned encoding_count;

}  // namespace dos::cp932_table
