// The viewer window's arithmetic on fakes: scroll steps, painting with hit boxes, sheets of a print,
// the printer font's scale, the print reports, the topics items, the menu state and the command line.
#include <gtest/gtest.h>

#include "helpview/window_logic.h"
#include "tests/helpview/fixtures.h"

namespace helpview::test {
namespace {

using R = ScrollRequest;

// ---- Scrolling ----

struct ScrollCase {
    const char* name;
    ScrollBarState bar;
    ScrollRequest request;
    int thumb;
    bool moved;
    int position;
    bool repaint;
};

TEST(Scroll, Table) {
    const ScrollCase cases[] = {
        {"line up at the top does nothing", {0, 8, 0}, R::line_up, 0, false, 0, false},
        {"line up", {0, 8, 3}, R::line_up, 0, true, 2, true},
        {"line down at the bottom does nothing", {0, 8, 8}, R::line_down, 0, false, 8, false},
        {"line down", {0, 8, 3}, R::line_down, 0, true, 4, true},
        {"page down with 9 lines moves two", {0, 8, 0}, R::page_down, 0, true, 2, true},
        {"page down stops at the bottom", {0, 8, 7}, R::page_down, 0, true, 8, true},
        {"page down at the bottom does nothing", {0, 8, 8}, R::page_down, 0, false, 8, false},
        {"page up with 9 lines moves two", {0, 8, 5}, R::page_up, 0, true, 3, true},
        {"page up stops at the top", {0, 8, 1}, R::page_up, 0, true, 0, true},
        {"page up at the top does nothing", {0, 8, 0}, R::page_up, 0, false, 0, false},
        // A quarter of 3 is 0: the position is set to itself, and the page repainted.
        {"page down with 4 lines stays but repaints", {0, 3, 0}, R::page_down, 0, true, 0, true},
        {"thumb track to another place", {0, 8, 2}, R::thumb_track, 6, true, 6, true},
        {"thumb track to the same place", {0, 8, 2}, R::thumb_track, 2, false, 2, false},
        {"end of scroll repaints only", {0, 8, 2}, R::end_scroll, 0, false, 2, true},
        {"thumb position, top and bottom are ignored", {0, 8, 2}, R::other, 7, false, 2, false},
    };
    for (const ScrollCase& c : cases) {
        const ScrollOutcome out = Scroll(c.bar, c.request, c.thumb);
        EXPECT_EQ(out.moved, c.moved) << c.name;
        EXPECT_EQ(out.position, c.position) << c.name;
        EXPECT_EQ(out.repaint, c.repaint) << c.name;
    }
}

TEST(Scroll, RangesOfAPage) {
    Page page;
    page.Add(LineKind::path, "abc");
    page.Add(LineKind::text, "");
    page.Add(LineKind::text, "1234567");
    EXPECT_EQ(VerticalRange(page).max, 2);
    EXPECT_EQ(HorizontalRange(page).max, 6);
    EXPECT_EQ(VerticalRange(page).position, 0);
    // A page of more lines than a 16-bit position counts scrolls to its limit.
    Page huge;
    for (int i = 0; i < 70000; ++i) huge.Add(LineKind::text, "x");
    EXPECT_EQ(VerticalRange(huge).max, 32767);
}

// ---- Painting ----

// Characters 8 wide, lines 16 high; records what was drawn.
class FakeSurface final : public PageSurface {
  public:
    int char_width = 8;
    int line_height = 16;
    struct Drawn {
        int x, y;
        Box rect;
        Rgb colour;
        std::string text;
    };
    std::vector<Drawn> drawn;
    std::vector<Box> filled;

