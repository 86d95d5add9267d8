#include <gtest/gtest.h>

#include <string>

#include "platform/dos/cp932.h"

namespace {

// A u8 literal has type char8_t in C++20 and does not convert to std::string, so its bytes are
// read through a char pointer. The copy ends at the first NUL.
std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The row's name becomes the suffix of the test name, so it must be unique in its table and hold
// only letters, digits and underscores.
struct Pair {
    const char* what;
    std::string utf8;
    std::string cp932;
};

// Named by the row, so that test listings stay readable.
void PrintTo(const Pair& c, std::ostream* os) { *os << c.what; }

class Cp932Pairs : public ::testing::TestWithParam<Pair> {};

TEST_P(Cp932Pairs, ConvertsBothWaysAndRoundTrips) {
    const Pair& p = GetParam();
    // A refusal fails this comparison too, because an empty optional is unequal to every string.
    // The lossy form further down must give the same text, since nothing here needs a mark.
    EXPECT_EQ(dos::cp932_from_utf8(p.utf8), p.cp932);
    EXPECT_EQ(dos::utf8_from_cp932(p.cp932), p.utf8);
    EXPECT_EQ(dos::utf8_from_cp932_lossy(p.cp932), p.utf8);
    EXPECT_TRUE(dos::round_trips_utf8(p.utf8));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp932Pairs,
    ::testing::Values(Pair{"ascii_backslash_tilde", "a\\b~c.TXT", "a\\b~c.TXT"},
                      Pair{"half_width_katakana", u8s(u8"ｱｲｳﾞ"), "\xB1\xB2\xB3\xDE"},
                      Pair{"kanji", u8s(u8"漢字"), "\x8A\xBF\x8E\x9A"},
                      Pair{"so_second_byte_5c", u8s(u8"ソフト"), "\x83\x5C\x83\x74\x83\x67"},
                      Pair{"hyo_second_byte_5c", u8s(u8"表.doc"), "\x95\x5C.doc"},
                      Pair{"fullwidth_tilde", u8s(u8"～"), "\x81\x60"},
                      Pair{"nec_circled_digit", u8s(u8"①"), "\x87\x40"},
                      Pair{"ibm_extension", u8s(u8"纊"), "\xFA\x5C"},
                      Pair{"user_area_first", u8s(u8"\uE000"), "\xF0\x40"},
                      Pair{"user_area_last", u8s(u8"\uE757"), "\xF9\xFC"}),
    [](const auto& info) { return std::string(info.param.what); });

// Codes that share a code point with another code decode to it, and the code point encodes to the
// code Windows prefers.
struct Duplicate {
    const char* what;
    std::string code;
    std::string preferred;
};

void PrintTo(const Duplicate& c, std::ostream* os) { *os << c.what; }

class Cp932Duplicates : public ::testing::TestWithParam<Duplicate> {};

TEST_P(Cp932Duplicates, EncodeToThePreferredCode) {
    const Duplicate& d = GetParam();
    auto utf8 = dos::utf8_from_cp932(d.code);
    ASSERT_TRUE(utf8);
    // Both codes must first be shown to mean the same text, or the encoding check would say
    // nothing about duplicates. ED 40 and FA 5C both decode to 纊, which encodes to FA 5C only.
    EXPECT_EQ(dos::utf8_from_cp932(d.preferred), utf8);
    EXPECT_EQ(dos::cp932_from_utf8(*utf8), d.preferred);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp932Duplicates,
    ::testing::Values(Duplicate{"nec_selected_ibm_to_ibm", "\xED\x40", "\xFA\x5C"},
                      Duplicate{"nec_selected_not_sign_to_jis", "\xEE\xF9", "\x81\xCA"},
                      Duplicate{"ibm_roman_numeral_to_nec_row13", "\xFA\x4A", "\x87\x54"},
                      Duplicate{"nec_row13_approx_equal_to_jis", "\x87\x90", "\x81\xE0"},
                      Duplicate{"nec_selected_small_roman_to_ibm", "\xEE\xEF", "\xFA\x40"}),
    [](const auto& info) { return std::string(info.param.what); });

// Both characters encode to 81 60, but that code decodes to the fullwidth tilde U+FF5E. The wave
// dash therefore converts without a refusal and still comes back as a different character, which
// is what round_trips_utf8 has to detect.
TEST(Cp932, WaveDashConvertsButOnlyFullwidthTildeRoundTrips) {
    const std::string wave_dash = u8s(u8"\u301C");
    const std::string fullwidth_tilde = u8s(u8"\uFF5E");
    EXPECT_EQ(dos::cp932_from_utf8(wave_dash), dos::cp932_from_utf8(fullwidth_tilde));
    EXPECT_FALSE(dos::round_trips_utf8(wave_dash));
    EXPECT_TRUE(dos::round_trips_utf8(fullwidth_tilde));
    // One such character is enough to make the whole name fail.
    EXPECT_FALSE(dos::round_trips_utf8(u8s(u8"a〜b.txt")));
}

// Some Shift_JIS mappings place the yen sign at 5C and the overline at 7E. Mapping them that way
// here would put a backslash, the DOS path separator, into a name that had none, so they are
// refused.
TEST(Cp932, YenAndOverlineDoNotBecomeBackslashOrTilde) {
    EXPECT_FALSE(dos::cp932_from_utf8(u8s(u8"a¥b")));
    EXPECT_FALSE(dos::cp932_from_utf8(u8s(u8"a‾b")));
}

TEST(Cp932, RefusesMalformedOrUnmappableUtf8) {
    const std::string cases[] = {
        "\x80",              // lone continuation byte
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\x80",      // overlong three-byte form
        "\xED\xA0\x80",      // surrogate
        "\xE6\xBC",          // cut three-byte character
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
        u8s(u8"😀"),  // valid, outside the BMP
        u8s(u8"é"),   // valid, not in the code page
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(testing::PrintToString(bad));
        const std::string text = "ab" + bad + "cd";
        EXPECT_FALSE(dos::cp932_from_utf8(text));
        EXPECT_FALSE(dos::round_trips_utf8(text));
        std::string lossy = dos::cp932_from_utf8_lossy(text);
        EXPECT_EQ(lossy.substr(0, 2), "ab");
        EXPECT_EQ(lossy.substr(lossy.size() - 2), "cd");
        EXPECT_NE(lossy.find('?'), std::string::npos);
    }
}

TEST(Cp932, RefusesMalformedOrUnassignedCp932) {
    struct Case {
        std::string bytes;
        std::string lossy;  // the lossy form keeps what follows the bad part
    };
    const std::string fffd = u8s(u8"\uFFFD");
    const Case cases[] = {
        {"a\x83", "a" + fffd},                  // lead byte at the end
        {"\x83 b", fffd + " b"},                // lead byte before a byte that cannot follow it
        {"\x83\x7F", fffd + "\x7F"},
        {"\x80x", fffd + "x"},                  // single bytes that are no characters
        {"\xA0x", fffd + "x"},
        {"\xFDx", fffd + "x"},
        {"\x85\x40x", fffd + "x"},              // unassigned double-byte code, taken whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_FALSE(dos::utf8_from_cp932(c.bytes));
        EXPECT_EQ(dos::utf8_from_cp932_lossy(c.bytes), c.lossy);
    }
}

// Every code of the table: what it decodes to encodes to a code that decodes to the same text.
TEST(Cp932, WholeTableIsConsistent) {
    // Codes that do not decode are skipped, so without this count a decoder that refused
    // everything would pass.
    int decoded = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        // The range of the loop also covers the half-width katakana, which are single bytes. A
        // pair such as B1 B2 is two characters and must not be counted as one code.
        if (!dos::is_lead_byte(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            auto utf8 = dos::utf8_from_cp932(code);
            if (!utf8) continue;
            ++decoded;
            auto back = dos::cp932_from_utf8(*utf8);
            ASSERT_TRUE(back) << std::hex << lead << ' ' << trail;
            // A double-byte code must not fold to a single byte, as it would if a fullwidth letter
            // became its ASCII form.
            ASSERT_EQ(back->size(), 2u);
            // The texts are compared, not the codes, because a duplicate comes back as its
            // preferred code: ED 40 returns as FA 5C.
            EXPECT_EQ(dos::utf8_from_cp932(*back), utf8);
            EXPECT_TRUE(dos::round_trips_utf8(*utf8));
        }
    }
    // JIS X 0208 with the NEC and IBM extensions and the user area is well over 9000 codes.
    EXPECT_GT(decoded, 9000);
}

TEST(Cp932, CharLengthStepsOverSecondBytes) {
    const std::string s = "\x83\x5C\\\x95";  // ソ, a backslash, a cut lead byte
    // Steps of 2, 1 and 1 lead from 0 to 2 to 3 and end at the size, 4. The 5C at index 1 is
    // passed over as part of ソ and the real backslash at index 2 is met. The cut lead byte counts
    // as one, or a walk would run past the end.
    EXPECT_EQ(dos::char_length(s, 0), 2u);
    EXPECT_EQ(dos::char_length(s, 2), 1u);
    EXPECT_EQ(dos::char_length(s, 3), 1u);
}

}  // namespace
