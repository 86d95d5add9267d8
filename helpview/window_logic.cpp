/*
 * Holds the decisions of the help window that need no window: scroll positions and ranges, drawing
 * a page on an abstract surface, printer font height, print error texts, topics menu items, menu
 * states and the library name from the command line. PaintPage and PrintPage walk the page line by
 * line through FetchLine and take their measurements from the surface passed in. Scroll, the range
 * functions and PaintPage share one meaning of position: a vertical step is a page line, a
 * horizontal step an average character width.
 */
#include "helpview/window_logic.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/dos/cp932.h"
#include "platform/dos/path.h"

namespace helpview {

// ---- Scrolling ----

ScrollOutcome Scroll(const ScrollBarState& bar, ScrollRequest request, int thumb) {
    const int p = bar.position;
    ScrollOutcome out;
    out.position = p;
    const auto move_to = [&out](int q) {
        out.moved = true;
        out.position = q;
        out.repaint = true;
    };
    // The range is at most 65,535 wide (16-bit positions), so these sums cannot overflow.
    switch (request) {
        case ScrollRequest::line_up:
            // At the end of the range nothing is set, so holding the arrow there causes no
            // repaint.
            if (p > bar.min) move_to(p - 1);
            break;
        case ScrollRequest::line_down:
            if (p < bar.max) move_to(p + 1);
            break;
        case ScrollRequest::page_up:
            if (p > bar.min) move_to(std::max(bar.min, p + (bar.min - bar.max) / 4));
            // A page is a quarter of the range, not of the window. The difference is negative
            // here, so it is added. With a range of 0 to 43 the step is 10: from 25 to 15, and
            // from 6 to 0 because of the limit.
            break;
        case ScrollRequest::page_down:
            if (p < bar.max) move_to(std::min(bar.max, p + (bar.max - bar.min) / 4));
            break;
        case ScrollRequest::thumb_track:
            if (thumb != p) move_to(thumb);
            break;
        case ScrollRequest::end_scroll:
            // Repaints in place; moved stays false, so the caller leaves the bar alone.
            out.repaint = true;
            break;
        case ScrollRequest::other:
            break;
    }
    return out;
}

namespace {
// Scroll positions are 16-bit on the window system; a page longer than that scrolls to its limit.
constexpr int max_scroll = std::numeric_limits<std::int16_t>::max();

// The last valid index for n entries: 0 gives 0, 120 gives 119, and 40,000 gives 32,767. The zero
// case is tested first because n - 1 would wrap around.
int RangeEnd(std::size_t n) {
    return n == 0 ? 0 : static_cast<int>(std::min<std::size_t>(n - 1, max_scroll));
}
}  // namespace

ScrollBarState VerticalRange(const Page& page) { return ScrollBarState{0, RangeEnd(page.LineCount()), 0}; }

ScrollBarState HorizontalRange(const Page& page) {
    return ScrollBarState{0, RangeEnd(page.LongestLine()), 0};
}

// ---- Painting ----

Rgb ColourOf(LineKind kind) {
    switch (kind) {
        case LineKind::path:
            return path_colour;
        case LineKind::child:
            return child_colour;
        // Title and plain text lines share this colour.
        default:
            return text_colour;
    }
}

namespace {
std::int16_t Clamp16(long long v) {
    return static_cast<std::int16_t>(std::clamp<long long>(v, std::numeric_limits<std::int16_t>::min(),
                                                           std::numeric_limits<std::int16_t>::max()));
}
}  // namespace

void PaintPage(Page& page, PageSurface& surface, int hs, int vs, int client_width, int client_height) {
    if (page.Empty()) return;
    // Lines scrolled out of view are not visited below, so their old boxes must go or they would
    // still react to clicks.
    page.ClearHitBoxes();
    // Kept as long long so that the product with the scroll position below cannot overflow an int.
    const long long w = surface.AverageCharWidth();
    // At least 1, so that y grows with each line and the loop can stop at the lower edge.
    const int h = std::max(1, surface.LineHeight());
    const Box line_rect{static_cast<int>(w / 2), 0, client_width - static_cast<int>(w / 2), 0};
    // Long lines and big fonts can put x far outside the 16-bit range of a hit box; the drawing
    // itself takes it as it is, the box is clamped.
    const long long x = w / 2 - w * hs;
    const int draw_x = static_cast<int>(
        std::clamp<long long>(x, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
    int y = h / 2;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, vs));; ++i) {
        PageLine* line = page.FetchLine(i);
        if (!line) break;
        Box rect = line_rect;
        rect.top = y;
        rect.bottom = y + h;
        surface.DrawLine(draw_x, y, rect, ColourOf(line->kind), line->text);
        const long long t = surface.TextWidth(line->text);
        page.SetHitBox(line, HitBox{Clamp16(x), Clamp16(y), Clamp16(x + t), Clamp16(y + h)});
        y += h;
        // Tested after drawing, so a line cut by the lower edge is still shown. With h = 16 and a
        // height of 40, lines start at 8, 24 and 40, and then y = 56 ends the loop.
        if (y > client_height) break;
    }
    if (y < client_height) surface.FillBackground(Box{0, y, client_width, client_height});
}

