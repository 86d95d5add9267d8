/*
 * Checks the wildcard matcher on its own and then the expansion of a pattern into the free files
 * it finds. The matcher compares bytes and keeps case, and a backslash makes the next pattern byte
 * literal. Expansion lower-cases what it finds, gives each file a full path and a name for the
 * archive, and sets aside files whose full path is too long. Its tests use real files in a
 * temporary folder and relative patterns, so that folder must be the current directory while they
 * run.
 */
#include "engine/wildcard.h"

#include "engine/names.h"

#include <algorithm>

#include "engine_test_util.h"

namespace {

using zol::WildcardResult;

struct MatchCase {
    const char* name;
    std::string text;
    std::string pattern;
    WildcardResult result;
};

class MatchWildcard : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchWildcard, Table) {
    EXPECT_EQ(zol::match_wildcard(GetParam().text, GetParam().pattern, '*', '?'), GetParam().result);
}

constexpr auto M = WildcardResult::match;
constexpr auto N = WildcardResult::no_match;
constexpr auto B = WildcardResult::bad_pattern;

// In "backtrack" the star must take "abcabc": "ab" also stands at 0 and 3, but "c" follows it
// there, so a matcher that keeps its first try fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchWildcard,
    testing::Values(
        MatchCase{"star_ext", "a.doc", "*.doc", M}, MatchCase{"star_ext_empty_base", ".doc", "*.doc", M},
        MatchCase{"star_ext_other", "a.txt", "*.doc", N}, MatchCase{"any_one", "xyz", "x?z", M},
        MatchCase{"any_needs_a_byte", "xz", "x?z", N}, MatchCase{"lone_star", "whatever.name", "*", M},
        MatchCase{"lone_star_empty", "", "*", M}, MatchCase{"two_stars", "x12y34z", "x*y*z", M},
        MatchCase{"two_stars_empty", "xyz", "x*y*z", M}, MatchCase{"two_stars_tail", "x12y34", "x*y*z", N},
        MatchCase{"backtrack", "abcabcabd", "*abd", M}, MatchCase{"escaped_star", "a*", "a\\*", M},
        MatchCase{"escaped_star_not_wild", "ab", "a\\*", N},
        MatchCase{"escaped_star_longer", "a*b", "a\\*", N}, MatchCase{"escaped_any", "a?", "a\\?", M},
        MatchCase{"escaped_letter", "ab", "a\\b", M}, MatchCase{"lone_backslash", "a\\", "a\\", B},
        MatchCase{"lone_backslash_only", "", "\\", B}, MatchCase{"escaped_backslash", "a\\", "a\\\\", M},
        MatchCase{"case_matters", "A.DOC", "*.doc", N}, MatchCase{"exact", "read.me", "read.me", M},
        MatchCase{"text_left_over", "read.me2", "read.me", N}, MatchCase{"empty_both", "", "", M},
        MatchCase{"empty_pattern", "a", "", N}, MatchCase{"trailing_stars", "ab", "ab**", M},
        // Byte-wise: "?" is half a double-byte character, and the 0x5C second byte of "ソ" escapes.
        MatchCase{"any_is_one_byte", "\x83\x41", "?", N},
        MatchCase{"two_any_for_double_byte", "\x83\x41", "??", M},
        MatchCase{"second_byte_escapes", "\x83*", "\x83\x5C*", M},
        MatchCase{"second_byte_escapes_star", "\x83xyz", "\x83\x5C*", N},
        MatchCase{"second_byte_lone_backslash", "\x83", "\x83\x5C", B}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MatchWildcardCodes, OtherStarAndAnyCharacters) {
    // With other wildcard characters passed in, "*" is an ordinary byte, here matched by "%"; in
    // the last check it matches only itself.
    EXPECT_EQ(zol::match_wildcard("a*b", "a%b", '%', '_'), M);
    EXPECT_EQ(zol::match_wildcard("axxb", "a%b", '%', '_'), M);
    EXPECT_EQ(zol::match_wildcard("axb", "a_b", '%', '_'), M);
    EXPECT_EQ(zol::match_wildcard("axxb", "a*b", '%', '_'), N);
}

