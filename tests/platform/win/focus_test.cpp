// The active window and the focus as the layer's own state: the messages each change sends, in
// order and once, and GetFocus answering at once, whatever Qt has caught up with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

#include "helpers.h"
#include "platform/win/internal.h"

namespace {

QWidget* widget(win::HWND h) {
    auto* w = win::detail::find(h);
    if (!w) return nullptr;
    return w->is_dialog ? static_cast<win::detail::Dialog*>(w)->top.data() : w->widget.data();
}

// Records "<dialog> <id> <code> focus <id of GetFocus at that moment>" for every notification, and
// lets a test act from inside one.
struct FocusLog : win::DialogHandler {
    std::string name;
    std::vector<std::string>* log = nullptr;
    std::function<void(win::HWND dlg, int id, int code)> on_command;
    void OnCommand(win::HWND dlg, int id, int code, win::HWND) override {
        win::HWND f = win::GetFocus();
        log->push_back(name + " " + std::to_string(id) + " " + std::to_string(code) + " focus " +
                       std::to_string(f ? win::GetDlgCtrlID(f) : 0));
        if (on_command) on_command(dlg, id, code);
    }
};

// Qt's focus window is the active dialog's: the display platform has answered the activation.
bool QtCaughtUp() {
    return QTest::qWaitFor(
        [] {
            QWidget* top = widget(win::GetActiveWindow());
            return top && top->windowHandle() && QGuiApplication::focusWindow() == top->windowHandle();
        },
        20000);
}

constexpr int kill_edit = win::EN_KILLFOCUS, set_edit = win::EN_SETFOCUS;

class Focus : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        add_template(
            "dialog FOCUSA\nrect 0 0 160 90\nstyle visible\n"
            "control 20 edit \"\" 4 4 60 12 tabstop\n"
            "control 21 edit \"\" 4 20 60 12 tabstop\n"
            "control 22 combobox \"\" 70 4 60 40 tabstop\n"
            "control 23 listbox \"\" 70 30 60 30 notify tabstop\n"
            "control 24 listbox \"\" 4 36 60 30 tabstop\n"
            "control 30 button \"push\" 4 70 40 14 tabstop\n");
        add_template(
            "dialog FOCUSBOX\nrect 0 0 80 40\n"
            "control 40 edit \"\" 4 4 60 12 tabstop\n"
            "control 1 defbutton \"OK\" 4 20 30 12 tabstop\n");
    }
    void SetUp() override {
        a.name = "A";
        a.log = &log;
        dlg = win::CreateDialog("FOCUSA", win::NULL_HWND, a);
        ASSERT_NE(dlg, win::NULL_HWND);
        log.clear();
    }
    void TearDown() override {
        win::DestroyWindow(dlg);
        win::PumpMessages();
    }
    win::HWND item(int id) { return win::GetDlgItem(dlg, id); }
    // Lets Qt catch up: the dialog active on the display platform too.
    void CatchUp() {
        ASSERT_TRUE(QtCaughtUp());
        win::PumpMessages();
    }
    std::string Entry(int id, int code, int focus) {
        return "A " + std::to_string(id) + " " + std::to_string(code) + " focus " + std::to_string(focus);
    }

    std::vector<std::string> log;
    FocusLog a;
    win::HWND dlg = win::NULL_HWND;
};

TEST_F(Focus, ShownDialogIsActiveAtOnceWithItsFirstTabStopFocused) {
    // Nothing has been pumped since CreateDialog: the state does not wait for Qt.
    EXPECT_EQ(win::GetActiveWindow(), dlg);
    EXPECT_EQ(win::GetFocus(), item(20));
    CatchUp();
    EXPECT_TRUE(log.empty()) << "Qt's activation is no second focus change";
    EXPECT_EQ(QApplication::focusWidget(), widget(item(20))) << "Qt is brought in line";
}

