// OKBOX, the message box of the desktop programs: its button sets, the measuring of its text and
// its layout arithmetic, and the placing of a dialog at the mouse cursor. Pixels throughout.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace winzol {

// Button ids of OKBOX.
namespace okbox {
constexpr int ok = 1, cancel = 2, yes = 6, no = 7;
}

// The buttons of a box type in their row order (left to right); empty for a type outside 1 to 4.
std::vector<int> OkBoxButtons(int type);

struct TextMeasure {
    int widest = 0;  // widest line
    int height = 0;  // total height
    int char_height = 0;
    int pitch = 0;  // line pitch
};
// Measures text with a function that gives a line's width and height in the box's font.
struct Extent {
    int cx = 0, cy = 0;
};
using ExtentFn = std::function<Extent(std::string_view)>;
TextMeasure MeasureOkBoxText(std::string_view text, const ExtentFn& extent);

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// Top-left corner of a window of the given size centred on the cursor, then kept 5 pixels inside
// the screen: left and top first, then right and bottom.
void PlaceAtCursor(Box& box, int cursor_x, int cursor_y, int screen_width, int screen_height);

struct OkBoxInput {
    int window_width = 0, window_height = 0;  // the box's window and client size as created
    int client_width = 0, client_height = 0;
    int button_width = 0, button_height = 0;  // window rectangle of button 1
    int title_width = 0;                      // extent of the title text
    TextMeasure text;
    std::vector<int> buttons;  // OkBoxButtons(type)
    int cursor_x = 0, cursor_y = 0;
    int screen_width = 0, screen_height = 0;
};
struct OkBoxButtonPlace {
    int id = 0;
    int x = 0, y = 0;  // client coordinates
};
struct OkBoxLayout {
    Box window;  // screen coordinates
    std::vector<OkBoxButtonPlace> buttons;
    int text_x = 0, text_y = 0;  // first line, client coordinates
};
// The box's window stays 5 pixels inside the screen, as PlaceAtCursor keeps it, however wide its
// title: a window manager shortens a caption, but nothing would bring back a button off screen.
OkBoxLayout LayOutOkBox(const OkBoxInput& in);

// The room the text may take (widest line, total height) so that the box laid out from in, its
// frame, margins and button row included, fits the screen with 5 pixels to spare. in.text is not
// read.
Extent OkBoxTextRoom(const OkBoxInput& in);

// The text as the box shows it within room. Every line takes its display form (control characters
// as "?"). A line wider than the room first loses the blanks before it (they only centre it on a
// longer line), then is broken after the last blank or backslash that fits, else after the last
// whole character that fits (a double-byte character is never split). Lines below the room's
// height are left out and the last one shown ends in "…". whole is false when anything was broken
// or left out: the box then gives its whole text as a tool tip.
struct FittedText {
    std::string text;
    bool whole = true;
};
FittedText FitOkBoxText(std::string_view text, Extent room, const ExtentFn& extent);

}  // namespace winzol