// ---- Printing ----

void PrintPage(Page& page, PrintSurface& surface) {
    // The last sheet is left open for the caller to eject. With a sheet height of 100 and h = 30,
    // lines go to 0, 30 and 60; the next would end at 120, so it starts a new sheet.
    const int h = std::max(1, surface.LineHeight());
    const int page_height = surface.PageHeight();
    int y = 0;
    for (std::size_t i = 0;; ++i) {
        PageLine* line = page.FetchLine(i);
        if (!line) break;
        // A sheet that holds no line yet takes the line even when it is taller than the sheet, so
        // a font bigger than the paper cannot eject blank sheets forever.
        if (y + h > page_height && y > 0) {
            surface.EndSheet();
            y = 0;
        }
        surface.DrawLine(0, y, line->text);
        y += h;
    }
}

// Multiplies height by the ratio of the two resolutions. A height of 16, a printer with 2400
// pixels on 200 mm (12 per mm) and a screen with 640 on 160 mm (4 per mm) give 48, returned as
// -48.
int PrinterFontHeight(int height, int printer_pixels, int printer_mm, int screen_pixels, int screen_mm) {
    const auto per_mm = [](int pixels, int mm) {
        return mm > 0 ? static_cast<float>(pixels) / static_cast<float>(mm) : 96.0f / 25.4f;
    };
    const float printer = per_mm(printer_pixels, printer_mm);
    float screen = per_mm(screen_pixels, screen_mm);
    // A device reporting a width in millimetres but no pixels would otherwise lead to a division
    // by zero below.
    if (screen <= 0.0f) screen = 96.0f / 25.4f;
    const float scaled = static_cast<float>(height) * (printer / screen);
    constexpr float limit = 1.0e6f;  // no font is this big; keeps the conversion defined
    int result = static_cast<int>(std::clamp(scaled, -limit, limit));
    // Windows reads a negative height as the height of the characters and a positive one as that
    // of the cell, so the result is always passed in the first form.
    if (result > 0) result = -result;
    return result;
}

PrintReport PrintReportFor(int r) {
    switch (r) {
        case -1:
            return {"Print error", "--- General error occured ---"};
        case -4:
        case -5:
            return {"Print error", "--- No sidk space for spool ---"};
        case -100:
            return {"Print start error", "--- Error was occured in starting print out ---"};
        default:
            // Success and all other codes give an empty report, for which PrintCommand shows no
            // box.
            return {};
    }
}

// ---- The topics menu ----

