/*
 * Works out the message box from measured numbers alone, so it needs no window. The text's measure
 * goes into the layout, which sizes the window for the text, title and buttons, places it at the
 * cursor, and then positions the contents in client coordinates. The frame width serves as the
 * unit for all the spacing.
 */
#include "win/common/okbox_logic.h"

#include <algorithm>

#include "platform/dos/cp932.h"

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

TextMeasure MeasureOkBoxText(std::string_view text, const ExtentFn& extent) {
    TextMeasure m;
    m.char_height = extent("H").cy;
    // Integer division rounds the gap down: a height of 16 gives a gap of 3 and a pitch of 19.
    int gap = m.char_height * 2 / 10;
    m.pitch = m.char_height + gap;
    std::size_t start = 0;
    // With a height of 16, three lines measure 3 * 16 + 2 * 3 = 54, which matches painting at
    // offsets 0, 19 and 38. A text of one line and a final line feed measures 16 + 3 + 16 = 35.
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

void PlaceAtCursor(Box& box, int cx, int cy, int screen_width, int screen_height) {
    box.x = cx - box.width / 2;
    box.y = cy - box.height / 2;
    box.x = std::max(box.x, 5);
    box.y = std::max(box.y, 5);
    // Applied last, so the right and bottom edges win when a window is too large: a width of 1020
    // on a screen of 1024 moves x from 5 to -1.
    if (box.x + box.width > screen_width - 5) box.x = screen_width - 5 - box.width;
    if (box.y + box.height > screen_height - 5) box.y = screen_height - 5 - box.height;
}

OkBoxLayout LayOutOkBox(const OkBoxInput& in) {
    // b is the side frame, and t is what remains above the client area. A window of 300 by 200
    // with a client area of 294 by 172 gives b = 3 and t = 25.
    int b = (in.window_width - in.client_width) / 2;
    int t = in.window_height - in.client_height - b;
    int bw = in.button_width + 1, bh = in.button_height + 1;
    int n = static_cast<int>(in.buttons.size());

    OkBoxLayout out;
    out.window.width = 6 * b + in.text.widest;
    out.window.height = 7 * b + t + in.text.height + bh;
    out.window.width = std::max(out.window.width, in.title_width + 6 * b + t);
    // Leaves 2 * b at both ends of the row and between neighbouring buttons. Two buttons with bw =
    // 81 and b = 3 need 8 * 3 + 162 = 186.
    if (n >= 1) out.window.width = std::max(out.window.width, (4 + 2 * n) * b + n * bw);
    PlaceAtCursor(out.window, in.cursor_x, in.cursor_y, in.screen_width, in.screen_height);

    int client_width = out.window.width - 2 * b;
    int client_height = out.window.height - t - b;
    int centre = client_width / 2;
    // The height chosen above leaves 2 * b over the text, between text and buttons, and below the
    // buttons.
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
