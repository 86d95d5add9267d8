// Windows, dialogs and controls: the dialog manager of the layer.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QValidator>
#include <QWindow>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dos/cp932.h"
#include "platform/dos/path.h"
#include "platform/dos/search.h"
#include "platform/win/internal.h"

namespace win {
namespace detail {

namespace {

// Owns each window record, keyed by the low half of its handle. The records sit on the heap, so a
// raw Window* stays good while other entries come and go, until its own entry is erased. The
// static is built on first use.
std::map<std::uint32_t, std::unique_ptr<Window>>& table() {
    static std::map<std::uint32_t, std::unique_ptr<Window>> t;
    return t;
}
// Grows by one for each record and is never handed back, so the handle of a destroyed window finds
// nothing rather than a newer window, at least until the 32 bits wrap.
std::uint32_t next_local = 1;
// The number of DialogBox calls now in progress. While it is above zero, MouseFilter does not ask
// the program's click filter.
int modal_depth = 0;
MouseButtonFilter mouse_filter;

// Ties a widget to its record: add() stores the handle under this property name and
// window_of_widget() reads it back.
const char* const handle_property = "zolHwnd";

// Works for a positive c. The product is formed in 64 bits, so two large ints cannot overflow it.
// 7 * 6 / 4 is 10.5: (42 + 2) / 4 gives 11, and for -7 (-42 - 2) / 4 gives -11.
int mul_div(int a, int b, int c) {  // rounds half away from zero, as the window system's MulDiv
    long long p = static_cast<long long>(a) * b;
    long long q = p >= 0 ? (p + c / 2) / c : (p - c / 2) / c;
    return static_cast<int>(q);
}

// Gives the record its handle, marks the widget with it and moves the record into the table. The
// returned pointer is borrowed: the table owns the record, while the widget stays with Qt and its
// parent.
Window* add(std::unique_ptr<Window> w, QWidget* widget) {
    std::uint32_t local = next_local++;
    w->hwnd = make_handle(local);
    w->widget = widget;
    widget->setProperty(handle_property, static_cast<qulonglong>(w->hwnd));
    Window* raw = w.get();
    table()[local] = std::move(w);
    return raw;
}

// Tells the control's dialog of an event by way of deliver(). The code goes into the upper 16 bits
// and the id into the lower: code 2 from control 100 is 0x20064. A modal dialog that has been
// ended hears nothing more while its loop unwinds. The handler may destroy the dialog, so callers
// must not use the control afterwards.
void notify(Window* control, int code) {
    if (!control || !control->dialog) return;
    Dialog* d = control->dialog;
    if (d->ended && d->modal) return;
    deliver(*d, WM_COMMAND, static_cast<WPARAM>((code & 0xFFFF) << 16 | (control->id & 0xFFFF)),
            static_cast<LPARAM>(control->hwnd));
}

// ---- Controls behind the handles ----

// Refuses characters CP932 cannot hold and text longer than the byte limit.
class Cp932Validator : public QValidator {
  public:
    explicit Cp932Validator(QObject* parent) : QValidator(parent) {}
    // Counted in CP932 bytes, not characters, so a double-byte character uses up two. EM_LIMITTEXT
    // changes it through EditControl::validator_.
    int limit = 30000;
    State validate(QString& input, int&) const override {
        // The text is judged as a whole after each edit. With a limit of 3, one double-byte
        // character and one letter pass as 3 bytes, and a further letter makes 4 and is refused by
        // the line edit.
        auto bytes = dos::cp932_from_utf8(input.toUtf8().toStdString());
        if (!bytes) return Invalid;
        return static_cast<int>(bytes->size()) > limit ? Invalid : Acceptable;
    }
};

// The focus notifications come from the layer's focus state (focus.cpp), not from Qt's focus events.
class EditControl : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    // Belongs to the edit control as its Qt child. The typed pointer is kept so that EM_LIMITTEXT
    // can reach the limit.
    Cp932Validator* validator_ = nullptr;
    bool password = false;
    char password_char = 0;
};

// A static text: one line, as every template's are. A text wider than the box ends in "…" after
// the last whole character that fits and shows its whole text as a tool tip, as a cut list entry
// does: cut at the edge, a status line lost the end of a name in mid-word, with no way to read it.
class StaticText : public QLabel {
  public:
    explicit StaticText(QWidget* parent) : QLabel(parent) {}
    // The label's own text() may be the shortened form, so the whole text is kept here and
    // shortened afresh each time the width or the font changes.
    void SetWhole(const QString& text) {
        whole_ = text;
        Fit();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Fit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A new font changes the width of the text without any resize, so the cut has to be worked
        // out again.
        if (event->type() == QEvent::FontChange) Fit();
    }

  private:
    void Fit() {
        const QString shown = fontMetrics().elidedText(whole_, Qt::ElideRight, contentsRect().width());
        if (shown != text()) setText(shown);
        // elidedText() returns its input unchanged when it fits, so equality means nothing was cut
        // and an earlier tip is taken away.
        setToolTip(shown == whole_ ? QString() : plain_tip(whole_));
    }
    QString whole_;
};

// A button whose face the dialog's handler draws in OnDrawItem. It remembers the pressed and focus
// state of the last drawing so it can tell the handler what has changed since. Clicks go through
// the ordinary clicked signal.
class OwnerDrawButton : public QAbstractButton {
  public:
    explicit OwnerDrawButton(QWidget* parent) : QAbstractButton(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);  // a focus-only action leaves the last drawing
        setFocusPolicy(Qt::StrongFocus);
    }

  protected:
    // The action is what changed since the last drawing: the pressed state, the focus, or nothing
    // (an exposure, which needs the whole button).
    bool drawn = false, drawn_down = false, drawn_focus = false;
    void paintEvent(QPaintEvent*) override {
        Window* w = window_of_widget(this);
        // Tested in order, so one change is reported even if several fell together: a press that
        // also brought the focus arrives as ODA_SELECT. The handler can still read the focus from
        // itemState.
        UINT action = !drawn                      ? ODA_DRAWENTIRE
                      : isDown() != drawn_down    ? ODA_SELECT
                      : hasFocus() != drawn_focus ? ODA_FOCUS
                                                  : ODA_DRAWENTIRE;
        drawn = true;
        drawn_down = isDown();
        drawn_focus = hasFocus();
        if (!w || !w->dialog || !w->dialog->handler) return;
        QPainter painter(this);
        // The device context and the painter live on this stack frame, so a handler must not keep
        // hDC after OnDrawItem returns.
        DeviceContext dc;
        dc.painter = &painter;
        dc.font = w->dialog->font;
        painter.setFont(dc.font);
        DRAWITEMSTRUCT item;
        item.CtlType = ODT_BUTTON;
        item.CtlID = w->id;
        item.itemAction = action;
        item.itemState =
            (isDown() ? ODS_SELECTED : 0) | (hasFocus() ? ODS_FOCUS : 0) | (isEnabled() ? 0 : ODS_DISABLED);
        item.hwndItem = w->hwnd;
        item.hDC = &dc;
        item.rcItem = RECT{0, 0, width(), height()};
        HWND dlg = w->dialog->hwnd;
        w->dialog->handler->OnDrawItem(dlg, item);
    }
};

// The area below the menu bar, parent of all the controls. It carries the dialog's own handle, so
// the lookup here finds the dialog's record. WM_PAINT and UpdateWindow repaint this widget and so
// end in the handler's OnPaint.
class ClientArea : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        Window* w = window_of_widget(this);
        if (!w || !w->is_dialog) return;
        auto* d = static_cast<Dialog*>(w);
        if (!d->handler) return;
        QPainter painter(this);
        DeviceContext dc;
        dc.painter = &painter;
        dc.font = d->font;
        painter.setFont(dc.font);
        d->handler->OnPaint(d->hwnd, &dc);
    }
};

class DialogFrame : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();  // the handler decides; DestroyWindow or EndDialog closes for real
        // add() put the dialog's handle on this frame, which is what makes the cast valid. Once
        // the records have been erased the lookup gives null and a late close request does
        // nothing.
        if (Window* w = window_of_widget(this)) deliver(*static_cast<Dialog*>(w), WM_CLOSE, 0, 0);
    }
};

