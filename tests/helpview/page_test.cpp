// Pages, the fetch position, hit tests and every move, over a library with a linked library.
#include <gtest/gtest.h>

#include "tests/helpview/fixtures.h"

namespace helpview::test {
namespace {

using PageText = std::vector<std::pair<LineKind, std::string>>;
// Short names for the kinds of line, so that an expected page below reads line by line like the
// page itself.
constexpr LineKind P = LineKind::path, T = LineKind::title, X = LineKind::text, C = LineKind::child;

// The TAB is expanded before the page adds its indent of three blanks, so "TAB" starts at column
// 11. With the indent put in first, the TAB would stop at column 8.
const std::string tab_line = "\tTAB";

// main.hlb:  root ─ guide (注) ─ leaf
//                              └ to sub → sub.hlb
//                └ empty-note leaf
//                └ "" ─ hidden       (an empty name)
// sub.hlb:   sub root ─ s1
struct Fixture {
    MemoryFiles files;
    RecordingWindow window;
    // The viewer is built from the other two members and therefore has to stay below them.
    HelpViewer viewer{window, files, "c:\\prog\\"};

    Fixture() {
        window.viewer = &viewer;
        files.Put("c:\\lib\\main.hlb", Library("Main title", {{0, "ルート", "", "", {"概要", "", tab_line}},
                                                              {1, "guide", "注", "", {"g text"}},
                                                              {2, "leaf", "", "", {}},
                                                              {2, "to sub", "", "Sub", {}},
                                                              {1, "plain", "", "", {}},
                                                              {1, "", "", "", {}},
                                                              {2, "hidden", "", "", {}}}));
        files.Put("c:\\lib\\sub.hlb",
                  Library("Sub title", {{0, "サブ", "", "", {"s"}}, {1, "s1", "", "", {}}}));
        // ASSERT macros return from the function, which a constructor does not allow, so a failed
        // load is only recorded here.
        EXPECT_TRUE(viewer.LoadLibrary("c:\\lib\\main.hlb", LoadMode::open));
    }
    // Walks the whole page again on each call, so a result kept from an earlier call can be
    // compared with the page after a move.
    PageText Page() { return PageLines(viewer.CurrentPage()); }
    std::string Current() const { return viewer.CurrentTopic()->name; }
};

TEST(Page, RootWithChildren) {
    Fixture f;
    // The order of a page is path lines, a blank line, the title, the text, a blank line, the
    // heading and the child lines. Text is indented by three blanks, but an empty text line stays
    // empty. The child without a name still has its line, so the line of a child keeps matching
    // its index.
    EXPECT_EQ(f.Page(), (PageText{{P, "ルート"},
                                  {X, ""},
                                  {T, "ルート"},
                                  {X, "   概要"},
                                  {X, ""},
                                  {X, "   " + ExpandTabs(tab_line)},
                                  {X, ""},
                                  {X, "トピックス"},
                                  {X, ""},
                                  {C, "   guide (注)"},
                                  {C, "   plain"},
                                  {C, "   "}}));
    EXPECT_EQ(f.viewer.CurrentPage().LastPathLineIndex(), 0);
    EXPECT_TRUE(f.viewer.HasChildren());
    EXPECT_FALSE(f.viewer.CanGoBack());
    // The longest line is the one with the TAB: 3 blanks of indent, 8 from the TAB and 3 letters
    // make 14 bytes.
    EXPECT_EQ(f.viewer.CurrentPage().LongestLine(), std::string("   " + ExpandTabs(tab_line)).size());
}

TEST(Page, LeafAndNotes) {
    Fixture f;
    f.viewer.Navigate(0);
    // A note is shown in the title and in the child line but not in the path line. Each level
    // below the root moves the path line two blanks to the right, before the arrow.
    EXPECT_EQ(f.Page(), (PageText{{P, "ルート"},
                                  {P, "  →guide"},
                                  {X, ""},
                                  {T, "guide (注)"},
                                  {X, "   g text"},
                                  {X, ""},
                                  {X, "トピックス"},
                                  {X, ""},
                                  {C, "   leaf"},
                                  {C, "   to sub"}}));
    f.viewer.Navigate(0);
    // A topic with neither text nor children ends at its title: the blank line and the heading are
    // there only when child lines follow.
    EXPECT_EQ(f.Page(), (PageText{{P, "ルート"}, {P, "  →guide"}, {P, "    →leaf"}, {X, ""}, {T, "leaf"}}));
    EXPECT_FALSE(f.viewer.HasChildren());
    EXPECT_TRUE(f.viewer.CanGoBack());
}

TEST(Page, EmptyNameEndsThePathLines) {
    Fixture f;
    // Index 2 is the child with the empty name. It ends the path lines, so neither it nor the
    // topic below it gets one, and the last path line is still the root's although the current
    // topic is at level 2.
    f.viewer.Navigate(2);
    f.viewer.Navigate(0);
    EXPECT_EQ(f.Current(), "hidden");
    EXPECT_EQ(f.Page(), (PageText{{P, "ルート"}, {X, ""}, {T, "hidden"}}));
    EXPECT_EQ(f.viewer.CurrentPage().LastPathLineIndex(), 0);
}

TEST(Page, TextBytesAfterTheLastZeroAndCutTexts) {
    MemoryFiles files;
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");
    const std::string cut_child = Record(1, "cut");
    // Two damaged texts. The root's "dropped" has no zero byte after it and is not shown. The
    // child's last four bytes, its text length of 0, are replaced by a length of 40 with only two
    // bytes behind it; the library still loads, and the error waits until the child's page is
    // built.
    files.Put("c:\\lib\\t.hlb", Str("T") + Record(0, "r", "", "", Lines({"shown"}) + "dropped") +
                                    cut_child.substr(0, cut_child.size() - 4) + Be32(40) + "ab");
    ASSERT_TRUE(viewer.LoadLibrary("c:\\lib\\t.hlb", LoadMode::open));
    EXPECT_EQ(PageLines(viewer.CurrentPage()), (PageText{{P, "r"},
                                                         {X, ""},
                                                         {T, "r"},
                                                         {X, "   shown"},
                                                         {X, ""},
                                                         {X, "トピックス"},
                                                         {X, ""},
                                                         {C, "   cut"}}));
    EXPECT_TRUE(window.Reports().empty());

    // Clearing the calls leaves only those of the move to be counted below.
    window.calls.clear();
    viewer.Navigate(0);
    EXPECT_EQ(window.Reports(),
              std::vector<std::string>{
                  "file error|--- ヘルプライブラリのロード時にエラーが発生しました ---|c:\\lib\\t.hlb|14"});
    // The page stops where the read failed, and the scroll ranges stay as they were.
    EXPECT_EQ(PageLines(viewer.CurrentPage()), (PageText{{P, "r"}, {P, "  →cut"}, {X, ""}, {T, "cut"}}));
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "scroll ranges"), 0);
}

