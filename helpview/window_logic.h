// The viewer window's arithmetic without a window: scrolling, painting the page onto a surface
// (which records the hit boxes), printing it in sheets, the topics menu's items, the menu state and
// the command line. The window maps these onto the window layer; tests run them on fakes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helpview/page.h"
#include "helpview/viewer.h"

namespace helpview {

// ---- Scrolling ----

enum class ScrollRequest { line_up, line_down, page_up, page_down, thumb_track, end_scroll, other };

struct ScrollBarState {
    int min = 0;
    int max = 0;
    int position = 0;
};

struct ScrollOutcome {
    bool moved = false;  // the bar's position is set to position
    int position = 0;
    bool repaint = false;
};

// What a scroll request does to a bar. The page step is a quarter of the whole range (truncated
// towards zero), not a window height.
ScrollOutcome Scroll(const ScrollBarState& bar, ScrollRequest request, int thumb = 0);

// The ranges a fresh page gets: 0 to count - 1 lines, 0 to longest - 1 bytes (never below 0).
ScrollBarState VerticalRange(const Page& page);
ScrollBarState HorizontalRange(const Page& page);

// ---- Painting ----

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
constexpr Rgb path_colour{0, 0, 255};
constexpr Rgb text_colour{0, 0, 0};
constexpr Rgb child_colour{255, 0, 0};
Rgb ColourOf(LineKind kind);

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// What the page painter needs from a device: the selected font's metrics, text widths and drawing.
class PageSurface {
  public:
    virtual ~PageSurface() = default;
    virtual int AverageCharWidth() = 0;
    virtual int LineHeight() = 0;  // character height plus external leading
    virtual int TextWidth(std::string_view text) = 0;
    // The line's text at (x, y) in colour, its rectangle filled with the background first and the
    // text clipped to it.
    virtual void DrawLine(int x, int y, const Box& rect, Rgb colour, std::string_view text) = 0;
    // The band below the last line, in the background colour.
    virtual void FillBackground(const Box& rect) = 0;
};

// Paints the page from line vs on, scrolled hs characters to the left, into the client rectangle
// (0, 0, width, height). Clears every hit box and sets those of the lines painted; a box that would
// pass the 16-bit range is clamped to it.
void PaintPage(Page& page, PageSurface& surface, int hs, int vs, int client_width, int client_height);

// ---- Printing ----

// A printer as the page printer sees it.
class PrintSurface {
  public:
    virtual ~PrintSurface() = default;
    virtual int LineHeight() = 0;
    virtual int PageHeight() = 0;
    virtual void DrawLine(int x, int y, std::string_view text) = 0;
    // Ends the sheet (NEWFRAME) between two lines; the result is not examined.
    virtual void EndSheet() = 0;
};

// Every line from line 0, as many whole lines a sheet as fit, at x = 0. The last sheet is left
// open: the caller ends it.
void PrintPage(Page& page, PrintSurface& surface);

// The printer font's height: the screen font's, scaled by the printer's pixels per millimetre over
// the screen's (in single precision, truncated), as a character height (negative). A width in
// millimetres of 0 counts as the resolution's own (96 dots per inch).
int PrinterFontHeight(int height, int printer_pixels, int printer_mm, int screen_pixels, int screen_mm);

// What the print command reports for the result r: nothing, or a caption and a text.
struct PrintReport {
    const char* caption = nullptr;  // nullptr: no report
    const char* text = nullptr;
};
PrintReport PrintReportFor(int r);

// ---- The topics menu ----

// The most items the topics popup holds: command ids 1000 + i stay well below the 16-bit wrap, and
// no screen shows a longer menu; the page's child lines reach every child.
constexpr int max_topic_items = 1000;
constexpr int first_topic_command = 1000;
constexpr std::size_t max_topic_item = 513;

// A text without its trailing blanks: bytes up to 0x20, single-byte characters that are neither
// letters, digits, punctuation nor half-width katakana, and the full-width space 0x81 0x40.
std::string TrimTrailingBlanks(std::string_view text);

// The popup's items for the children of topic: names, and notes with their closing parentheses,
// padded with spaces to line up as nearly as whole spaces allow, by widths from measure.
std::vector<std::string> TopicItems(const Topic& topic, const std::function<int(std::string_view)>& measure);

// ---- Menu state ----

struct MenuState {
    bool print_enabled = false;
    bool back_enabled = false;
    bool topics_enabled = false;
    bool refill_topics = false;  // with no children the popup keeps its former items
};
MenuState MenuStateOf(const HelpViewer& viewer);

// ---- Command line ----

// The first word of the command line (ASCII spaces skipped, double-byte characters whole) with
// ".hlb" added when it has no extension, in lower case; empty when the line names nothing.
std::string PendingLibraryName(std::string_view command_line);
// The same for a word already taken apart, such as a file manager's argument, blanks included.
std::string PendingLibraryNameOfWord(std::string_view word);

}  // namespace helpview
