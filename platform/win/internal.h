// What the layer's source files share: the table of windows and the Qt objects behind handles.
// Only platform/win includes this.
#pragma once
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/frame.h"
#include "platform/win/template.h"
#include "platform/win/win.h"

class QEventLoop;
class QListWidget;
class QMenuBar;
class QAction;
class QPainter;

namespace win {

struct FontObject;
struct DeviceContext {
    QPainter* painter = nullptr;  // nullptr: measures only
    QFont font;
    int bk_mode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    // Text viewers (frame.h): colours, the font object selected last (nullptr: the window's own,
    // kept in own_font meanwhile), and for a printer its device and what the context owns.
    QColor text_colour = Qt::black;
    QColor bk_colour = Qt::white;
    FontObject* selected = nullptr;
    QFont own_font;
    QPaintDevice* device = nullptr;
    std::shared_ptr<void> job;
    std::function<bool()> prepare;  // before anything is drawn (a printer starts its next sheet)
};
struct BitmapObject {
    QPixmap pixmap;
};
struct IconObject {
    QPixmap pixmap;
};
struct CursorObject {
    QCursor cursor;
    bool arrow = false;
};

namespace detail {

struct Dialog;

// One window of this process: a dialog or one of its controls.
struct Window {
    HWND hwnd = NULL_HWND;
    int id = -1;
    bool is_dialog = false;
    res::ControlKind kind = res::ControlKind::static_text;
    std::uint32_t styles = 0;
    QPointer<QWidget> widget;
    Dialog* dialog = nullptr;  // the dialog itself, or the dialog a control belongs to
    // The program's own text of a caption, static text, button or group box; the widget shows its
    // display form (to_shown). Edit fields and combo boxes keep theirs in the widget.
    std::string text;
    virtual ~Window() = default;
};

struct Dialog : Window {
    DialogHandler* handler = nullptr;
    QPointer<QWidget> top;     // the top-level widget (frame of the dialog)
    QPointer<QWidget> client;  // client area; controls are its children
    QMenuBar* menu_bar = nullptr;
    std::map<int, QAction*> menu_actions;
    QFont font;
    SIZE base_units;
    HWND owner = NULL_HWND;
    HWND saved_focus = NULL_HWND;  // the control that had the focus when the dialog was last active
    std::string template_name;
    int default_id = IDOK;
    bool modal = false;
    bool ended = false;
    int result = 0;
    QEventLoop* loop = nullptr;
    std::vector<Window*> controls;
};

HWND make_handle(std::uint32_t local);
// This process's id, which the high half of its handles holds; asked of the system once (it is a
// system call each time, and every message checks its handle).
std::uint64_t own_pid();
// Enters a window into the table under a new handle (frame windows are made in frame.cpp).
Window* add_window(std::unique_ptr<Window> w, QWidget* widget);
Window* find(HWND hwnd);
Window* window_of_widget(const QObject* object);
Dialog* dialog_of(HWND hwnd);

// Conversions at the edge.
QString to_qt(std::string_view cp932);
std::string from_qt(const QString& text);  // characters CP932 cannot hold become "?"
// What a window shows of a text: its control characters as "?", by the rule the console follows
// (dos::display_name). Names reach captions, lists and labels from folders and archives anyone may
// have written; a line feed or an escape in one must not break a line or hide what follows.
QString to_shown(std::string_view cp932);
// A tool tip showing text as it is: Qt takes a tip that looks like markup for rich text, and a
// name such as "<b>x" would be drawn bold.
QString plain_tip(const QString& text);

// Fonts the templates name, mapped to installed ones; pixel sizes at the window system's 96 dpi.
QFont map_font(std::string_view face_cp932, int points);
SIZE base_units_of(const QFont& font);
int cell_height(const QFont& font);  // the window system's character height: ascent plus descent
int cell_ascent(const QFont& font);

// List boxes (list_box.cpp): the row height, the delegate that keeps it and shows cut entries in a
// tool tip, and the shortening of a box to whole rows, as the window system's list boxes do.
int list_row_height(const QFont& font);
void set_up_list_box(QListWidget* list);
void fit_whole_rows(QListWidget* list);

// Resources: templates (built-in or added) and pictures.
std::optional<res::DialogTemplate> dialog_template(std::string_view name);
std::optional<res::MenuTemplate> menu_template(std::string_view name);
// The Qt font of a logical font (draw.cpp).
QFont font_of(const LOGFONT& lf);
// A cursor's hot spot from the values line of its XPM text, when it names one.
std::optional<POINT> xpm_hot_spot(std::string_view xpm);

// The menu bar of a dialog or frame window from the named menu resource, its commands delivered as
// WM_COMMAND; nullptr (and no bar) when the name is empty or names no menu (menu.cpp).
QMenuBar* add_menu_bar(Dialog& d, QWidget* top, std::string_view menu_name);

// Delivery of a message to a dialog's handler, as the dialog manager does it.
LRESULT deliver(Dialog& d, UINT msg, WPARAM wParam, LPARAM lParam);

// The display platform to ask Qt for: X11 when an X display is there (XWayland on a Wayland
// desktop), unless the user chose one; nullopt leaves the choice to Qt.
std::optional<std::string> preferred_platform(const char* chosen, const char* display);

// ---- The active window and the focus (focus.cpp) ----
// The layer's own state, changed at once as the window system changes it; Qt follows afterwards.
HWND active_window();
HWND focus_window();
// Moves the focus to target (NULL_HWND: nowhere), activating target's dialog; returns the previous focus.
HWND set_focus(HWND target);
// The one change of the state: the old focus hears of its loss, then the new one of its gain, each
// once; a handler that moves the focus meanwhile ends this change.
void change_focus(HWND new_active, HWND new_focus);
// The dialog becomes the active window, its remembered control the focus.
void activate(Dialog* d);
// The dialog goes away (dying: its records are about to go, so it hears nothing more) or hides.
void leave(Dialog* d, bool dying);
// The focused control is being disabled or hidden.
void control_unavailable(HWND control, bool hidden);
void push_modal(HWND dlg);
void pop_modal(HWND dlg);
void bring_qt_in_line();
// Qt's own moves: a control's focus-in event, a mouse press (discarded by the click filter or not).
void qt_focus_in(QObject* object, Qt::FocusReason reason);
void follow_click(QObject* object, bool discarded);
// Where keys go: the focused control, else the active dialog.
QWidget* keyboard_widget();
// While the layer moves Qt itself, what Qt reports back is an echo of that move.
struct QtMove {
    QtMove();
    ~QtMove();
    QtMove(const QtMove&) = delete;
    QtMove& operator=(const QtMove&) = delete;
};
void install_focus_follower();
void reset_focus_state();

// Installs the click filter's event filter on the application object (made anew with it).
void install_mouse_filter();
// Destroys every window left when the application object goes.
void destroy_all();

// The nominal dialog frame: the same on every display platform, so layouts computed from window
// and client rectangles do not depend on the window manager.
constexpr int frame_border = 4;
constexpr int caption_height = 19;

}  // namespace detail
}  // namespace win
