// Frame windows: a top-level window with a menu bar, scroll bars and a painted client area. A frame
// is a Dialog record without controls, so the rest of the layer (titles, posting, the registry,
// menus, rectangles, painting) treats it as one; its menus are built and changed in menu.cpp.
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

#include "platform/win/frame.h"
#include "platform/win/internal.h"

namespace win {

namespace detail {

void register_top(Dialog* d);  // system.cpp

namespace {

// Object names that tie a bar to its direction: make_bar sets them and bar_of searches by them, so
// a bar given another name would not be found by the scroll functions.
const char* const vertical_bar = "zolVScroll";
const char* const horizontal_bar = "zolHScroll";

// The cast holds because is_dialog marks the records that are Dialogs. A control, or an object
// without a record, gives null, and callers then drop the event.
Dialog* frame_of(const QObject* o) {
    Window* w = window_of_widget(o);
    return w && w->is_dialog ? static_cast<Dialog*>(w) : nullptr;
}

// Delivers a message to the frame's handler; false when the handler left it to the default.
bool send_to_handler(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The record is looked up from the handle on every call, so a caller that sends two messages
    // in a row keeps the handle, not the Dialog pointer. The handler's result value is dropped;
    // only whether it took the message is returned.
    Dialog* d = dialog_of(h);
    if (!d || !d->handler) return false;
    LRESULT result = 0;
    return d->handler->OnMessage(h, msg, wParam, lParam, result);
}

// Builds the button and key state sent in wParam. A move with the left button and Shift held gives
// MK_LBUTTON | MK_SHIFT.
WPARAM key_flags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    WPARAM f = 0;
    if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
    if (buttons & Qt::RightButton) f |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) f |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier) f |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

// The painted area of a frame. It holds no state of its own: each event finds the frame's record
// again and goes to its handler, in coordinates relative to this widget.
class FrameClient : public QWidget {
  public:
    explicit FrameClient(QWidget* parent) : QWidget(parent) {
        // Without tracking Qt reports moves only while a button is down, and the handler would get
        // no WM_SETCURSOR or WM_MOUSEMOVE from plain hovering.
        setMouseTracking(true);
        setAutoFillBackground(true);  // the class background, erased before every paint
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        Dialog* d = frame_of(this);
        if (!d || !d->handler) return;
        QPainter painter(this);
        // The context lives for one paint only, so fonts and colours selected by the handler do
        // not carry over to the next, and the handler must not keep the pointer. It starts with
        // the window's own font, set on the painter as well so that both agree.
        DeviceContext dc;
        dc.painter = &painter;
        dc.font = d->font;
        painter.setFont(dc.font);
        d->handler->OnPaint(d->hwnd, &dc);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        Dialog* d = frame_of(this);
        if (!d) return;
        // Copied because the WM_SETCURSOR handler may destroy the window, after which d must not
        // be used.
        const HWND h = d->hwnd;
        // An unhandled WM_SETCURSOR falls back to the arrow, so a shape set earlier does not
        // stick.
        if (!send_to_handler(h, WM_SETCURSOR, h, 0)) ::win::SetCursor(LoadCursor(IDC_ARROW));
        const QPoint p = e->position().toPoint();
        send_to_handler(h, WM_MOUSEMOVE, key_flags(e->buttons(), e->modifiers()), MAKELPARAM(p.x(), p.y()));
    }
    void mousePressEvent(QMouseEvent* e) override { Press(e); }
    // The frame takes no double clicks: the second click is another button down.
    void mouseDoubleClickEvent(QMouseEvent* e) override { Press(e); }

  private:
    void Press(QMouseEvent* e) {
        Dialog* d = frame_of(this);
        if (!d) return;
        // Only the left and right buttons have a message here; a press of any other becomes
        // WM_NULL and is dropped.
        UINT msg = e->button() == Qt::LeftButton    ? WM_LBUTTONDOWN
                   : e->button() == Qt::RightButton ? WM_RBUTTONDOWN
                                                    : WM_NULL;
        if (msg == WM_NULL) return;
        const QPoint p = e->position().toPoint();
        send_to_handler(d->hwnd, msg, key_flags(e->buttons(), e->modifiers()), MAKELPARAM(p.x(), p.y()));
    }
};

// The top-level widget, which places the menu bar, client and scroll bars by hand. Parts the frame
// was created without stay null, but client must be set before Layout runs.
class FrameTop : public QWidget {
  public:
    using QWidget::QWidget;
    QMenuBar* menu_bar = nullptr;
    FrameClient* client = nullptr;
    QScrollBar* vertical = nullptr;
    QScrollBar* horizontal = nullptr;

