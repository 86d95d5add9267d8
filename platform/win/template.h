// Dialog and menu templates as data: parsed from the text resources in resources/ into plain structs
// before any control exists. No Qt here, so the parser is tested on its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win::res {

enum class ControlKind {
    static_text,  // label or status line
    group_box,    // frame with a title
    edit,         // single-line edit
    list_box,
    combo_box,  // drop-down list (no edit part)
    push_button,
    default_button,  // push button drawn as the default one
    check_box,       // auto check box
    radio_button,    // auto radio button, exclusive within its group
    owner_draw,      // push button painted by the dialog (WM_DRAWITEM)
};

// Style words of the template, as bits.
enum Style : std::uint32_t {
    style_hidden = 1u << 0,
    style_disabled = 1u << 1,
    style_group = 1u << 2,  // starts a radio group
    style_tabstop = 1u << 3,
    style_sort = 1u << 4,      // list/combo keeps its items sorted
    style_notify = 1u << 5,    // list box reports selection changes and double clicks
    style_multiple = 1u << 6,  // list box: each click toggles an entry
    style_extended = 1u << 7,  // list box: shift and control extend the selection
    style_password = 1u << 8,
    style_autohscroll = 1u << 9,
    style_vscroll = 1u << 10,
    style_disablenoscroll = 1u << 11,  // keep a disabled scroll bar when not needed
    style_path = 1u << 12,             // edit returns its text through PathFieldText
    style_center = 1u << 13,
    style_right = 1u << 14,
    style_sunken = 1u << 15,
    style_readonly = 1u << 16,
    style_border = 1u << 17,
    // dialog styles
    style_visible = 1u << 20,
    style_minimizebox = 1u << 21,
};

struct DialogRect {  // dialog units
    int x = 0, y = 0, cx = 0, cy = 0;
    friend bool operator==(const DialogRect&, const DialogRect&) = default;
};

struct ControlTemplate {
    int id = -1;
    ControlKind kind = ControlKind::static_text;
    std::string text;  // CP932
    DialogRect rect;
    std::uint32_t styles = 0;
};

struct DialogTemplate {
    std::string name;
    std::string caption;               // CP932
    std::string font_face = "System";  // CP932, as the template names it
    int font_points = 0;               // 0: the face's own size
    DialogRect rect;
    std::string menu;  // menu resource name, or empty
    std::uint32_t styles = 0;
    std::vector<ControlTemplate> controls;  // in tab and z order
};

struct MenuItem {
    int id = 0;        // 0 for a popup or a separator
    std::string text;  // CP932
    bool separator = false;
    std::vector<MenuItem> items;  // non-empty for a popup
};

struct MenuTemplate {
    std::string name;
    std::vector<MenuItem> items;
};

// Result of a parse: the value, or a message naming the line and what was wrong with it.
template <class T>
struct Parsed {
    std::optional<T> value;
    std::string error;
};

// Parses UTF-8 template text (texts become CP932; a text CP932 cannot hold is an error).
Parsed<DialogTemplate> parse_dialog(std::string_view text);
Parsed<MenuTemplate> parse_menu(std::string_view text);

}  // namespace win::res
