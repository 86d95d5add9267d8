/*
 * Turns a message text and the pixel sizes of a created box into a layout, taking text sizes from
 * the extent function passed in. Each step feeds the next: OkBoxTextRoom gives the space left for
 * text, FitOkBoxText breaks and shortens the text to it, MeasureOkBoxText measures the result, and
 * LayOutOkBox sizes the window from that measure and places text and buttons. Nothing is kept
 * between calls.
 */
#include "win/common/okbox_logic.h"

#include <algorithm>

#include "platform/dos/cp932.h"
#include "platform/dos/display.h"

namespace winzol {

std::vector<int> OkBoxButtons(int type) {
    switch (type) {
        case 1:
            return {okbox::ok};
        case 2:
            return {okbox::yes, okbox::no};
        case 3:
            return {okbox::ok, okbox::cancel};
        case 4:
            return {okbox::yes, okbox::no, okbox::cancel};
        default:
            return {};
    }
}

// The gap is a fifth of the height of "H", rounded down, and is added per line feed, so none
// follows the last line. With 16-pixel lines the gap is 3 and the pitch 19: "A", an empty line and
// "B" measure 16 + 3 + 16 + 3 + 16 = 54.
TextMeasure MeasureOkBoxText(std::string_view text, const ExtentFn& extent) {
    TextMeasure m;
    m.char_height = extent("H").cy;
    int gap = m.char_height * 2 / 10;
    m.pitch = m.char_height + gap;
    std::size_t start = 0;
    for (std::size_t i = 0;; i += dos::char_length(text, i)) {
        bool end = i >= text.size();
        if (!end && text[i] != '\n') continue;
        if (i > start) {
            Extent e = extent(text.substr(start, i - start));
            m.widest = std::max(m.widest, e.cx);
            m.height += e.cy;
        }
        if (end) break;
        // A line feed adds the gap; one that starts an empty line (another line feed, or the end)
        // adds that line's height as well.
        m.height += gap;
        if (i + 1 >= text.size() || text[i + 1] == '\n') m.height += m.char_height;
        start = i + 1;
    }
    return m;
}

// The later right and bottom tests win over the left and top ones. On a 640-pixel screen a box 300
// wide with the cursor at 600 starts at 450 and is pulled back to 335; one 700 wide ends at -65,
// its left part off screen.
void PlaceAtCursor(Box& box, int cx, int cy, int screen_width, int screen_height) {
    box.x = cx - box.width / 2;
    box.y = cy - box.height / 2;
    box.x = std::max(box.x, 5);
    box.y = std::max(box.y, 5);
    if (box.x + box.width > screen_width - 5) box.x = screen_width - 5 - box.width;
    if (box.y + box.height > screen_height - 5) box.y = screen_height - 5 - box.height;
}

namespace {

constexpr int kScreenMargin = 5;
constexpr const char* kEllipsis = "…";

struct Frame {
    int b = 0, t = 0, bw = 0, bh = 0;
};
// Takes the side border as half the width difference and assumes the same border at the bottom;
// what remains of the height difference is the caption with the top border. A 206x129 window with
// a 200x100 client gives b = 3 and t = 26.
Frame FrameOf(const OkBoxInput& in) {
    Frame f;
    f.b = (in.window_width - in.client_width) / 2;
    f.t = in.window_height - in.client_height - f.b;
    f.bw = in.button_width + 1;
    f.bh = in.button_height + 1;
    return f;
}

// The character boundaries of s after its first character: a line is broken only there.
std::vector<std::size_t> Boundaries(std::string_view s) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < s.size();) {
        i += dos::char_length(s, i);
        out.push_back(i);
    }
    return out;
}

// The longest start of s, cut at a character boundary, no wider than width; at least one
// character, so that a break always moves on.
std::size_t FittingPrefix(std::string_view s, int width, const ExtentFn& extent) {
    // s must not be empty, since ends.front() is the fallback. The halving relies on a longer
    // start never measuring narrower than a shorter one.
    const std::vector<std::size_t> ends = Boundaries(s);
    std::size_t lo = 0, hi = ends.size();  // ends[0..lo) fit
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (extent(s.substr(0, ends[mid])).cx <= width)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? ends.front() : ends[lo - 1];
}

