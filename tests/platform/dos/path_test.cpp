/*
 * Checks the rules of DOS paths, first as text and then as names of real files: splitting, folding
 * to a full path, mounting drive letters from ZOL_DRIVES, the current directory, and matching
 * names without case. Paths are CP932 on the DOS side and UTF-8 on the host side, so the tables
 * include characters whose second byte looks like a backslash or a letter. The tests that need
 * files or a current directory create a TestFolder first, which becomes the current directory and
 * is known by a host path and a DOS path; ScopedEnv then changes the drives for its own scope.
 */
#include "platform/dos/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "platform/dos/name_index.h"
#include "tests/support/scoped_env.h"

namespace {

using zol_test::ScopedEnv;
using zol_test::TestFolder;
using zol_test::utf8;

// In each row the four parts joined give the path back: "a/b/" + "c.tar" + ".gz". So the directory
// keeps its last separator and the extension its dot, and the extension starts at the last dot of
// the name, which leaves ".profile" with an empty base.
struct SplitCase {
    const char* name;
    const char* path;
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitPath : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPath, GivesDriveDirectoryBaseAndExtension) {
    const auto& c = GetParam();
    auto p = dos::split_path(c.path);
    EXPECT_EQ(p.drive, c.drive);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.base, c.base);
    EXPECT_EQ(p.ext, c.ext);
}

