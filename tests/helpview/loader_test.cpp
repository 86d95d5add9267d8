// The index reader and its reports, over small libraries built byte by byte.
#include <gtest/gtest.h>

#include "tests/helpview/fixtures.h"

namespace helpview::test {
namespace {

// The recording window joins the parts of a box with "|". Here they are the kind of box, its text,
// the path and the cause. Both constants contain the path c:\lib\t.hlb, so a test that compares
// with them has to load its library under that name.
const std::string short_read_report =
    "file error|--- ヘルプライブラリのロード時にエラーが発生しました ---|c:\\lib\\t.hlb|14";
const std::string bad_file_report =
    "message|指定されたライブラリファイルに異常があります。\n　　　　　　　　　( c:\\lib\\t.hlb )|"
    "ライブラリファイルの異常|1";

// A file that ends in the middle of a field is a short_read and gives the file error box; one
// whose fields are complete but break a rule of the format is a bad_file and gives the message
// box.
enum class Outcome { loads, short_read, bad_file };

struct IndexCase {
    const char* what;
    std::string bytes;
    Outcome outcome;
};

// The building blocks of the cases: a library is a title field followed by records. The root
// carries one line of text and the child none, so the child's bytes end with its text length.
const std::string header = Str("Title");
const std::string root = Record(0, "Root", "", "", Lines({"x"}));
const std::string child = Record(1, "Child");

std::string WithLength(int length, char fill = 'n') {
    // A name field of the given stored length (a zero byte last when there is room).
    std::string bytes = Be16(length);
    // The stored length counts the zero byte: 3 gives "nn" and a zero, 513 gives 512 letters and a
    // zero. For 0 and negative lengths only the length field itself is written, since there is no
    // room for a value.
    if (length > 0) bytes += std::string(static_cast<std::size_t>(length - 1), fill) + '\0';
    return bytes;
}

std::string RecordWithNameField(const std::string& name_field) {
    // The order of a record's fields is level, name, note, link, text length and text. Everything
    // but the name is valid here, so the outcome depends on the name field alone.
    return Be16(0) + name_field + Str("") + Str("") + Be32(0);
}

std::vector<IndexCase> IndexCases() {
    const std::string full = header + root + child;
    // String lengths from 1 to 512 are accepted, and the cases sit on both sides of each limit. A
    // library may end after any complete record, but needs at least one, so the header alone is a
    // bad file and not a short read. A text that is cut short still loads, because the index
    // reader does not need the text bytes; the failure shows when the page is built.
    std::vector<IndexCase> cases = {
        {"empty file", "", Outcome::short_read},
        {"one byte of title length", Be16(5).substr(0, 1), Outcome::short_read},
        {"title cut short", Be16(6) + "Tit", Outcome::short_read},
        {"header only", header, Outcome::bad_file},
        {"title length 0", Be16(0) + root, Outcome::bad_file},
        {"title length 513", WithLength(513) + root, Outcome::bad_file},
        {"title length negative", Be16(-1) + root, Outcome::bad_file},
        {"title length 1", WithLength(1) + root, Outcome::loads},
        {"title length 512", WithLength(512) + root, Outcome::loads},
        {"ends after a complete record", header + root, Outcome::loads},
        {"two records", full, Outcome::loads},
        {"name length 0", header + RecordWithNameField(WithLength(0)), Outcome::bad_file},
        {"name length 513", header + RecordWithNameField(WithLength(513)), Outcome::bad_file},
        {"name length 1", header + RecordWithNameField(WithLength(1)), Outcome::loads},
        {"name length 512", header + RecordWithNameField(WithLength(512)), Outcome::loads},
        {"note length 0", header + Be16(0) + Str("n") + Be16(0) + Str("") + Be32(0), Outcome::bad_file},
        {"link length 513", header + Be16(0) + Str("n") + Str("") + WithLength(513) + Be32(0),
         Outcome::bad_file},
        {"last text cut short loads",
         header + root + Be16(1) + Str("c") + Str("") + Str("") + Be32(50) + "ab", Outcome::loads},
        {"first record below the root", header + Record(1, "r"), Outcome::bad_file},
        {"second root", header + root + Record(0, "again"), Outcome::bad_file},
        {"negative level", header + root + Record(-1, "neg"), Outcome::bad_file},
        {"level rises by two", header + root + Record(2, "deep"), Outcome::bad_file},
    };
    // Every cut inside the second record, the level field after its first byte included.
    for (std::size_t keep = 1; keep < child.size(); ++keep)
        cases.push_back({"cut inside a record", header + root + child.substr(0, keep), Outcome::short_read});
    return cases;
}

class IndexTable : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexTable, LoadsOrReportsOnce) {
    const IndexCase& c = GetParam();
    MemoryFiles files;
    files.Put("c:\\lib\\t.hlb", c.bytes);
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");

