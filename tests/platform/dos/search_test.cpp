#include "platform/dos/search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "not_a_file.h"
#include "platform/dos/clock.h"
#include "platform/dos/cp932.h"
#include "platform/dos/name_index.h"
#include "tests/support/scoped_env.h"

namespace {

using zol_test::ScopedEnv;
using zol_test::TestFolder;
using zol_test::utf8;

struct WildCase {
    const char* pattern;
    const char* name;
    bool matches;
};
// Shown in test names: CP932 bytes as hex, so the names stay ASCII.
std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char b : s) {
        if (b >= 0x20 && b < 0x7F && b != 0x5C) {
            out += static_cast<char>(b);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}
void PrintTo(const WildCase& c, std::ostream* os) {
    *os << '"' << shown(c.pattern) << "\" against \"" << shown(c.name) << '"';
}

class DosWildcard : public ::testing::TestWithParam<WildCase> {};

TEST_P(DosWildcard, FollowsTheLongNameRules) {
    const auto& c = GetParam();
    EXPECT_EQ(dos::dos_wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosWildcard,
    ::testing::Values(
        // "*" and "*.*" take every name, with or without a dot.
        WildCase{"*", "readme", true}, WildCase{"*", "a.b", true}, WildCase{"*.*", "readme", true},
        WildCase{"*.*", "a.b.c", true}, WildCase{"*.*", ".profile", true},
        // Case is ignored for ASCII letters only.
        WildCase{"*.doc", "Report.DOC", true}, WildCase{"REPORT.doc", "report.DOC", true},
        WildCase{"*.doc", "a.doc.bak", false}, WildCase{"*.doc", "adoc", false},
        WildCase{"a*z", "a.b.z", true},
        // "?" is one character, or none at a dot or at the end.
        WildCase{"TES??", "TEST", true}, WildCase{"TES??", "TES", true}, WildCase{"TES??", "TESTER", false},
        WildCase{"te?t", "test", true}, WildCase{"te?t", "tet", false}, WildCase{"a?.txt", "a.txt", true},
        WildCase{"a?txt", "a.txt", false}, WildCase{"?", "ab", false},
        // A trailing "." asks for names without an extension.
        WildCase{"x.", "x", true}, WildCase{"x.", "x.txt", false}, WildCase{"*.", "readme", true},
        WildCase{"*.", "a.txt", false}, WildCase{"a.*", "a", true}, WildCase{"a.*", "a.b", true},
        WildCase{"a.?", "a", true},
        // Double-byte characters are one character and have no case (0x83 0x41 against 0x83 0x61).
        WildCase{"?フト", "ソフト", true}, WildCase{"ソ*", "ソフト.txt", true},
        WildCase{"???", "ソフト", true}, WildCase{"??", "ソフト", false},
        WildCase{"\x83\x41", "\x83\x61", false}, WildCase{"", "a", false}));

// Host entries for a search: "name" a file, "name/" a folder, "name>target" a link,
// "name|" a FIFO, "name!kind" an entry that is no regular file (a kind of zoltest::NotAFile).
void lay_out(const TestFolder& folder, const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
        if (auto bang = e.find('!'); bang != std::string::npos) {
            if (!zoltest::make_not_a_file(folder.host_at(e.substr(0, bang)),
                                          zoltest::not_a_file_named(e.substr(bang + 1))))
                throw std::runtime_error("cannot make " + e);
        } else if (e.back() == '/')
            folder.folder(e.substr(0, e.size() - 1));
        else if (e.back() == '|')
            folder.fifo(e.substr(0, e.size() - 1));
        else if (auto gt = e.find('>'); gt != std::string::npos)
            folder.link(e.substr(0, gt), e.substr(gt + 1));
        else
            folder.file(e);
    }
}

struct SearchCase {
    const char* name;
    std::vector<std::string> entries;  // host names (UTF-8)
    const char* pattern;               // CP932, relative to the test folder
    std::uint8_t attribute;
    std::vector<std::string> found;  // CP932 names, in order; a trailing "\" marks a directory
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchDirectory : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchDirectory, ReportsVisibleMatchesInOrder) {
    TestFolder folder;
    const auto& c = GetParam();
    lay_out(folder, c.entries);
    std::vector<std::string> got;
    for (const auto& e : dos::search_directory(c.pattern, c.attribute))
        got.push_back(e.name + (e.attribute == dos::attr_directory ? "\\" : ""));
    EXPECT_EQ(got, c.found);
    // The same through the absolute DOS form of the folder.
    got.clear();
    for (const auto& e : dos::search_directory(folder.dos + "\\" + c.pattern, c.attribute))
        got.push_back(e.name + (e.attribute == dos::attr_directory ? "\\" : ""));
    EXPECT_EQ(got, c.found);
}

const std::vector<std::string> mixed = {"Report.DOC",
                                        "notes.txt",
                                        "readme",
                                        "Sub/",
                                        ".hidden",
                                        ".hiddendir/",
                                        "link>notes.txt",
                                        "dirlink>Sub",
                                        "dangling>nowhere",
                                        "pipe|",
                                        "bad:name",
                                        "tab\tname",
                                        "esc\x1b[2J",
                                        "line\nfeed",
                                        "ask?",
                                        utf8(u8"caf\u00e9"),
                                        "pipelink!link_to_fifo",
                                        "null!link_to_device",
                                        "sock!socket"};

INSTANTIATE_TEST_SUITE_P(
    Table, SearchDirectory,
    ::testing::Values(
        SearchCase{
            "mixed_case_found_by_lower_pattern", {"Report.DOC", "other.txt"}, "*.doc", 0, {"report.doc"}},
        SearchCase{
            "attribute_0_regular_files_only", mixed, "*", 0, {"link", "notes.txt", "readme", "report.doc"}},
        SearchCase{"attribute_10_adds_folders",
                   mixed,
                   "*",
                   dos::attr_directory,
                   {"dirlink\\", "link", "notes.txt", "readme", "report.doc", "sub\\"}},
        SearchCase{"star_dot_star_is_star", mixed, "*.*", 0, {"link", "notes.txt", "readme", "report.doc"}},
        SearchCase{"trailing_dot_no_extension", mixed, "*.", 0, {"link", "readme"}},
        SearchCase{
            "question_marks_at_the_end", {"TEST", "tes", "tester", "test.x"}, "TES??", 0, {"tes", "test"}},
        SearchCase{"exact_name_in_other_case", {"ReadMe"}, "README", 0, {"readme"}},
        SearchCase{"folder_by_its_own_name", {"Sub/"}, "sub", dos::attr_directory, {"sub\\"}},
        SearchCase{"in_a_subfolder", {"Sub/", "Sub/In.TXT", "Sub/out.doc"}, "SUB/*.txt", 0, {"in.txt"}},
        // Case-equal entries: reported once when one is spelt in lower case, else not at all.
        SearchCase{
            "ambiguity", {"a.txt", "A.TXT", "B.txt", "b.TXT", "c.txt"}, "*.txt", 0, {"a.txt", "c.txt"}},
        SearchCase{"ambiguous_with_a_folder", {"X.doc", "x.DOC/"}, "*", dos::attr_directory, {}},
        SearchCase{"folders_only",
                   mixed,
                   "*",
                   dos::attr_directory | dos::attr_only_directories,
                   {"dirlink\\", "sub\\"}},
        SearchCase{"folders_only_beside_a_file_of_that_name",
                   {"x.doc", "X.DOC/", "y/"},
                   "*",
                   dos::attr_directory | dos::attr_only_directories,
                   {"y\\"}},
        // Ascending by the lower-cased CP932 bytes, unsigned: letters, then ソ (0x83), then ｱ (0xB1).
        SearchCase{"order",
                   {"Zeta", "alpha", "Beta", utf8(u8"ｱ"), utf8(u8"ソフト"), "beta2"},
                   "*",
                   0,
                   {"alpha", "beta", "beta2", "zeta", "ソフト", "ｱ"}},
        SearchCase{"nothing", {"a.txt"}, "*.doc", 0, {}},
        SearchCase{"missing_folder", {"a.txt"}, "nofolder\\*", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A name without wildcards finds what a search of every name finds under that name, the rules of
// hidden, ambiguous, linked and unreadable names included, with or without a folder index in use.
TEST(Search, ANameWithoutWildcardsFindsWhatTheFullSearchFindsUnderIt) {
    TestFolder folder;
    std::vector<std::string> entries = mixed;
    for (const char* e : {"a.txt", "A.TXT", "B.txt", "b.TXT", "Only.UP", "x.doc", "X.DOC/", "lower/"})
        entries.emplace_back(e);
    entries.push_back(utf8(u8"ソフト"));
    lay_out(folder, entries);
    const char* patterns[] = {"report.doc", "REPORT.DOC",
                              "Notes.Txt",  "readme",
                              "sub",        "SUB",
                              ".hidden",    "link",
                              "DirLink",    "dangling",
                              "pipe",       "PipeLink",
                              "null",       "sock",
                              "a.txt",      "A.txt",
                              "b.txt",      "only.up",
                              "x.doc",      "LOWER",
                              "nothing",    "\x83\x5C\x83\x74\x83\x67"};
    for (bool indexed : {false, true}) {
        dos::NameIndex index;
        std::optional<dos::NameIndexScope> scope;
        if (indexed) scope.emplace(index);
        for (std::uint8_t attribute :
             {std::uint8_t{0}, dos::attr_directory,
              static_cast<std::uint8_t>(dos::attr_directory | dos::attr_only_directories)}) {
            const auto every = dos::search_directory("*", attribute);
            for (const char* pattern : patterns) {
                std::vector<std::string> expected, got;
                for (const auto& e : every)
                    if (e.name == dos::ascii_lower(pattern))
                        expected.push_back(e.name + (e.attribute == dos::attr_directory ? "\\" : ""));
                for (const auto& e : dos::search_directory(folder.dos + "\\" + pattern, attribute))
                    got.push_back(e.name + (e.attribute == dos::attr_directory ? "\\" : ""));
                EXPECT_EQ(got, expected)
                    << shown(pattern) << " attribute " << int(attribute) << (indexed ? " indexed" : "");
            }
        }
    }
}

TEST(Search, NamesThatDoNotRoundTripAreInvisible) {
    TestFolder folder;
    // U+301C and U+FF5E both become 0x81 0x60, so at most one of them comes back as itself.
    folder.file(utf8(u8"a\u301C"));
    folder.file(utf8(u8"b\uFF5E"));
    auto found = dos::search_directory("*", 0);
    int round_trips = dos::round_trips_utf8(utf8(u8"a\u301C")) + dos::round_trips_utf8(utf8(u8"b\uFF5E"));
    ASSERT_EQ(round_trips, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, dos::round_trips_utf8(utf8(u8"a\u301C")) ? "a\x81\x60" : "b\x81\x60");
}

TEST(Search, GivesSizeAndLastWriteStampInLocalTime) {
    ScopedEnv tz("TZ", "JST-9");  // local time differs from UTC; mktime and localtime re-read TZ
    TestFolder folder;
    folder.file("Data.bin", std::string(1234, 'x'));
    zoltest::set_mtime(folder.host_at("Data.bin"), 2001, 2, 3, 23, 59, 59);
    auto found = dos::search_directory("data.bin", 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 1234u);
    EXPECT_EQ(found[0].dos_date, ((2001 - 1980) << 9) | (2 << 5) | 3);
    EXPECT_EQ(found[0].dos_time, (23 << 11) | (59 << 5) | (58 / 2));  // 23:59:59 reads as 23:59:58
}

TEST(Search, SecondDriveThroughTheEnvironment) {
    TestFolder folder;
    folder.folder("mount/Docs");
    folder.file("mount/Docs/Plan.DOC");
    ScopedEnv env("ZOL_DRIVES", "d=" + folder.host_at("mount"));
    auto found = dos::search_directory("D:\\docs\\*.doc", 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "plan.doc");
    EXPECT_EQ(dos::search_directory("d:*", dos::attr_directory).size(), 1u);  // d:'s root
    EXPECT_TRUE(dos::search_directory("q:\\*", 0).empty());
}

}  // namespace
