/*
 * Checks the text work behind the panes: list entries turned into drives and directories, typed
 * text turned into a pattern plus a path, and file names completed from a table of drives. No
 * window and no real disk takes part. The disk is a pair of sets behind a PathProbe, and the
 * directory of a drive comes from a callback given to MakeCurrent. Most tests are tables of rows,
 * with the input printed when a row fails.
 */
#include <gtest/gtest.h>

#include <set>

#include "win/common/panes.h"

using namespace winzol;

namespace {

TEST(Panes, DriveItems) {
    EXPECT_EQ(DriveItemText("[-c-]", LetterCase::upper), "C:");
    EXPECT_EQ(DriveItemText("[-d-]", LetterCase::lower), "d:");
}

// Each line carries a number beside its text: the path components count down from -1 at the root,
// and subdirectories get 0. The indent is one space per level, so below c:\work\sub the
// subdirectories stand three spaces in. "[..]" is dropped, since the component lines already lead
// upwards.
TEST(Panes, DirectoryTreeIndentsComponentsAndSubdirectories) {
    std::vector<DirectoryLine> lower =
        DirectoryTree("c:", "\\work\\sub", {"[..]", "[a]", "[Zed]"}, LetterCase::lower);
    std::vector<DirectoryLine> expected{
        {"c:\\", -1}, {" work\\", -2}, {"  sub\\", -3}, {"   [a]", 0}, {"   [zed]", 0}};
    EXPECT_EQ(lower, expected);
    std::vector<DirectoryLine> root = DirectoryTree("c:", "\\", {"[..]", "[work]"}, LetterCase::upper);
    std::vector<DirectoryLine> expected_root{{"C:\\", -1}, {" [WORK]", 0}};
    EXPECT_EQ(root, expected_root);
    // The root ends in a backslash already, so only the second case gets one before the pattern.
    EXPECT_EQ(DirectoryListingPath("c:", "\\", "*.*"), "c:\\*.*");
    EXPECT_EQ(DirectoryListingPath("c:", "\\work", "*.*"), "c:\\work\\*.*");
}

// The number decides how the entry is read. A negative one keeps that many levels of the directory
// shown, the root being the first: -2 on \work\sub leaves \work. The kept part comes from the
// directory and not from the entry, which is why " WORK\" still gives lower case. With 0 the name
// inside the brackets is appended as it is spelled.
TEST(Panes, EnterDirectory) {
    struct Row {
        std::string dir, text;
        long data;
        std::string out;
    } rows[] = {
        {"\\work\\sub", "C:\\", -1, "\\"},
        {"\\work\\sub", " WORK\\", -2, "\\work"},
        {"\\work\\sub", "  SUB\\", -3, "\\work\\sub"},  // the directory already shown
        {"\\", "C:\\", -1, "\\"},
        {"\\work", "  [NEW]", 0, "\\work\\NEW"},
        {"\\", " [WORK]", 0, "\\WORK"},
    };
    for (const Row& r : rows) EXPECT_EQ(EnterDirectory(r.dir, r.text, r.data), r.out) << r.text;
}

class PatternField : public ::testing::Test {
  protected:
    // A small disk: c:\work\sub, c:\work\a.txt, d:\ with no \work.
    std::set<std::string> dirs{"c:\\", "c:\\work", "c:\\work\\sub", "d:\\"};
    std::set<std::string> files{"c:\\work\\a.txt"};
    // The first question is whether anything exists at the path, the second whether it is a
    // directory. "a.txt" answers yes and no, which is what makes it a pattern in MainPaneRules.
    // The sets hold lower case only, so both questions go through Lower.
    PathProbe probe{
        [this](std::string_view p) { return dirs.count(Lower(p)) || files.count(Lower(p)); },
        [this](std::string_view p) { return dirs.count(Lower(p)) > 0; },
    };
    // The disk sees through dots, as the file status does.
    static std::string Lower(std::string_view p) {
        std::string s = Cased(p, LetterCase::lower);
        NormalizePath(s);
        return s;
    }