TEST(Page, LongNamesAreCut) {
    MemoryFiles files;
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\prog\\");
    // 511 characters and the zero byte make 512, the longest field the loader accepts. A name with
    // its note, or with the indent of a deep level, can then be longer than a page line may be.
    const std::string name(511, 'n'), note(511, 'o');
    std::string bytes = Str("T") + Record(0, name, note);
    for (int level = 1; level < 40; ++level) bytes += Record(level, name, note);
    files.Put("c:\\lib\\t.hlb", bytes);
    ASSERT_TRUE(viewer.LoadLibrary("c:\\lib\\t.hlb", LoadMode::open));
    for (int i = 1; i < 40; ++i) viewer.Navigate(0);
    ASSERT_EQ(viewer.CurrentTopic()->level, 39);
    for (const auto& [kind, text] : PageLines(viewer.CurrentPage())) {
        // Path lines have a limit of their own, apart from that of all other lines.
        EXPECT_LE(text.size(), kind == P ? max_path_line : max_topic_line);
    }
    // Cutting shortens lines but drops none: levels 0 to 39 give 40 path lines, the last with
    // index 39.
    EXPECT_EQ(viewer.CurrentPage().LastPathLineIndex(), 39);
}

TEST(Page, FetchInAnyOrder) {
    Fixture f;
    const PageText all = f.Page();
    Page& page = f.viewer.CurrentPage();
    for (const std::size_t i : {3u, 4u, 5u, 1u, 0u, 1u, 11u, 2u, 11u, 12u, 99u, 6u}) {
        PageLine* line = page.FetchLine(i);
        if (i >= all.size()) {
            EXPECT_EQ(line, nullptr) << i;
        } else {
            ASSERT_NE(line, nullptr) << i;
            EXPECT_EQ(line->text, all[i].second) << i;
        }
    }
}

