/*
 * Pins down how names are lowered, split and compared when they may hold double-byte characters.
 * Lowering and splitting step over a lead byte together with its second byte, so a second byte
 * that looks like a letter or a semicolon is left alone. Comparison works byte by byte and folds
 * second bytes too, so two names can compare equal and still differ after lowering: 0x83 0x41 and
 * 0x83 0x61 are such a pair.
 */
#include "engine/names.h"

#include <gtest/gtest.h>

namespace {

struct LowerCase {
    const char* name;
    std::string in;
    std::string out;
};

class LowerName : public testing::TestWithParam<LowerCase> {};

TEST_P(LowerName, FoldsAsciiLettersOnly) {
    std::string s = GetParam().in;
    // Lowers in place and returns the length in bytes, also when the name ends in a lone lead
    // byte.
    EXPECT_EQ(zol::lower_name(s), GetParam().in.size());
    EXPECT_EQ(s, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LowerName,
    testing::Values(LowerCase{"ascii", "Report.DOC", "report.doc"},
                    LowerCase{"second_byte_letter", "\x83\x41Z", "\x83\x41z"},     // "ア" + Z
                    LowerCase{"second_byte_backslash", "\x83\x5CX", "\x83\x5Cx"},  // "ソ" + X
                    LowerCase{"second_byte_upper_run", "A\x81\x5A\x83\x5A", "a\x81\x5A\x83\x5A"},
                    LowerCase{"lead_byte_at_end", "AB\x83", "ab\x83"},
                    LowerCase{"non_ascii_single", "\xB1X", "\xB1x"},  // half-width katakana is one byte
                    LowerCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    std::string text;
    std::string first;
    std::string second;
};

class SplitName : public testing::TestWithParam<SplitCase> {};

// In "\x81;a;b" the first semicolon belongs to the lead byte 0x81, so the split falls at the next
// one and gives "\x81;a" and "b".
TEST_P(SplitName, SplitsAtTheFirstRealSemicolon) {
    // Filled beforehand to show that both outputs are overwritten, even when a part is empty.
    std::string first = "stale", second = "stale";
    zol::split_name_argument(GetParam().text, first, second);
    EXPECT_EQ(first, GetParam().first);
    EXPECT_EQ(second, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitName,
    testing::Values(SplitCase{"pair", "a.txt;b.txt", "a.txt", "b.txt"},
                    SplitCase{"empty_second", "a.txt;", "a.txt", ""},
                    SplitCase{"more_semicolons", "x;y;z", "x", "y;z"},
                    SplitCase{"none", "plain", "plain", ""}, SplitCase{"leading", ";b", "", "b"},
                    SplitCase{"semicolon_as_second_byte", "\x81;a;b", "\x81;a", "b"},
                    SplitCase{"backslash_second_byte", "\x83\x5C;\x83\x41", "\x83\x5C", "\x83\x41"},
                    SplitCase{"lead_byte_at_end", "a\x83", "a\x83", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompareCase {
    const char* name;
    std::string a, b;
    int sign;
};

class CompareNames : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareNames, FoldsAsciiLettersInBothTexts) {
    const int r = zol::compare_names(GetParam().a, GetParam().b);
    // Only the sign of the result is fixed, not its size: 5 becomes 1 and -3 becomes -1.
    EXPECT_EQ((r > 0) - (r < 0), GetParam().sign);
    // Swapping the names must flip the sign, and equal names must stay equal.
    const int back = zol::compare_names(GetParam().b, GetParam().a);
    EXPECT_EQ((back > 0) - (back < 0), -GetParam().sign);
}

// "[" and "{" are 0x20 apart, just as "A" and "a" are, so folding by that bit without a check for
// letters would make them equal.
INSTANTIATE_TEST_SUITE_P(Pairs, CompareNames,
                         testing::Values(CompareCase{"case_differs", "READ.ME", "read.me", 0},
                                         CompareCase{"different", "a.doc", "b.doc", -1},
                                         CompareCase{"prefix", "a", "ab", -1},
                                         // Second bytes fold as well, as the C library's comparison does.
                                         CompareCase{"second_byte_folds", "\x83\x41", "\x83\x61", 0},
                                         CompareCase{"high_bytes_exact", "\x83\x5C", "\x83\x5D", -1},
                                         CompareCase{"bracket_not_letter", "[", "{", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