TEST_F(Focus, SetFocusNotifiesTheLossThenTheGainOnceEach) {
    struct Row {
        int from, to;
        std::vector<std::string> expected;
    };
    const int cb_kill = win::CBN_KILLFOCUS, cb_set = win::CBN_SETFOCUS, lb_kill = win::LBN_KILLFOCUS,
              lb_set = win::LBN_SETFOCUS;
    // During the loss GetFocus already names the new window, as on the window system.
    const Row rows[] = {
        {20, 21, {Entry(20, kill_edit, 21), Entry(21, set_edit, 21)}},
        {21, 22, {Entry(21, kill_edit, 22), Entry(22, cb_set, 22)}},
        {22, 23, {Entry(22, cb_kill, 23), Entry(23, lb_set, 23)}},
        {23, 24, {Entry(23, lb_kill, 24)}},  // a list without the notify style says nothing
        {24, 30, {}},                        // nor does a push button
        {30, 30, {}},                        // the focus where it is already: no message
        {30, 20, {Entry(20, set_edit, 20)}},
        {20, 0, {Entry(20, kill_edit, 0)}},  // SetFocus(NULL): nowhere
    };
    for (const auto& row : rows) {
        win::SetFocus(row.from ? item(row.from) : win::NULL_HWND);
        log.clear();
        win::HWND before = win::SetFocus(row.to ? item(row.to) : win::NULL_HWND);
        EXPECT_EQ(before, row.from ? item(row.from) : win::NULL_HWND);
        EXPECT_EQ(log, row.expected) << row.from << " -> " << row.to;
        EXPECT_EQ(win::GetFocus(), row.to ? item(row.to) : win::NULL_HWND);
        CatchUp();
        EXPECT_EQ(log, row.expected) << "nothing more once Qt has caught up: " << row.from << " -> "
                                     << row.to;
    }
}

TEST_F(Focus, HandlerThatMovesTheFocusDuringTheLossEndsTheChange) {
    a.on_command = [&](win::HWND, int id, int code) {
        if (id == 20 && code == kill_edit) win::SetFocus(item(21));
    };
    win::SetFocus(item(22));
    EXPECT_EQ(log, (std::vector<std::string>{Entry(20, kill_edit, 22), Entry(21, set_edit, 21)}));
    EXPECT_EQ(win::GetFocus(), item(21));
    CatchUp();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(QApplication::focusWidget(), widget(item(21)));
}

TEST_F(Focus, TabAndClicksAreFollowedIntoTheState) {
    CatchUp();
    QTest::keyClick(widget(item(20)), Qt::Key_Tab);
    EXPECT_EQ(win::GetFocus(), item(21));
    QTest::keyClick(widget(item(21)), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(win::GetFocus(), item(20));
    QWidget* second = widget(item(21));
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(4, second->height() / 2));
    EXPECT_EQ(win::GetFocus(), item(21));
    win::PumpMessages();
    EXPECT_EQ(log, (std::vector<std::string>{Entry(20, kill_edit, 21), Entry(21, set_edit, 21),
                                             Entry(21, kill_edit, 20), Entry(20, set_edit, 20),
                                             Entry(20, kill_edit, 21), Entry(21, set_edit, 21)}));
}

TEST_F(Focus, DisabledFocusedControlLeavesTheFocusNowhereAndEnterStillReachesTheDialog) {
    CatchUp();
    win::EnableWindow(item(20), false);
    EXPECT_EQ(win::GetFocus(), win::NULL_HWND);
    EXPECT_EQ(log, (std::vector<std::string>{Entry(20, kill_edit, 0)}));
    win::PumpMessages();
    EXPECT_EQ(log.size(), 1u) << "Qt moving its own focus on is not followed";
    log.clear();
    QTest::keyClick(widget(dlg), Qt::Key_Return);
    EXPECT_EQ(log, (std::vector<std::string>{"A 1 0 focus 0"}));
    win::EnableWindow(item(20), true);
}

TEST_F(Focus, KeysGoToTheFocusedControlWhereverQtSendsThem) {
    CatchUp();
    win::SetFocus(item(21));
    // A key that Qt delivers to the first field (as it would before catching up) lands in the
    // focused one.
    QTest::keyClicks(widget(item(20)), "xy");
    EXPECT_EQ(win::GetWindowText(item(21), 10), "xy");
    EXPECT_EQ(win::GetWindowText(item(20), 10), "");
}

TEST_F(Focus, ModalBoxTakesTheFocusAtOnceAndGivesItBackWhenItEnds) {
    CatchUp();
    win::SetFocus(item(21));
    log.clear();
    FocusLog box;
    box.name = "B";
    box.log = &log;
    win::HWND inside_focus_parent = win::NULL_HWND, box_hwnd = win::NULL_HWND;
    int inside_focus_id = 0;
    box.on_command = [](win::HWND b, int id, int) {
        if (id == win::IDOK) win::EndDialog(b, 1);
    };
    // The first thing the box's own loop runs: Qt has not activated the box yet.
    QTimer::singleShot(0, [&] {
        box_hwnd = win::GetActiveWindow();
        win::HWND f = win::GetFocus();
        inside_focus_id = win::GetDlgCtrlID(f);
        inside_focus_parent = win::GetParent(f);
        QTest::keyClick(widget(f), Qt::Key_Return);
    });
    EXPECT_EQ(win::DialogBox("FOCUSBOX", dlg, box), 1);
    EXPECT_NE(box_hwnd, dlg);
    EXPECT_EQ(inside_focus_id, 40);
    EXPECT_EQ(inside_focus_parent, box_hwnd);
    // Back before anything is pumped: the owner is active with its focused field.
    EXPECT_EQ(win::GetActiveWindow(), dlg);
    EXPECT_EQ(win::GetFocus(), item(21));
    const std::vector<std::string> expected{Entry(21, kill_edit, 40), "B 40 256 focus 40", "B 1 0 focus 40",
                                            Entry(21, set_edit, 21)};
    EXPECT_EQ(log, expected);
    CatchUp();
    EXPECT_EQ(log, expected) << "once each";
    EXPECT_EQ(QApplication::focusWidget(), widget(item(21)));
}

