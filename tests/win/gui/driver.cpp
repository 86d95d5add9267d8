#include "driver.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform/dos/cp932.h"
#include "platform/win/internal.h"

namespace guitest {

using namespace win;

std::string cp932(std::string_view utf8) { return dos::cp932_from_utf8(utf8).value(); }

QWidget* WidgetOf(HWND control) {
    detail::Window* w = detail::find(control);
    EXPECT_NE(w, nullptr) << "no window " << control;
    if (!w) return nullptr;
    return w->is_dialog ? static_cast<detail::Dialog*>(w)->top.data() : w->widget.data();
}

namespace {

// Keys go where the window system sends them: the focused control, else the active dialog.
QWidget* KeyTarget() {
    QWidget* w = detail::keyboard_widget();
    EXPECT_NE(w, nullptr) << "no window to take keys";
    return w;
}

void Key(Qt::Key key) {
    if (QWidget* w = KeyTarget()) QTest::keyClick(w, key);
}

// The modal box that runs innermost, if it is the active window and not ending.
HWND ActiveModalBox() {
    HWND a = GetActiveWindow();
    detail::Dialog* d = detail::dialog_of(a);
    return d && d->modal && !d->ended && d->loop ? a : NULL_HWND;
}

std::string Describe(HWND dlg) {
    detail::Dialog* d = detail::dialog_of(dlg);
    if (!d) return "no box";
    auto caption = dos::utf8_from_cp932(GetWindowText(dlg, 512));
    return d->template_name + " \"" + caption.value_or("?") + "\"";
}

bool Matches(HWND dlg, const std::string& expected) {
    detail::Dialog* d = detail::dialog_of(dlg);
    if (!d) return false;
    if (d->template_name == expected) return true;
    auto caption = dos::cp932_from_utf8(expected);
    return caption && GetWindowText(dlg, 512) == *caption;
}

constexpr int step_deadline_ms = 20000;  // a loaded machine is slow, never this slow
constexpr int poll_ms = 2;

// Plays the steps from inside the modal loops that act runs. Each check is a single shot scheduled
// before a step acts, so the box a step opens (a nested loop inside the step) is checked as well.
class Player {
  public:
    explicit Player(std::vector<Step> steps) : steps_(std::move(steps)) {}

    void Start() {
        clock_ = QDeadlineTimer(step_deadline_ms);
        Schedule();
    }
    void Stop() { stopped_ = true; }
    bool Done() const { return next_ >= steps_.size(); }
    bool Failed() const { return failed_; }
    std::size_t Next() const { return next_; }

  private:
    void Schedule() {
        if (!stopped_) QTimer::singleShot(poll_ms, &context_, [this] { Check(); });
    }
    void Check() {
        if (stopped_) return;
        HWND box = ActiveModalBox();
        if (failed_ || Done()) {
            // Nothing more is expected: a box still up stays open by fault; end it so act returns.
            if (box) {
                if (!failed_) ADD_FAILURE() << "a dialog stayed open after the last step: " << Describe(box);
                failed_ = true;
                EndDialog(box, 0);
            }
            Schedule();
            return;
        }
        const Step& step = steps_[next_];
        if (box && Matches(box, step.dialog)) {
            ++next_;
            clock_ = QDeadlineTimer(step_deadline_ms);
            Schedule();  // first, so a box this step opens is played too
            step.act(box);
            return;
        }
        if (clock_.hasExpired()) {
            ADD_FAILURE() << "step " << next_ + 1 << ": " << step.dialog << " did not become the active box; "
                          << (box ? "up instead: " + Describe(box) : std::string("no box is up"));
            failed_ = true;
        }
        Schedule();
    }

    QObject context_;  // the queued checks go with the player
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QDeadlineTimer clock_;
    bool stopped_ = false;
    bool failed_ = false;
};

}  // namespace

void Click(HWND control) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(std::min(8, w->width() / 2), w->height() / 2));
}

void ClickRow(HWND list, int row, bool double_click) {
    auto* view = qobject_cast<QAbstractItemView*>(WidgetOf(list));
    ASSERT_NE(view, nullptr);
    QRect r = view->visualRect(view->model()->index(row, 0));
    ASSERT_TRUE(r.isValid()) << "row " << row;
    QWidget* viewport = view->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, r.center());
    if (double_click) QTest::mouseDClick(viewport, Qt::LeftButton, {}, r.center());
}

void FocusOn(HWND control) {
    SetFocus(control);
    EXPECT_EQ(GetFocus(), control);
}

void Type(std::string_view utf8) {
    if (QWidget* w = KeyTarget())
        QTest::keyClicks(w, QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void TypeOver(std::string_view utf8) {
    SendMessage(GetFocus(), EM_SETSEL, 0, -1);
    Type(utf8);
}

void PressEnter() { Key(Qt::Key_Return); }
void PressDown() { Key(Qt::Key_Down); }
void PressEscape() { Key(Qt::Key_Escape); }

HWND Item(int id) { return GetDlgItem(GetActiveWindow(), id); }

void Drive(const std::function<void()>& act, std::vector<Step> steps) {
    Player player(std::move(steps));
    player.Start();
    act();
    // A box may yet come from a posted message; the steps left wait for theirs as before.
    if (!player.Done() && !player.Failed())
        WaitFor([&] { return (player.Done() || player.Failed()) && !ActiveModalBox(); },
                "the remaining steps");
    player.Stop();
    Pump();  // the checks still queued find the player stopped
}

void Pump() { PumpMessages(); }

bool WaitFor(const std::function<bool()>& condition, const std::string& what, int deadline_ms) {
    if (QTest::qWaitFor(condition, deadline_ms)) return true;
    ADD_FAILURE() << "timed out waiting for " << what;
    return false;
}

void EndMessageLoop() {
    RunMessageLoop();  // returns at once, taking the quit that is already posted
}

}  // namespace guitest
