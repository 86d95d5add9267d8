#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dos/file.h"

#include "win/common/file_error.h"
#include "win/common/okbox_logic.h"

using namespace winzol;

namespace {

// A fixed-pitch font: 8 pixels per byte, 16 high.
Extent Fixed(std::string_view s) { return {static_cast<int>(s.size()) * 8, 16}; }

// Types 1 to 4 give a button set and the numbers on either side give an empty list. The order
// matters as well as the content: the layout places the ids from left to right as listed here.
TEST(OkBox, ButtonSets) {
    EXPECT_EQ(OkBoxButtons(1), (std::vector<int>{okbox::ok}));
    EXPECT_EQ(OkBoxButtons(2), (std::vector<int>{okbox::yes, okbox::no}));
    EXPECT_EQ(OkBoxButtons(3), (std::vector<int>{okbox::ok, okbox::cancel}));
    EXPECT_EQ(OkBoxButtons(4), (std::vector<int>{okbox::yes, okbox::no, okbox::cancel}));
    EXPECT_TRUE(OkBoxButtons(0).empty());
    EXPECT_TRUE(OkBoxButtons(5).empty());
}

// Height is 16 per line plus 3 between lines, with no gap after the last. An empty line counts in
// full: "ab\n\ncdefg" is three lines, 3 * 16 + 2 * 3 = 54. Empty text measures 0 by 0 but still
// reports the pitch.
TEST(OkBox, MeasuresLines) {
    // h = 16, gap = 3, pitch = 19.
    struct Row {
        std::string text;
        int widest, height;
    } rows[] = {
        {"abc", 24, 16},
        {"abc\n", 24, 16 + 3 + 16},  // a trailing line feed adds one line
        {"abc\nde", 24, 16 + 3 + 16},
        {"ab\n\ncdefg", 40, 16 + 3 + 3 + 16 + 16},
        {"", 0, 0},
    };
    for (const Row& r : rows) {
        TextMeasure m = MeasureOkBoxText(r.text, Fixed);
        EXPECT_EQ(m.widest, r.widest) << r.text;
        EXPECT_EQ(m.height, r.height) << r.text;
        EXPECT_EQ(m.pitch, 19);
    }
}

// Gives the layout tests one common set of metrics, so their expected values can be worked out by
// hand. The frame comes from the differences: (206 - 200) / 2 = 3 at the sides, and 126 - 100 = 26
// is t plus the bottom frame.
OkBoxInput Input(const std::string& text, int type, int title_width = 0) {
    OkBoxInput in;
    in.window_width = 206;  // frame b = 3, caption 20: t = 23
    in.client_width = 200;
    in.window_height = 126;
    in.client_height = 100;
    in.button_width = 65;
    in.button_height = 23;
    in.title_width = title_width;
    in.text = MeasureOkBoxText(text, Fixed);
    in.buttons = OkBoxButtons(type);
    in.cursor_x = 500;
    in.cursor_y = 400;
    in.screen_width = 1000;
    in.screen_height = 800;
    return in;
}

TEST(OkBox, SizeFollowsTextTitleAndButtons) {
    // bw and bh are one pixel more than the 65 by 23 in the input, because the layout reserves
    // that extra pixel for each button.
    const int b = 3, t = 23, bw = 66, bh = 24;
    struct Row {
        const char* name;
        std::string text;
        int type, title;
        int width;
    } rows[] = {
        {"text widest", std::string(40, 'x'), 1, 0, 6 * b + 320},
        {"title widest", "x", 1, 300, 300 + 6 * b + t},
        {"one button", "x", 1, 0, 6 * b + bw},
        {"two buttons", "x", 2, 0, 8 * b + 2 * bw},
        {"three buttons", "x", 4, 0, 10 * b + 3 * bw},
    };
    // The widest demand wins. 40 characters need 18 + 320 = 338, while one button needs just 18 +
    // 66 = 84. Height is the same in these rows because each text is a single line: 21 + 23 + 16 +
    // 24 = 84.
    for (const Row& r : rows) {
        OkBoxLayout l = LayOutOkBox(Input(r.text, r.type, r.title));
        EXPECT_EQ(l.window.width, r.width) << r.name;
        EXPECT_EQ(l.window.height, 7 * b + t + 16 + bh) << r.name;
    }
    OkBoxLayout one = LayOutOkBox(Input("abc", 1));
    OkBoxLayout two = LayOutOkBox(Input("abc\n", 1));
    EXPECT_EQ(two.window.height - one.window.height, 19) << "a trailing line feed is one line taller";
}

// An odd button sits on the centre line, an even pair on either side of it. Here the text is 480
// wide, so the window is 498, the client 492 and the centre 246. Three buttons start at 141, 213
// and 285; two start at 177 and 249.
TEST(OkBox, ButtonsAroundTheCentre) {
    const int b = 3, bw = 66;
    OkBoxLayout l = LayOutOkBox(Input(std::string(60, 'x'), 4));
    int client_width = l.window.width - 2 * b;
    int centre = client_width / 2;
    ASSERT_EQ(l.buttons.size(), 3u);
    EXPECT_EQ(l.buttons[1].id, okbox::no);
    EXPECT_EQ(l.buttons[1].x, centre - bw / 2);
    EXPECT_EQ(l.buttons[0].x + bw + 2 * b, l.buttons[1].x);
    EXPECT_EQ(l.buttons[2].x, l.buttons[1].x + bw + 2 * b);

    OkBoxLayout y = LayOutOkBox(Input(std::string(60, 'x'), 2));
    client_width = y.window.width - 2 * b;
    EXPECT_EQ(y.buttons[0].id, okbox::yes);
    EXPECT_EQ(y.buttons[0].x + bw + b, client_width / 2);
    EXPECT_EQ(y.buttons[1].x, client_width / 2 + b);

    OkBoxLayout o = LayOutOkBox(Input("x", 1));
    EXPECT_EQ(o.buttons[0].x, (o.window.width - 2 * b) / 2 - bw / 2);
    EXPECT_EQ(l.text_x, (l.window.width - 2 * b - 480) / 2) << "the widest line is centred";
    EXPECT_EQ(l.text_y, 2 * b);
}

// The box is centred on the cursor, then pushed back to keep 5 pixels from each screen edge. A
// cursor at 10 would put the 100-wide box at -40, so it lands at 5; one at 995 would give 945, so
// it lands at 895.
TEST(OkBox, PlacedAtTheCursorInsideTheScreen) {
    struct Row {
        int cx, cy, x, y;
    } rows[] = {
        {500, 400, 450, 370},
        {10, 10, 5, 5},
        {995, 795, 1000 - 5 - 100, 800 - 5 - 60},
    };
    for (const Row& r : rows) {
        Box box{0, 0, 100, 60};
        PlaceAtCursor(box, r.cx, r.cy, 1000, 800);
        EXPECT_EQ(box.x, r.x);
        EXPECT_EQ(box.y, r.y);
    }
}

// How a text is fitted to the room a box has, in the fixed font (8 pixels a byte, 16 high).
TEST(OkBox, FitsItsTextToTheRoom) {
    // The whole flag is false as soon as a line is broken, blanks are dropped or lines are left
    // out; replacing control characters leaves it true. The ellipsis is two bytes, 16 pixels: in a
    // room 40 wide "fghij" gives up two characters to become "fgh…", which fills it exactly.
    struct Row {
        const char* name;
        std::string text;
        Extent room;
        std::string shown;
        bool whole;
    } rows[] = {
        {"fits", "abc def\nxy", {56, 100}, "abc def\nxy", true},
        {"control characters as ?", "a\x1b[2Jb\nc\x7f", {200, 100}, "a?[2Jb\nc?", true},
        {"broken after a blank", "abc def ghi", {56, 100}, "abc def\nghi", false},
        {"broken after a backslash", "c:\\tmp\\file.txt", {64, 100}, "c:\\tmp\\\nfile.txt", false},
        {"broken after the last character that fits", "abcdefghij", {32, 100}, "abcd\nefgh\nij", false},
        // 表 is 0x95 0x5C: its second byte is no backslash, and the character stays whole.
        {"a double-byte character is never split", "a表bcdefgh", {40, 100}, "a表bc\ndefgh", false},
        {"double-byte characters only", "表表表", {40, 100}, "表表\n表", false},
        {"a character wider than the room has a line of its own", "表a", {8, 100}, "表\na", false},
        {"centring blanks go first", "      head\nlonger line", {72, 100}, "head\nlonger\nline", false},
        {"centring blanks kept when it fits", "      head", {80, 100}, "      head", true},
        {"lines below the room left out", "1\n2\n3\n4\n5", {40, 54}, "1\n2\n3…", false},
        {"the ellipsis takes the place of the last characters",
         "abcde\nfghij\nk",
         {40, 35},
         "abcde\nfgh…",
         false},
    };
    for (const Row& r : rows) {
        FittedText f = FitOkBoxText(r.text, r.room, Fixed);
        EXPECT_EQ(f.text, r.shown) << r.name;
        EXPECT_EQ(f.whole, r.whole) << r.name;
    }
}

// Every box stays on the screen whatever its text: a file error box for a name of 300 characters
// (once 2,584 pixels wide on a 1,280-pixel screen) and a text of many lines, on screens small and
// large. Each line fits the room; the name is all there, broken over lines, unless lines had to go.
TEST(OkBox, StaysOnTheScreen) {
    const std::string name = "c:\\tmp\\" + std::string(300, 'n');
    const std::string error =
        FileErrorText("--- データファイルのオープン時にエラーが発生しました ---", name, 2);
    std::string many;
    // The last line feed adds an empty line, so this is 81 lines, 81 * 16 + 80 * 3 = 1536 pixels,
    // taller than either screen.
    for (int i = 0; i < 80; ++i) many += "line " + std::to_string(i) + "\n";
    struct Row {
        const char* name;
        std::string text;
        int type, screen_width, screen_height;
    } rows[] = {
        {"file error, 1280 x 1024", error, 1, 1280, 1024},
        {"file error, 640 x 480", error, 1, 640, 480},
        {"many lines, 1280 x 1024", many, 3, 1280, 1024},
        {"many lines and a long one, 640 x 480", many + name, 4, 640, 480},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The text starts empty because the room must be known before anything can be fitted; the
        // measure of the fitted text replaces it below, before the layout runs.
        OkBoxInput in = Input("", r.type);
        in.screen_width = r.screen_width;
        in.screen_height = r.screen_height;
        // The bottom right corner forces the box to be pushed back on both axes.
        in.cursor_x = r.screen_width - 1;
        in.cursor_y = r.screen_height - 1;
        const Extent room = OkBoxTextRoom(in);
        FittedText fitted = FitOkBoxText(r.text, room, Fixed);
        in.text = MeasureOkBoxText(fitted.text, Fixed);
        EXPECT_LE(in.text.widest, room.cx);
        EXPECT_LE(in.text.height, room.cy);
        OkBoxLayout l = LayOutOkBox(in);
        EXPECT_GE(l.window.x, 5);
        EXPECT_GE(l.window.y, 5);
        EXPECT_LE(l.window.x + l.window.width, r.screen_width - 5);
        EXPECT_LE(l.window.y + l.window.height, r.screen_height - 5);
        const int b = 3, t = 23;
        for (const OkBoxButtonPlace& p : l.buttons) {
            EXPECT_GE(p.x, 0);
            EXPECT_LE(p.x + 66, l.window.width - 2 * b);
            EXPECT_LE(p.y + 24, l.window.height - t - b);
        }
        EXPECT_FALSE(fitted.whole);
        // Fitting may drop blanks and add line feeds, so both are removed before the comparison;
        // what is left must match in content and order.
        auto letters = [](std::string s) {
            std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
            return s;
        };
        // Text cut for want of height has less than one pitch of 19 to spare, so more than two
        // pitches left over proves nothing was cut. A new row should either overflow or leave more
        // than 38 pixels, since the other branch expects an ellipsis.
        if (in.text.height + 2 * 19 < room.cy)  // nothing left out
            EXPECT_EQ(letters(fitted.text), letters(r.text));
        else
            EXPECT_TRUE(fitted.text.ends_with("…"));
    }
}

TEST(FileError, PadsThreeQuartersOfTheShortfall) {
    // Cause 13's text is 18 bytes; a 20-byte heading and a 30-byte name pad by 7, 0 and 9.
    std::string heading(20, 'H'), name(30, 'N');
    ASSERT_EQ(std::string_view(FileErrorCauseText(cause::disk_full)).size(), 18u);
    std::string text = FileErrorText(heading, name, cause::disk_full);
    // The name is longest at 30, so the heading gets (30 - 20) * 3 / 4 = 7.5, cut to 7, and the
    // cause gets (30 - 18) * 3 / 4 = 9.
    std::string expected = std::string(7, ' ') + heading + "\n" + name + "\n" + std::string(9, ' ') +
                           FileErrorCauseText(cause::disk_full);
    EXPECT_EQ(text, expected);
    EXPECT_LE(FileErrorText(std::string(2000, 'h'), "n", 1).size(), 1023u);
}

TEST(FileError, ANamesControlCharactersAreShownAsQuestionMarks) {
    // The box keeps its three lines: a line feed or an escape in the name cannot add or colour one.
    std::string text = FileErrorText("head", "a\x1b[2J\nb\x7f", cause::disk_full);
    // Here the 18-byte cause is the longest line. Each control character becomes one "?", so the
    // name stays 8 bytes and gets (18 - 8) * 3 / 4 = 7 blanks; the heading gets (18 - 4) * 3 / 4 =
    // 10.
    std::string expected = std::string(10, ' ') + "head\n" + std::string(7, ' ') + "a?[2J?b?\n" +
                           FileErrorCauseText(cause::disk_full);
    EXPECT_EQ(text, expected);
}

TEST(FileError, EveryCauseHasText) {
    for (int c = 1; c <= 14; ++c) EXPECT_FALSE(std::string_view(FileErrorCauseText(c)).empty()) << c;
    EXPECT_TRUE(std::string_view(FileErrorCauseText(0)).empty());
}

// The sharing violation is a constant of the dos layer, not an errno name, yet it travels through
// the same int as the others. Zero maps to no cause, and EXDEV to the generic one.
TEST(FileError, HostErrorsMapToCauses) {
    struct Row {
        int host, cause;
    } rows[] = {
        {0, cause::none},
        {ENOENT, cause::file_not_found},
        {ENOTDIR, cause::bad_path},
        {EMFILE, cause::too_many_open_files},
        {EACCES, cause::access_denied},
        {EBADF, cause::invalid_file},
        {EIO, cause::hard_io},
        {dos::sharing_violation, cause::sharing_violation},
        {ENOSPC, cause::disk_full},
        {EXDEV, cause::generic},
    };
    for (const Row& r : rows) EXPECT_EQ(FileErrorCause(r.host), r.cause) << r.host;
}

}  // namespace