// Keys as the window system hands them out: to the window that has the focus in the layer's state,
// with Enter and Escape read by the dialog manager before the focused control sees them. The same
// filter passes Qt's focus moves on to the focus state.
class KeyFilter : public QObject {
  public:
    using QObject::QObject;
    // Installed on the frame, the client area and each control, so a key that a control ignores
    // passes here again on its way up to the parents. Returning true ends the event; returning
    // false leaves it to the widget.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            qt_focus_in(object, static_cast<QFocusEvent*>(event)->reason());
            return false;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // A key that reached another widget while Qt is still catching up with the focus goes to the
        // focused one; not while it travels up from the focused one to its parents.
        QWidget* target = keyboard_widget();
        auto* receiver = qobject_cast<QWidget*>(object);
        // A key for the wrong widget is sent on as a copy and the original is swallowed, so it is
        // handled once. A receiver that is an ancestor of the target is left alone, or a key
        // climbing up from the target would be sent back down without end. forwarding_ keeps the
        // copy itself from being sent on again.
        if (target && receiver && target != receiver && !receiver->isAncestorOf(target) && !forwarding_) {
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           static_cast<ushort>(key->count()));
            forwarding_ = true;
            QCoreApplication::sendEvent(target, &copy);
            forwarding_ = false;
            return true;
        }
        if (event->type() != QEvent::KeyPress) return false;
        // Combinations with Alt or Ctrl are left to Qt, so Ctrl+Enter does not press the default
        // button. Shift is not tested, so Shift+Enter acts as Enter.
        if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) return false;
        Window* w = window_of_widget(object);
        if (!w || !w->dialog) return false;
        Dialog* d = w->dialog;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Only push buttons and owner-drawn buttons take Enter for themselves. With the focus
            // on a check box, a radio button, an edit field or a list, it falls through to the
            // default button below.
            Window* f = find(focus_window());
            if (auto* button =
                    f && !f->is_dialog ? qobject_cast<QAbstractButton*>(f->widget.data()) : nullptr;
                button && (qobject_cast<QPushButton*>(button) || dynamic_cast<OwnerDrawButton*>(button))) {
                button->click();  // the focused push button is the default one
                return true;
            }
            int id = IDOK;
            // The template's default button counts if it exists, is enabled and is visible;
            // otherwise the command is IDOK. With default_id 5 and that button hidden, the handler
            // gets IDOK. The handle passed along is null if the dialog has no such control.
            if (d->default_id != IDOK) {
                HWND def = GetDlgItem(d->hwnd, d->default_id);
                if (def && IsWindowEnabled(def) && IsWindowVisible(def)) id = d->default_id;
            }
            deliver(*d, WM_COMMAND, static_cast<WPARAM>(id), static_cast<LPARAM>(GetDlgItem(d->hwnd, id)));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Sent whether or not the dialog has a cancel button; without one the handle in lParam
            // is null.
            deliver(*d, WM_COMMAND, static_cast<WPARAM>(IDCANCEL),
                    static_cast<LPARAM>(GetDlgItem(d->hwnd, IDCANCEL)));
            return true;
        }
        return false;
    }

  private:
    bool forwarding_ = false;
};

// The filters belong to the application object; a program (or a test) may make a new one.
KeyFilter* key_filter() {
    static QPointer<KeyFilter> f;
    if (!f) f = new KeyFilter(qApp);
    return f;
}

// The click filter of the main message loop.
class MouseFilter : public QObject {
  public:
    using QObject::QObject;
    // Installed on the application object, so it sees the clicks of every widget. The program's
    // filter is asked first, because its answer decides both whether the click goes on and whether
    // the focus follows it.
    bool eventFilter(QObject* object, QEvent* event) override {
        auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease)
            return false;
        // Qt hands a click to the native window object before the widget. Letting that one pass
        // keeps the filter from being asked about the same click twice.
        if (!object->isWidgetType()) return false;
        auto* me = static_cast<QMouseEvent*>(event);
        bool discarded = mouse_filter && modal_depth == 0 && filtered(object, me);
        // A left button press that is dispatched moves the focus, as the window system's controls
        // take it on a button-down; one the filter discards does not.
        if (type != QEvent::MouseButtonRelease)
            follow_click(object, discarded || me->button() != Qt::LeftButton);
        return discarded;
    }

  private:
    static bool filtered(QObject* object, QMouseEvent* me) {
        auto type = me->type();
        UINT msg = 0;
        // The down, up and double-click messages of the buttons follow one another in threes, so
        // the button is an offset on the left button's message: a right double-click is
        // WM_LBUTTONDBLCLK + 3, which is WM_RBUTTONDBLCLK. Other buttons are never filtered.
        int base = me->button() == Qt::LeftButton     ? 0
                   : me->button() == Qt::RightButton  ? 3
                   : me->button() == Qt::MiddleButton ? 6
                                                      : -1;
        if (base < 0) return false;
        msg = type == QEvent::MouseButtonPress      ? WM_LBUTTONDOWN
              : type == QEvent::MouseButtonDblClick ? WM_LBUTTONDBLCLK
                                                    : WM_LBUTTONUP;
        msg += static_cast<UINT>(base);
        Window* w = window_of_widget(object);
        // The filter gets screen coordinates, and a null window when the widget belongs to no
        // window of the layer.
        QPoint g = me->globalPosition().toPoint();
        return mouse_filter(w ? w->hwnd : NULL_HWND, msg, POINT{g.x(), g.y()});
    }
};

// ---- List and combo boxes share their item logic ----

constexpr int text_role = Qt::UserRole;
// Combo boxes keep the program's CP932 text and the item data as model roles under these two
// numbers. List boxes keep the same two values in ListEntry.
constexpr int data_role = Qt::UserRole + 1;

// A list box entry: the shown text in the model, the program's own text (CP932) and item data
// beside it, outside the model's roles. Neither is shown, so setting them tells the view nothing
// (filling a list of 100,000 locks spent a sixth of its time telling the view of item data).
class ListEntry : public QListWidgetItem {
  public:
    // Marks the layer's own entries, so entry_of() can tell them from a plain item before it
    // casts.
    static constexpr int kind = QListWidgetItem::UserType + 1;
    ListEntry(const QString& shown, std::string text)
        : QListWidgetItem(shown, nullptr, kind), cp932(std::move(text)) {}
    std::string cp932;
    LPARAM data = 0;
};

ListEntry* entry_of(QListWidgetItem* item) {
    return item && item->type() == ListEntry::kind ? static_cast<ListEntry*>(item) : nullptr;
}

// A common face over a list box or a combo box. One of the two pointers must be set: with both
// null, the combo branch would follow a null pointer. Callers check the indices before they use
// these methods.
struct ListItems {
    QListWidget* lw = nullptr;
    QComboBox* cb = nullptr;
    int count() const { return lw ? lw->count() : cb->count(); }
    std::string text(int i) const {
        if (lw) {
            const ListEntry* e = entry_of(lw->item(i));
            return e ? e->cp932 : std::string();
        }
        return cb->itemData(i, text_role).toByteArray().toStdString();
    }
    LPARAM data(int i) const {
        if (lw) {
            const ListEntry* e = entry_of(lw->item(i));
            return e ? e->data : 0;
        }
        return cb->itemData(i, data_role).toLongLong();
    }
    void set_data(int i, LPARAM value) {
        if (lw) {
            if (ListEntry* e = entry_of(lw->item(i))) e->data = value;
        } else {
            cb->setItemData(i, static_cast<qlonglong>(value), data_role);
        }
    }
    void insert(int i, const std::string& s) {
        if (lw) {
            // The list widget takes ownership of the entry. The original bytes are stored beside
            // the shown text, so LB_GETTEXT returns what the program put in and not a conversion
            // back from the display.
            lw->insertItem(i, new ListEntry(to_shown(s), s));
        } else {
            cb->insertItem(i, to_shown(s));
            cb->setItemData(i, QByteArray(s.data(), static_cast<qsizetype>(s.size())), text_role);
            cb->setItemData(i, qlonglong{0}, data_role);
        }
    }
    // takeItem() hands the entry's ownership back, so it has to be deleted here. A combo box frees
    // its own.
    void remove(int i) {
        if (lw)
            delete lw->takeItem(i);
        else
            cb->removeItem(i);
    }
    void clear() {
        if (lw)
            lw->clear();
        else
            cb->clear();
    }
};

ListItems items_of(Window& w) {
    ListItems li;
    li.lw = qobject_cast<QListWidget*>(w.widget.data());
    li.cb = qobject_cast<QComboBox*>(w.widget.data());
    return li;
}

