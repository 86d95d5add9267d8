/*
 * Pins down how text moves between UTF-8, CP932 and EUC-JP, and how CP932 bytes are measured and
 * cut. The strict converters hand back an optional that is empty when the text holds something
 * they cannot map, while their lossy counterparts put a replacement in its place and carry on.
 * Tables of rows feed the parameterized tests, where a plain pair has to hold in both directions.
 * Two loops walk whole code ranges, one taking CP932 through UTF-8 and back, the other comparing
 * EUC-JP with the host's iconv.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

#include "platform/dos/cp932.h"

namespace {

// From C++20 on a u8 literal is made of char8_t, which std::string does not take, so the pointer
// is reread as plain char. The text ends at the first NUL.
std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

struct Pair {
    // Also becomes part of the test's name through the generator below, so it may hold only
    // letters, digits and underscores and must differ from row to row.
    const char* what;
    std::string utf8;
    std::string cp932;
};

// Named by the row, so that test listings stay readable.
void PrintTo(const Pair& c, std::ostream* os) { *os << c.what; }

class Cp932Pairs : public ::testing::TestWithParam<Pair> {};

// An empty optional never equals a string, so a refused conversion fails these comparisons without
// a check of its own. Only the preferred code of a character fits this table, because the encoded
// bytes must match exactly.
TEST_P(Cp932Pairs, ConvertsBothWaysAndRoundTrips) {
    const Pair& p = GetParam();
    EXPECT_EQ(dos::cp932_from_utf8(p.utf8), p.cp932);
    EXPECT_EQ(dos::utf8_from_cp932(p.cp932), p.utf8);
    EXPECT_EQ(dos::utf8_from_cp932_lossy(p.cp932), p.utf8);
    EXPECT_TRUE(dos::round_trips_utf8(p.utf8));
}

// The user area rows pin both ends of a straight run: ten lead bytes, F0 to F9, with 188 second
// bytes each (40 to FC without 7F) make 1880 codes, and U+E000 plus 1879 is U+E757 at F9 FC.
INSTANTIATE_TEST_SUITE_P(Table, Cp932Pairs,
                         ::testing::Values(Pair{"ascii_backslash_tilde", "a\\b~c.TXT", "a\\b~c.TXT"},
                                           Pair{"half_width_katakana", u8s(u8"ｱｲｳﾞ"), "\xB1\xB2\xB3\xDE"},
                                           Pair{"kanji", u8s(u8"漢字"), "\x8A\xBF\x8E\x9A"},
                                           Pair{"so_second_byte_5c", u8s(u8"ソフト"),
                                                "\x83\x5C\x83\x74\x83\x67"},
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

// For the first row, ED 40 and FA 5C must decode to the same text, and that text must encode to FA
// 5C, so ED 40 does not survive a trip through UTF-8.
TEST_P(Cp932Duplicates, EncodeToThePreferredCode) {
    const Duplicate& d = GetParam();
    auto utf8 = dos::utf8_from_cp932(d.code);
    // Fatal, because the last check dereferences the optional.
    ASSERT_TRUE(utf8);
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

// Both characters encode to 81 60, but those bytes decode to U+FF5E only. A wave dash therefore
// converts without an error and still comes back as another character, which is what
// round_trips_utf8 has to notice.
TEST(Cp932, WaveDashConvertsButOnlyFullwidthTildeRoundTrips) {
    const std::string wave_dash = u8s(u8"\u301C");
    const std::string fullwidth_tilde = u8s(u8"\uFF5E");
    EXPECT_EQ(dos::cp932_from_utf8(wave_dash), dos::cp932_from_utf8(fullwidth_tilde));
    EXPECT_FALSE(dos::round_trips_utf8(wave_dash));
    EXPECT_TRUE(dos::round_trips_utf8(fullwidth_tilde));
    EXPECT_FALSE(dos::round_trips_utf8(u8s(u8"a〜b.txt")));
}

// 5C and 7E already belong to the backslash and the tilde. Folding the yen sign into 5C would put
// a path separator into a file name, so the strict converter refuses instead.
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
        u8s(u8"é"),  // valid, not in the code page
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(testing::PrintToString(bad));
        // Text on both sides shows that the lossy form resumes after the damage. It also means
        // that the cut character E6 BC meets the letter c, not the end of the text, and must not
        // swallow it.
        const std::string text = "ab" + bad + "cd";
        EXPECT_FALSE(dos::cp932_from_utf8(text));
        EXPECT_FALSE(dos::round_trips_utf8(text));
        std::string lossy = dos::cp932_from_utf8_lossy(text);
        EXPECT_EQ(lossy.substr(0, 2), "ab");
        EXPECT_EQ(lossy.substr(lossy.size() - 2), "cd");
        // Only the presence of a question mark is checked, not how many one bad sequence gives.
        EXPECT_NE(lossy.find('?'), std::string::npos);
    }
}

TEST(Cp932, RefusesMalformedOrUnassignedCp932) {
    struct Case {
        std::string bytes;
        std::string lossy;  // the lossy form keeps what follows the bad part
    };
    const std::string fffd = u8s(u8"\uFFFD");
    // How much one U+FFFD covers depends on the second byte. After 83 a space cannot follow, so
    // only the lead byte is replaced and the space stays; 40 can follow 85, so that unassigned
    // pair is replaced as one.
    const Case cases[] = {
        {"a\x83", "a" + fffd},                               // lead byte at the end
        {"\x83 b", fffd + " b"},                             // lead byte before a byte that cannot follow it
        {"\x83\x7F", fffd + "\x7F"}, {"\x80x", fffd + "x"},  // single bytes that are no characters
        {"\xA0x", fffd + "x"},       {"\xFDx", fffd + "x"},
        {"\x85\x40x", fffd + "x"},  // unassigned double-byte code, taken whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_FALSE(dos::utf8_from_cp932(c.bytes));
        EXPECT_EQ(dos::utf8_from_cp932_lossy(c.bytes), c.lossy);
    }
}

// Every code of the table: what it decodes to encodes to a code that decodes to the same text.
TEST(Cp932, WholeTableIsConsistent) {
    int decoded = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        // Without this skip a pair such as B1 B2 would decode as two half-width katakana and be
        // counted as if it were one double-byte code.
        if (!dos::is_lead_byte(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            auto utf8 = dos::utf8_from_cp932(code);
            // Unassigned pairs are passed over silently, so the count at the end is what catches a
            // decoder that refuses too much.
            if (!utf8) continue;
            ++decoded;
            auto back = dos::cp932_from_utf8(*utf8);
            ASSERT_TRUE(back) << std::hex << lead << ' ' << trail;
            ASSERT_EQ(back->size(), 2u);
            // The texts are compared and not the codes, because a duplicate comes back as its
            // preferred code: ED 40 returns as FA 5C.
            EXPECT_EQ(dos::utf8_from_cp932(*back), utf8);
            EXPECT_TRUE(dos::round_trips_utf8(*utf8));
        }
    }
    // JIS X 0208 with the NEC and IBM extensions and the user area is well over 9000 codes.
    EXPECT_GT(decoded, 9000);
}

// A scan that advances by this length finds the real backslash at offset 2 and steps over the 5C
// at offset 1. The cut lead byte at offset 3 counts as 1, so such a scan does not run past the
// end.
TEST(Cp932, CharLengthStepsOverSecondBytes) {
    const std::string s = "\x83\x5C\\\x95";  // ソ, a backslash, a cut lead byte
    EXPECT_EQ(dos::char_length(s, 0), 2u);
    EXPECT_EQ(dos::char_length(s, 2), 1u);
    EXPECT_EQ(dos::char_length(s, 3), 1u);
}

// --- EUC-JP --------------------------------------------------------------------------------------

struct EucPair {
    const char* what;
    std::string eucjp;
    std::string cp932;
};

void PrintTo(const EucPair& c, std::ostream* os) { *os << c.what; }

class EucJpPairs : public ::testing::TestWithParam<EucPair> {};

// The strict and lossy forms must agree wherever the text can be mapped, so each row runs through
// all four converters.
TEST_P(EucJpPairs, ConvertBothWays) {
    const EucPair& p = GetParam();
    EXPECT_EQ(dos::cp932_from_eucjp(p.eucjp), p.cp932);
    EXPECT_EQ(dos::eucjp_from_cp932(p.cp932), p.eucjp);
    EXPECT_EQ(dos::cp932_from_eucjp_lossy(p.eucjp), p.cp932);
    EXPECT_EQ(dos::eucjp_from_cp932_lossy(p.cp932), p.eucjp);
}

// A5 BD is row 5, cell 29. Two rows share a lead byte, so row 5 gives 81 + 2 = 83, and an odd
// row's cells start at 40, so cell 29 gives 5C. B4 C1 is row 20, cell 33, where an even row starts
// at 9F, giving 8A BF. Row 63 would reach lead byte A0 and jumps to E0, past the single-byte
// katakana.
INSTANTIATE_TEST_SUITE_P(
    Table, EucJpPairs,
    ::testing::Values(EucPair{"ascii_backslash_tilde", "a\\b~c.TXT", "a\\b~c.TXT"}, EucPair{"empty", "", ""},
                      EucPair{"katakana_second_bytes_5c_74_67", "\xA5\xBD\xA5\xD5\xA5\xC8",
                              "\x83\x5C\x83\x74\x83\x67"},
                      EucPair{"hyo_second_byte_5c", "\xC9\xBD.doc", "\x95\x5C.doc"},
                      EucPair{"kanji_odd_and_even_rows", "\xB4\xC1\xBB\xFA", "\x8A\xBF\x8E\x9A"},
                      EucPair{"first_code", "\xA1\xA1", "\x81\x40"},
                      EucPair{"row_63_first_after_the_gap", "\xDF\xA1", "\xE0\x40"},
                      EucPair{"row_84_last_assigned", "\xF4\xA6", "\xEA\xA4"},
                      EucPair{"half_width_katakana", "\x8E\xB1\x8E\xDF", "\xB1\xDF"},
                      EucPair{"nec_row_13_first", "\xAD\xA1", "\x87\x40"},
                      EucPair{"nec_row_13_last", "\xAD\xFC", "\x87\x9C"},
                      EucPair{"user_area_first", "\xF5\xA1", "\xF0\x40"},
                      EucPair{"user_area_last_two_byte", "\xFE\xFE", "\xF4\xFC"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(EucJp, RefusesWhatCp932CannotWrite) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Three-byte codes starting with 8F are refused even when well formed. The literal C9 is split
    // from the letter a because a is a hex digit and would otherwise join the escape.
    const Case cases[] = {
        {"jis_x_0212", "\x8F\xB0\xA1"},
        {"jis_x_0212_user_area", "\x8F\xF5\xA1"},
        {"unassigned_in_row_2", "\xA2\xAF"},
        {"unassigned_row_9", "\xA9\xA1"},
        {"unassigned_after_row_84", "\xF4\xA7"},
        {"kana_prefix_before_no_kana", "\x8E\xE0"},
        {"cut_pair", "\xC9"},
        {"cut_jis_x_0212", "\x8F\xB0"},
        {"second_byte_not_euc",
         "\xC9"
         "a"},
        {"stray_c1_byte", "\x85"},
        {"byte_ff", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "ab" + c.bytes + "cd";
        EXPECT_FALSE(dos::cp932_from_eucjp(text));
        std::string lossy = dos::cp932_from_eucjp_lossy(text);
        // The first bad byte has to yield a question mark directly after the intact text; how many
        // more follow is left open.
        EXPECT_EQ(lossy.substr(0, 3), "ab?");
        EXPECT_EQ(lossy.substr(lossy.size() - 2), "cd");
    }
}

// The two-byte user area of EUC-JP ends at FE FE, which is F4 FC in CP932, so F5 40 is the first
// user code with no place there.
TEST(EucJp, IbmExtensionsAndTheUpperUserAreaHaveNoEucForm) {
    struct Case {
        const char* what;
        std::string cp932;
        std::string lossy;
    };
    // A double-byte code gives one question mark, assigned or not, while bytes that are no
    // characters give one each. A lead byte before a space is replaced alone and the space
    // survives.
    const Case cases[] = {
        {"nec_selected_ibm",
         "a\xED\x40"
         "b",
         "a?b"},
        {"nec_selected_ibm_last", "\xEE\xFC", "?"},
        {"ibm_first", "\xFA\x40", "?"},
        {"ibm_last", "\xFC\x4B", "?"},
        {"user_area_second_half", "\xF5\x40", "?"},
        {"unassigned_double_byte", "\x85\x40", "?"},
        {"no_character_single_bytes", "\x80\xA0\xFD", "???"},
        {"cut_lead_byte", "x\x95", "x?"},
        {"lead_before_no_trail", "\x95 x", "? x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(dos::eucjp_from_cp932(c.cp932));
        EXPECT_EQ(dos::eucjp_from_cp932_lossy(c.cp932), c.lossy);
    }
}

// The host's own EUC-JP-MS converter as a second opinion on every EUC code: ours takes exactly the
// codes it takes, and gives the characters it gives.
class HostConverter {
  public:
    HostConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~HostConverter() {
        if (ok()) iconv_close(cd_);
    }
    // iconv_open reports failure with the value -1 and not with null, so a null test would miss
    // it.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Takes its input by value because iconv wants a pointer to mutable bytes and moves it along.
    std::optional<std::string> operator()(std::string in) {
        // Puts the descriptor back in its initial state, so that a code refused in one call cannot
        // colour the next.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Ample for the single character each call converts; a result that did not fit would come
        // back as a refusal.
        char out[16];
        char* inp = in.data();
        char* outp = out;
        std::size_t inleft = in.size(), outleft = sizeof out;
        if (iconv(cd_, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1)) return std::nullopt;
        // iconv has moved outp past the last byte written, so the distance from out is the length.
        return std::string(out, static_cast<std::size_t>(outp - out));
    }

  private:
    iconv_t cd_;
};

// Every program cuts CP932 text to a byte limit by this one rule.
TEST(Cut, NeverLeavesALeadByteAlone) {
    struct Row {
        const char* text;
        // Counts bytes, not characters, and the result may fall short of it: a limit of 3 on two
        // double-byte characters keeps one, 2 bytes long. A lead byte left alone would pair with
        // whatever is appended next.
        std::size_t max;
        const char* expected;
    } rows[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\x83\x5C", 2, "a"},          // the double-byte character does not fit whole
        {"a\x83\x5C", 3, "a\x83\x5C"},  // it does
        {"\x83\x5C\x83\x5C", 3, "\x83\x5C"},
        {"a\x95", 2, "a\x95"},    // a lead byte at the very end is one byte already
        {"\xB1\xB2", 1, "\xB1"},  // half-width katakana are single bytes
        {"abc", 0, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(dos::cut_cp932(r.text, r.max), r.expected) << r.text << ' ' << r.max;
}

TEST(EucJp, AgreesWithTheHostsEucJpMsOnEveryTwoByteCode) {
    HostConverter host("UTF-8", "EUC-JP-MS");
    if (!host.ok()) GTEST_SKIP() << "the host has no EUC-JP-MS converter";
    int agreed = 0;
    for (unsigned first = 0x8E; first <= 0xFE; ++first) {
        // Leaves 8E, the katakana prefix, and A1 to FE. 8F is skipped because it opens three-byte
        // codes.
        if (first != 0x8E && first < 0xA1) continue;
        for (unsigned second = 0xA1; second <= 0xFE; ++second) {
            const std::string euc{static_cast<char>(first), static_cast<char>(second)};
            auto cp932 = dos::cp932_from_eucjp(euc);
            auto expected = host(euc);
            // Fails both when ours takes a code that the host refuses and the other way round.
            ASSERT_EQ(cp932.has_value(), expected.has_value()) << std::hex << first << ' ' << second;
            if (!cp932) continue;
            EXPECT_EQ(dos::utf8_from_cp932(*cp932), expected) << std::hex << first << ' ' << second;
            // Getting the same bytes back also shows that no two of these EUC codes land on one
            // CP932 code.
            EXPECT_EQ(dos::eucjp_from_cp932(*cp932), euc);
            ++agreed;
        }
    }
    // JIS X 0208's 6879 characters, NEC row 13's 83, ten rows of user area, 63 half-width katakana.
    EXPECT_EQ(agreed, 6879 + 83 + 940 + 63);
}

}  // namespace
