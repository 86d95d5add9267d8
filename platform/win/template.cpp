/*
 * Turns the line-based resource text into a DialogTemplate or a MenuTemplate. Both parsers hand a
 * lambda to for_each_line, which splits the text into lines, has tokenize cut each into words, and
 * stops at the first error. The lambda picks a case by the first word, converts the rest with
 * to_int, to_cp932, rect_of or styles_of, and fills a local template. That template is returned
 * only if no error was recorded and the closing checks pass; otherwise the result holds just the
 * message.
 */
#include "platform/win/template.h"

#include <charconv>
#include <utility>

#include "platform/dos/cp932.h"

namespace win::res {
namespace {

// One line split into words; a word in double quotes may hold blanks, \" and \\.
struct Token {
    std::string text;
    // Kept apart from the text because numbers and keywords must be bare and captions must be
    // quoted, so 12 and "12" are not interchangeable.
    bool quoted = false;
};

// Returns an empty vector for a blank or comment line, and nullopt with error set only when a
// quoted word is not closed on its line.
std::optional<std::vector<Token>> tokenize(std::string_view line, std::string& error) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Treating \r as a blank lets text with CRLF line ends parse the same way as text with LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Reached only where a word would start, so a # inside a bare or quoted word is ordinary
        // text.
        if (c == '#') break;
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash as the last character leaves closed false, so the line is
                    // reported as unterminated.
                    if (i >= line.size()) break;
                    d = line[i++];
                    // Only \n is translated; after a backslash, any other character stands for
                    // itself, which covers \" and \\.
                    if (d == 'n') d = '\n';
                }
                t.text += d;
            }
            if (!closed) {
                error = "unterminated text";
                return std::nullopt;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                t.text += line[i++];
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The whole word must be a decimal int: 12x fails because p stops before end, an out-of-range
// number fails through ec, and a quoted number is refused.
std::optional<int> to_int(const Token& t) {
    int v = 0;
    const char* end = t.text.data() + t.text.size();
    auto [p, ec] = std::from_chars(t.text.data(), end, v);
    if (t.quoted || ec != std::errc() || p != end) return std::nullopt;
    return v;
}

// Yields nullopt both for an unquoted word and for text that cannot be converted, so callers
// report the two cases with one message.
std::optional<std::string> to_cp932(const Token& t) {
    if (!t.quoted) return std::nullopt;
    return dos::cp932_from_utf8(t.text);
}

struct NamedKind {
    std::string_view word;
    ControlKind kind;
};
constexpr NamedKind kinds[] = {
    {"static", ControlKind::static_text},
    {"group", ControlKind::group_box},
    {"edit", ControlKind::edit},
    {"listbox", ControlKind::list_box},
    {"combobox", ControlKind::combo_box},
    {"button", ControlKind::push_button},
    {"defbutton", ControlKind::default_button},
    {"checkbox", ControlKind::check_box},
    {"radio", ControlKind::radio_button},
    {"ownerdraw", ControlKind::owner_draw},
};

struct NamedStyle {
    std::string_view word;
    std::uint32_t bit;
};
constexpr NamedStyle control_styles[] = {
    {"hidden", style_hidden},     {"disabled", style_disabled},
    {"group", style_group},       {"tabstop", style_tabstop},
    {"sort", style_sort},         {"notify", style_notify},
    {"multiple", style_multiple}, {"extended", style_extended},
    {"password", style_password}, {"autohscroll", style_autohscroll},
    {"vscroll", style_vscroll},   {"disablenoscroll", style_disablenoscroll},
    {"path", style_path},         {"center", style_center},
    {"right", style_right},       {"sunken", style_sunken},
    {"readonly", style_readonly}, {"border", style_border},
};
// Separate from control_styles, so "visible" on a control line or "hidden" on a style line is an
// unknown style.
constexpr NamedStyle dialog_styles[] = {{"visible", style_visible}, {"minimizebox", style_minimizebox}};

// ORs together the bits of the words from index from onward. With no words left the result is 0,
// which is valid; the first unknown word gives nullopt and sets error itself, so callers add no
// message.
template <std::size_t N>
std::optional<std::uint32_t> styles_of(const std::vector<Token>& words, std::size_t from,
                                       const NamedStyle (&table)[N], std::string& error) {
    std::uint32_t bits = 0;
    for (std::size_t i = from; i < words.size(); ++i) {
        bool known = false;
        for (const auto& s : table)
            if (!words[i].quoted && words[i].text == s.word) {
                bits |= s.bit;
                known = true;
            }
        if (!known) {
            error = "unknown style \"" + words[i].text + "\"";
            return std::nullopt;
        }
    }
    return bits;
}

// Reads four numbers starting at index at. The position may be negative but the size may not.
// Extra words are ignored here, because a control line has styles after its rectangle.
std::optional<DialogRect> rect_of(const std::vector<Token>& w, std::size_t at) {
    if (w.size() < at + 4) return std::nullopt;
    auto x = to_int(w[at]), y = to_int(w[at + 1]), cx = to_int(w[at + 2]), cy = to_int(w[at + 3]);
    if (!x || !y || !cx || !cy || *cx < 0 || *cy < 0) return std::nullopt;
    return DialogRect{*x, *y, *cx, *cy};
}

// Walks the lines, calling step(words) for each non-empty one; stops at the first error.
template <class Step>
std::string for_each_line(std::string_view text, Step step) {
    std::size_t line_no = 0;
    while (!text.empty()) {
        // Counts blank and comment lines too, so the number in a message matches the line in the
        // source text.
        ++line_no;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::string error;
        auto words = tokenize(line, error);
        // step never sees an empty vector, which is why the lambdas may read w[0] unchecked.
        if (words && !words->empty()) step(*words, error);
        if (!error.empty()) return "line " + std::to_string(line_no) + ": " + error;
    }
    return {};
}

}  // namespace