// Sorted lists order their items as the window system does: ASCII case ignored, then bytes.
int sorted_position(const ListItems& li, const std::string& s) {
    // A binary search for the place after the last item that is not greater. In {"A", "a", "b"} a
    // new "a" meets "a" at 1, so lo becomes 2, then "b" at 2, so hi becomes 2: it goes in at 2,
    // behind its equal. It relies on the list being in order already.
    int lo = 0, hi = li.count();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        std::string t = li.text(mid);
        int c = dos::compare_nocase(t, s);
        if (c == 0) c = t.compare(s);
        if (c <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Shared by LB_ADDSTRING and CB_ADDSTRING. The insert-string messages go around it and put the
// text where they are told, even in a sorted list.
int add_string(Window& w, ListItems& li, const std::string& s) {
    int at = (w.styles & res::style_sort) ? sorted_position(li, s) : li.count();
    li.insert(at, s);
    return at;
}

// Adds the items as add_string would one after another, and returns where the last one went
// (-1 for none). Into an empty sorted list they are sorted once and appended: inserting each at
// its place moved half the list every time (a folder of 100,000 files took 5 s to list).
int add_strings(Window& w, ListItems& li, const std::vector<std::string>& items) {
    if (!(w.styles & res::style_sort) || li.count() > 0) {
        int last = -1;
        for (const auto& s : items) last = add_string(w, li, s);
        return last;
    }
    // The indices are sorted rather than the strings, which avoids moving the texts and keeps the
    // original position at hand for the return value.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable: equal texts keep the order they came in, as insertions after their equals do.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // Must stay the same order as in sorted_position(), or later additions would search a list
        // that is sorted by another rule.
        const int c = dos::compare_nocase(items[a], items[b]);
        return c != 0 ? c < 0 : items[a].compare(items[b]) < 0;
    });
    int last = -1;
    for (std::size_t k = 0; k < order.size(); ++k) {
        li.insert(static_cast<int>(k), items[order[k]]);
        // Looks for the item that was given last. For {"b", "a"} the order is {1, 0}; at k = 0 the
        // index 1 + 1 equals the size 2, so the result is 0, where "a" now stands.
        if (order[k] + 1 == items.size()) last = static_cast<int>(k);
    }
    return last;
}

// The names LB_DIR and CB_DIR add: files as they are, directories as [name], drives as [-x-].
std::vector<std::string> directory_items(UINT attributes, std::string_view pattern) {
    std::vector<std::string> out;
    // Without the exclusive flag, plain files are listed and the other flags add to them. With it,
    // only the kinds named by the flags appear, so a request for drives alone skips the search
    // altogether.
    bool exclusive = attributes & DDL_EXCLUSIVE;
    if (!exclusive || (attributes & DDL_DIRECTORY)) {
        std::uint8_t attr = (attributes & DDL_DIRECTORY) ? dos::attr_directory : 0;
        if (exclusive) attr |= dos::attr_only_directories;
        for (auto& e : dos::search_directory(pattern, attr)) {
            bool dir = e.attribute & dos::attr_directory;
            if (dir)
                out.push_back("[" + e.name + "]");
            else if (!exclusive)
                out.push_back(e.name);
        }
        if (attributes & DDL_DIRECTORY) {
            // The search never reports "..": add it below the root, as the DOS search would.
            auto parts = dos::split_path(pattern);
            std::string last = parts.base + parts.ext;
            std::string dir = parts.drive + parts.dir;
            // A root is at most three characters ending in a separator: "C:\" or "\". "C:\DOS\" is
            // longer and gets "[..]", provided the pattern takes in everything and the directory
            // exists.
            bool root = dir.size() <= 3 && (dir.empty() || dir.back() == '\\' || dir.back() == '/');
            if (!dir.empty() && !root && (last == "*.*" || last == "*")) {
                if (auto r = dos::resolve(dir); r && r->exists) out.push_back("[..]");
            }
        }
    }
    if (attributes & DDL_DRIVES)
        for (const auto& d : dos::drive_table()) out.push_back(std::string("[-") + d.letter + "-]");
    return out;
}

// lParam carries the address of a NUL-terminated string. A null address is read as an empty
// string.
std::string cp932_arg(LPARAM lParam) {
    const char* p = reinterpret_cast<const char*>(static_cast<std::intptr_t>(lParam));
    return p ? std::string(p) : std::string();
}

// The message carries no buffer size, so the caller must provide room for the text and its
// terminator: one byte more than the text-length message reports. The returned length leaves the
// terminator out.
LRESULT copy_out(const std::string& s, LPARAM lParam) {
    char* p = reinterpret_cast<char*>(static_cast<std::intptr_t>(lParam));
    if (!p) return LB_ERR;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return static_cast<LRESULT>(s.size());
}

// Carries out the list box messages on the Qt list. Bad indices give LB_ERR, and messages not
// handled here give 0. The count n is taken before the message acts, so cases that change the list
// ask for the count again.
LRESULT list_message(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* lw = qobject_cast<QListWidget*>(w.widget.data());
    if (!lw) return LB_ERR;
    ListItems li = items_of(w);
    QSignalBlocker quiet(lw);  // the window system reports only what the user does
    const bool single = lw->selectionMode() == QAbstractItemView::SingleSelection;
    const int n = li.count();
    // Passing through a signed type turns a WPARAM made from -1 back into -1, which several
    // messages use with a meaning of its own.
    const int index = static_cast<int>(static_cast<std::int64_t>(wParam));
    auto valid = [&](int i) { return i >= 0 && i < n; };
    switch (msg) {
        case LB_ADDSTRING:
            return add_string(w, li, cp932_arg(lParam));
        case LB_INSERTSTRING: {
            // An index of -1, or one past the end, appends. The sort style is not consulted.
            int at = index < 0 || index > n ? n : index;
            li.insert(at, cp932_arg(lParam));
            return at;
        }
        case LB_DELETESTRING:
            if (!valid(index)) return LB_ERR;
            li.remove(index);
            return li.count();
        case LB_RESETCONTENT:
            li.clear();
            // The view keeps its scroll position until it lays the new entries out, and would show
            // a list filled anew where the old one had been scrolled to.
            lw->scrollToTop();
            return LB_OKAY;
        case LB_GETCOUNT:
            return n;
        case LB_GETTEXT:
            return valid(index) ? copy_out(li.text(index), lParam) : LB_ERR;
        case LB_GETTEXTLEN:
            return valid(index) ? static_cast<LRESULT>(li.text(index).size()) : LB_ERR;
        case LB_GETITEMDATA:
            return valid(index) ? li.data(index) : LB_ERR;
        case LB_SETITEMDATA:
            if (!valid(index)) return LB_ERR;
            li.set_data(index, lParam);
            return LB_OKAY;
        case LB_SETSEL: {  // wParam: select; lParam: index, -1 for all
            if (single) return LB_ERR;
            int i = static_cast<int>(lParam);
            if (i == -1) {
                // One change of the selection model: item by item, 2,000 items took a second.
                if (wParam != 0)
                    lw->selectAll();
                else
                    lw->clearSelection();
                return LB_OKAY;
            }
            if (!valid(i)) return LB_ERR;
            lw->item(i)->setSelected(wParam != 0);
            return LB_OKAY;
        }
        case LB_GETSEL:
            return valid(index) ? (lw->item(index)->isSelected() ? 1 : 0) : LB_ERR;
        case LB_GETSELCOUNT: {
            if (single) return LB_ERR;
            int count = 0;
            for (int k = 0; k < n; ++k) count += lw->item(k)->isSelected();
            return count;
        }
        case LB_GETSELITEMS: {
            if (single) return LB_ERR;
            // The caller's array must hold as many ints as wParam says. Filling stops at that
            // number, and the result is the number of indices written.
            int* out = reinterpret_cast<int*>(static_cast<std::intptr_t>(lParam));
            int max = static_cast<int>(wParam), count = 0;
            for (int k = 0; k < n && count < max; ++k)
                if (lw->item(k)->isSelected()) out[count++] = k;
            return count;
        }
        case LB_SETCURSEL:
            if (!single) return LB_ERR;
            // -1 is a request to select nothing and succeeds. Any other bad index clears the
            // selection as well but reports LB_ERR. The current row is reset too, since Qt keeps
            // it apart from the selection.
            if (index == -1 || !valid(index)) {
                lw->clearSelection();
                lw->setCurrentRow(-1, QItemSelectionModel::Clear);
                return index == -1 ? LB_OKAY : LB_ERR;
            }
            lw->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
            return index;
        case LB_GETCURSEL: {
            // Qt can have a current row that is not selected, so for a single-selection list both
            // are tested before a row counts as chosen.
            int row = lw->currentRow();
            if (single) return row >= 0 && lw->item(row)->isSelected() ? row : LB_ERR;
            return row >= 0 ? row : 0;  // the caret of a multiple-selection list
        }
        case LB_SETTOPINDEX:
            if (!valid(index)) return LB_ERR;
            lw->scrollToItem(lw->item(index), QAbstractItemView::PositionAtTop);
            return LB_OKAY;
        case LB_GETTOPINDEX: {
            // Asks which item lies just inside the upper left corner of the viewport. An empty
            // list has none there and answers 0.
            auto* top = lw->itemAt(1, 1);
            return top ? lw->row(top) : 0;
        }
        case LB_FINDSTRING: {  // first item from wParam + 1 whose text begins with the string
            // The search wraps round and looks at the starting item last: with 4 items and wParam
            // 2 it tries 3, 0, 1, 2. With -1 it begins at 0. ASCII case is ignored, and an empty
            // string matches the first item tried.
            std::string prefix = cp932_arg(lParam);
            for (int k = 0; k < n; ++k) {
                int i = (index + 1 + k) % n;
                std::string t = li.text(i);
                if (t.size() >= prefix.size() && dos::compare_nocase(t.substr(0, prefix.size()), prefix) == 0)
                    return i;
            }
            return LB_ERR;
        }
        case LB_DIR: {
            const int last =
                add_strings(w, li, directory_items(static_cast<UINT>(wParam), cp932_arg(lParam)));
            return last < 0 ? LB_ERR : last;
        }
        default:
            return 0;
    }
}