TEST(Page, HitBoxesAndHitTests) {
    Fixture f;
    Page& page = f.viewer.CurrentPage();
    // Hit boxes come from drawing the lines, so the window has to be repainted before a point can
    // be tested.
    f.window.Repaint();
    const int h = RecordingWindow::line_height;
    // Line 0 is the path line, lines 9 to 11 the child lines.
    EXPECT_EQ(page.PathLineHit(0, 0), 0);
    EXPECT_EQ(page.PathLineHit(0, h), -1);
    EXPECT_EQ(page.ChildLineHit(1, 9 * h + 1), 0);
    EXPECT_EQ(page.ChildLineHit(1, 10 * h + h - 1), 1);
    EXPECT_EQ(page.ChildLineHit(1000, 10 * h), -1);           // right of the text
    EXPECT_EQ(f.viewer.CursorForPoint(0, 0), Cursor::arrow);  // the current topic's own line
    EXPECT_EQ(f.viewer.CursorForPoint(0, 9 * h), Cursor::topics);
    EXPECT_EQ(f.viewer.CursorForPoint(0, 3 * h), Cursor::arrow);
    // Lines without a box ignore a box; clearing empties every box.
    PageLine* title = page.FetchLine(2);
    page.SetHitBox(title, HitBox{0, 0, 100, 100});
    // A right edge of -1 marks an empty box, and the title keeps it after the call.
    EXPECT_EQ(title->box.right, -1);
    page.ClearHitBoxes();
    EXPECT_EQ(page.PathLineHit(0, 0), -1);
    EXPECT_EQ(page.ChildLineHit(1, 9 * h + 1), -1);

    f.viewer.Navigate(0);
    f.window.Repaint();
    EXPECT_EQ(f.viewer.CursorForPoint(0, 0), Cursor::trace);
}

TEST(Navigate, RefreshesTheWindowInOrder) {
    Fixture f;
    f.window.calls.clear();
    f.window.mouse = Point{0, 0};
    f.viewer.Navigate(0);
    // The mouse rests on the root's path line of the new page: the trace cursor.
    EXPECT_EQ(f.window.calls, (std::vector<std::string>{"cursor 1", "scroll ranges", "cursor 0", "menus",
                                                        "repaint", "cursor 2"}));
    f.window.calls.clear();
    // "guide" has the children 0 and 1, and -1 means going back; other indexes change nothing and
    // do not even set the busy cursor.
    f.viewer.Navigate(7);  // no such child
    f.viewer.Navigate(-2);
    EXPECT_TRUE(f.window.calls.empty());
    EXPECT_EQ(f.Current(), "guide");
}

TEST(Navigate, FollowingALinkAndComingBackTwice) {
    Fixture f;
    f.viewer.Navigate(0);
    const PageText guide = f.Page();
    // The second round shows that coming back restored the outer library fully enough for the link
    // to be followed again.
    for (int round = 0; round < 2; ++round) {
        f.viewer.Navigate(1);
        EXPECT_EQ(f.viewer.StackDepth(), 1u);
        EXPECT_EQ(f.viewer.LibraryPath(), "c:\\lib\\sub.hlb");
        // The path runs on across libraries: the outer path lines stay, and the linked root takes
        // the place of "to sub", which does not appear itself. The stack depth counts the outer
        // libraries that wait.
        EXPECT_EQ(f.Page(), (PageText{{P, "ルート"},
                                      {P, "  →guide"},
                                      {P, "    →サブ"},
                                      {X, ""},
                                      {T, "サブ"},
                                      {X, "   s"},
                                      {X, ""},
                                      {X, "トピックス"},
                                      {X, ""},
                                      {C, "   s1"}}));
        EXPECT_TRUE(f.viewer.CanGoBack());
        // Going back from a linked root leads to the topic that lists the link, since the root has
        // no parent in its own library.
        f.viewer.Navigate(-1);
        EXPECT_EQ(f.viewer.StackDepth(), 0u);
        EXPECT_EQ(f.viewer.LibraryPath(), "c:\\lib\\main.hlb");
        EXPECT_EQ(f.viewer.LibraryTitle(), "Main title");
        EXPECT_EQ(f.Page(), guide);
    }
    f.viewer.Navigate(-1);
    EXPECT_EQ(f.Current(), "ルート");
    EXPECT_FALSE(f.viewer.CanGoBack());
    EXPECT_TRUE(f.window.Reports().empty());
}

TEST(Navigate, MissingLinkedLibraryLeavesThePage) {
    Fixture f;
    // The library is removed after the outer one was loaded, so the link stays in the tree and
    // fails only when it is followed. Nothing has been replaced by then: page, topic and path
    // stay, and the window is not repainted.
    f.files.files.erase("c:\\lib\\sub.hlb");
    f.viewer.Navigate(0);
    const PageText guide = f.Page();
    f.window.calls.clear();
    f.viewer.Navigate(1);
    EXPECT_EQ(f.window.Reports(),
              std::vector<std::string>{
                  "file error|--- ヘルプライブラリファイルのオープン時にエラーが発生しました ---|"
                  "c:\\lib\\sub.hlb|2"});
    EXPECT_EQ(f.Current(), "guide");
    EXPECT_EQ(f.Page(), guide);
    EXPECT_EQ(f.viewer.StackDepth(), 0u);
    EXPECT_EQ(f.viewer.LibraryPath(), "c:\\lib\\main.hlb");
    EXPECT_EQ(std::count(f.window.calls.begin(), f.window.calls.end(), "repaint"), 0);
}