    PatternOutcome Apply(const std::string& typed, const std::string& pat = "*.*", PatternRules rules = {}) {
        // Text without a drive or directory is taken from c:\work, and only c: and d: count as
        // drives. Upper case is asked for, so the expected patterns are in capitals.
        PatternContext ctx{pat, "c:", "\\work", {"c:", "d:"}, LetterCase::upper};
        return ApplyPatternText(typed, ctx, rules, probe);
    }
};

// A name that is a directory changes the path and keeps the pattern; another name becomes the
// pattern, its missing half filled in from the old one: "report" over "*.TXT" gives REPORT.TXT.
// "d:" alone keeps the context's \work, so it looks for d:\work.
TEST_F(PatternField, MainPaneRules) {
    struct Row {
        std::string typed, pat;
        bool ok;
        std::string pattern, path;
    } rows[] = {
        {"*.txt", "*.*", true, "*.TXT", "C:\\WORK"},
        {"sub", "*.*", true, "*.*", "C:\\WORK\\SUB"},
        {"..", "*.*", true, "*.*", "C:\\"},
        {"\\", "*.*", true, "*.*", "C:\\"},
        {".doc", "*.*", true, "*.DOC", "C:\\WORK"},
        {"report", "*.*", true, "REPORT.*", "C:\\WORK"},
        {"report", "*.TXT", true, "REPORT.TXT", "C:\\WORK"},
        {"sub\\*.c", "*.*", true, "*.C", "C:\\WORK\\SUB"},
        {"  \\work\\sub\\  ", "*.*", true, "*.*", "C:\\WORK\\SUB"},
        {"d:*.*", "*.*", false, "*.*", ""},  // d:\work does not exist
        {"d:\\", "*.*", true, "*.*", "D:\\"},
        {"e:*.*", "*.*", false, "*.*", ""},  // not a drive of the table
        {"   ", "*.TXT", false, "*.TXT", ""},
        {"nowhere\\*.*", "*.*", false, "*.*", ""},
        {"a.txt", "*.*", true, "A.TXT", "C:\\WORK"},  // a file, not a directory: it becomes the pattern
    };
    for (const Row& r : rows) {
        PatternOutcome o = Apply(r.typed, r.pat);
        EXPECT_EQ(o.ok, r.ok) << r.typed;
        // Compared for refused text too: the earlier pattern has to survive a failure.
        EXPECT_EQ(o.pattern, r.pattern) << r.typed;
        if (r.ok) {
            EXPECT_EQ(Lower(o.path), Lower(r.path)) << r.typed;
        }
    }
}

TEST_F(PatternField, NameFieldRules) {
    // The extension is given in lower case and comes out as the context's case demands: "arc"
    // becomes ARC.ZOL.
    PatternRules rules{true, ".zol"};
    struct Row {
        std::string typed;
        bool ok;
        std::string pattern, path;
    } rows[] = {
        {"arc", true, "ARC.ZOL", "C:\\WORK"},  // the default extension, not the pattern's
        {"arc.x", true, "ARC.X", "C:\\WORK"},
        {"*.exe", true, "*.EXE", "C:\\WORK"},
        {"sub", true, "*.ZOL", "C:\\WORK\\SUB"},
        {"s*", true, "S*.ZOL", "C:\\WORK"},  // a wildcard name is never taken for a directory
        {"", false, "*.ZOL", ""},
    };
    for (const Row& r : rows) {
        PatternOutcome o = Apply(r.typed, "*.ZOL", rules);
        EXPECT_EQ(o.ok, r.ok) << r.typed;
        EXPECT_EQ(o.pattern, r.pattern) << r.typed;
        if (r.ok) {
            EXPECT_EQ(Lower(o.path), Lower(r.path)) << r.typed;
        }
    }
}

TEST(Panes, MakeFullPathTakesWhatIsMissingFromTheDriveTable) {
    DriveTable t;
    for (const char* d : {"c:", "d:", "e:"}) t.AddUnlessPresent(d);
    auto ask = [](char l) -> std::optional<std::string> { return std::string(1, l) + ":\\data"; };
    // The order matters. d: is made current first so that it remembers \data, then c: takes over
    // with \work, and the rows without a drive rely on c: being the current one.
    ASSERT_TRUE(t.MakeCurrent("d:", ask));
    ASSERT_TRUE(t.SetCurrentFromPath("c:\\work"));
    struct Row {
        std::string name, full;
    } rows[] = {
        {"a.txt", "c:\\work\\a.txt"},            // no drive, no directory: the current drive's
        {"sub\\a.txt", "c:\\work\\sub\\a.txt"},  // relative: below the remembered directory
        {"\\top\\a.txt", "c:\\top\\a.txt"},
        {"D:b.txt", "d:\\data\\b.txt"},  // another drive: its own remembered directory
        {"d:..\\b.txt", "d:\\b.txt"},
        {"c:\\work\\.\\x\\..\\a.txt", "c:\\work\\a.txt"},  // folded
    };
    for (const Row& r : rows) {
        // MakeFullPath rewrites its argument, so the row keeps the original for the failure
        // message.
        std::string name = r.name;
        EXPECT_EQ(MakeFullPath(name, t), 1) << r.name;
        EXPECT_EQ(name, r.full) << r.name;
    }

    ASSERT_TRUE(t.SetCurrentFromPath("c:\\"));
    std::string at_root = "sub\\a";
    EXPECT_EQ(MakeFullPath(at_root, t), 1);
    EXPECT_EQ(at_root, "c:\\sub\\a") << "no second backslash after the root";

    // 601 characters are refused with -1, and the name must come back unchanged.
    std::string too_long = std::string(300, 'x') + "\\" + std::string(300, 'y');
    std::string before = too_long;
    EXPECT_EQ(MakeFullPath(too_long, t), -1);
    EXPECT_EQ(too_long, before);
}

TEST(Panes, DriveTableRemembersDirectories) {
    DriveTable t;
    // Drive names are compared without regard to case, so three calls leave two entries.
    t.AddUnlessPresent("C:");
    t.AddUnlessPresent("c:");
    t.AddUnlessPresent("d:");
    EXPECT_EQ(t.Entries().size(), 2u);
    EXPECT_EQ(t.CurrentDriveName(), "");
    int asked = 0;
    auto ask = [&](char l) -> std::optional<std::string> {
        ++asked;
        return std::string(1, l) + ":\\home";
    };
    EXPECT_TRUE(t.MakeCurrent("D:", ask));
    EXPECT_EQ(t.CurrentDriveName(), "d:");
    // The callback answers with the drive in front, "d:\home"; the table hands back the directory
    // without it.
    EXPECT_EQ(t.CurrentDirectory(), "\\home");
    t.SetDirectory("\\other");
    EXPECT_TRUE(t.MakeCurrent("c:", ask));
    EXPECT_TRUE(t.MakeCurrent("d:", ask));
    EXPECT_EQ(t.CurrentDirectory(), "\\other") << "a known directory is not asked again";
    EXPECT_EQ(asked, 2);
    // A drive that was never added is refused, and the current one stays.
    EXPECT_FALSE(t.MakeCurrent("q:", ask));
    EXPECT_EQ(t.CurrentDriveName(), "d:");
    // The drive name is folded to the table's "c:", while the directory keeps its capitals.
    EXPECT_TRUE(t.SetCurrentFromPath("C:\\WORK\\SUB"));
    EXPECT_EQ(t.CurrentDriveName(), "c:");
    EXPECT_EQ(t.CurrentDirectory(), "\\WORK\\SUB");

    // With a size of 8 the short path is accepted and the long one refused, which leaves the
    // remembered directory as it was.
    DriveTable small(8);
    small.AddUnlessPresent("c:");
    EXPECT_TRUE(small.SetCurrentFromPath("c:\\abc"));
    EXPECT_FALSE(small.SetCurrentFromPath("c:\\abcdefgh")) << "a directory that does not fit is refused";
    EXPECT_EQ(small.CurrentDirectory(), "\\abc");
}

}  // namespace