TEST(MatchWildcardCodes, AtMost512Codes) {
    EXPECT_EQ(zol::match_wildcard(std::string(512, 'a'), std::string(512, '?')), M);
    // One code too many makes the pattern bad, although it would fit the text.
    EXPECT_EQ(zol::match_wildcard(std::string(513, 'a'), std::string(513, '?')), B);
    // An escape is one code for two pattern bytes.
    std::string escaped;
    // Makes 1024 pattern bytes but only 512 codes, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 512; ++i) escaped += "\\a";
    EXPECT_EQ(zol::match_wildcard(std::string(512, 'a'), escaped), M);
}

class Expansion : public testing::Test {
  protected:
    engine_test::Folder folder;
};

TEST_F(Expansion, FindsOrdinaryFilesLowerCasedWithFullPaths) {
    folder.write("Report.DOC", {1});
    folder.write("b.doc", {2});
    folder.write("c.txt", {3});
    // A directory that fits the pattern must be neither listed nor counted.
    std::filesystem::create_directory(folder.host_at("dir.doc"));
    // With an empty second argument the name in the archive is the found name.
    const zol::FreeFileList list = zol::expand_free_files("*.doc", "");
    EXPECT_EQ(list.found, 2u);
    const std::vector<zol::FreeFile>& files = list.files;
    ASSERT_EQ(files.size(), 2u);
    // The folder's part of the path is lowered as well, so the expected base has to be.
    std::string base = folder.dos;
    zol::lower_name(base);
    // "b.doc" comes first although it was written second: the order of the list is part of what is
    // checked.
    EXPECT_EQ(files[0].found_name, "b.doc");
    EXPECT_EQ(files[0].path, base + "\\b.doc");
    EXPECT_EQ(files[0].lock_name, "b.doc");
    EXPECT_EQ(files[1].found_name, "report.doc");
    EXPECT_EQ(files[1].lock_name, "report.doc");
    // DOS file dates start at 1980, so an earlier year would mean the date was never filled in.
    EXPECT_GE(files[1].date.year, 1980);
}

// The given name replaces the found one only as the archive name; the path still leads to the file
// on disk.
TEST_F(Expansion, SecondPartIsTheLockNameAndDirectoryIsKept) {
    std::filesystem::create_directory(folder.host_at("sub"));
    folder.write("sub/A.DAT", {1});
    const zol::FreeFileList list = zol::expand_free_files("sub\\a.dat", "sample1.dat");
    EXPECT_EQ(list.found, 1u);
    const std::vector<zol::FreeFile>& files = list.files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].lock_name, "sample1.dat");
    std::string expected = folder.dos + "\\sub\\a.dat";
    zol::lower_name(expected);
    EXPECT_EQ(files[0].path, expected);
}

TEST_F(Expansion, NothingFound) {
    const zol::FreeFileList list = zol::expand_free_files("*.none", "");
    EXPECT_EQ(list.found, 0u);
    EXPECT_TRUE(list.files.empty());
    EXPECT_TRUE(list.too_long.empty());
}

TEST_F(Expansion, OverlongFullPathIsRefused) {
    // Deep enough that the full path passes 256 bytes while the host can still hold it.
    std::string rel;
    // Six parts of 41 bytes make 246, and "x.dat" brings the relative path to 251. That alone is
    // under the limit; the folder in front takes it over.
    for (int i = 0; i < 6; ++i) rel += std::string(40, static_cast<char>('a' + i)) + "/";
    std::filesystem::create_directories(folder.host_at(rel));
    folder.write(rel + "x.dat", {1});
    std::string dos_rel = rel;
    std::replace(dos_rel.begin(), dos_rel.end(), '/', '\\');
    const zol::FreeFileList list = zol::expand_free_files(dos_rel + "x.dat", "");
    // A refused file still counts as found, so a caller can tell it from a pattern that fits
    // nothing.
    EXPECT_EQ(list.found, 1u);
    EXPECT_TRUE(list.files.empty());
    ASSERT_EQ(list.too_long.size(), 1u);
    // Reported by the relative path as it was asked for, not by the full path that was too long.
    EXPECT_EQ(list.too_long[0], dos_rel + "x.dat");
}

}  // namespace