TEST(Navigate, DamagedLinkedLibraryBringsTheOuterOneBack) {
    Fixture f;
    // The linked library opens but is refused because its first record is not at level 0. The
    // failure comes later than that of a missing library, and the outer one must be current again
    // afterwards.
    f.files.Put("c:\\lib\\sub.hlb", Str("T") + Record(1, "no root"));
    f.viewer.Navigate(0);
    f.viewer.Navigate(1);
    EXPECT_EQ(f.window.Reports().size(), 1u);
    EXPECT_EQ(f.Current(), "guide");
    EXPECT_EQ(f.viewer.LibraryTitle(), "Main title");
    EXPECT_TRUE(f.viewer.CanGoBack());
}

// One click on a path line, with the topic and the stack depth expected after it.
struct UpCase {
    int click;  // path line clicked
    const char* lands_on;
    std::size_t depth;
};

class GoUp : public ::testing::TestWithParam<UpCase> {};

// From s1 in the linked library the four path lines are ルート, guide, サブ, s1.
TEST_P(GoUp, ClickOnAPathLine) {
    const UpCase& c = GetParam();
    Fixture f;
    // The moves go to "guide", through the link to the root of the linked library, and on to "s1",
    // so that a click can cross the library boundary or stay within it.
    f.viewer.Navigate(0);
    f.viewer.Navigate(1);
    f.viewer.Navigate(0);
    ASSERT_EQ(f.viewer.CurrentPage().LastPathLineIndex(), 3);
    f.window.Repaint();
    f.window.calls.clear();
    // Follow takes a point, not a line index. The top pixel of the clicked line is used, which the
    // repaint above has given a box.
    f.viewer.Follow(0, c.click * RecordingWindow::line_height);
    EXPECT_EQ(f.Current(), c.lands_on);
    EXPECT_EQ(f.viewer.StackDepth(), c.depth);
    // Each topic of the path has a line here because none of these names is empty.
    EXPECT_EQ(f.viewer.CurrentPage().LastPathLineIndex() + 1, static_cast<int>(f.viewer.PathTopics().size()));
    // One page build at most, whatever the distance.
    EXPECT_LE(std::count(f.window.calls.begin(), f.window.calls.end(), "scroll ranges"), 1);
}

INSTANTIATE_TEST_SUITE_P(Navigate, GoUp,
                         ::testing::Values(UpCase{0, "ルート", 0}, UpCase{1, "guide", 0},
                                           UpCase{2, "サブ", 1}, UpCase{3, "s1", 1}));

TEST(Navigate, GoUpToALineThePageDoesNotHave) {
    Fixture f;
    f.viewer.Navigate(0);
    f.window.calls.clear();
    f.viewer.GoUpToPathLine(5);
    f.viewer.GoUpToPathLine(-1);
    EXPECT_TRUE(f.window.calls.empty());
    EXPECT_EQ(f.Current(), "guide");
}

TEST(Navigate, CloseAllAndReopenDiscardsTheStack) {
    Fixture f;
    f.viewer.Navigate(0);
    f.viewer.Navigate(1);
    ASSERT_EQ(f.viewer.StackDepth(), 1u);
    // An open while a linked library is current starts over: the outer library is dropped from the
    // stack, and there is no way back to "guide".
    ASSERT_TRUE(f.viewer.LoadLibrary("c:\\lib\\main.hlb", LoadMode::open));
    EXPECT_EQ(f.viewer.StackDepth(), 0u);
    EXPECT_FALSE(f.viewer.CanGoBack());
    f.viewer.CloseAll();
    EXPECT_EQ(f.viewer.CurrentTopic(), nullptr);
    EXPECT_TRUE(f.viewer.CurrentPage().Empty());
    EXPECT_TRUE(f.viewer.LibraryPath().empty());
    EXPECT_FALSE(f.viewer.CanGoBack());
    EXPECT_FALSE(f.viewer.HasChildren());
    // With no library open the moves return false, so they may be called without looking for a
    // current topic first.
    EXPECT_FALSE(f.viewer.MoveUp());
    EXPECT_FALSE(f.viewer.MoveToChild(0));
}

}  // namespace
}  // namespace helpview::test