    // The menu takes the top, the bars the right and bottom edges, and the client the rest. With
    // 800 by 600, a menu 24 high and bars 16 thick, the client is 784 by 560 at (0, 24), the
    // vertical bar starts at x = 784 and the horizontal one at y = 584. The max calls keep a very
    // small window from giving negative sizes.
    void Layout() {
        const int w = width(), h = height();
        // A menu bar can wrap onto more rows in a narrow window, so its height depends on the
        // width; the size hint is the lower limit.
        const int menu = menu_bar ? menu_bar->heightForWidth(w) : 0;
        const int menu_h = menu_bar ? std::max(menu, menu_bar->sizeHint().height()) : 0;
        const int vw = vertical ? vertical->sizeHint().width() : 0;
        const int hh = horizontal ? horizontal->sizeHint().height() : 0;
        if (menu_bar) menu_bar->setGeometry(0, 0, w, menu_h);
        const int cw = std::max(0, w - vw), ch = std::max(0, h - menu_h - hh);
        client->setGeometry(0, menu_h, cw, ch);
        if (vertical) vertical->setGeometry(cw, menu_h, vw, ch);
        if (horizontal) horizontal->setGeometry(0, menu_h + ch, cw, hh);
    }

  protected:
    void resizeEvent(QResizeEvent*) override { Layout(); }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();  // the handler decides; DestroyWindow closes for real
        if (Dialog* d = frame_of(this)) deliver(*d, WM_CLOSE, 0, 0);
    }
};

// The mouse over the menu bar or a scroll bar, and the end of a scroll bar's use.
class NonClientFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t == QEvent::Enter || t == QEvent::MouseMove || t == QEvent::HoverMove) {
            if (Dialog* d = frame_of(object)) {
                // Screen coordinates, unlike the client coordinates sent with WM_MOUSEMOVE.
                const QPoint g = QCursor::pos();
                send_to_handler(d->hwnd, WM_NCMOUSEMOVE, 0, MAKELPARAM(g.x(), g.y()));
            }
        } else if (t == QEvent::MouseButtonRelease) {
            if (auto* bar = qobject_cast<QScrollBar*>(object)) {
                // After the bar has taken the release (and reported the thumb position).
                QPointer<QScrollBar> guard(bar);
                // The filter sees the release before the bar does. Queuing lets sliderReleased
                // send SB_THUMBPOSITION first, so SB_ENDSCROLL ends the sequence; the guard covers
                // a bar destroyed in between.
                QMetaObject::invokeMethod(
                    bar,
                    [guard] {
                        if (!guard) return;
                        if (Dialog* d = frame_of(guard))
                            send_to_handler(d->hwnd,
                                            guard->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL,
                                            SB_ENDSCROLL, guard->value());
                    },
                    Qt::QueuedConnection);
            }
        }
        // Events are only observed; returning true would keep them from the menu bar and the
        // scroll bars.
        return false;
    }
};

// One filter serves all frames. The application object owns it, and the QPointer turns null when
// it is deleted, so a later application gets a new one.
NonClientFilter* non_client_filter() {
    static QPointer<NonClientFilter> f;
    if (!f) f = new NonClientFilter(qApp);
    return f;
}

// The bar starts disabled with an empty range until SetScrollRange gives it one. It takes no
// focus, so using it leaves the keyboard where it was.
QScrollBar* make_bar(FrameTop* top, Qt::Orientation orientation) {
    auto* bar = new QScrollBar(orientation, top);
    bar->setObjectName(QLatin1String(orientation == Qt::Vertical ? vertical_bar : horizontal_bar));
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setRange(0, 0);
    bar->setEnabled(false);
    bar->installEventFilter(non_client_filter());
    const UINT msg = orientation == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL;
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [bar, msg](int action) {
        int code;
        switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                code = SB_LINEDOWN;
                break;
            case QAbstractSlider::SliderSingleStepSub:
                code = SB_LINEUP;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                code = SB_PAGEDOWN;
                break;
            case QAbstractSlider::SliderPageStepSub:
                code = SB_PAGEUP;
                break;
            case QAbstractSlider::SliderToMinimum:
                code = SB_TOP;
                break;
            case QAbstractSlider::SliderToMaximum:
                code = SB_BOTTOM;
                break;
            case QAbstractSlider::SliderMove:
                code = SB_THUMBTRACK;
                break;
            default:
                return;
        }
        // Qt emits actionTriggered once the slider position has moved but before the value
        // follows. At value 10 with a step of 1, track is 11; putting the slider back to 10
        // cancels the step, and the handler gets SB_LINEDOWN with 11 in lParam. A position it sets
        // with SetScrollPos during the message stays. A thumb drag is not undone, so the thumb
        // follows the mouse.
        const int track = bar->sliderPosition();
        // The bar does not step by itself: the program sets the position it wants.
        if (code != SB_THUMBTRACK) bar->setSliderPosition(bar->value());
        if (Dialog* d = frame_of(bar)) send_to_handler(d->hwnd, msg, static_cast<WPARAM>(code), track);
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [bar, msg] {
        if (Dialog* d = frame_of(bar)) send_to_handler(d->hwnd, msg, SB_THUMBPOSITION, bar->sliderPosition());
    });
    return bar;
}

