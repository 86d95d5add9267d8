// The active window and the keyboard focus, kept by the layer itself.
//
// The window system changes both at once: SetFocus has moved the focus when it returns, a dialog box
// being shown is the active window before its first message, and the focus notifications have been
// sent by then. Qt activates windows later, when the display platform says so (on a loaded machine,
// long after), so its focus widget cannot be the answer to GetFocus. The state here is the answer;
// what the user does in Qt (a click, Tab, a window manager's activation) is followed into it, and Qt
// is brought in line with it after every change.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "platform/win/internal.h"

namespace win {
namespace detail {

namespace {

HWND active = NULL_HWND;
HWND focus = NULL_HWND;
HWND noted = NULL_HWND;         // the window that last heard of its gain (and has not heard of a loss)
std::uint64_t serial = 0;       // counts the changes of the focus
bool qt_pending = false;        // Qt was asked to activate `active` and has not yet reported it
int echo = 0;                   // Qt's reports during the layer's own moves of Qt are their echoes
bool resync_queued = false;     // a bring_qt_in_line waits in the queue
std::vector<HWND> modal_stack;  // the running modal boxes, innermost last

Dialog* dialog_holding(HWND hwnd) {
    Window* w = find(hwnd);
    return w ? w->dialog : nullptr;
}

// What a control reports to its dialog when it gains or loses the focus.
void note(HWND hwnd, bool gained) {
    Window* w = find(hwnd);
    if (!w || w->is_dialog || !w->dialog) return;
    int code = -1;
    switch (w->kind) {
        case res::ControlKind::edit:
            code = gained ? EN_SETFOCUS : EN_KILLFOCUS;
            break;
        case res::ControlKind::combo_box:
            code = gained ? CBN_SETFOCUS : CBN_KILLFOCUS;
            break;
        case res::ControlKind::list_box:
            if (w->styles & res::style_notify) code = gained ? LBN_SETFOCUS : LBN_KILLFOCUS;
            break;
        default:
            break;
    }
    if (code < 0) return;
    Dialog* d = w->dialog;
    if (d->ended && d->modal) return;
    deliver(*d, WM_COMMAND, static_cast<WPARAM>((code & 0xFFFF) << 16 | (w->id & 0xFFFF)),
            static_cast<LPARAM>(hwnd));
}

// A control Qt can give the keyboard to.
QWidget* usable_widget(HWND hwnd) {
    Window* w = find(hwnd);
    if (!w || w->is_dialog || !w->widget) return nullptr;
    QWidget* q = w->widget;
    return q->isEnabled() && q->isVisible() && q->focusPolicy() != Qt::NoFocus ? q : nullptr;
}

Dialog* modal_top() {
    while (!modal_stack.empty()) {
        Dialog* d = dialog_of(modal_stack.back());
        if (d && !d->ended) return d;
        modal_stack.pop_back();
    }
    return nullptr;
}

Dialog* dialog_of_qt_window(const QWindow* window) {
    if (!window) return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window)
            if (Window* w = window_of_widget(top); w && w->is_dialog) return static_cast<Dialog*>(w);
    return nullptr;
}

void queue_resync() {
    if (resync_queued || !qApp) return;
    resync_queued = true;
    QTimer::singleShot(0, qApp, [] {
        resync_queued = false;
        bring_qt_in_line();
    });
}

// The window system's activation of a window that Qt reports (a window manager's click, another
// program taking the keyboard). Reports that answer the layer's own request, or that come before
// that answer, change nothing.
void qt_activated(QWindow* window) {
    if (!window) {
        // Another program has the keyboard now (or, while a request is open, Qt is between windows).
        if (qt_pending || echo || active == NULL_HWND) return;
        change_focus(NULL_HWND, NULL_HWND);
        return;
    }
    Dialog* d = dialog_of_qt_window(window);
    if (!d) return;  // a drop-down list or a menu: no window of the window system
    if (d->hwnd == active) {
        qt_pending = false;
        queue_resync();  // the focus widget inside it, which Qt sets on activation by its own rule
        return;
    }
    if (qt_pending) return;
    Dialog* modal = modal_top();
    activate(modal ? modal : d);
}

}  // namespace

HWND active_window() { return find(active) ? active : NULL_HWND; }

HWND focus_window() { return find(focus) ? focus : NULL_HWND; }

void change_focus(HWND new_active, HWND new_focus) {
    HWND old_focus = focus;
    if (new_active != active) {
        // A dialog remembers its focused control while another window is active.
        if (Dialog* old = dialog_of(active); old && dialog_holding(old_focus) == old)
            old->saved_focus = old_focus;
        active = new_active;
    }
    if (new_focus == old_focus) {
        bring_qt_in_line();
        return;
    }
    // The focus has moved before anyone hears of it: during the loss GetFocus names the new one.
    focus = new_focus;
    const std::uint64_t mine = ++serial;
    // Only a window that heard of its gain hears of its loss (one that a handler passed over
    // during another window's loss hears of neither).
    if (old_focus == noted) {
        noted = NULL_HWND;
        note(old_focus, false);
    }
    if (serial != mine) return;  // the handler moved the focus itself (SetFocus, a message box)
    noted = new_focus;
    note(new_focus, true);
    if (serial != mine) return;
    bring_qt_in_line();
}

HWND set_focus(HWND target) {
    HWND before = focus_window();
    Window* w = find(target);
    if (!w) {
        change_focus(active, NULL_HWND);
        return before;
    }
    // The focus into another dialog's control activates that dialog.
    change_focus(w->dialog->hwnd, target);
    return before;
}

void activate(Dialog* d) {
    if (d->hwnd == active) {
        bring_qt_in_line();
        return;
    }
    HWND saved = d->saved_focus;
    change_focus(d->hwnd, dialog_holding(saved) == d ? saved : NULL_HWND);
}

void leave(Dialog* d, bool dying) {
    bool had_focus = dialog_holding(focus) == d;
    if (d->hwnd != active && !had_focus) return;
    if (dying && had_focus) {
        // A dialog going away reports nothing more: its handler may be half torn down.
        focus = noted = NULL_HWND;
        ++serial;
    }
    if (d->hwnd != active) {
        change_focus(active, NULL_HWND);
        return;
    }
    // The window system activates the owner of a window that goes (a modal box's owner gets its
    // focused control back); without a visible owner nothing is active until Qt reports a window.
    Dialog* owner = dialog_of(d->owner);
    if (owner && owner->top && owner->top->isVisible() && !owner->ended) {
        if (dying) active = NULL_HWND;
        activate(owner);
    } else {
        change_focus(NULL_HWND, NULL_HWND);
    }
}

void control_unavailable(HWND control, bool hidden) {
    Window* w = find(control);
    if (!w || control != focus) return;
    // A disabled window cannot keep the focus; a hidden control hands it to its dialog.
    change_focus(active, hidden ? w->dialog->hwnd : NULL_HWND);
}

void push_modal(HWND dlg) { modal_stack.push_back(dlg); }

void pop_modal(HWND dlg) {
    auto it = std::find(modal_stack.begin(), modal_stack.end(), dlg);
    if (it != modal_stack.end()) modal_stack.erase(it);
}

void bring_qt_in_line() {
    QtMove quiet;
    Dialog* a = dialog_of(active);
    if (a && a->top && a->top->isVisible()) {
        QWindow* handle = a->top->windowHandle();
        if (!handle || QGuiApplication::focusWindow() != handle) {
            if (QGuiApplication::platformName() != QLatin1String("offscreen")) a->top->raise();
            a->top->activateWindow();
            qt_pending = true;
        } else {
            qt_pending = false;
        }
        if (QWidget* q = usable_widget(focus); q && dialog_holding(focus) == a) {
            if (a->top->focusWidget() != q || QApplication::focusWidget() != q)
                q->setFocus(Qt::OtherFocusReason);
        } else if (QWidget* held = a->top->focusWidget()) {
            held->clearFocus();
        }
    }
}

void qt_focus_in(QObject* object, Qt::FocusReason reason) {
    if (echo) return;
    Window* w = window_of_widget(object);
    if (!w || w->is_dialog) return;
    if (w->hwnd == focus) return;
    // The keyboard moves by Tab and by mnemonic keys; clicks are followed where the click filter
    // lets them through (follow_click). Every other move is Qt's own and goes back to the state.
    bool by_user =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    Dialog* modal = modal_top();
    if (by_user && (!modal || w->dialog == modal)) {
        set_focus(w->hwnd);
        return;
    }
    queue_resync();
}

void follow_click(QObject* object, bool discarded) {
    if (echo) return;
    Window* w = window_of_widget(object);
    if (discarded || !w) {
        queue_resync();  // Qt moved its focus before the filter saw the press
        return;
    }
    Dialog* modal = modal_top();
    if (modal && w->dialog != modal) return;
    if (w->is_dialog) {
        if (w->hwnd != active) activate(static_cast<Dialog*>(w));
        return;
    }
    QWidget* q = w->widget;
    if (!q || !q->isEnabled() || !(q->focusPolicy() & Qt::ClickFocus)) {
        if (w->dialog->hwnd != active) activate(w->dialog);
        return;
    }
    if (w->hwnd != focus) set_focus(w->hwnd);
}

QWidget* keyboard_widget() {
    if (QWidget* q = usable_widget(focus)) return q;
    Dialog* a = dialog_of(active);
    return a && a->top ? a->top.data() : nullptr;
}

QtMove::QtMove() { ++echo; }
QtMove::~QtMove() { --echo; }

void install_focus_follower() {
    static QPointer<QObject> guard;
    if (guard == qApp) return;
    guard = qApp;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* w) { qt_activated(w); });
}

void reset_focus_state() {
    active = focus = noted = NULL_HWND;
    ++serial;
    qt_pending = false;
    modal_stack.clear();
}

}  // namespace detail

HWND SetFocus(HWND window) { return detail::set_focus(window); }

HWND GetFocus() { return detail::focus_window(); }

HWND GetActiveWindow() { return detail::active_window(); }

}  // namespace win
