#include "driver.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "platform/dos/cp932.h"
#include "platform/win/internal.h"

namespace guitest {

using namespace win;

std::string cp932(std::string_view utf8) { return dos::cp932_from_utf8(utf8).value(); }

namespace {

QPoint Centre(HWND control) {
    RECT r = GetWindowRect(control);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Where a click takes: near the left end, since a radio button or check box only takes clicks on
// its mark and its text.
QPoint HitPoint(HWND control) {
    RECT r = GetWindowRect(control);
    return QPoint(r.left + std::min(8, r.width() / 2), (r.top + r.bottom) / 2);
}

// Keys go where the window system sends them: the focused control, else the active dialog.
QWidget* KeyTarget() { return win::detail::keyboard_widget(); }

QWidget* WidgetAt(QPoint global) {
    QWidget* w = QApplication::widgetAt(global);
    EXPECT_NE(w, nullptr) << "no widget at " << global.x() << "," << global.y();
    return w;
}

}  // namespace

void Click(HWND control) {
    QPoint g = HitPoint(control);
    if (QWidget* w = WidgetAt(g)) QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFromGlobal(g));
    Settle(10);
}

void ClickRow(HWND list, int row, bool double_click) {
    QWidget* w = WidgetAt(Centre(list));
    if (!w) return;
    auto* view = qobject_cast<QAbstractItemView*>(w);
    if (!view) view = qobject_cast<QAbstractItemView*>(w->parentWidget());
    ASSERT_NE(view, nullptr);
    QRect r = view->visualRect(view->model()->index(row, 0));
    QWidget* viewport = view->viewport();
    if (double_click) {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, r.center());
    } else {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, r.center());
    }
    Settle(10);
}

void Type(std::string_view utf8) {
    QWidget* w = KeyTarget();
    ASSERT_NE(w, nullptr);
    QTest::keyClicks(w, QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void FocusOn(HWND control) {
    // The window of the control becomes the active one first, as a click on it would make it.
    if (QWidget* w = QApplication::widgetAt(Centre(control))) {
        w->window()->activateWindow();
        QApplication::setActiveWindow(w->window());
    }
    SetFocus(control);
    Settle(10);
}

void TypeOver(std::string_view utf8) {
    SendMessage(GetFocus(), EM_SETSEL, 0, -1);
    Type(utf8);
}

void PressEnter() {
    QWidget* w = KeyTarget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_Return);
}

void PressDown() {
    QWidget* w = KeyTarget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_Down);
}

void PressEscape() {
    QWidget* w = KeyTarget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_Escape);
}

HWND FocusDialog() { return GetActiveWindow(); }

HWND Item(int id) { return GetDlgItem(FocusDialog(), id); }

void Drive(const std::function<void()>& act, std::vector<std::function<void()>> steps) {
    std::size_t next = 0;
    QTimer timer;
    timer.setInterval(30);
    int idle_ticks = 0;
    bool stuck = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (next < steps.size()) {
            steps[next++]();
        } else if (++idle_ticks > 100) {
            // A dialog is still up after the last step: escape from it so the run goes on.
            stuck = true;
            if (QWidget* w = KeyTarget()) QTest::keyClick(w, Qt::Key_Escape);
        }
    });
    timer.start();
    act();
    EXPECT_FALSE(stuck) << "a dialog stayed open after the last step";
    QElapsedTimer clock;
    clock.start();
    while (next < steps.size() && clock.elapsed() < 8000) Settle(10);
    EXPECT_EQ(next, steps.size()) << "not every step ran";
}

void EndMessageLoop() {
    RunMessageLoop();  // returns at once, taking the quit that is already posted
}

void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        PumpMessages();
        QThread::msleep(2);
    } while (clock.elapsed() < ms);
}

}  // namespace guitest