    int AverageCharWidth() override { return char_width; }
    int LineHeight() override { return line_height; }
    int TextWidth(std::string_view text) override { return static_cast<int>(text.size()) * char_width; }
    void DrawLine(int x, int y, const Box& rect, Rgb colour, std::string_view text) override {
        drawn.push_back({x, y, rect, colour, std::string(text)});
    }
    void FillBackground(const Box& rect) override { filled.push_back(rect); }
};

struct Viewer {
    MemoryFiles files;
    RecordingWindow window;
    HelpViewer viewer{window, files, "c:\\prog\\"};
    explicit Viewer(const std::string& library) {
        files.Put("c:\\lib\\a.hlb", library);
        EXPECT_TRUE(viewer.LoadLibrary("c:\\lib\\a.hlb", LoadMode::open));
    }
};

std::string TwoLevels(int children) {
    std::vector<TopicSource> topics{{0, "root", "", "", {"text one", "text two"}}};
    for (int i = 0; i < children; ++i) topics.push_back({1, "child" + std::to_string(i), "", "", {}});
    return Library("T", topics);
}

TEST(Paint, LinesColoursAndHitBoxes) {
    Viewer v(TwoLevels(2));
    FakeSurface s;
    Page& page = v.viewer.CurrentPage();
    PaintPage(page, s, 0, 0, 400, 1000);
    // root, "", title, two text lines, "", "トピックス", "", two children.
    ASSERT_EQ(s.drawn.size(), 10u);
    EXPECT_EQ(s.drawn[0].x, 4);
    EXPECT_EQ(s.drawn[0].y, 8);
    EXPECT_EQ(s.drawn[0].rect, (Box{4, 8, 396, 24}));
    EXPECT_EQ(s.drawn[0].colour, path_colour);
    EXPECT_EQ(s.drawn[2].colour, text_colour);
    EXPECT_EQ(s.drawn[8].colour, child_colour);
    EXPECT_EQ(s.drawn[9].y, 8 + 9 * 16);
    // The band from below the last line to the bottom.
    ASSERT_EQ(s.filled.size(), 1u);
    EXPECT_EQ(s.filled[0], (Box{0, 8 + 10 * 16, 400, 1000}));
    // The child box ends at the end of its text: "   child1" is 9 bytes.
    EXPECT_EQ(page.ChildLineHit(4 + 9 * 8, 8 + 9 * 16 + 1), 1);
    EXPECT_EQ(page.ChildLineHit(4 + 9 * 8 + 1, 8 + 9 * 16 + 1), -1);
    EXPECT_EQ(page.PathLineHit(5, 10), 0);
}

TEST(Paint, StopsBelowTheClientAreaAndOnlyPaintedLinesHit) {
    Viewer v(TwoLevels(6));
    FakeSurface s;
    Page& page = v.viewer.CurrentPage();
    PaintPage(page, s, 0, 0, 400, 1000);
    EXPECT_EQ(page.PathLineHit(5, 10), 0);
    // Scrolled down by three lines: the path line is above the window and has an empty box.
    s = FakeSurface();
    PaintPage(page, s, 0, 3, 400, 40);
    EXPECT_EQ(page.PathLineHit(5, 10), -1);
    EXPECT_EQ(page.PathLineHit(0, 0), -1);
    // y runs 8, 24, 40, 56: the line starting at 40 is drawn and the walk stops once y passes 40.
    ASSERT_EQ(s.drawn.size(), 3u);
    EXPECT_EQ(s.drawn[0].text, "   text one");
    EXPECT_TRUE(s.filled.empty());
}

TEST(Paint, HorizontalScrollMovesTextAndBoxes) {
    Viewer v(TwoLevels(1));
    FakeSurface s;
    Page& page = v.viewer.CurrentPage();
    PaintPage(page, s, 2, 0, 400, 1000);
    EXPECT_EQ(s.drawn[0].x, 4 - 16);
    EXPECT_EQ(s.drawn[0].rect.left, 4);  // the rectangle stays put; the text moves under it
    // "   child0" now ends at 4 - 16 + 72.
    const int y = 8 + 8 * 16 + 1;
    EXPECT_EQ(page.ChildLineHit(60, y), 0);
    EXPECT_EQ(page.ChildLineHit(61, y), -1);
}

TEST(Paint, BoxesOfHugeFontsAndLongLinesAreClamped) {
    Viewer v(Library("T", {{0, std::string(500, 'r'), "", "", {}}}));
    FakeSurface s;
    s.char_width = 300;
    s.line_height = 30000;
    Page& page = v.viewer.CurrentPage();
    PaintPage(page, s, 0, 0, 400, 100000);
    // The box of the root line ends far past 32767; clamped, it still holds a point on the line.
    EXPECT_EQ(page.PathLineHit(32767, 15000 + 1), 0);
    PaintPage(page, s, 32767, 0, 400, 100000);  // scrolled far right: x is hugely negative
    EXPECT_EQ(page.PathLineHit(200, 15001), -1);
}

TEST(Paint, EmptyPageDrawsNothing) {
    Page page;
    FakeSurface s;
    PaintPage(page, s, 0, 0, 100, 100);
    EXPECT_TRUE(s.drawn.empty());
    EXPECT_TRUE(s.filled.empty());
}

// ---- Cursor choice ----

TEST(Cursor, ChoiceAfterPainting) {
    Viewer v(Library("T", {{0, "root", "", "", {}}, {1, "mid", "", "", {}}, {2, "leaf", "", "", {}}}));
    v.viewer.MoveToChild(0);
    v.viewer.BuildPage();
    FakeSurface s;
    PaintPage(v.viewer.CurrentPage(), s, 0, 0, 400, 1000);
    struct {
        int x, y;
        Cursor cursor;
    } const cases[] = {
        {5, 9, Cursor::trace},                 // the root's line
        {5, 8 + 16 + 1, Cursor::arrow},        // the current topic's own path line
        {5, 8 + 7 * 16 + 1, Cursor::topics},   // the child line of leaf
        {390, 8 + 7 * 16 + 1, Cursor::arrow},  // right of its text
        {5, 8 + 2 * 16 + 1, Cursor::arrow},    // the empty line
    };
    for (const auto& c : cases) EXPECT_EQ(v.viewer.CursorForPoint(c.x, c.y), c.cursor) << c.x << "," << c.y;
}

// ---- Printing ----

class FakePrinter final : public PrintSurface {
  public:
    int line_height = 10;
    int page_height = 50;
    std::vector<std::vector<std::pair<int, std::string>>> sheets{{}};
    int LineHeight() override { return line_height; }
    int PageHeight() override { return page_height; }
    void DrawLine(int x, int y, std::string_view text) override {
        EXPECT_EQ(x, 0);
        sheets.back().emplace_back(y, std::string(text));
    }
    void EndSheet() override { sheets.emplace_back(); }
};

Page PageOf(int lines) {
    Page page;
    for (int i = 0; i < lines; ++i) page.Add(LineKind::text, "l" + std::to_string(i));
    return page;
}

TEST(Print, SheetsByLineCount) {
    struct {
        int lines;
        std::size_t sheets;
        std::size_t on_last;
    } const cases[] = {{1, 1, 1}, {5, 1, 5}, {6, 2, 1}, {10, 2, 5}, {11, 3, 1}};
    for (const auto& c : cases) {
        Page page = PageOf(c.lines);
        FakePrinter printer;
        PrintPage(page, printer);
        EXPECT_EQ(printer.sheets.size(), c.sheets) << c.lines;
        EXPECT_EQ(printer.sheets.back().size(), c.on_last) << c.lines;
        EXPECT_EQ(printer.sheets.back().front().first, 0) << c.lines;
    }
}

TEST(Print, BreakFallsBeforeTheLineThatWouldPassTheSheet) {
    Page page = PageOf(10);
    FakePrinter printer;
    printer.page_height = 45;  // 4 whole lines; the fifth would end at 50
    PrintPage(page, printer);
    ASSERT_EQ(printer.sheets.size(), 3u);
    EXPECT_EQ(printer.sheets[0].back(), (std::pair<int, std::string>{30, "l3"}));
    EXPECT_EQ(printer.sheets[1].front(), (std::pair<int, std::string>{0, "l4"}));
}

TEST(Print, LinesTallerThanTheSheetOneASheet) {
    Page page = PageOf(3);
    FakePrinter printer;
    printer.line_height = 100;
    PrintPage(page, printer);
    EXPECT_EQ(printer.sheets.size(), 3u);
}

TEST(Print, FontHeightScale) {
    // 600 dpi printer (23.6 px/mm) over a 96 dpi screen (3.78 px/mm): 6.25 times, as a height.
    EXPECT_EQ(PrinterFontHeight(16, 4960, 210, 1024, 271), -100);
    EXPECT_EQ(PrinterFontHeight(-16, 4960, 210, 1024, 271), -100);
    // Millimetres of 0 count as 96 dots per inch: a 96 dpi printer keeps the height.
    EXPECT_EQ(PrinterFontHeight(16, 794, 0, 1024, 0), -16);
    EXPECT_EQ(PrinterFontHeight(0, 4960, 210, 1024, 271), 0);
}

TEST(Print, Reports) {
    struct {
        int r;
        const char* caption;
        const char* text;
    } const cases[] = {
        {-1, "Print error", "--- General error occured ---"},
        {-4, "Print error", "--- No sidk space for spool ---"},
        {-5, "Print error", "--- No sidk space for spool ---"},
        {-100, "Print start error", "--- Error was occured in starting print out ---"},
        {-2, nullptr, nullptr},
        {-3, nullptr, nullptr},
        {1, nullptr, nullptr},
        {0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const PrintReport report = PrintReportFor(c.r);
        EXPECT_EQ(report.caption == nullptr, c.caption == nullptr) << c.r;
        if (c.caption) {
            EXPECT_STREQ(report.caption, c.caption) << c.r;
            EXPECT_STREQ(report.text, c.text) << c.r;
        }
    }
}

// ---- The topics menu ----

TEST(Topics, TrailingBlanks) {
    struct {
        std::string in, out;
    } const cases[] = {
        {"abc  ", "abc"},
        {"abc\t\x7F", "abc"},
        {"abc　", "abc"},  // the full-width space
        {"ab　　 　", "ab"},
        {"abｱ ", "abｱ"},   // half-width katakana stay
        {"ab。", "ab。"},  // full-width punctuation is not blank
        {"ab\x81\x40x", "ab\x81\x40x"},
        {"表 ", "表"},  // 0x95 0x5C: its second byte is no blank of its own
        {"   ", ""},
        {"a.", "a."},
    };
    for (const auto& c : cases) EXPECT_EQ(TrimTrailingBlanks(c.in), c.out) << c.in;
}

// Widths: a space is 4, every other byte 6 (so whole spaces cannot always match exactly).
int Measure(std::string_view text) {
    int w = 0;
    for (char c : text) w += c == ' ' ? 4 : 6;
    return w;
}

TEST(Topics, ItemsAlignNamesAndNotes) {
    Viewer v(Library("T", {{0, "root", "", "", {}},
                           {1, "abcd", "nn", "", {}},
                           {1, "a  ", "", "", {}},
                           {1, "abc", "note", "", {}}}));
    const std::vector<std::string> items = TopicItems(*v.viewer.CurrentTopic(), Measure);
    // N = 24 ("abcd"), M = 24 ("note"). "a" (6): spaces while the next one brings it nearer:
    // 6, 10, 14, 18, 22 (|26 - 24| = 2 is not < 2), so four spaces; "abc" (18): 22, then 26 is
    // not nearer. "nn" (12): 16, 20, 24.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "abcd (nn   )");
    EXPECT_EQ(items[1], "a    ");
    EXPECT_EQ(items[2], "abc  (note)");
}

TEST(Topics, CappedAndCut) {
    Viewer v(TwoLevels(max_topic_items + 5));
    EXPECT_EQ(TopicItems(*v.viewer.CurrentTopic(), Measure).size(),
              static_cast<std::size_t>(max_topic_items));
    Viewer w(
        Library("T", {{0, "root", "", "", {}}, {1, std::string(511, 'n'), std::string(511, 'o'), "", {}}}));
    const std::vector<std::string> items = TopicItems(*w.viewer.CurrentTopic(), Measure);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].size(), max_topic_item);
    // A measure that says 0 for a space cannot make the padding run for ever.
    EXPECT_EQ(TopicItems(*w.viewer.CurrentTopic(), [](std::string_view) { return 0; }).size(), 1u);
}

// ---- Menu state ----

TEST(MenuState, ByViewerState) {
    MemoryFiles files;
    RecordingWindow window;
    HelpViewer none(window, files, "c:\\prog\\");
    MenuState s = MenuStateOf(none);
    EXPECT_FALSE(s.print_enabled);
    EXPECT_FALSE(s.back_enabled);
    EXPECT_FALSE(s.topics_enabled);

    Viewer v(Library("T", {{0, "root", "", "", {}}, {1, "leaf", "", "", {}}}));
    s = MenuStateOf(v.viewer);
    EXPECT_TRUE(s.print_enabled);
    EXPECT_FALSE(s.back_enabled);
    EXPECT_TRUE(s.topics_enabled);
    EXPECT_TRUE(s.refill_topics);
    v.viewer.MoveToChild(0);
    s = MenuStateOf(v.viewer);
    EXPECT_TRUE(s.back_enabled);
    EXPECT_FALSE(s.topics_enabled);
    EXPECT_FALSE(s.refill_topics);  // the popup keeps its former items
}

// ---- Command line ----

TEST(CommandLine, PendingName) {
    struct {
        std::string line, name;
    } const cases[] = {
        {"", ""},
        {"   ", ""},
        {"WINZOL", "winzol.hlb"},
        {"  WINZOL.HLB second", "winzol.hlb"},
        {"c:\\Help\\Guide.Txt", "c:\\help\\guide.txt"},
        {"d:\\a.b\\NAME", "d:\\a.b\\name"},  // a dot in a directory counts as an extension
        {"表示 x", "表示.hlb"},              // a double-byte character whose second byte is '\'
    };
    for (const auto& c : cases) EXPECT_EQ(PendingLibraryName(c.line), c.name) << c.line;
}

// A word taken apart already keeps its blanks: a file manager passes "My Help.hlb" as one word.
TEST(CommandLine, PendingNameOfOneWord) {
    struct {
        std::string word, name;
    } const cases[] = {
        {"", ""},
        {"c:\\Home\\My Help", "c:\\home\\my help.hlb"},
        {"c:\\tmp\\A B.HLB", "c:\\tmp\\a b.hlb"},
        {"WINZOL.HLB", "winzol.hlb"},
    };
    for (const auto& c : cases) EXPECT_EQ(PendingLibraryNameOfWord(c.word), c.name) << c.word;
}

}  // namespace
}  // namespace helpview::test