Parsed<DialogTemplate> parse_dialog(std::string_view text) {
    DialogTemplate d;
    bool have_name = false, have_rect = false;
    std::string error = for_each_line(text, [&](const std::vector<Token>& w, std::string& err) {
        const std::string& key = w[0].text;
        if (!have_name && key != "dialog") {
            err = "the template must begin with \"dialog NAME\"";
        } else if (key == "dialog") {
            if (have_name || w.size() != 2) err = "expected one \"dialog NAME\" line";
            // The name is stored as written, without conversion to CP932. Storing it after an
            // error does no harm, since the template is then discarded.
            d.name = w.size() > 1 ? w[1].text : "";
            have_name = true;
        } else if (key == "rect") {
            auto r = rect_of(w, 1);
            if (!r || w.size() != 5)
                err = "expected \"rect X Y WIDTH HEIGHT\"";
            else
                d.rect = *r, have_rect = true;
        } else if (key == "caption") {
            auto t = w.size() == 2 ? to_cp932(w[1]) : std::nullopt;
            if (!t)
                err = "expected \"caption \\\"TEXT\\\"\" in CP932 characters";
            else
                d.caption = *t;
        } else if (key == "font") {
            auto pts = w.size() == 3 ? to_int(w[1]) : std::nullopt;
            auto face = w.size() == 3 ? to_cp932(w[2]) : std::nullopt;
            if (!pts || !face || *pts <= 0)
                err = "expected \"font POINTS \\\"FACE\\\"\"";
            else
                d.font_points = *pts, d.font_face = *face;
        } else if (key == "menu") {
            if (w.size() != 2)
                err = "expected \"menu NAME\"";
            else
                d.menu = w[1].text;
        } else if (key == "style") {
            // Several style lines add up, while a repeated rect, caption, font or menu line
            // replaces the earlier value.
            auto s = styles_of(w, 1, dialog_styles, err);
            if (s) d.styles |= *s;
        } else if (key == "control") {
            // Word positions are fixed: in control 5 edit "" 10 20 60 12 tabstop, the id is word
            // 1, the kind word 2, the text word 3, the rectangle words 4 to 7, and styles start at
            // word 8. The eight leading words are mandatory, so a control without text still needs
            // "".
            ControlTemplate c;
            auto id = w.size() >= 8 ? to_int(w[1]) : std::nullopt;
            const NamedKind* kind = nullptr;
            if (w.size() >= 8)
                for (const auto& k : kinds)
                    if (!w[2].quoted && w[2].text == k.word) kind = &k;
            auto t = w.size() >= 8 ? to_cp932(w[3]) : std::nullopt;
            auto r = rect_of(w, 4);
            if (!id || !kind || !t || !r) {
                err = "expected \"control ID KIND \\\"TEXT\\\" X Y WIDTH HEIGHT [STYLE...]\"";
                return;
            }
            auto s = styles_of(w, 8, control_styles, err);
            if (!s) return;
            c.id = *id;
            c.kind = kind->kind;
            c.text = *t;
            c.rect = *r;
            c.styles = *s;
            d.controls.push_back(std::move(c));
        } else {
            err = "unknown line \"" + key + "\"";
        }
    });
    // Tested before the rect check, so a text with no content lines reports "empty template"
    // rather than a missing rect.
    if (error.empty() && !have_name) error = "empty template";
    if (error.empty() && !have_rect) error = "the template has no rect line";
    if (!error.empty()) return {std::nullopt, error};
    return {std::move(d), {}};
}