    const bool loaded = viewer.LoadLibrary("c:\\lib\\t.hlb", LoadMode::open);

    EXPECT_EQ(loaded, c.outcome == Outcome::loads) << c.what;
    const std::vector<std::string> reports = window.Reports();
    switch (c.outcome) {
        case Outcome::loads:
            EXPECT_TRUE(reports.empty()) << c.what;
            // This has to be an ASSERT, because the next line dereferences the topic.
            ASSERT_NE(viewer.CurrentTopic(), nullptr);
            EXPECT_EQ(viewer.CurrentTopic()->level, 0);
            EXPECT_EQ(viewer.LibraryPath(), "c:\\lib\\t.hlb");
            break;
        case Outcome::short_read:
        case Outcome::bad_file:
            // The comparison is with a list of one element, so a second report for the same
            // failure would fail the test as well as a wrong one.
            EXPECT_EQ(reports, std::vector<std::string>{c.outcome == Outcome::short_read ? short_read_report
                                                                                         : bad_file_report})
                << c.what;
            // A failed first load leaves the viewer as if nothing had been opened: no topic, no
            // path, an empty page and no home directory.
            EXPECT_EQ(viewer.CurrentTopic(), nullptr);
            EXPECT_TRUE(viewer.LibraryPath().empty());
            EXPECT_TRUE(viewer.CurrentPage().Empty());
            EXPECT_FALSE(viewer.HomeDirectory().has_value());
            // The busy cursor is put back before the box.
            const auto at = std::find(window.calls.begin(), window.calls.end(), reports[0]);
            // The step back to the call before the report is valid only if the report is not the
            // first call.
            ASSERT_NE(at, window.calls.begin());
            EXPECT_EQ(*(at - 1), "cursor 0");
            break;
    }
    // After a successful load the last thing the window sees is the cursor being put back; after a
    // failed one nothing may follow the report.
    EXPECT_EQ(window.calls.back(), loaded ? "cursor 0" : reports.back());
}

INSTANTIATE_TEST_SUITE_P(Index, IndexTable, ::testing::ValuesIn(IndexCases()));

// A bad library whose name holds an escape and a line feed: the box quotes it with "?" there, so
// its lines stay the box's own.
TEST(IndexReports, ABadLibrarysNameIsQuotedWithQuestionMarks) {
    MemoryFiles files;
    // The file is stored under the raw name and holds only a title, so the open succeeds and the
    // index check is what fails. The replacement therefore concerns the report alone: the escape
    // and the line feed each become one "?", while "[2J" stays as it is.
    files.Put("c:\\lib\\e\x1b[2J\nx.hlb", header);
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");
    EXPECT_FALSE(viewer.LoadLibrary("c:\\lib\\e\x1b[2J\nx.hlb", LoadMode::open));
    EXPECT_EQ(window.Reports(),
              std::vector<std::string>{
                  "message|指定されたライブラリファイルに異常があります。\n　　　　　　　　　( "
                  "c:\\lib\\e?[2J?x.hlb )|ライブラリファイルの異常|1"});
}

// Describes a tree as name(children,...) by following the links the loader set.
std::string Shape(const Topic* t) {
    // Recursion goes as deep as the tree, so this is for small trees only; the test with 30000
    // levels counts siblings in a loop instead. The parent and level of each child are checked on
    // the way, because the resulting string would not show a wrong one.
    std::string out = t->name;
    if (t->first_child) {
        out += "(";
        for (const Topic* c = t->first_child; c; c = c->next_sibling) {
            EXPECT_EQ(c->parent, t);
            EXPECT_EQ(c->level, t->level + 1);
            out += Shape(c) + (c->next_sibling ? "," : "");
        }
        out += ")";
    }
    return out;
}

TEST(Tree, RecordsInPreOrderBuildTheTree) {
    // The parent of a record is the nearest record before it that is one level higher. "b" at
    // level 1 after "a2" at level 2 thus closes the whole branch of "a" and becomes its sibling
    // under "r".
    const std::string bytes = Library("T", {{0, "r", "", "", {}},
                                            {1, "a", "", "", {}},
                                            {2, "a1", "", "", {}},
                                            {3, "a1x", "", "", {}},
                                            {2, "a2", "", "", {}},
                                            {1, "b", "", "", {}},
                                            {1, "c", "", "", {}},
                                            {2, "c1", "", "", {}}});
    MemoryFiles files;
    files.Put("c:\\lib\\t.hlb", bytes);
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");
    ASSERT_TRUE(viewer.LoadLibrary("c:\\lib\\t.hlb", LoadMode::open));
    EXPECT_EQ(viewer.CurrentTopic()->parent, nullptr);
    EXPECT_EQ(Shape(viewer.CurrentTopic()), "r(a(a1(a1x),a2),b,c(c1))");
    EXPECT_EQ(viewer.LibraryTitle(), "T");
}

TEST(Tree, StringValuesEndAtTheirFirstZeroByte) {
    // Name stored without any zero byte; note holding bytes after its zero byte.
    const std::string bytes =
        Str("T") + Be16(0) + Be16(3) + "abc" + Be16(4) + std::string("n\0zz", 4) + Str("") + Be32(0);
    MemoryFiles files;
    files.Put("c:\\lib\\t.hlb", bytes);
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");
    ASSERT_TRUE(viewer.LoadLibrary("c:\\lib\\t.hlb", LoadMode::open));
    EXPECT_EQ(viewer.CurrentTopic()->name, "abc");
    EXPECT_EQ(viewer.CurrentTopic()->note, "n");
    EXPECT_TRUE(viewer.CurrentTopic()->link.empty());
}

TEST(Tree, DeepAndWideTreesLoadAndRelease) {
    // Deep enough that any recursive walk or release would exhaust the stack under the sanitizers.
    std::string bytes = Str("T");
    constexpr int depth = 30000;
    // The first loop makes a single chain with levels 0 to 29999. The second then returns to level
    // 1 and adds 30000 siblings, so the root ends up with 30001 children, counting the head of the
    // chain.
    for (int level = 0; level < depth; ++level) bytes += Record(level, "d");
    for (int i = 0; i < depth; ++i) bytes += Record(1, "w");
    MemoryFiles files;
    files.Put("c:\\lib\\t.hlb", bytes);
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");
    ASSERT_TRUE(viewer.LoadLibrary("c:\\lib\\t.hlb", LoadMode::open));
    int children = 0;
    for (const Topic* c = viewer.CurrentTopic()->first_child; c; c = c->next_sibling) ++children;
    EXPECT_EQ(children, depth + 1);
    // Closing here, and not only in the destructor, makes the release of the whole tree part of
    // what is tested.
    viewer.CloseAll();
    EXPECT_EQ(viewer.CurrentTopic(), nullptr);
}

// Running out of memory at any read of a load or of the first page build gives one report and
// leaves a consistent state that still works.
TEST(Memory, ExhaustionAtEveryReadIsReported) {
    const std::string bytes = Library("T", {{0, "r", "", "", {"one", "two"}}, {1, "c", "", "", {"three"}}});
    int failed_loads = 0;
    int failed_pages = 0;
    bool clean = false;
    // Each round starts afresh and makes a later read fail. Early positions hit the load and later
    // ones the page build; once the position lies beyond the last read, no report appears and the
    // loop ends. The bound of 50 only stops a run that never gets that far.
    for (int at = 0; at < 50 && !clean; ++at) {
        MemoryFiles files;
        files.Put("c:\\lib\\t.hlb", bytes);
        files.fail_read_with_bad_alloc_at = at;
        RecordingWindow window;
        HelpViewer viewer(window, files, "c:\\prog\\");
        const bool loaded = viewer.LoadLibrary("c:\\lib\\t.hlb", LoadMode::open);
        const std::vector<std::string> reports = window.Reports();
        if (reports.empty()) {
            EXPECT_TRUE(loaded);
            EXPECT_FALSE(viewer.CurrentPage().Empty());
            clean = true;
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << at;
        EXPECT_NE(reports[0].find("|メモリ不足|1"), std::string::npos) << reports[0];
        // A failure during the load leaves nothing open. A failure during the page build keeps the
        // library loaded with an empty page, and moving to the child then has to build a full
        // page, which shows that the tree and the viewer are still usable.
        if (!loaded) {
            ++failed_loads;
            EXPECT_EQ(viewer.CurrentTopic(), nullptr);
            EXPECT_TRUE(viewer.CurrentPage().Empty());
        } else {
            ++failed_pages;
            EXPECT_TRUE(viewer.CurrentPage().Empty());
            viewer.Navigate(0);
            EXPECT_EQ(viewer.CurrentTopic()->name, "c");
            EXPECT_FALSE(viewer.CurrentPage().Empty());
        }
    }
    // These checks guard the loop itself: it must have run past the last read and have met both
    // kinds of failure, or the checks inside would have proved less than they seem to.
    EXPECT_TRUE(clean);
    EXPECT_GE(failed_loads, 1);
    EXPECT_GE(failed_pages, 1);
}

}  // namespace
}  // namespace helpview::test