// Any value other than SB_VERT means the horizontal bar. Null when the window is gone or was
// created without that bar; the scroll functions then change nothing and report 0.
QScrollBar* bar_of(HWND window, int bar) {
    Dialog* d = dialog_of(window);
    if (!d || !d->top) return nullptr;
    return d->top->findChild<QScrollBar*>(QLatin1String(bar == SB_VERT ? vertical_bar : horizontal_bar));
}

}  // namespace

}  // namespace detail

using namespace detail;

// Builds the record and its widgets, then lets the handler react to WM_CREATE. The handler is kept
// by address, so it must outlive the window. The record is added first because later steps use its
// handle.
HWND CreateWindow(std::string_view title, UINT style, int x, int y, int width, int height,
                  std::string_view menu_name, DialogHandler& handler) {
    auto holder = std::make_unique<Dialog>();
    Dialog* d = holder.get();
    auto* top = new FrameTop(nullptr, Qt::Window);
    top->setAttribute(Qt::WA_DeleteOnClose, false);
    add_window(std::move(holder), top);
    d->is_dialog = true;
    // A frame is its own dialog, so code that goes from a window to its dialog, such as set_focus,
    // works on it unchanged.
    d->dialog = d;
    d->handler = &handler;
    d->top = top;
    // The window's own font is the one its menus are drawn in, as the system font is on the window
    // system; painting selects another.
    d->font = QApplication::font();
    d->base_units = base_units_of(d->font);
    top->setFont(d->font);
    d->text = std::string(title);
    top->setWindowTitle(to_shown(title));

    top->menu_bar = add_menu_bar(*d, top, menu_name);
    if (top->menu_bar) top->menu_bar->installEventFilter(non_client_filter());
    top->client = new FrameClient(top);
    d->client = top->client;
    top->client->setProperty("zolHwnd", static_cast<qulonglong>(d->hwnd));
    if (style & WS_VSCROLL) top->vertical = make_bar(top, Qt::Vertical);
    if (style & WS_HSCROLL) top->horizontal = make_bar(top, Qt::Horizontal);

    // The default place and size: a window two thirds of the screen, a little in from its corner.
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 1024, 768);
    // Given sizes include borders and caption, while setGeometry takes the area inside them, hence
    // the subtraction and the minimum of 1. Each value defaults separately: an available width of
    // 1920 gives w = 1280 and, with the screen at 0, left = 240.
    const int w = width == CW_USEDEFAULT ? screen.width() * 2 / 3 : std::max(1, width - 2 * frame_border);
    const int h = height == CW_USEDEFAULT ? screen.height() * 2 / 3
                                          : std::max(1, height - 2 * frame_border - caption_height);
    const int left = x == CW_USEDEFAULT ? screen.left() + screen.width() / 8 : x + frame_border;
    const int top_y =
        y == CW_USEDEFAULT ? screen.top() + screen.height() / 8 : y + frame_border + caption_height;
    top->setGeometry(left, top_y, w, h);
    // Qt holds back the resize event of a hidden widget until it is shown, so the parts are placed
    // here for a handler that measures the client during WM_CREATE.
    top->Layout();

    // The handler may destroy the window during WM_CREATE, so the handle is saved first and
    // checked before it is returned.
    const HWND hwnd = d->hwnd;
    register_top(d);
    send_to_handler(hwnd, WM_CREATE, 0, 0);
    return IsWindow(hwnd) ? hwnd : NULL_HWND;
}

void SetScrollRange(HWND window, int bar, int min, int max, bool redraw) {
    QScrollBar* b = bar_of(window, bar);
    if (!b) return;
    // With signals blocked, a change made by the program is not reported back as if the user had
    // scrolled.
    QSignalBlocker block(b);
    // A reversed range collapses to its minimum: 5 to 3 becomes 5 to 5, which disables the bar.
    if (max < min) max = min;
    b->setRange(min, max);
    // A page is a quarter of the range, at least 1: 25 for 0 to 100, 1 for 0 to 2.
    b->setPageStep(std::max(1, (max - min) / 4));
    // A bar with nothing to scroll stays in place, disabled, so the client area keeps its size.
    b->setEnabled(max > min);
    if (redraw) b->update();
}

void GetScrollRange(HWND window, int bar, int& min, int& max) {
    QScrollBar* b = bar_of(window, bar);
    min = b ? b->minimum() : 0;
    max = b ? b->maximum() : 0;
}

int SetScrollPos(HWND window, int bar, int position, bool redraw) {
    QScrollBar* b = bar_of(window, bar);
    if (!b) return 0;
    QSignalBlocker block(b);
    const int before = b->value();
    // Qt limits the value to the range, so 150 in 0 to 100 becomes 100. The slider is then set
    // from the stored value, not from the argument, so the thumb matches it.
    b->setValue(position);
    b->setSliderPosition(b->value());
    if (redraw) b->update();
    return before;
}

int GetScrollPos(HWND window, int bar) {
    QScrollBar* b = bar_of(window, bar);
    return b ? b->value() : 0;
}

}  // namespace win