// The combo box counterpart of list_message(). Qt moves or sets the current index by itself when
// items come and go, so the cases that change the list note it first and put it right afterwards.
LRESULT combo_message(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* cb = qobject_cast<QComboBox*>(w.widget.data());
    if (!cb) return CB_ERR;
    ListItems li = items_of(w);
    QSignalBlocker quiet(cb);
    const int n = li.count();
    const int index = static_cast<int>(static_cast<std::int64_t>(wParam));
    auto valid = [&](int i) { return i >= 0 && i < n; };
    switch (msg) {
        case CB_ADDSTRING: {
            int keep = cb->currentIndex();
            int at = add_string(w, li, cp932_arg(lParam));
            // An item that goes in at or before the selected one pushes it down. With 2 selected,
            // adding at 1 makes it 3 and adding at 3 leaves it 2. With nothing selected it stays
            // so, although Qt picks the first item added to an empty box.
            cb->setCurrentIndex(keep < 0 ? -1 : keep + (at <= keep ? 1 : 0));
            return at;
        }
        case CB_INSERTSTRING: {
            int keep = cb->currentIndex();
            int at = index < 0 || index > n ? n : index;
            li.insert(at, cp932_arg(lParam));
            // A combo box of the window system has no selection until one is set.
            cb->setCurrentIndex(keep < 0 ? -1 : keep + (at <= keep ? 1 : 0));
            return at;
        }
        case CB_DELETESTRING: {
            if (!valid(index)) return CB_ERR;
            int keep = cb->currentIndex();
            li.remove(index);
            // Deleting the selected item leaves no selection. Deleting an earlier one moves it up:
            // with 3 selected, removing 1 makes it 2.
            cb->setCurrentIndex(keep == index ? -1 : keep - (index < keep ? 1 : 0));
            return li.count();
        }
        case CB_RESETCONTENT:
            li.clear();
            cb->setCurrentIndex(-1);
            return CB_OKAY;
        case CB_GETCOUNT:
            return n;
        case CB_GETLBTEXT:
            return valid(index) ? copy_out(li.text(index), lParam) : CB_ERR;
        case CB_GETLBTEXTLEN:
            return valid(index) ? static_cast<LRESULT>(li.text(index).size()) : CB_ERR;
        case CB_GETITEMDATA:
            return valid(index) ? li.data(index) : CB_ERR;
        case CB_SETITEMDATA:
            if (!valid(index)) return CB_ERR;
            li.set_data(index, lParam);
            return CB_OKAY;
        case CB_SETCURSEL:
            if (!valid(index)) {
                cb->setCurrentIndex(-1);
                return CB_ERR;
            }
            cb->setCurrentIndex(index);
            return index;
        case CB_GETCURSEL:
            return cb->currentIndex() >= 0 ? cb->currentIndex() : CB_ERR;
        case CB_DIR: {
            int keep = cb->currentIndex();
            // Several names may go in before the selected item, so it is remembered by its text
            // and looked up again after the additions.
            std::string kept = keep >= 0 ? li.text(keep) : std::string();
            int last = add_strings(w, li, directory_items(static_cast<UINT>(wParam), cp932_arg(lParam)));
            if (last < 0) last = CB_ERR;
            cb->setCurrentIndex(-1);
            if (keep >= 0)
                for (int k = 0; k < li.count(); ++k)
                    if (li.text(k) == kept) cb->setCurrentIndex(k);
            return last;
        }
        default:
            return 0;
    }
}

// Byte offset in CP932 text to a character position in the Qt string.
int char_position(const std::string& cp932, int byte_offset) {
    // Any offset outside the text, -1 included, means its end. For "A", one double-byte character
    // and "B", byte offset 3 covers two characters and gives position 2.
    if (byte_offset < 0 || byte_offset > static_cast<int>(cp932.size()))
        byte_offset = static_cast<int>(cp932.size());
    return to_qt(std::string_view(cp932).substr(0, static_cast<std::size_t>(byte_offset))).size();
}

// Programs count in CP932 bytes and the Qt edit in characters, so the selection messages convert
// between the two, against the text as it stands at the start of the call.
LRESULT edit_message(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* e = dynamic_cast<EditControl*>(w.widget.data());
    if (!e) return 0;
    std::string text = from_qt(e->text());
    switch (msg) {
        case EM_LIMITTEXT:
            // Zero stands for the large default limit, and other values are held within the range
            // of an int. The new limit is applied when the text is next checked; what is already
            // in the field is not cut.
            e->validator_->limit =
                wParam == 0 ? 0x7FFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
            return 0;
        case EM_SETPASSWORDCHAR: {
            char c = static_cast<char>(wParam & 0xFF);
            e->password_char = c;
            if (c == 0) {
                e->setEchoMode(QLineEdit::Normal);
            } else {
                e->setEchoMode(QLineEdit::Password);
                // The style sheet wants the character as a number, so '*' is written as 42. Going
                // through unsigned char keeps bytes above 0x7F from turning negative.
                e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }")
                                     .arg(static_cast<int>(static_cast<unsigned char>(c))));
            }
            return 0;
        }
        case EM_SETSEL: {
            int start = static_cast<int>(static_cast<std::int64_t>(wParam));
            int end = static_cast<int>(lParam);
            if (start < 0) {  // -1 removes the selection
                e->deselect();
                return 0;
            }
            // An end of -1 becomes the end of the text, so a start of 0 with an end of -1 selects
            // everything. The two are then put in order, because setSelection() takes a start and
            // a length.
            int a = char_position(text, start), b = char_position(text, end);
            if (b < a) std::swap(a, b);
            e->setSelection(a, b - a);
            return 0;
        }
        case EM_GETSEL: {
            // Without a selection both ends are the cursor position. The end goes into the upper
            // 16 bits and the start into the lower, in bytes: with a double-byte character and
            // then a selected "A", the characters 1 and 2 become the bytes 2 and 3, giving
            // 0x30002.
            int a = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
            int b = e->hasSelectedText() ? e->selectionEnd() : a;
            auto bytes = [&](int chars) { return static_cast<int>(from_qt(e->text().left(chars)).size()); };
            return static_cast<LRESULT>((bytes(b) & 0xFFFF) << 16 | (bytes(a) & 0xFFFF));
        }
        case EM_GETMODIFY:
            return e->isModified() ? 1 : 0;
        case EM_SETMODIFY:
            e->setModified(wParam != 0);
            return 0;
        case WM_CLEAR:
            // Without a selection, del() would remove the character after the cursor.
            if (e->hasSelectedText()) e->del();
            return 0;
        default:
            return 0;
    }
}

