// Name rules: the default extension, TAB expansion, and where a name is looked for.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos/file.h"
#include "tests/helpview/fixtures.h"

namespace helpview::test {
namespace {

// One row of the extension table; the extension may be given with or without its dot.
struct ExtensionCase {
    const char* name;
    const char* ext;
    const char* expected;
};

class DefaultExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(DefaultExtension, FollowsTheDotRule) {
    const ExtensionCase& c = GetParam();
    // A dot anywhere after the last "/" counts as an extension, even one in a directory part
    // before a "\". So "c:\dir.x\name" stays as it is, while "c:/dir.x/name" gets ".hlb".
    EXPECT_EQ(AddDefaultExtension(c.name, c.ext), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, DefaultExtension,
    ::testing::Values(ExtensionCase{"winzol", ".hlb", "winzol.hlb"},                // bare name
                      ExtensionCase{"winzol", "hlb", "winzol.hlb"},                 // dot put in front
                      ExtensionCase{"a.txt", ".hlb", "a.txt"},                      // has one
                      ExtensionCase{"name.", ".hlb", "name."},                      // a lone dot counts
                      ExtensionCase{"c:\\dir.x\\name", ".hlb", "c:\\dir.x\\name"},  // '\' goes on
                      ExtensionCase{"c:/dir.x/name", ".hlb", "c:/dir.x/name.hlb"},  // '/' stops
                      ExtensionCase{"ヘルプ", ".hlb", "ヘルプ.hlb"}));

// Line and expected text are std::string so that rows can be built from repeated characters.
struct TabCase {
    const char* what;
    std::string line;
    std::string expected;
};

class Tabs : public ::testing::TestWithParam<TabCase> {};

TEST_P(Tabs, ExpandToEveryEighthColumn) {
    const TabCase& c = GetParam();
    // Columns are counted in bytes and a TAB fills up to the next multiple of 8. After one byte it
    // gives 7 blanks, after a double-byte character 6, and at column 8, already a multiple, a full
    // 8.
    EXPECT_EQ(ExpandTabs(c.line), c.expected) << c.what;
}

const std::string kana = "\x82\xa0";  // one double-byte character

// The result holds at most 513 bytes. After 508 letters the first TAB gives 4 blanks to reach 512,
// the second has room for only 1 of its 8, and the "z" is lost, which leaves 5 blanks. A
// double-byte character after 512 letters would need 514 bytes, so it is left out whole. The byte
// 0x09 after the lead byte 0x81 belongs to that character and is copied.
INSTANTIATE_TEST_SUITE_P(
    Text, Tabs,
    ::testing::Values(
        TabCase{"after one single-byte character", "a\tb", "a" + std::string(7, ' ') + "b"},
        TabCase{"after a double-byte character", kana + "\tb", kana + std::string(6, ' ') + "b"},
        TabCase{"at column 8", "12345678\tb", "12345678" + std::string(8, ' ') + "b"},
        TabCase{"at column 0", "\tb", std::string(8, ' ') + "b"},
        TabCase{"second byte 0x09 is no TAB", "\x81\x09x", "\x81\x09x"},
        TabCase{"lead byte at the end", "ab\x81", "ab\x81"},
        TabCase{"cut at 513 bytes", std::string(600, 'a'), std::string(513, 'a')},
        TabCase{"a TAB across the limit", std::string(508, 'a') + "\t\tz", std::string(508, 'a') + "     "},
        TabCase{"no character split at the limit", std::string(512, 'a') + kana, std::string(512, 'a')}));

// Where a name is looked for: open mode with the program directory as fallback, link mode in the
// home directory only, folded directories.
struct Lookup {
    MemoryFiles files;
    RecordingWindow window;
    // The viewer is declared last because it is built from the other two and is destroyed before
    // them. The capital in "Prog" is deliberate input: the paths expected below have it folded to
    // lower case.
    HelpViewer viewer{window, files, "c:\\Prog\\"};
    Lookup() { window.viewer = &viewer; }
};

// A library of one topic with text, so that building its page takes one more open after the index
// has been read.
const std::string leaf_library = Library("L", {{0, "root", "", "", {"text"}}});

TEST(Lookup, OpenFallsBackToTheProgramDirectory) {
    Lookup t;
    // The library exists only in the program directory. The list of opens includes failed
    // attempts, so its first entry is the try in c:\work, the current directory of these tests.
    t.files.Put("c:\\prog\\help.hlb", leaf_library);
    ASSERT_TRUE(t.viewer.LoadLibrary("help.hlb", LoadMode::open));
    // The last open is the root's text, read for its page from where the library was found.
    EXPECT_EQ(t.files.opened,
              (std::vector<std::string>{"c:\\work\\help.hlb", "c:\\prog\\help.hlb", "c:\\prog\\help.hlb"}));
    EXPECT_EQ(t.viewer.LibraryPath(), "c:\\prog\\help.hlb");
    EXPECT_EQ(t.viewer.HomeDirectory(), "c:\\prog\\");
}

TEST(Lookup, OpenPrefersTheCurrentDirectory) {
    Lookup t;
    t.files.Put("c:\\work\\help.hlb", leaf_library);
    t.files.Put("c:\\prog\\help.hlb", leaf_library);
    ASSERT_TRUE(t.viewer.LoadLibrary("help.hlb", LoadMode::open));
    // The first open reads the index and the second the root's text; the copy in the program
    // directory is not touched. The home directory follows the place where the library was found.
    EXPECT_EQ(t.files.opened, (std::vector<std::string>{"c:\\work\\help.hlb", "c:\\work\\help.hlb"}));
    EXPECT_EQ(t.viewer.HomeDirectory(), "c:\\work\\");
}

TEST(Lookup, NameWithADirectoryHasNoFallback) {
    Lookup t;
    t.files.Put("c:\\prog\\help.hlb", leaf_library);
    EXPECT_FALSE(t.viewer.LoadLibrary("Sub\\Help.hlb", LoadMode::open));
    // The directory is folded, the file part keeps its case.
    EXPECT_EQ(t.files.opened, std::vector<std::string>{"c:\\work\\sub\\Help.hlb"});
    // The last field is the cause, the same 2 that FileErrorCause gives for ENOENT.
    EXPECT_EQ(t.window.Reports(),
              std::vector<std::string>{
                  "file error|--- ヘルプライブラリファイルのオープン時にエラーが発生しました ---|"
                  "c:\\work\\sub\\Help.hlb|2"});
    EXPECT_FALSE(t.viewer.HomeDirectory().has_value());
}

TEST(Lookup, MissingEverywhereReportsTheLastPathTried) {
    Lookup t;
    EXPECT_FALSE(t.viewer.LoadLibrary("none.hlb", LoadMode::open));
    ASSERT_EQ(t.window.Reports().size(), 1u);
    // Two places were tried but there is one report, and it names the fallback path, not the first
    // one.
    EXPECT_NE(t.window.Reports()[0].find("|c:\\prog\\none.hlb|2"), std::string::npos);
}

TEST(Lookup, LinkIsLookedUpInTheHomeDirectoryOnly) {
    Lookup t;
    // The libraries in c:\work and c:\prog are decoys: a link search that fell back as open mode
    // does would find one of them and make the first move succeed. The link "SUB" has no
    // extension, so it is looked up as sub.hlb.
    t.files.Put("d:\\lib\\main.hlb", Library("M", {{0, "m", "", "", {}}, {1, "to sub", "", "SUB", {}}}));
    t.files.Put("c:\\work\\sub.hlb", leaf_library);
    t.files.Put("c:\\prog\\sub.hlb", leaf_library);
    ASSERT_TRUE(t.viewer.LoadLibrary("D:\\LIB\\main.hlb", LoadMode::open));
    EXPECT_EQ(t.viewer.HomeDirectory(), "d:\\lib\\");
    t.files.opened.clear();
    EXPECT_FALSE(t.viewer.MoveToChild(0));
    EXPECT_EQ(t.files.opened, std::vector<std::string>{"d:\\lib\\sub.hlb"});

    // The same move is repeated once the library exists, so the failed attempt must have left the
    // viewer on the linking topic.
    t.files.Put("d:\\lib\\sub.hlb", leaf_library);
    EXPECT_TRUE(t.viewer.MoveToChild(0));
    EXPECT_EQ(t.viewer.LibraryPath(), "d:\\lib\\sub.hlb");
    EXPECT_EQ(t.viewer.HomeDirectory(), "d:\\lib\\");  // link loads never move it
}

TEST(Lookup, LinkWithADirectoryUsesThatDirectory) {
    Lookup t;
    // "E:\Other\X" has no dot and gets the default extension, while "Sub\y.txt" keeps the one it
    // has.
    t.files.Put("c:\\work\\main.hlb", Library("M", {{0, "m", "", "", {}},
                                                    {1, "abs", "", "E:\\Other\\X", {}},
                                                    {1, "rel", "", "Sub\\y.txt", {}}}));
    t.files.Put("e:\\other\\x.hlb", leaf_library);
    t.files.Put("c:\\work\\sub\\y.txt", leaf_library);
    ASSERT_TRUE(t.viewer.LoadLibrary("main.hlb", LoadMode::open));
    t.files.opened.clear();
    ASSERT_TRUE(t.viewer.MoveToChild(0));
    ASSERT_TRUE(t.viewer.MoveUp());
    ASSERT_TRUE(t.viewer.MoveToChild(1));
    // Link names are folded whole; a relative directory stays relative to the current directory.
    EXPECT_EQ(t.files.opened, (std::vector<std::string>{"e:\\other\\x.hlb", "sub\\y.txt"}));
}

}  // namespace
}  // namespace helpview::test

namespace helpview::test {
namespace {

// Failures of the DOS layer's opens as causes of the file error box.
TEST(FileErrors, CausesOfTheDosLayer) {
    // Different errors can share a cause, as ENOTDIR and dos::ambiguous_name do with 3, and 0
    // stays 0. The errors are written by name because errno values differ between platforms.
    const std::pair<int, int> table[] = {
        {0, 0},      {ENOENT, 2}, {ENOTDIR, 3}, {dos::ambiguous_name, 3},     {EMFILE, 4},
        {EACCES, 5}, {EBADF, 6},  {EIO, 10},    {dos::sharing_violation, 11}, {ENOSPC, 13},
        {EXDEV, 1},
    };
    for (const auto& [error, cause] : table) EXPECT_EQ(FileErrorCause(error), cause) << error;
}

}  // namespace
}  // namespace helpview::test