// ソ is 0x83 0x5C and 表 is 0x95 0x5C: their second byte is not a separator.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitPath,
    ::testing::Values(SplitCase{"full", "c:\\dir\\name.ext", "c:", "\\dir\\", "name", ".ext"},
                      SplitCase{"bare_name", "name", "", "", "name", ""},
                      SplitCase{"slashes_and_two_dots", "a/b/c.tar.gz", "", "a/b/", "c.tar", ".gz"},
                      SplitCase{"drive_relative_trailing_dot", "D:name.", "D:", "", "name", "."},
                      SplitCase{"dot_in_directory_only", "dir.x\\name", "", "dir.x\\", "name", ""},
                      SplitCase{"leading_dot", ".profile", "", "", "", ".profile"},
                      SplitCase{"directory_only", "dir\\", "", "dir\\", "", ""},
                      SplitCase{"double_byte_name", "ソフト.txt", "", "", "ソフト", ".txt"},
                      SplitCase{"double_byte_directory", "表\\x", "", "表\\", "x", ""},
                      SplitCase{"double_byte_last", "a\\表", "", "a\\", "表", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FullCase {
    const char* name;
    const char* input;
    const char* expected;  // "~" stands for the current directory
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullPath : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullPath, FoldsAgainstTheCurrentDirectory) {
    TestFolder folder;
    // An empty DOS path would turn an expected "~\a" into "\a" and make the rows below compare
    // against the wrong thing, so the test stops here.
    ASSERT_FALSE(folder.dos.empty());
    std::string expected = GetParam().expected;
    if (expected[0] == '~') expected = folder.dos + expected.substr(1);
    // The limit of 512 leaves room for a long test folder path, so that folding alone decides the
    // result.
    EXPECT_EQ(dos::full_path(GetParam().input, 512), expected);
}

// Dot-dot stops at the root: in "c:\..\..\x" both are dropped and "c:\x" is left. A separator at
// the end survives, but "out\." loses its dot along with the separator. "c:foo" counts from the
// current directory because that is on c:, while "e:foo" starts at the root of e:.
INSTANTIATE_TEST_SUITE_P(
    Table, FullPath,
    ::testing::Values(FullCase{"dot", ".", "~"}, FullCase{"empty", "", "~"},
                      FullCase{"relative", "a", "~\\a"}, FullCase{"dot_dot_inside", "a\\..\\b", "~\\b"},
                      FullCase{"trailing_backslash_kept", "out\\", "~\\out\\"},
                      FullCase{"slashes_become_backslashes", "a/b/", "~\\a\\b\\"},
                      FullCase{"doubled_separator", "a\\\\b", "~\\a\\b"},
                      FullCase{"trailing_dot_folds", "out\\.", "~\\out"},
                      FullCase{"root_of_current_drive", "\\x\\y", "c:\\x\\y"},
                      FullCase{"never_above_root", "c:\\..\\..\\x", "c:\\x"},
                      FullCase{"many_dot_dots", "..\\..\\..\\..\\..\\..\\..\\..", "c:\\"},
                      FullCase{"drive_letter_lowered_rest_kept", "C:\\A\\.\\B", "c:\\A\\B"},
                      FullCase{"current_drive_relative", "c:foo", "~\\foo"},
                      FullCase{"other_drive_relative_is_at_its_root", "e:foo", "e:\\foo"},
                      FullCase{"host_absolute", "/x/../y", "c:\\y"},
                      FullCase{"double_byte_names", "ソフト\\表", "~\\ソフト\\表"},
                      FullCase{"double_byte_dot_dot", "ソフト\\..\\表\\", "~\\表\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullPathLength, ResultLongerThanTheLimitFails) {
    TestFolder folder;
    std::string input = "c:\\abcdefgh";  // 11 bytes as a full path
    // The limit is inclusive and counts no terminator: 3 bytes of "c:\" and 8 of the name make 11,
    // which fits in 11 and fails at 10.
    EXPECT_EQ(dos::full_path(input, 11), "c:\\abcdefgh");
    dos::PathError error;
    EXPECT_EQ(dos::full_path(input, 10, &error), std::nullopt);
    EXPECT_EQ(error, dos::PathError::too_long);
    // The limit applies to the result, not the input: ".." can shorten past it.
    EXPECT_EQ(dos::full_path("c:\\abcdefgh\\..\\x", 4), "c:\\x");
}

TEST(DriveTable, MountsLettersFromTheEnvironment) {
    TestFolder folder;
    folder.folder("dd/Sub");
    // Entries are parted by semicolons and letters count in either case; the slash after the
    // folder for E is dropped. "zz" is not a single letter, "relative" is not an absolute path,
    // "g" has no folder and one entry is empty. Each of these is passed over without spoiling the
    // others.
    ScopedEnv env("ZOL_DRIVES", "d=" + folder.host_at("dd") + ";E=" + folder.host_at("ee") +
                                    "/;zz=" + folder.host_at("dd") + ";f=relative;;g");
    std::string d_root = folder.host_at("dd");
    EXPECT_EQ(dos::drive_root('d'), d_root);
    EXPECT_EQ(dos::drive_root('D'), d_root);
    EXPECT_EQ(dos::drive_root('e'), folder.host_at("ee"));
    // c: is not in the list and still has a root: the empty string stands for the host root, so
    // that root + "/x" is a valid path. A letter with no mount gives nullopt instead.
    EXPECT_EQ(dos::drive_root('c'), std::string());
    for (char bad : {'f', 'g', 'z'}) EXPECT_EQ(dos::drive_root(bad), std::nullopt) << bad;
    EXPECT_TRUE(dos::drive_ready('d'));
    EXPECT_FALSE(dos::drive_ready('e'));  // its folder is missing
    EXPECT_FALSE(dos::drive_ready('q'));

    // The longest prefix decides, for host paths and for the current directory.
    EXPECT_EQ(dos::dos_from_host(d_root), "d:\\");
    EXPECT_EQ(dos::dos_from_host(d_root + "/Sub/x"), "d:\\Sub\\x");
    EXPECT_EQ(dos::full_path(d_root + "/Sub/../y"), "d:\\y");
    // The test folder lies only under c:, while dd inside it lies under both c: and d:. So the
    // folder keeps its c: path, and paths in dd get the d: form.
    EXPECT_EQ(dos::dos_from_host(folder.host), folder.dos);
    // The folder is found without regard to case, and the current directory then shows the
    // spelling on disk, "Sub". The failed change further down must leave that as it is.
    ASSERT_TRUE(dos::change_directory("D:\\sub"));
    EXPECT_EQ(dos::current_directory(), "d:\\Sub");
    EXPECT_FALSE(dos::change_directory("d:\\nothing"));
    EXPECT_EQ(dos::current_directory(), "d:\\Sub");
    EXPECT_EQ(dos::full_path("x"), "d:\\Sub\\x");
    EXPECT_EQ(dos::full_path("c:x"), "c:\\x");  // another drive's current directory is its root

    auto r = dos::resolve("D:\\SUB\\New.Txt");
    ASSERT_TRUE(r);
    // The existing folder comes back as spelled on disk and the missing file name in lower case,
    // each component by its own rule.
    EXPECT_EQ(r->host, d_root + "/Sub/new.txt");
    dos::ResolveError error;
    // Two separate causes: e: is mounted but its folder is missing, which is not_ready, while q:
    // is not mounted at all, which is no_drive.
    EXPECT_FALSE(dos::resolve("e:\\x", &error));
    EXPECT_EQ(error, dos::ResolveError::not_ready);
    EXPECT_FALSE(dos::resolve("q:\\x", &error));
    EXPECT_EQ(error, dos::ResolveError::no_drive);
}

TEST(CurrentDirectory, OutsideEveryDriveOrNotCp932IsRefused) {
    TestFolder folder;
    folder.folder("mounted");
    {
        // Naming c: here takes it away from the host root, so the test folder, being the parent of
        // "mounted", lies on no drive while this scope lasts.
        ScopedEnv env("ZOL_DRIVES", "c=" + folder.host_at("mounted"));
        dos::CurrentDirectoryError why;
        EXPECT_EQ(dos::current_directory(&why), std::nullopt);
        EXPECT_EQ(why.kind, dos::CurrentDirectoryError::outside_drives);
        // The host path is filled in although there is no DOS form, so a message can still say
        // where the program stands.
        EXPECT_EQ(why.host, folder.host);
        dos::PathError error;
        EXPECT_EQ(dos::full_path("x", 256, &error), std::nullopt);
        EXPECT_EQ(error, dos::PathError::no_current_directory);
        EXPECT_EQ(dos::full_path("c:\\x"), "c:\\x");  // absolute paths need no current directory
    }
    std::string accented = utf8(u8"caf\u00e9");  // no CP932 form
    folder.folder(accented);
    // Uses chdir directly because no DOS path can name this folder. The drive setting above has
    // ended with its block, so the character set is the only cause left for the refusal.
    ASSERT_EQ(chdir(folder.host_at(accented).c_str()), 0);
    dos::CurrentDirectoryError why;
    EXPECT_EQ(dos::current_directory(&why), std::nullopt);
    EXPECT_EQ(why.kind, dos::CurrentDirectoryError::not_cp932);
    EXPECT_EQ(why.host, folder.host_at(accented));
    EXPECT_EQ(dos::dos_from_host(folder.host_at(accented)), std::nullopt);
    // Messages still name it, with "?" for what CP932 cannot show.
    EXPECT_EQ(dos::cp932_for_display(folder.host_at(accented)), folder.host + "/caf?");
}

struct ResolveCase {
    const char* name;
    const char* dos;      // relative to the test folder, CP932
    // A u8 literal because host names are UTF-8, while the dos field beside it is an ordinary
    // literal in CP932. The double-byte rows therefore also check the conversion between the two.
    const char8_t* host;  // expected, relative to the test folder; nullptr when it fails
    bool exists;
    dos::ResolveError error = dos::ResolveError::none;
};
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// The same rules with a name index in use for the operation, and without one.
class Resolve : public ::testing::TestWithParam<std::tuple<ResolveCase, bool>> {};

TEST_P(Resolve, MatchesExactlyThenWithoutCase) {
    TestFolder folder;
    folder.file("Report.DOC");
    folder.file("a.txt");
    // Needs a host file system that tells case apart. With both files present, "a.txt" and "A.TXT"
    // each match exactly, but "A.txt" matches neither exactly and both without case, which makes
    // it ambiguous.
    folder.file("A.TXT");
    folder.folder("Mixed");
    folder.file("Mixed/Inner.txt");
    folder.folder(utf8(u8"ソフト"));
    folder.file(utf8(u8"ソフト/表.txt"));
    const auto& [c, indexed] = GetParam();
    dos::NameIndex index;
    // An optional lets the scope begin only for the indexed runs and still last to the end of the
    // test; an ordinary object inside the if would end before resolve is called.
    std::optional<dos::NameIndexScope> scope;
    if (indexed) scope.emplace(index);
    dos::ResolveError error;
    auto r = dos::resolve(folder.dos + "\\" + c.dos, &error);
    if (!c.host) {
        EXPECT_FALSE(r);
        EXPECT_EQ(error, c.error);
        return;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, folder.host_at(utf8(c.host)));
    EXPECT_EQ(r->exists, c.exists);
}

// Combine pairs each of the 13 rows with false and true, which makes 26 tests, and the expected
// result is the same with and without the index. Once a folder is missing, everything after it
// counts as new too: "NewDir\Sub.TXT" becomes "newdir/sub.txt".
INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Combine(
        ::testing::Values(
            ResolveCase{"lower_finds_mixed", "report.doc", u8"Report.DOC", true},
            ResolveCase{"upper_finds_mixed", "REPORT.DOC", u8"Report.DOC", true},
            ResolveCase{"exact_lower_wins", "a.txt", u8"a.txt", true},
            ResolveCase{"exact_upper_wins", "A.TXT", u8"A.TXT", true},
            ResolveCase{"no_exact_among_two_is_ambiguous", "A.txt", nullptr, false,
                        dos::ResolveError::ambiguous},
            ResolveCase{"ambiguous_folder", "A.txt\\x", nullptr, false, dos::ResolveError::ambiguous},
            ResolveCase{"wildcard_is_no_name", "new*.txt", nullptr, false, dos::ResolveError::bad_name},
            ResolveCase{"colon_is_no_name", "a:b", nullptr, false, dos::ResolveError::bad_name},
            ResolveCase{"every_component", "MIXED\\inner.TXT", u8"Mixed/Inner.txt", true},
            ResolveCase{"new_name_lower_case", "New.TXT", u8"new.txt", false},
            ResolveCase{"new_folders_lower_case", "NewDir\\Sub.TXT", u8"newdir/sub.txt", false},
            ResolveCase{"double_byte_components", "ソフト\\表.TXT", u8"ソフト/表.txt", true},
            ResolveCase{"slash_separator", "mixed/INNER.txt", u8"Mixed/Inner.txt", true}),
        ::testing::Bool()),
    [](const auto& info) {
        // The suffix keeps the two runs of a row apart, since test names within a suite must
        // differ.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_indexed" : "");
    });

TEST(CaseHelpers, FoldAsciiOnly) {
    // 0x83 0x41 is a double-byte character whose second byte looks like "A".
    EXPECT_EQ(dos::ascii_lower("AbC\x83\x41Z"), "abc\x83\x41z");
    EXPECT_EQ(dos::compare_nocase("ABC", "abc"), 0);
    EXPECT_LT(dos::compare_nocase("abc", "ABD"), 0);
    // The comparison of names folds every byte, second bytes included; case changes do not.
    EXPECT_EQ(dos::compare_nocase("\x83\x41", "\x83\x61"), 0);
    // 0x83 is 131 and "z" is 122, so the first is greater. Read as signed char it would be -125
    // and the order would turn round.
    EXPECT_GT(dos::compare_nocase("\x83", "z"), 0);  // bytes compare unsigned
    // When one string is the beginning of the other, the shorter sorts first.
    EXPECT_LT(dos::compare_nocase("ab", "abc"), 0);
    EXPECT_TRUE(dos::equal_nocase_host("Report.DOC", "report.doc"));
    EXPECT_FALSE(dos::equal_nocase_host("report.doc", "report.dot"));
}

}  // namespace