// Makes the Qt widget for one template entry, as a child of the client area. Position, visibility,
// the enabled state and the signals are left to create_dialog(). A kind not listed here gets a
// bare widget, so the result is never null.
QWidget* make_control(const res::ControlTemplate& c, QWidget* parent) {
    using K = res::ControlKind;
    // If a template sets both the centre and the right style, centre wins.
    Qt::Alignment h = (c.styles & res::style_center)  ? Qt::AlignHCenter
                      : (c.styles & res::style_right) ? Qt::AlignRight
                                                      : Qt::AlignLeft;
    switch (c.kind) {
        case K::static_text: {
            auto* l = new StaticText(parent);
            l->setAlignment(h | Qt::AlignTop);
            l->setTextFormat(Qt::PlainText);
            if (c.styles & res::style_sunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            // A framed QLabel indents its text by half an "x" from the aligned edges, which pushes a
            // one-line status text out of its box; the window system draws right inside the edge.
            l->setIndent(0);
            l->SetWhole(to_shown(c.text));
            return l;
        }
        case K::group_box:
            return new QGroupBox(to_shown(c.text), parent);
        case K::edit: {
            auto* e = new EditControl(parent);
            e->validator_ = new Cp932Validator(e);
            e->setValidator(e->validator_);
            e->setText(to_qt(c.text));
            if (c.styles & res::style_password) {
                e->setEchoMode(QLineEdit::Password);
                e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
            }
            if (c.styles & res::style_readonly) e->setReadOnly(true);
            e->setAlignment(h);
            return e;
        }
        case K::list_box: {
            auto* lw = new QListWidget(parent);
            lw->setSelectionMode((c.styles & res::style_extended)   ? QAbstractItemView::ExtendedSelection
                                 : (c.styles & res::style_multiple) ? QAbstractItemView::MultiSelection
                                                                    : QAbstractItemView::SingleSelection);
            lw->setVerticalScrollBarPolicy((c.styles & res::style_disablenoscroll) ? Qt::ScrollBarAlwaysOn
                                                                                   : Qt::ScrollBarAsNeeded);
            lw->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Lets Qt take the first row's height for all rows instead of measuring each one,
            // which matters for very long lists.
            lw->setUniformItemSizes(true);
            set_up_list_box(lw);
            return lw;
        }
        case K::combo_box:
            return new QComboBox(parent);
        case K::push_button:
        case K::default_button: {
            auto* b = new QPushButton(to_shown(c.text), parent);
            b->setAutoDefault(false);  // Enter is the dialog manager's (KeyFilter)
            b->setDefault(c.kind == K::default_button);
            return b;
        }
        case K::check_box:
            return new QCheckBox(to_shown(c.text), parent);
        case K::radio_button: {
            auto* r = new QRadioButton(to_shown(c.text), parent);
            r->setAutoExclusive(false);  // groups follow the template's group marks
            return r;
        }
        case K::owner_draw:
            return new OwnerDrawButton(parent);
    }
    return new QWidget(parent);
}

// An auto radio button checks itself and clears the others of its group.
void click_radio(Dialog* d, Window* clicked) {
    auto& cs = d->controls;
    auto it = std::find(cs.begin(), cs.end(), clicked);
    if (it == cs.end()) return;
    // The group runs from the nearest control at or before the clicked one that has the group mark
    // up to the next one that has it. In a dialog of 6 controls with marks on 0 and 3, a click on
    // 4 covers 3 to 5.
    auto first = it;
    while (first != cs.begin() && !((*first)->styles & res::style_group)) --first;
    auto last = it + 1;
    while (last != cs.end() && !((*last)->styles & res::style_group)) ++last;
    // Other kinds of control may stand within the group and are passed over. setChecked() does not
    // emit clicked, so the buttons being cleared send no notification.
    for (auto k = first; k != last; ++k)
        if ((*k)->kind == res::ControlKind::radio_button)
            static_cast<QAbstractButton*>((*k)->widget.data())->setChecked(*k == clicked);
}

void connect_notifications(Window* w) {
    QWidget* widget = w->widget;
    HWND h = w->hwnd;
    // The slots hold the handle, not the record's address. If a handler destroys the dialog, the
    // next lookup gives null and the notification is dropped.
    auto send = [h](int code) {
        if (Window* x = find(h)) notify(x, code);
    };
    using K = res::ControlKind;
    switch (w->kind) {
        case K::edit:
            QObject::connect(static_cast<QLineEdit*>(widget), &QLineEdit::textChanged, widget,
                             [send] { send(EN_CHANGE); });
            break;
        case K::list_box: {
            // A list box without the notify style gets no connections and tells its dialog
            // nothing.
            if (!(w->styles & res::style_notify)) break;
            auto* lw = static_cast<QListWidget*>(widget);
            QObject::connect(lw, &QListWidget::itemSelectionChanged, lw, [send] { send(LBN_SELCHANGE); });
            QObject::connect(lw, &QListWidget::itemDoubleClicked, lw, [send] { send(LBN_DBLCLK); });
            break;
        }
        case K::combo_box:
            // activated is emitted for the user's choice and not for setCurrentIndex(), so a
            // selection set by the program goes unreported.
            QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, widget,
                             [send] { send(CBN_SELCHANGE); });
            break;
        case K::radio_button:
            QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget,
                             [h, send] {
                                 // The group is brought up to date before BN_CLICKED goes out, so
                                 // a handler that asks for the checked button gets the new one.
                                 if (Window* x = find(h)) click_radio(x->dialog, x);
                                 send(BN_CLICKED);
                             });
            break;
        case K::push_button:
        case K::default_button:
        case K::check_box:
        case K::owner_draw:
            QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget,
                             [send] { send(BN_CLICKED); });
            break;
        default:
            break;
    }
}

// Builds the whole dialog from its template, hidden, and calls no method of the handler; showing
// it and OnInitDialog are the callers' part. Null means there is no such template. The handler is
// kept by address and must outlive the dialog.
Dialog* create_dialog(std::string_view name, HWND owner, DialogHandler& handler, bool modal) {
    auto t = dialog_template(name);
    if (!t) return nullptr;
    auto holder = std::make_unique<Dialog>();
    Dialog* d = holder.get();
    auto* top = new DialogFrame(
        nullptr,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
            ((t->styles & res::style_minimizebox) ? Qt::WindowMinimizeButtonHint : Qt::WindowType(0)));
    top->setAttribute(Qt::WA_DeleteOnClose, false);
    // Done early because it sets hwnd, which the client area and the controls need below. d stays
    // valid, since the record itself does not move with its owner.
    add(std::move(holder), top);
    d->is_dialog = true;
    d->dialog = d;
    d->handler = &handler;
    d->top = top;
    d->owner = owner;
    d->modal = modal;
    d->template_name = std::string(name);
    d->font = map_font(t->font_face, t->font_points);
    d->base_units = base_units_of(d->font);
    top->setFont(d->font);
    d->text = t->caption;
    top->setWindowTitle(to_shown(t->caption));

    const int menu_height = add_menu_bar(*d, top, t->menu) ? d->menu_bar->sizeHint().height() : 0;
    const SIZE bu = d->base_units;
    // Dialog units are a quarter of the base width and an eighth of the base height. With base
    // units of 7 by 15, a template of 200 by 100 becomes 350 by 188 pixels (187.5 rounded).
    int cw = mul_div(t->rect.cx, bu.cx, 4), ch = mul_div(t->rect.cy, bu.cy, 8);
    auto* client = new ClientArea(top);
    d->client = client;
    client->setGeometry(0, menu_height, cw, ch);
    // With the dialog's handle on the client area as well, events on its empty parts lead to the
    // dialog's record.
    client->setProperty(handle_property, static_cast<qulonglong>(d->hwnd));
    if (d->menu_bar) d->menu_bar->setGeometry(0, 0, cw, menu_height);
    top->setFixedSize(cw, ch + menu_height);

    for (const auto& c : t->controls) {
        auto w = std::make_unique<Window>();
        w->id = c.id;
        w->kind = c.kind;
        w->styles = c.styles;
        w->dialog = d;
        // Edit fields and combo boxes keep their text in the widget, where raw_text() reads it.
        // For the others the record holds the program's bytes and the widget just the shown form.
        if (c.kind != res::ControlKind::edit && c.kind != res::ControlKind::combo_box) w->text = c.text;
        QWidget* widget = make_control(c, client);
        int x = mul_div(c.rect.x, bu.cx, 4), y = mul_div(c.rect.y, bu.cy, 8);
        int wpx = mul_div(c.rect.cx, bu.cx, 4), hpx = mul_div(c.rect.cy, bu.cy, 8);
        if (c.kind == res::ControlKind::combo_box) {
            // The template's height includes the drop-down list; the closed box is one line high.
            int line = cell_height(d->font);
            int closed = line + 8;
            auto* cb = static_cast<QComboBox*>(widget);
            // Whatever height is left below the closed box is turned into rows. With a template
            // height of 100 and a line of 16, the box takes 24 and (100 - 24) / 18 gives 4 rows.
            // At least one row is kept for templates with no room for a list.
            cb->setMaxVisibleItems(std::max(1, (hpx - closed) / (line + 2)));
            hpx = closed;
        }
        widget->setGeometry(x, y, wpx, hpx);
        if (auto* lw = qobject_cast<QListWidget*>(widget)) fit_whole_rows(lw);
        if (c.styles & res::style_hidden) widget->hide();
        if (c.styles & res::style_disabled) widget->setEnabled(false);
        if (c.kind == res::ControlKind::default_button) d->default_id = c.id;
        // Controls without the tab stop style can still take the focus by a click, except static
        // texts and group boxes, which never take it.
        widget->setFocusPolicy(
            (c.styles & res::style_tabstop) ? Qt::StrongFocus
            : (c.kind == res::ControlKind::static_text || c.kind == res::ControlKind::group_box)
                ? Qt::NoFocus
                : Qt::ClickFocus);
        widget->installEventFilter(key_filter());
        Window* raw = add(std::move(w), widget);
        d->controls.push_back(raw);
    }
    top->installEventFilter(key_filter());
    client->installEventFilter(key_filter());
    // Connected after all the controls exist and have their first texts, so building the dialog
    // sends no notifications.
    for (Window* w : d->controls) connect_notifications(w);

    // Placed at the template's position in the owner's client area (the screen without an owner).
    POINT origin{0, 0};
    if (owner) origin = ClientToScreen(owner, POINT{0, 0});
    // setGeometry() places the area inside the frame, while the template gives the outer corner,
    // so border and caption are added. GetWindowRect takes them off again.
    QRect g = top->geometry();
    top->setGeometry(origin.x + mul_div(t->rect.x, bu.cx, 4) + frame_border,
                     origin.y + mul_div(t->rect.y, bu.cy, 8) + frame_border + caption_height, g.width(),
                     g.height());
    if (owner) {
        if (Dialog* od = dialog_of(owner); od && od->top) {
            // Asking for the id makes Qt create the native window now, and without it
            // windowHandle() would be null. The transient parent tells the window system which
            // window this dialog belongs to.
            top->winId();
            if (top->windowHandle() && od->top->windowHandle())
                top->windowHandle()->setTransientParent(od->top->windowHandle());
        }
    }
    return d;
}