Parsed<MenuTemplate> parse_menu(std::string_view text) {
    MenuTemplate m;
    bool have_name = false;
    // Stack of the item lists being filled, innermost last. The bottom entry is the menu's own
    // list and is never popped, so back() is always valid. Two nested popups take the size from 1
    // to 3, and their two end lines bring it back to 1.
    std::vector<std::vector<MenuItem>*> open{&m.items};
    std::string error = for_each_line(text, [&](const std::vector<Token>& w, std::string& err) {
        const std::string& key = w[0].text;
        if (!have_name) {
            if (key != "menu" || w.size() != 2) err = "the template must begin with \"menu NAME\"";
            m.name = w.size() > 1 ? w[1].text : "";
            have_name = true;
        } else if (key == "popup") {
            auto t = w.size() == 2 ? to_cp932(w[1]) : std::nullopt;
            if (!t) {
                err = "expected \"popup \\\"TEXT\\\"\"";
                return;
            }
            open.back()->push_back(MenuItem{0, *t, false, {}});
            // The pointer into the new item stays valid while it is on the stack: only the
            // innermost list grows, so the list holding this popup cannot reallocate until the
            // popup's end line has popped it.
            open.push_back(&open.back()->back().items);
        } else if (key == "item") {
            auto id = w.size() == 3 ? to_int(w[1]) : std::nullopt;
            auto t = w.size() == 3 ? to_cp932(w[2]) : std::nullopt;
            // Ids must be positive because 0 marks popups and separators.
            if (!id || !t || *id <= 0)
                err = "expected \"item ID \\\"TEXT\\\"\"";
            else
                open.back()->push_back(MenuItem{*id, *t, false, {}});
        } else if (key == "separator") {
            // A size of 1 means only the top-level list is open; items are accepted there,
            // separators are not.
            if (open.size() < 2)
                err = "a separator belongs in a popup";
            else
                open.back()->push_back(MenuItem{0, {}, true, {}});
        } else if (key == "end") {
            if (open.size() < 2)
                err = "\"end\" without a popup";
            else
                open.pop_back();
        } else {
            err = "unknown line \"" + key + "\"";
        }
    });
    if (error.empty() && !have_name) error = "empty template";
    // Catches popups still open at the end of the text, which no single line could reveal, so this
    // message carries no line number.
    if (error.empty() && open.size() != 1) error = "a popup is not closed with \"end\"";
    if (!error.empty()) return {std::nullopt, error};
    return {std::move(m), {}};
}

}  // namespace win::res