TEST_F(Focus, SecondDialogShownBeforeQtCaughtUpWithTheFirstStaysActive) {
    std::vector<std::string> other_log;
    FocusLog other;
    other.name = "C";
    other.log = &other_log;
    win::HWND second = win::CreateDialog("FOCUSA", win::NULL_HWND, other);
    ASSERT_NE(second, win::NULL_HWND);
    EXPECT_EQ(win::GetActiveWindow(), second);
    EXPECT_EQ(win::GetFocus(), win::GetDlgItem(second, 20));
    // The first dialog's activation, still on its way, does not take the state back.
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget(second), 20000));
    for (int i = 0; i < 5; ++i) win::PumpMessages();
    EXPECT_EQ(win::GetActiveWindow(), second);
    EXPECT_EQ(win::GetFocus(), win::GetDlgItem(second, 20));
    EXPECT_EQ(log, (std::vector<std::string>{Entry(20, kill_edit, 20)}));
    EXPECT_EQ(other_log, (std::vector<std::string>{"C 20 256 focus 20"}));
    // A click into the first dialog activates it, with the clicked control focused.
    log.clear();
    other_log.clear();
    QWidget* field = widget(item(21));
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
    EXPECT_EQ(win::GetActiveWindow(), dlg);
    EXPECT_EQ(win::GetFocus(), item(21));
    EXPECT_EQ(other_log, (std::vector<std::string>{"C 20 512 focus 21"}));
    EXPECT_EQ(log, (std::vector<std::string>{Entry(21, set_edit, 21)}));
    // Destroying the active dialog: nothing is active until Qt names a window.
    win::DestroyWindow(dlg);
    dlg = win::NULL_HWND;
    EXPECT_EQ(win::GetFocus(), win::NULL_HWND);
    win::DestroyWindow(second);
}

// What a display platform reports when the user goes to another program and comes back, and when
// a window manager activates the owner of a running box (Qt's signal, sent as the platform would).
TEST_F(Focus, AnotherProgramTakesTheKeyboardAndGivesItBack) {
    CatchUp();
    win::SetFocus(item(21));
    log.clear();
    QWindow* window = widget(dlg)->windowHandle();
    emit qApp->focusWindowChanged(nullptr);
    EXPECT_EQ(win::GetFocus(), win::NULL_HWND);
    EXPECT_EQ(win::GetActiveWindow(), win::NULL_HWND);
    emit qApp->focusWindowChanged(window);
    EXPECT_EQ(win::GetActiveWindow(), dlg);
    EXPECT_EQ(win::GetFocus(), item(21));
    EXPECT_EQ(log, (std::vector<std::string>{Entry(21, kill_edit, 0), Entry(21, set_edit, 21)}));
}

TEST_F(Focus, WindowManagerActivatingTheOwnerOfARunningBoxLeavesTheBoxActive) {
    CatchUp();
    FocusLog box;
    box.name = "B";
    box.log = &log;
    win::HWND active_after = win::NULL_HWND, box_hwnd = win::NULL_HWND;
    int focus_after = 0;
    QTimer::singleShot(0, [&] {
        // Qt has caught up with the box, so the report is no stale answer to the layer's request.
        box_hwnd = win::GetActiveWindow();
        EXPECT_TRUE(QtCaughtUp());
        emit qApp->focusWindowChanged(widget(dlg)->windowHandle());
        active_after = win::GetActiveWindow();
        focus_after = win::GetDlgCtrlID(win::GetFocus());
        win::EndDialog(box_hwnd, 1);
    });
    EXPECT_EQ(win::DialogBox("FOCUSBOX", dlg, box), 1);
    EXPECT_EQ(active_after, box_hwnd);
    EXPECT_EQ(focus_after, 40);
}

}  // namespace