// Gives the focus to the first tab stop that can take it. isHidden() is used because the dialog
// itself is not on screen yet, and isVisible() would be false for each of its controls.
void focus_first(Dialog* d) {
    for (Window* w : d->controls)
        if ((w->styles & res::style_tabstop) && w->widget && !w->widget->isHidden() &&
            w->widget->isEnabled()) {
            set_focus(w->hwnd);
            return;
        }
}

// A dialog being shown is the active window at once; Qt is asked to follow.
void show_top(Dialog* d) {
    {
        QtMove quiet;
        d->top->show();
    }
    HWND h = d->hwnd;
    activate(d);
    // The activation can run handlers, and one of them may destroy the dialog, so it is looked up
    // again by its handle.
    if ((d = dialog_of(h))) bring_qt_in_line();
}

}  // namespace

Window* add_window(std::unique_ptr<Window> w, QWidget* widget) { return add(std::move(w), widget); }

namespace {
std::uint64_t cached_pid = 0;
extern "C" void forget_pid() { cached_pid = 0; }  // a forked child has an id of its own
}  // namespace

std::uint64_t own_pid() {
    if (cached_pid == 0) {
        // The static makes sure the fork hook is registered once, although this branch runs again
        // in a child after the cached id has been cleared.
        static const bool hooked = pthread_atfork(nullptr, nullptr, forget_pid) == 0;
        (void)hooked;
        cached_pid = static_cast<std::uint64_t>(getpid());
    }
    return cached_pid;
}

// The process id fills the upper 32 bits and the local number the lower: process 1000 and number 5
// give 4294967296005. A handle thus tells which process it belongs to.
HWND make_handle(std::uint32_t local) { return static_cast<HWND>(own_pid() << 32 | local); }

// The gate for every handle that comes in. Handles of another process, of erased records and of
// records whose widget is gone all give null. Code that calls a handler must come back here with
// the handle rather than go on using an old pointer.
Window* find(HWND hwnd) {
    if ((hwnd >> 32) != own_pid()) return nullptr;
    auto it = table().find(static_cast<std::uint32_t>(hwnd & 0xFFFFFFFFu));
    if (it == table().end() || !it->second->widget) return nullptr;
    return it->second.get();
}

// Walks up the parents to the nearest marked widget, so a list's viewport or scroll bar leads to
// the list box. The first mark decides, even if its window is already gone.
Window* window_of_widget(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        QVariant v = o->property(handle_property);
        if (v.isValid()) return find(static_cast<HWND>(v.toULongLong()));
    }
    return nullptr;
}

Dialog* dialog_of(HWND hwnd) {
    Window* w = find(hwnd);
    return w && w->is_dialog ? static_cast<Dialog*>(w) : nullptr;
}

// The one way to a dialog's handler for commands, close requests and other messages. The handler
// may destroy the dialog during the call, so the handle is copied first and d is not used after a
// handler has returned.
LRESULT deliver(Dialog& d, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!d.handler) return 0;
    HWND h = d.hwnd;
    switch (msg) {
        case WM_COMMAND:
            d.handler->OnCommand(h, static_cast<int>(wParam & 0xFFFF),
                                 static_cast<int>((wParam >> 16) & 0xFFFF), static_cast<HWND>(lParam));
            return 0;
        case WM_CLOSE:
            // A false return means the handler left the close request alone, and it is then
            // treated like the cancel button. OnClose may have destroyed the dialog, hence the
            // second lookup.
            if (!d.handler->OnClose(h))
                if (Dialog* again = dialog_of(h))
                    again->handler->OnCommand(h, IDCANCEL, BN_CLICKED, GetDlgItem(h, IDCANCEL));
            return 0;
        case WM_PAINT:
            if (d.client) d.client->repaint();
            return 0;
        default: {
            // The answer is 0 unless the handler stores something else.
            LRESULT result = 0;
            d.handler->OnMessage(h, msg, wParam, lParam, result);
            return result;
        }
    }
}

void install_mouse_filter() {
    // Becomes null when the application object takes its child filter with it, so a new
    // application gets a filter of its own. Repeated calls with the same application install
    // nothing more.
    static QPointer<MouseFilter> f;
    if (!f) {
        f = new MouseFilter(qApp);
        qApp->installEventFilter(f);
    }
}

void register_top(Dialog* d);    // system.cpp
void unregister_top(HWND hwnd);  // system.cpp

// Takes a dialog and its controls out of the layer. For a control's handle or a window already
// gone it does nothing, so it can be called twice.
void destroy(HWND hwnd) {
    Dialog* d = dialog_of(hwnd);
    if (!d) return;
    unregister_top(hwnd);
    // The activation and the focus go to the owner first, while the records still stand.
    leave(d, true);
    // leave() may run handlers, and one of them may already have destroyed this dialog.
    if (!(d = dialog_of(hwnd))) return;
    QPointer<QWidget> top = d->top;
    // The numbers are copied out first, because the list of controls is part of the dialog's
    // record, which is among those erased.
    std::vector<std::uint32_t> locals;
    for (Window* c : d->controls) locals.push_back(static_cast<std::uint32_t>(c->hwnd & 0xFFFFFFFFu));
    locals.push_back(static_cast<std::uint32_t>(hwnd & 0xFFFFFFFFu));
    if (top) {
        QtMove quiet;
        top->hide();
        // This can be called from inside an event of one of these widgets, so the widgets go once
        // control is back in the event loop. Until then their handles find no record, and late
        // events reach no handler.
        top->deleteLater();
    }
    // The records go now, so no message reaches a handler after DestroyWindow.
    for (auto l : locals) table().erase(l);
    bring_qt_in_line();
}

void destroy_all() {
    // Destroying a dialog erases entries from the table, so the handles are gathered before any is
    // destroyed. A dialog that a handler removes in the meantime is passed over by destroy(). The
    // clear() afterwards takes records that belong to no dialog.
    std::vector<HWND> dialogs;
    for (auto& [local, w] : table())
        if (w->is_dialog) dialogs.push_back(w->hwnd);
    for (HWND h : dialogs) destroy(h);
    table().clear();
    reset_focus_state();
}

}  // namespace detail

using namespace detail;

// An empty filter ends the filtering, but the Qt event filter stays installed and goes on moving
// the focus with the clicks.
void SetMouseButtonFilter(MouseButtonFilter filter) {
    mouse_filter = std::move(filter);
    if (mouse_filter) install_mouse_filter();
}

