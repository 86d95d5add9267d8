// Writes platform/dos/cp932_table.cpp from the host's iconv "CP932" converter. Run by hand when the
// table needs to change; the suite builds from the committed output and never from iconv.
//
//   cp932gen > platform/dos/cp932_table.cpp
//
// glibc's CP932 is used rather than Python's cp932 codec because only glibc encodes the NEC-selected
// IBM extensions (rows 0xED and 0xEE) to the IBM codes 0xFA-0xFC, as WideCharToMultiByte does.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

iconv_t open_or_die(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "cp932gen: iconv cannot convert %s to %s\n", from, to);
        std::exit(1);
    }
    return cd;
}

// CP932 bytes to one code point, or nothing.
std::optional<std::uint32_t> decode(iconv_t cd, const std::string& bytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = bytes;
    char out[16];
    char* ip = in.data();
    char* op = out;
    std::size_t il = in.size(), ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return std::nullopt;
    if (op - out != 4) return std::nullopt;
    auto* u = reinterpret_cast<unsigned char*>(out);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}

// One code point to CP932 as a 16-bit code (single bytes below 0x100), or nothing.
std::optional<std::uint16_t> encode(iconv_t cd, std::uint32_t cp) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                           static_cast<unsigned char>(cp >> 16), static_cast<unsigned char>(cp >> 24)};
    char out[16];
    char* ip = reinterpret_cast<char*>(in);
    char* op = out;
    std::size_t il = 4, ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return std::nullopt;
    auto* u = reinterpret_cast<unsigned char*>(out);
    if (op - out == 1) return u[0];
    if (op - out == 2) return static_cast<std::uint16_t>(u[0] << 8 | u[1]);
    return std::nullopt;
}

bool is_lead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

int main() {
    iconv_t dec = open_or_die("UTF-32LE", "CP932");
    iconv_t enc = open_or_die("CP932", "UTF-32LE");

    // Decoding: every code CP932 defines.
    std::map<std::uint16_t, std::uint32_t> decoded;
    for (unsigned b = 0; b < 0x80; ++b) {
        // ASCII throughout: 0x5C is the backslash and 0x7E the tilde, as Microsoft has them.
        if (decode(dec, std::string(1, static_cast<char>(b))) != b) {
            std::fprintf(stderr, "cp932gen: byte %02X is not ASCII here\n", b);
            return 1;
        }
        decoded[static_cast<std::uint16_t>(b)] = b;
    }
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        if (is_lead(b)) continue;
        if (auto cp = decode(dec, std::string(1, static_cast<char>(b))))
            decoded[static_cast<std::uint16_t>(b)] = *cp;
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!is_lead(lead)) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            std::string s{static_cast<char>(lead), static_cast<char>(trail)};
            if (auto cp = decode(dec, s)) decoded[static_cast<std::uint16_t>(lead << 8 | trail)] = *cp;
        }
    }

    // Encoding: for every code point some code decodes to, the code iconv picks among the duplicates.
    // Besides those, iconv maps a few JIS X 0208 code points one way onto the CP932 character of the
    // same glyph (U+301C WAVE DASH onto 0x8160, which decodes to U+FF5E). Those are kept when the
    // target is a double-byte character: text typed with them means that character, and a host name
    // holding them still fails the round trip. One-way mappings onto single bytes (U+00A5 onto 0x5C,
    // U+203E onto 0x7E) are dropped, since they would turn a yen sign into a path separator.
    std::map<std::uint32_t, std::uint16_t> encoded;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> one_way;
    for (std::uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        auto code = encode(enc, cp);
        if (!code) continue;
        auto back = decoded.find(*code);
        if (back == decoded.end()) {
            std::fprintf(stderr, "cp932gen: U+%04X encodes to undecodable %04X\n", cp, *code);
            return 1;
        }
        if (back->second == cp) {
            encoded[cp] = *code;
        } else if (*code > 0xFF) {
            encoded[cp] = *code;
            one_way.emplace_back(cp, *code);
        }
    }
    for (const auto& [code, cp] : decoded) {
        if (cp >= 0x80 && !encoded.count(cp)) {
            std::fprintf(stderr, "cp932gen: U+%04X (from %04X) does not encode\n", cp, code);
            return 1;
        }
    }

    std::printf("// Generated by tools/cp932gen from glibc's iconv \"CP932\"; do not edit.\n");
    std::printf("// %zu codes decode; %zu code points encode, %zu of them one way:", decoded.size(),
                encoded.size(), one_way.size());
    for (const auto& [cp, code] : one_way) std::printf(" U+%04X>%04X", cp, code);
    std::printf("\n#include \"platform/dos/cp932_table.h\"\n\nnamespace dos::cp932_table {\n\n");

    std::printf("const std::uint16_t single_byte[128] = {");
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        auto it = decoded.find(static_cast<std::uint16_t>(b));
        std::printf("%s0x%04X,", (b - 0x80) % 12 == 0 ? "\n    " : " ",
                    it == decoded.end() ? 0u : it->second);
    }
    std::printf("\n};\n\n");

    std::printf("const std::uint16_t double_byte[lead_count * 256] = {");
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!is_lead(lead)) continue;
        std::printf("\n    // lead 0x%02X", lead);
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            auto it = decoded.find(static_cast<std::uint16_t>(lead << 8 | trail));
            std::printf("%s0x%04X,", trail % 12 == 0 ? "\n    " : " ", it == decoded.end() ? 0u : it->second);
        }
    }
    std::printf("\n};\n\n");

    std::printf("const Encoding encoding[] = {");
    std::size_t i = 0;
    for (const auto& [cp, code] : encoded)
        std::printf("%s{0x%04X, 0x%04X},", i++ % 6 == 0 ? "\n    " : " ", cp, code);
    std::printf("\n};\n\nconst unsigned encoding_count = sizeof encoding / sizeof encoding[0];\n");
    std::printf("\n}  // namespace dos::cp932_table\n");
    iconv_close(dec);
    iconv_close(enc);
    return 0;
}