namespace {

bool IsBlankSingle(unsigned char c) {
    if (c <= 0x20) return true;
    if (c >= 0x21 && c <= 0x7E) return false;  // letters, digits, punctuation
    if (c >= 0xA1 && c <= 0xDF) return false;  // half-width katakana and their punctuation
    return true;
}

std::string PadTo(std::string text, int target, int space,
                  const std::function<int(std::string_view)>& measure) {
    if (space <= 0) return text;
    // Adds a blank only while that brings the width closer to target. With blanks 4 wide, a text
    // of 30 and a target of 40, it grows to 34 and 38 and stops, since 42 would be no closer.
    int t = measure(text);
    while (t <= target && std::abs(t + space - target) < std::abs(t - target) &&
           text.size() < max_topic_item) {
        text.push_back(' ');
        t = measure(text);
    }
    return text;
}

}  // namespace

std::string TrimTrailingBlanks(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Walks forward by whole characters, because in CP932 a byte seen from the end may be the
        // second half of a character. end follows the last character that is not blank, so blanks
        // inside the text survive.
        const std::size_t n = dos::char_length(text, i);
        bool blank;
        if (n == 2)
            blank = static_cast<unsigned char>(text[i]) == 0x81 &&
                    static_cast<unsigned char>(text[i + 1]) == 0x40;
        else
            blank = IsBlankSingle(static_cast<unsigned char>(text[i]));
        i += n;
        if (!blank) end = i;
    }
    return std::string(text.substr(0, end));
}

std::vector<std::string> TopicItems(const Topic& topic, const std::function<int(std::string_view)>& measure) {
    struct Child {
        std::string name, note;
    };
    std::vector<Child> children;
    int widest_name = 0, widest_note = 0;
    // Measures the first max_topic_items children to find the widest name and note; the padding
    // needs both before the first item can be built.
    for (const Topic* c = topic.first_child; c && static_cast<int>(children.size()) < max_topic_items;
         c = c->next_sibling) {
        Child child{TrimTrailingBlanks(c->name),
                    c->note.empty() ? std::string() : TrimTrailingBlanks(c->note)};
        widest_name = std::max(widest_name, measure(child.name));
        if (!c->note.empty()) widest_note = std::max(widest_note, measure(child.note));
        children.push_back(std::move(child));
    }
    const int space = measure(" ");
    std::vector<std::string> items;
    items.reserve(children.size());
    std::size_t i = 0;
    // Goes along the same sibling chain again, so children[i] belongs to c, and stops at the
    // children collected above.
    for (const Topic* c = topic.first_child; i < children.size(); c = c->next_sibling, ++i) {
        std::string item = PadTo(std::move(children[i].name), widest_name, space, measure);
        if (!c->note.empty()) {
            item += " (";
            item += PadTo(std::move(children[i].note), widest_note, space, measure);
            item += ")";
        }
        // The padding limits name and note separately, so the joined item can still be too long
        // and is cut here without splitting a character.
        items.push_back(CutText(std::move(item), max_topic_item));
    }
    return items;
}

// ---- Menu state ----

MenuState MenuStateOf(const HelpViewer& viewer) {
    MenuState s;
    s.print_enabled = !viewer.LibraryPath().empty();
    s.back_enabled = viewer.CanGoBack();
    s.topics_enabled = viewer.HasChildren();
    s.refill_topics = s.topics_enabled;
    return s;
}

// ---- Command line ----

std::string PendingLibraryName(std::string_view command_line) {
    std::size_t i = 0;
    while (i < command_line.size() && command_line[i] == ' ') ++i;
    std::string word;
    while (i < command_line.size() && command_line[i] != ' ') {
        // Copies the word up to the next blank: "  Guide two" gives "Guide", which becomes
        // "guide.hlb". Quotation marks have no special meaning.
        const std::size_t n = dos::char_length(command_line, i);
        word.append(command_line.substr(i, n));
        i += n;
    }
    return PendingLibraryNameOfWord(word);
}

std::string PendingLibraryNameOfWord(std::string_view word) {
    // An empty word must stay empty: with an extension added it would count as a pending library
    // and be opened.
    if (word.empty()) return std::string();
    return dos::ascii_lower(AddDefaultExtension(std::string(word), ".hlb"));
}

}  // namespace helpview