// Runs a modal dialog to its end: build, OnInitDialog, show, a nested event loop, then destroy.
// The result is what EndDialog was given, or -1 if there is no such template or the record was
// gone by the time the loop ended.
int DialogBox(std::string_view resource_name, HWND owner, DialogHandler& handler) {
    Dialog* d = create_dialog(resource_name, owner, handler, true);
    if (!d) return -1;
    HWND h = d->hwnd;
    d->top->setWindowModality(Qt::ApplicationModal);
    register_top(d);
    ++modal_depth;
    push_modal(h);
    bool default_focus = handler.OnInitDialog(h);
    // Nearly every call from here on can run handler code, so the dialog is looked up again after
    // each. If OnInitDialog has already ended it, the box is never shown and no loop is started.
    d = dialog_of(h);
    if (d && !d->ended) {
        // The first tab stop takes the focus before the box shows, which activates it: the owner's
        // control hears of its loss with GetFocus already naming the box's control.
        if (default_focus) focus_first(d);
        if ((d = dialog_of(h)) && !d->ended) show_top(d);
        if ((d = dialog_of(h)) && !d->ended) {
            QEventLoop loop;
            // EndDialog stops the loop through this pointer. The loop lives on the stack of this
            // block, so the pointer is cleared as soon as exec() returns.
            d->loop = &loop;
            loop.exec();
            if ((d = dialog_of(h))) d->loop = nullptr;
        }
    }
    --modal_depth;
    pop_modal(h);
    // Read before destroy() frees the record.
    int result = d ? d->result : -1;
    // The owner is the active window again, with its focused control, before DialogBox returns.
    destroy(h);
    return result;
}

// Makes a modeless dialog and returns without waiting for it. Without the visible style it stays
// hidden and takes no focus until ShowWindow. If OnInitDialog destroys the dialog, the result is
// null.
HWND CreateDialog(std::string_view resource_name, HWND owner, DialogHandler& handler) {
    Dialog* d = create_dialog(resource_name, owner, handler, false);
    if (!d) return NULL_HWND;
    HWND h = d->hwnd;
    auto t = dialog_template(resource_name);
    register_top(d);
    bool default_focus = handler.OnInitDialog(h);
    d = dialog_of(h);
    if (d && (t->styles & res::style_visible)) {
        if (default_focus) focus_first(d);
        if ((d = dialog_of(h))) show_top(d);
    }
    return d ? h : NULL_HWND;
}

// Marks the dialog as ended but does not destroy it. A modal one is destroyed by DialogBox after
// its loop has stopped, which happens once the running handler returns. A modeless one is hidden
// here and keeps its record until DestroyWindow.
void EndDialog(HWND dlg, int result) {
    Dialog* d = dialog_of(dlg);
    if (!d) return;
    d->ended = true;
    d->result = result;
    if (d->loop) d->loop->exit(0);
    if (!d->modal && d->top) {
        // Activation and focus leave while the dialog is still showing. Handlers may run on the
        // way, so it is looked up again before it is hidden.
        leave(d, false);
        if ((d = dialog_of(dlg)) && d->top) {
            QtMove quiet;
            d->top->hide();
        }
    }
}

void DestroyWindow(HWND window) {
    if (Dialog* d = dialog_of(window)) {
        // A modal dialog cannot be torn down beneath its running loop. It is ended with the result
        // it has so far, and DialogBox does the rest.
        if (d->modal) {
            EndDialog(window, d->result);
            return;
        }
        destroy(window);
    }
}

// If several controls share an id, the first in template order is the one found. Null comes back
// for an unknown id and for a handle that is no dialog.
HWND GetDlgItem(HWND dlg, int id) {
    Dialog* d = dialog_of(dlg);
    if (!d) return NULL_HWND;
    for (Window* w : d->controls)
        if (w->id == id) return w->hwnd;
    return NULL_HWND;
}

int GetDlgCtrlID(HWND control) {
    Window* w = find(control);
    return w && !w->is_dialog ? w->id : 0;
}

// A control's parent is its dialog. A dialog has its owner reported instead, which may be null.
HWND GetParent(HWND window) {
    Window* w = find(window);
    if (!w) return NULL_HWND;
    if (!w->is_dialog) return w->dialog->hwnd;
    return static_cast<Dialog*>(w)->owner;
}

bool IsWindow(HWND window) { return find(window) != nullptr; }

// Dialogs pass the message to their handler, and lists, combo boxes and edit fields carry it out
// themselves. Other controls, and handles that find no window, answer 0.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = find(window);
    if (!w) return 0;
    if (w->is_dialog) return deliver(*static_cast<Dialog*>(w), msg, wParam, lParam);
    switch (w->kind) {
        case res::ControlKind::list_box:
            return list_message(*w, msg, wParam, lParam);
        case res::ControlKind::combo_box:
            return combo_message(*w, msg, wParam, lParam);
        case res::ControlKind::edit:
            return edit_message(*w, msg, wParam, lParam);
        default:
            return 0;
    }
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessage(GetDlgItem(dlg, id), msg, wParam, lParam);
}

// An index out of range, or a window that holds no list, gives no value, which keeps it apart from
// an item whose text is empty.
std::optional<std::string> GetListText(HWND list_or_combo, int index) {
    Window* w = find(list_or_combo);
    if (!w || (w->kind != res::ControlKind::list_box && w->kind != res::ControlKind::combo_box) ||
        w->is_dialog)
        return std::nullopt;
    ListItems li = items_of(*w);
    if (index < 0 || index >= li.count()) return std::nullopt;
    return li.text(index);
}

namespace {
// The full CP932 text of a window. Edit fields are converted back from Qt, in path fields also to
// DOS form, and combo boxes give the selected item or nothing. The rest answer from the bytes kept
// in the record.
std::string raw_text(Window* w) {
    QWidget* q = w->widget;
    if (auto* e = qobject_cast<QLineEdit*>(q)) {
        std::string t = from_qt(e->text());
        return (w->styles & res::style_path) ? PathFieldText(t) : t;
    }
    if (auto* c = qobject_cast<QComboBox*>(q)) {
        ListItems li = items_of(*w);
        return c->currentIndex() >= 0 ? li.text(c->currentIndex()) : std::string();
    }
    return w->text;
}

}  // namespace

std::string GetWindowText(HWND window, int max_bytes) {
    Window* w = find(window);
    if (!w || max_bytes <= 0) return {};
    // max_bytes counts the terminator of a C buffer, as the window system does, so 9 gives at most
    // 8 bytes of text.
    return std::string(dos::cut_cp932(raw_text(w), static_cast<std::size_t>(max_bytes - 1)));
}

int GetWindowTextLength(HWND window) {
    Window* w = find(window);
    return w ? static_cast<int>(raw_text(w).size()) : 0;
}

void SetWindowText(HWND window, std::string_view text) {
    Window* w = find(window);
    if (!w) return;
    if (w->is_dialog) {
        w->text = std::string(text);
        static_cast<Dialog*>(w)->top->setWindowTitle(to_shown(text));
        return;
    }
    QWidget* widget = w->widget;
    if (auto* e = qobject_cast<QLineEdit*>(widget)) {
        e->setText(to_qt(text));  // reports EN_CHANGE, as the window system does for a set text
        // After this, EM_GETMODIFY tells of changes made since the program set the text.
        e->setModified(false);
        return;
    }
    // A combo box shows its selected item and has no text of its own to set.
    if (qobject_cast<QComboBox*>(widget)) return;
    w->text = std::string(text);
    if (auto* l = dynamic_cast<StaticText*>(widget)) {
        l->SetWhole(to_shown(text));
    } else if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
        b->setText(to_shown(text));
    } else if (auto* g = qobject_cast<QGroupBox*>(widget)) {
        g->setTitle(to_shown(text));
    }
}

std::string GetDlgItemText(HWND dlg, int id, int max_bytes) {
    return GetWindowText(GetDlgItem(dlg, id), max_bytes);
}
void SetDlgItemText(HWND dlg, int id, std::string_view text) { SetWindowText(GetDlgItem(dlg, id), text); }

void SetToolTip(HWND window, std::string_view text) {
    Window* w = find(window);
    if (!w) return;
    // A dialog's tip goes on its client area, not on the frame around it.
    QWidget* target = w->is_dialog ? static_cast<Dialog*>(w)->client.data() : w->widget.data();
    if (!target) return;
    QStringList lines;
    // Each line is converted by itself and the lines are joined again. For "ab\ncd" the first pass
    // takes 0 to 2 and the second starts at 3 and runs to the end. A trailing newline gives an
    // empty last line.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines << to_shown(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    target->setToolTip(text.empty() ? QString() : plain_tip(lines.join(QLatin1Char('\n'))));
}

namespace {
QWidget* widget_of(HWND hwnd) {
    Window* w = find(hwnd);
    if (!w) return nullptr;
    return w->is_dialog ? static_cast<Dialog*>(w)->top.data() : w->widget.data();
}
}  // namespace

