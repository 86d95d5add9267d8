#include <gtest/gtest.h>

#include "win/common/text.h"

using namespace winzol;

namespace {

// "ソ" is 0x83 0x5C and "ア" is 0x83 0x41: second bytes that look like "\" and "A".
const std::string kSo = "ソ";
const std::string kA = "ア";

TEST(ApplyCase, ChangesAsciiLettersOnly) {
    struct Row {
        std::string in;
        LetterCase c;
        std::string out;
    } rows[] = {
        {"Readme.TXT", LetterCase::lower, "readme.txt"},     {"Readme.txt", LetterCase::upper, "README.TXT"},
        {"a" + kA + "b", LetterCase::lower, "a" + kA + "b"},  // the second byte 'A' stays
        {"a" + kA + "b", LetterCase::upper, "A" + kA + "B"}, {"", LetterCase::upper, ""},
    };
    for (const Row& r : rows) {
        std::string s = r.in;
        EXPECT_EQ(ApplyCase(s, r.c), r.out.size());
        EXPECT_EQ(s, r.out) << r.in;
    }
}

TEST(SplitPath, FindsDriveDirectoryNameAndExtension) {
    struct Row {
        std::string path, drive, dir, name, ext;
    } rows[] = {
        {"c:\\work\\a.txt", "c:", "\\work\\", "a", ".txt"},
        {"a.b.c", "", "", "a.b", ".c"},
        {"c:name", "c:", "", "name", ""},
        {"\\dir.x\\name", "", "\\dir.x\\", "name", ""},
        {"..", "", "", ".", "."},
        {".doc", "", "", "", ".doc"},
        {"sub\\", "", "sub\\", "", ""},
        {kSo + "x.t", "", "", kSo + "x", ".t"},  // the second byte of ソ is no separator
        {"d:" + kSo + "\\f", "d:", kSo + "\\", "f", ""},
    };
    for (const Row& r : rows) {
        PathSplit p = SplitPath(r.path);
        EXPECT_EQ(p.drive, r.drive) << r.path;
        EXPECT_EQ(p.dir, r.dir) << r.path;
        EXPECT_EQ(p.name, r.name) << r.path;
        EXPECT_EQ(p.ext, r.ext) << r.path;
    }
}

TEST(NormalizePath, FoldsDotsInPlace) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"c:\\work\\sub", "c:\\work\\sub"},
        {"c:\\work\\sub\\..", "c:\\work"},
        {"c:\\work\\..", "c:\\"},  // one backslash left: the cut keeps it
        {"c:\\..", "c:\\"},        // none left: one is written
        {"c:\\a\\.\\b", "c:\\a\\b"},
        {"c:\\a\\b\\..\\..", "c:\\"},
        {"c:\\a\\.", "c:\\a"},
        {"c:\\" + kSo + "\\..", "c:\\"},
        {"c:\\a" + kSo + "\\b\\..", "c:\\a" + kSo},
    };
    for (const Row& r : rows) {
        std::string s = r.in;
        NormalizePath(s);
        EXPECT_EQ(s, r.out) << r.in;
    }
}

TEST(Text, WildcardsAndBackslashesAreFoundAsCharacters) {
    EXPECT_TRUE(HasWildcard("*.txt"));
    EXPECT_TRUE(HasWildcard("a?"));
    EXPECT_FALSE(HasWildcard("plain.txt"));
    EXPECT_TRUE(EndsWithBackslash("c:\\"));
    EXPECT_FALSE(EndsWithBackslash("c:\\" + kSo));  // ends in 0x5C, but as a second byte
    EXPECT_EQ(TrimSpaces("  a b \t"), "a b");
}

}  // namespace