std::string_view TrimFront(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}
std::string_view TrimBack(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// One line broken into lines no wider than width.
void BreakLine(std::string_view line, int width, const ExtentFn& extent, std::vector<std::string>& out,
               bool& whole) {
    if (extent(line).cx <= width) {
        out.emplace_back(line);
        return;
    }
    const std::size_t before = out.size();
    // Set before the trimming, so a line that fits once its leading blanks are gone still counts
    // as changed.
    whole = false;
    line = TrimFront(line);
    while (extent(line).cx > width) {
        const std::size_t fit = FittingPrefix(line, width, extent);
        // If nine characters of "C:\WORK\FILE" fit, the cut moves back from 9 to 8, giving
        // "C:\WORK\" and "FILE". When the next character is a blank, the fit already ends a word
        // and stays.
        std::size_t cut = fit;
        // After a blank or a path's backslash, if one fits; a 0x5C that is the second byte of a
        // double-byte character is no backslash.
        if (fit < line.size() && line[fit] != ' ')
            for (std::size_t i = 0; i < fit;) {
                const std::size_t n = dos::char_length(line, i);
                if (n == 1 && (line[i] == ' ' || line[i] == '\\')) cut = i + 1;
                i += n;
            }
        out.emplace_back(TrimBack(line.substr(0, cut)));
        line = TrimFront(line.substr(cut));
    }
    // A line of blanks too wide for the room trims to nothing but still yields one empty line,
    // which keeps the spacing of the text.
    if (!line.empty() || out.size() == before) out.emplace_back(line);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

Extent OkBoxTextRoom(const OkBoxInput& in) {
    const Frame f = FrameOf(in);
    // Subtracts what LayOutOkBox adds around the text, so the two must change together. On a
    // 640x480 screen with b = 3, t = 26 and bh = 24 the room is 612x399. The floor of 1 keeps it
    // positive on a tiny screen.
    return Extent{std::max(1, in.screen_width - 2 * kScreenMargin - 6 * f.b),
                  std::max(1, in.screen_height - 2 * kScreenMargin - 7 * f.b - f.t - f.bh)};
}

FittedText FitOkBoxText(std::string_view text, Extent room, const ExtentFn& extent) {
    FittedText out;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0;; i += dos::char_length(text, i)) {
        const bool end = i >= text.size();
        if (!end && text[i] != '\n') continue;
        // Splitting comes before the display form, which would turn the line feeds into "?".
        // BreakLine copies what it keeps, so the temporary may end with this statement.
        BreakLine(dos::display_name(text.substr(start, i - start)), room.cx, extent, lines, out.whole);
        if (end) break;
        start = i + 1;
    }
    if (MeasureOkBoxText(Joined(lines), extent).height > room.cy) {
        out.whole = false;
        while (lines.size() > 1 && MeasureOkBoxText(Joined(lines), extent).height > room.cy) lines.pop_back();
        // There is a last line even for an empty text, because BreakLine adds at least one line
        // per call and the loop above never drops the first.
        std::string& last = lines.back();
        while (!last.empty() && extent(last + kEllipsis).cx > room.cx) {
            const std::vector<std::size_t> ends = Boundaries(last);
            // Drops one whole character: boundaries 2, 3, 5 cut the line to 3 bytes.
            last.resize(ends.size() > 1 ? ends[ends.size() - 2] : 0);
        }
        last += kEllipsis;
    }
    out.text = Joined(lines);
    return out;
}

OkBoxLayout LayOutOkBox(const OkBoxInput& in) {
    const Frame f = FrameOf(in);
    const int b = f.b, t = f.t, bw = f.bw, bh = f.bh;
    int n = static_cast<int>(in.buttons.size());

    OkBoxLayout out;
    out.window.width = 6 * b + in.text.widest;
    // The height has no cap of its own, unlike the width below; it relies on text already fitted
    // to OkBoxTextRoom.
    out.window.height = 7 * b + t + in.text.height + bh;
    out.window.width = std::max(out.window.width, in.title_width + 6 * b + t);
    // Leaves 2 * b beside the row and between buttons. Two buttons with b = 3 and bw = 81 need
    // 186, so the client is 180 wide and they stand at 6 and 93.
    if (n >= 1) out.window.width = std::max(out.window.width, (4 + 2 * n) * b + n * bw);
    out.window.width = std::min(out.window.width, in.screen_width - 2 * kScreenMargin);
    PlaceAtCursor(out.window, in.cursor_x, in.cursor_y, in.screen_width, in.screen_height);

    int client_width = out.window.width - 2 * b;
    int client_height = out.window.height - t - b;
    int centre = client_width / 2;
    int y = client_height - 2 * b - bh;
    if (n == 1) {
        out.buttons.push_back({in.buttons[0], centre - bw / 2, y});
    } else if (n == 2) {
        out.buttons.push_back({in.buttons[0], centre - b - bw, y});
        out.buttons.push_back({in.buttons[1], centre + b, y});
    } else if (n == 3) {
        int middle = centre - bw / 2;
        out.buttons.push_back({in.buttons[0], middle - 2 * b - bw, y});
        out.buttons.push_back({in.buttons[1], middle, y});
        out.buttons.push_back({in.buttons[2], middle + bw + 2 * b, y});
    }
    out.text_x = (client_width - in.text.widest) / 2;
    out.text_y = 2 * b;
    return out;
}

}  // namespace winzol