bool EnableWindow(HWND window, bool enable) {
    QWidget* q = widget_of(window);
    if (!q) return false;
    // This attribute is the window's own setting. isEnabled() would also be false for a control
    // whose parent is disabled.
    bool was_disabled = q->testAttribute(Qt::WA_ForceDisabled);
    if (!enable) control_unavailable(window, false);
    // Taking the focus away can run handlers that destroy the window, so the widget is fetched
    // again before it is touched.
    if (!(q = widget_of(window))) return was_disabled;
    {
        QtMove quiet;  // Qt moves its focus on by itself; the state says where it is
        q->setEnabled(enable);
    }
    bring_qt_in_line();
    return was_disabled;
}

bool IsWindowEnabled(HWND window) {
    QWidget* q = widget_of(window);
    return q && !q->testAttribute(Qt::WA_ForceDisabled);
}

bool ShowWindow(HWND window, int command) {
    QWidget* q = widget_of(window);
    if (!q) return false;
    // The window's own setting, whatever its parents do: a control that was never hidden counts as
    // shown even if its dialog is not on screen. IsWindowVisible asks whether it can really be
    // seen, parents included.
    bool was = !q->isHidden();
    Dialog* d = dialog_of(window);
    // Focus and activation are moved away before the widget disappears. That may run handlers, so
    // the widget is looked up again.
    if (command == SW_HIDE) {
        if (d)
            leave(d, false);
        else
            control_unavailable(window, true);
        if (!(q = widget_of(window))) return was;
    }
    {
        QtMove quiet;
        switch (command) {
            case SW_HIDE:
                q->hide();
                break;
            case SW_MINIMIZE:
                q->showMinimized();
                break;
            case SW_RESTORE:
                q->showNormal();
                break;
            default:
                if (d)
                    d->top->show();
                else
                    q->show();
                break;
        }
    }
    // Shown or restored, a dialog is the active window.
    if (d && (command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_RESTORE)) activate(d);
    bring_qt_in_line();
    return was;
}

bool IsWindowVisible(HWND window) {
    QWidget* q = widget_of(window);
    return q && q->isVisible();
}

bool IsIconic(HWND window) {
    Dialog* d = dialog_of(window);
    return d && d->top && d->top->isMinimized();
}

void CheckDlgButton(HWND dlg, int id, UINT check) {
    if (auto* b = qobject_cast<QAbstractButton*>(widget_of(GetDlgItem(dlg, id)))) {
        // Push buttons and owner-drawn buttons cannot hold a check mark in Qt until they are made
        // checkable. Setting the mark does not emit clicked, so no BN_CLICKED is sent.
        b->setCheckable(true);
        b->setChecked(check != BST_UNCHECKED);
    }
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
    auto* b = qobject_cast<QAbstractButton*>(widget_of(GetDlgItem(dlg, id)));
    return b && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CheckRadioButton(HWND dlg, int first_id, int last_id, int id_to_check) {
    // Both ends belong to the range, and ids without a button are skipped. For 10 to 12 with 11
    // chosen, the marks become off, on, off.
    for (int id = first_id; id <= last_id; ++id)
        CheckDlgButton(dlg, id, id == id_to_check ? BST_CHECKED : BST_UNCHECKED);
}

namespace {
// The widget whose area is a window's client area: the dialog's client, a list's viewport.
QWidget* client_widget(Window* w) {
    if (w->is_dialog) return static_cast<Dialog*>(w)->client;
    // The viewport leaves out the list's frame and scroll bars, so client coordinates agree with
    // the positions of the items.
    if (auto* lw = qobject_cast<QListWidget*>(w->widget.data())) return lw->viewport();
    return w->widget;
}
}  // namespace

RECT GetWindowRect(HWND window) {
    Window* w = find(window);
    if (!w) return {};
    if (w->is_dialog) {
        // Qt's geometry covers the area inside the frame. The fixed border and caption sizes are
        // added on the outside, so the result can be handed back to MoveWindow, which takes them
        // off.
        QRect g = static_cast<Dialog*>(w)->top->geometry();
        return RECT{g.left() - frame_border, g.top() - frame_border - caption_height,
                    g.left() + g.width() + frame_border, g.top() + g.height() + frame_border};
    }
    QPoint p = w->widget->mapToGlobal(QPoint(0, 0));
    return RECT{p.x(), p.y(), p.x() + w->widget->width(), p.y() + w->widget->height()};
}

RECT GetClientRect(HWND window) {
    Window* w = find(window);
    if (!w) return {};
    QWidget* c = client_widget(w);
    return RECT{0, 0, c->width(), c->height()};
}

POINT ScreenToClient(HWND window, POINT pt) {
    Window* w = find(window);
    if (!w) return pt;
    // Here and in ClientToScreen, a handle that finds no window leaves the point as it was.
    QPoint p = client_widget(w)->mapFromGlobal(QPoint(pt.x, pt.y));
    return POINT{p.x(), p.y()};
}

POINT ClientToScreen(HWND window, POINT pt) {
    Window* w = find(window);
    if (!w) return pt;
    QPoint p = client_widget(w)->mapToGlobal(QPoint(pt.x, pt.y));
    return POINT{p.x(), p.y()};
}

void MoveWindow(HWND window, int x, int y, int width, int height, bool repaint) {
    Window* w = find(window);
    if (!w) return;
    if (w->is_dialog) {
        auto* top = static_cast<Dialog*>(w)->top.data();
        // Width and height are outer sizes. If the border were 4 and the caption 20, a window of
        // 300 by 200 would have 292 by 172 inside. Sizes smaller than the frame become 0.
        int cw = std::max(0, width - 2 * frame_border),
            ch = std::max(0, height - 2 * frame_border - caption_height);
        // The frame's size is fixed, and setGeometry() alone could not change it, so the fixed
        // size is moved first.
        if (cw != top->width() || ch != top->height()) top->setFixedSize(cw, ch);
        top->setGeometry(x + frame_border, y + frame_border + caption_height, cw, ch);
        auto* d = static_cast<Dialog*>(w);
        int menu = d->menu_bar ? d->menu_bar->height() : 0;
        d->client->setGeometry(0, menu, cw, std::max(0, ch - menu));
        if (d->menu_bar) d->menu_bar->setGeometry(0, 0, cw, menu);
    } else {
        w->widget->setGeometry(x, y, width, height);
        // A new height may cut the last row, so the list is fitted to whole rows again, as when it
        // was created.
        if (auto* lw = qobject_cast<QListWidget*>(w->widget.data())) fit_whole_rows(lw);
    }
    if (repaint) widget_of(window)->update();
}

void UpdateWindow(HWND window) {
    if (Dialog* d = dialog_of(window)) {
        // repaint() draws before it returns, while InvalidateRect just asks for a drawing later,
        // which Qt may merge with others. Hidden windows are not drawn.
        if (d->client && d->client->isVisible()) d->client->repaint();
    } else if (QWidget* q = widget_of(window); q && q->isVisible()) {
        q->repaint();
    }
}

void InvalidateRect(HWND window, const RECT* rect, bool) {
    Window* w = find(window);
    if (!w) return;
    QWidget* c = w->is_dialog ? static_cast<Dialog*>(w)->client.data() : w->widget.data();
    if (rect)
        c->update(QRect(rect->left, rect->top, rect->width(), rect->height()));
    else
        c->update();
}

SIZE GetDialogBaseUnits(HWND dlg) {
    Dialog* d = dialog_of(dlg);
    return d ? d->base_units : SIZE{};
}

RECT MapDialogRect(SIZE base, RECT du) {
    // All four edges are converted as coordinates, not as a width and a height. With base units of
    // 6 by 13, a left of 10 becomes 15 and a top of 10 becomes 16 (16.25 rounded).
    return RECT{mul_div(du.left, base.cx, 4), mul_div(du.top, base.cy, 8), mul_div(du.right, base.cx, 4),
                mul_div(du.bottom, base.cy, 8)};
}

std::string PathFieldText(std::string_view typed) {
    // A leading slash marks a path of the host system, which is translated to its DOS form. If
    // either conversion fails, the text comes back as typed.
    if (!typed.empty() && typed[0] == '/') {
        if (auto host = dos::utf8_from_cp932(typed))
            if (auto d = dos::dos_from_host(*host)) return *d;
        return std::string(typed);
    }
    // Elsewhere slashes become backslashes: "A:/X" gives "A:\X". The loop steps over whole
    // characters, so the second byte of a double-byte character is not examined.
    std::string out(typed);
    for (std::size_t i = 0; i < out.size(); i += dos::char_length(out, i))
        if (out[i] == '/') out[i] = '\\';
    return out;
}

}  // namespace win
