// Dialogs: geometry from dialog units, the keyboard of the dialog manager, the modal loop, the click
// filter, owner drawing and posted messages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "helpers.h"
#include "platform/win/internal.h"

namespace {

QWidget* widget(win::HWND h) {
    auto* w = win::detail::find(h);
    if (!w) return nullptr;
    return w->is_dialog ? static_cast<win::detail::Dialog*>(w)->top.data() : w->widget.data();
}

// Clicks the middle of list item `row`.
void click_row(win::HWND list, int row, bool twice = false) {
    auto* lw = qobject_cast<QListWidget*>(widget(list));
    QPoint at = lw->visualItemRect(lw->item(row)).center();
    if (twice)
        QTest::mouseDClick(lw->viewport(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(lw->viewport(), Qt::LeftButton, {}, at);
}

struct Modeless {
    Recorder handler;
    win::HWND dlg = win::NULL_HWND;
    explicit Modeless(const char* name) {
        dlg = win::CreateDialog(name, win::NULL_HWND, handler);
        EXPECT_NE(dlg, win::NULL_HWND);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget(dlg), 20000));
        win::PumpMessages();
        handler.log.clear();
    }
    ~Modeless() { win::DestroyWindow(dlg); }
};

}  // namespace

TEST(DialogUnits, MapDialogRectRoundsAsTheWindowSystem) {
    struct Row {
        win::SIZE base;
        win::RECT du, px;
    };
    const Row rows[] = {
        {{8, 15}, {0, 0, 4, 8}, {0, 0, 8, 15}},
        {{8, 15}, {5, 7, 46, 20}, {10, 13, 92, 38}},  // 7 * 15 / 8 = 13.1; 20 * 15 / 8 = 37.5 goes up
        {{6, 12}, {1, 1, 3, 3}, {2, 2, 5, 5}},        // 1.5 and 4.5 both round up
        {{7, 13}, {-2, -4, 0, 0}, {-4, -7, 0, 0}},    // -3.5 and -6.5 round away from zero
    };
    for (const auto& r : rows) EXPECT_EQ(win::MapDialogRect(r.base, r.du), r.px);
}

TEST(DialogUnits, ControlsSitAtTheirPixelRectanglesForTheGothicFace) {
    add_template(
        "dialog GEOMETRY\n"
        "rect 0 0 100 60\n"
        "font 11 \"ＭＳ ゴシック\"\n"
        "control 10 static \"a\" 0 0 4 8\n"
        "control 11 edit \"\" 5 7 41 13\n"
        "control 12 button \"b\" 99 59 1 1\n");
    Recorder r;
    win::HWND dlg = win::CreateDialog("GEOMETRY", win::NULL_HWND, r);
    ASSERT_NE(dlg, win::NULL_HWND);
    // 11 points at 96 dpi are 15 pixels; the Gothic face at 15 pixels has a cell of one em, 15 pixels,
    // and half-width characters of half an em rounded to whole pixels, 8: base units 8 x 15.
    ASSERT_EQ(win::GetDialogBaseUnits(dlg), (win::SIZE{8, 15}));
    EXPECT_EQ(win::GetClientRect(dlg), (win::RECT{0, 0, 200, 113}));  // 60 * 15 / 8 = 112.5
    struct Row {
        int id;
        win::RECT client;
    };
    const Row rows[] = {{10, {0, 0, 8, 15}}, {11, {10, 13, 92, 37}}, {12, {198, 111, 200, 113}}};
    win::POINT origin = win::ClientToScreen(dlg, {0, 0});
    for (const auto& row : rows) {
        win::RECT r = win::GetWindowRect(win::GetDlgItem(dlg, row.id));
        EXPECT_EQ((win::RECT{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y}),
                  row.client)
            << row.id;
    }
    // The window rectangle adds the frame and caption, the same on every display platform.
    win::RECT wr = win::GetWindowRect(dlg);
    int b = win::GetSystemMetrics(win::SM_CXDLGFRAME);
    EXPECT_EQ(wr.width(), 200 + 2 * b);
    EXPECT_EQ(wr.height(), 113 + 2 * b + win::GetSystemMetrics(win::SM_CYCAPTION));
    // MoveWindow takes the window rectangle and keeps the relation.
    win::MoveWindow(dlg, 30, 40, wr.width(), wr.height());
    EXPECT_EQ(win::GetWindowRect(dlg), (win::RECT{30, 40, 30 + wr.width(), 40 + wr.height()}));
    win::DestroyWindow(dlg);
}

TEST(DialogUnits, TextExtentIsMeasuredInTheDialogFont) {
    add_template("dialog EXTENT\nrect 0 0 40 20\nfont 11 \"ＭＳ ゴシック\"\n");
    Recorder r;
    win::HWND dlg = win::CreateDialog("EXTENT", win::NULL_HWND, r);
    win::HDC dc = win::GetDC(dlg);
    // Half-width characters take one cell, full-width ones two.
    EXPECT_EQ(win::GetTextExtent(dc, "H"), (win::SIZE{8, 15}));
    EXPECT_EQ(win::GetTextExtent(dc, "HHHH").cx, 32);
    EXPECT_EQ(win::GetTextExtent(dc, cp932("漢字")).cx, 30);
    win::ReleaseDC(dlg, dc);
    win::DestroyWindow(dlg);
}

class Keyboard : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        add_template(
            "dialog KEYS\nrect 0 0 120 60\nstyle visible\n"
            "control 20 edit \"\" 4 4 60 12 tabstop\n"
            "control 30 button \"push\" 4 20 40 14 tabstop\n"
            "control 31 checkbox \"check\" 50 20 40 12 tabstop\n");
        add_template(
            "dialog KEYSDEF\nrect 0 0 120 60\nstyle visible\n"
            "control 20 edit \"\" 4 4 60 12 tabstop\n"
            "control 40 defbutton \"go\" 4 20 40 14 tabstop\n");
    }
};

TEST_F(Keyboard, EnterAndEscapeBecomeCommands) {
    struct Row {
        const char* dialog;
        int focus_id;
        Qt::Key key;
        const char* expected;
    };
    const Row rows[] = {
        {"KEYS", 20, Qt::Key_Return, "command 1 0"},      // Enter in an edit: IDOK
        {"KEYS", 31, Qt::Key_Enter, "command 1 0"},       // a check box is not a push button
        {"KEYS", 30, Qt::Key_Return, "command 30 0"},     // the focused push button is the default one
        {"KEYS", 20, Qt::Key_Escape, "command 2 0"},      // Escape: IDCANCEL, with no cancel button at all
        {"KEYSDEF", 20, Qt::Key_Return, "command 40 0"},  // the template's default button
    };
    for (const auto& row : rows) {
        Modeless m(row.dialog);
        QWidget* focus = widget(win::GetDlgItem(m.dlg, row.focus_id));
        focus->activateWindow();
        win::SetFocus(win::GetDlgItem(m.dlg, row.focus_id));
        win::PumpMessages();
        m.handler.log.clear();
        QTest::keyClick(focus, row.key);
        ASSERT_EQ(m.handler.log.size(), 1u) << row.dialog << " " << row.focus_id;
        EXPECT_EQ(m.handler.log[0], row.expected) << row.dialog << " " << row.focus_id;
    }
}

TEST_F(Keyboard, TypingReportsChangesButSettingTextDoesNotMarkModified) {
    Modeless m("KEYS");
    win::HWND edit = win::GetDlgItem(m.dlg, 20);
    win::SetFocus(edit);
    win::PumpMessages();
    m.handler.log.clear();
    QTest::keyClicks(widget(edit), "ab");
    EXPECT_EQ(m.handler.log, (std::vector<std::string>{"command 20 768", "command 20 768"}));  // EN_CHANGE
    EXPECT_EQ(win::SendMessage(edit, win::EM_GETMODIFY, 0, 0), 1);
    win::SetWindowText(edit, "xyz");
    EXPECT_EQ(m.handler.log.back(), "command 20 768");  // the window system reports a set text as well
    EXPECT_EQ(win::SendMessage(edit, win::EM_GETMODIFY, 0, 0), 0);
    // Leaving the field reports EN_KILLFOCUS.
    m.handler.log.clear();
    win::SetFocus(win::GetDlgItem(m.dlg, 30));
    win::PumpMessages();
    EXPECT_EQ(m.handler.log, (std::vector<std::string>{"command 20 512"}));
}

TEST_F(Keyboard, CloseBoxBecomesCancelUnlessTheHandlerTakesIt) {
    Modeless m("KEYS");
    widget(m.dlg)->close();
    EXPECT_EQ(m.handler.log, (std::vector<std::string>{"command 2 0"}));
    EXPECT_TRUE(win::IsWindow(m.dlg));  // only the handler ends a dialog
}

TEST(Modal, LoopRunsUntilEndDialogAndReturnsItsValue) {
    add_template(
        "dialog MODAL\nrect 0 0 80 40\n"
        "control 50 button \"end\" 4 4 40 14 tabstop\n"
        "control 51 button \"other\" 4 20 40 14 tabstop\n");
    Recorder r;
    r.end_on = 50;
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        // From inside the dialog's own loop: a click that does not end it, then one that does.
        QWidget* top = QApplication::activeModalWidget();
        ASSERT_NE(top, nullptr);
        auto buttons = top->findChildren<QAbstractButton*>();
        for (auto* b : buttons)
            if (b->text() == "other") b->click();
        for (auto* b : buttons)
            if (b->text() == "end") b->click();
        clicked = true;
    });
    EXPECT_EQ(win::DialogBox("MODAL", win::NULL_HWND, r), 50);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(r.log, (std::vector<std::string>{"command 51 0", "command 50 0"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(Modal, EndDialogDuringInitReturnsWithoutShowingAndMissingTemplateIsMinusOne) {
    struct EndAtOnce : Recorder {
        bool OnInitDialog(win::HWND dlg) override {
            win::EndDialog(dlg, 7);
            return true;
        }
    } h;
    add_template("dialog QUICK\nrect 0 0 20 20\n");
    EXPECT_EQ(win::DialogBox("QUICK", win::NULL_HWND, h), 7);
    EXPECT_EQ(win::DialogBox("NO_SUCH_DIALOG", win::NULL_HWND, h), -1);
}

TEST(Modal, EscapeEndsABoxThatMapsCancelToEndDialog) {
    add_template("dialog ESCBOX\nrect 0 0 80 30\ncontrol 1 defbutton \"OK\" 4 4 30 12 tabstop\n");
    Recorder r;
    r.end_on = win::IDCANCEL;
    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    EXPECT_EQ(win::DialogBox("ESCBOX", win::NULL_HWND, r), win::IDCANCEL);
}

TEST(Modal, OwnerIsActiveAgainWithItsFocusWhenTheBoxEnds) {
    // Without a window manager nobody else gives the owner the keyboard back, and Enter in the
    // owner's field would find no focused control.
    add_template(
        "dialog OWNER\nrect 0 0 120 60\nstyle visible\n"
        "control 20 edit \"\" 4 4 60 12 tabstop\n"
        "control 30 button \"push\" 4 20 40 14 tabstop\n");
    add_template("dialog OWNED\nrect 0 0 80 30\ncontrol 1 defbutton \"OK\" 4 4 30 12 tabstop\n");
    Modeless owner("OWNER");
    win::HWND edit = win::GetDlgItem(owner.dlg, 20);
    widget(owner.dlg)->activateWindow();
    win::SetFocus(edit);
    win::PumpMessages();
    ASSERT_EQ(win::GetFocus(), edit);
    Recorder r;
    r.end_on = win::IDOK;
    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
    ASSERT_EQ(win::DialogBox("OWNED", owner.dlg, r), win::IDOK);
    win::PumpMessages();
    EXPECT_EQ(QApplication::activeWindow(), widget(owner.dlg));
    EXPECT_EQ(win::GetFocus(), edit);
}

class ClickFilter : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        add_template(
            "dialog CLICKS\nrect 0 0 160 80\nstyle visible\n"
            "control 60 listbox \"\" 4 4 60 60 notify multiple tabstop\n"
            "control 61 listbox \"\" 80 4 60 60 notify multiple tabstop\n");
    }
    void TearDown() override { win::SetMouseButtonFilter(nullptr); }
};

TEST_F(ClickFilter, DiscardedClickNeitherSelectsNorNotifies) {
    Modeless m("CLICKS");
    win::HWND left = win::GetDlgItem(m.dlg, 60), right = win::GetDlgItem(m.dlg, 61);
    for (win::HWND l : {left, right})
        for (const char* s : {"one", "two"}) win::SendMessage(l, win::LB_ADDSTRING, 0, win::TextParam(s));
    std::vector<win::UINT> seen;
    // Discard button presses whose point lies in the left list's client area, edges included.
    win::SetMouseButtonFilter([&](win::HWND, win::UINT msg, win::POINT pt) {
        seen.push_back(msg);
        win::RECT c = win::GetClientRect(left);
        win::POINT tl = win::ClientToScreen(left, {c.left, c.top}),
                   br = win::ClientToScreen(left, {c.right, c.bottom});
        bool inside = pt.x >= tl.x && pt.x <= br.x && pt.y >= tl.y && pt.y <= br.y;
        return inside && (msg == win::WM_LBUTTONDOWN || msg == win::WM_LBUTTONDBLCLK);
    });
    click_row(left, 0);
    EXPECT_EQ(win::SendMessage(left, win::LB_GETSELCOUNT, 0, 0), 0);
    EXPECT_TRUE(m.handler.log.empty());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), win::WM_LBUTTONDOWN);

    EXPECT_EQ(win::GetFocus(), left) << "a discarded press does not take the focus";

    // A press that is dispatched takes the focus first (the first list, focused as the first tab
    // stop, loses it), then selects.
    click_row(right, 1);  // the other list is not filtered
    EXPECT_EQ(win::SendMessage(right, win::LB_GETSEL, 1, 0), 1);
    EXPECT_EQ(m.handler.log, (std::vector<std::string>{"command 60 5", "command 61 4", "command 61 1"}));

    win::SetMouseButtonFilter(nullptr);
    m.handler.log.clear();
    click_row(left, 0);
    EXPECT_EQ(win::SendMessage(left, win::LB_GETSEL, 0, 0), 1);
    EXPECT_EQ(m.handler.log, (std::vector<std::string>{"command 61 5", "command 60 4", "command 60 1"}));
}

TEST_F(ClickFilter, DoubleClickReportsSelectionThenDoubleClick) {
    Modeless m("CLICKS");
    win::HWND left = win::GetDlgItem(m.dlg, 60);
    win::SendMessage(left, win::LB_ADDSTRING, 0, win::TextParam("one"));
    click_row(left, 0);
    click_row(left, 0, true);
    ASSERT_GE(m.handler.log.size(), 2u);
    EXPECT_EQ(m.handler.log.front(), "command 60 1");  // LBN_SELCHANGE
    EXPECT_EQ(m.handler.log.back(), "command 60 2");   // LBN_DBLCLK
}

TEST(OwnerDraw, ButtonIsDrawnWholeThenBySelectionState) {
    add_template(
        "dialog DRAWN\nrect 0 0 60 40\nstyle visible\ncontrol 70 ownerdraw \"\" 4 4 20 20 tabstop\n");
    Modeless m("DRAWN");
    auto* button = widget(win::GetDlgItem(m.dlg, 70));
    button->repaint();
    ASSERT_FALSE(m.handler.log.empty());
    EXPECT_EQ(m.handler.log.back(), "draw 70 1 0");  // ODA_DRAWENTIRE
    m.handler.log.clear();
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    win::PumpMessages();
    std::vector<std::string> draws, commands;
    for (const auto& l : m.handler.log) (l.starts_with("draw") ? draws : commands).push_back(l);
    // Pressing and releasing each redraw with ODA_SELECT, pressed and then up; repaints with
    // nothing changed draw the whole button again.
    auto pressed = std::find(draws.begin(), draws.end(), "draw 70 2 1");
    ASSERT_NE(pressed, draws.end());
    EXPECT_EQ(pressed, draws.begin());
    EXPECT_NE(std::find(pressed, draws.end(), "draw 70 2 0"), draws.end());
    for (const auto& d : draws)
        EXPECT_TRUE(d == "draw 70 2 1" || d == "draw 70 2 0" || d == "draw 70 1 0") << d;
    EXPECT_EQ(commands, (std::vector<std::string>{"command 70 0"}));
}

TEST(Posting, MessageToSelfArrivesThroughTheQueueOnly) {
    add_template("dialog POSTED\nrect 0 0 40 20\n");
    Recorder r;
    win::HWND dlg = win::CreateDialog("POSTED", win::NULL_HWND, r);
    ASSERT_TRUE(win::PostMessage(dlg, win::WM_USER + 5, 7, 9));
    ASSERT_TRUE(win::PostMessage(dlg, win::WM_COMMAND, win::IDOK, 0));
    EXPECT_TRUE(r.log.empty());  // not delivered while the poster runs
    win::PumpMessages();
    EXPECT_EQ(r.log, (std::vector<std::string>{"message 1029 7 9", "command 1 0"}));
    win::DestroyWindow(dlg);
    EXPECT_FALSE(win::PostMessage(dlg, win::WM_USER, 0, 0));
    win::PumpMessages();
    EXPECT_EQ(r.log.size(), 2u);
}
TEST(DialogUnits, MenuBarLiesAboveTheClientAreaAndTheWindowGrowsByIt) {
    add_template("menu BARMENU\npopup \"File\"\n  item 5 \"Exit\"\nend\nitem 6 \"Help\"\n");
    add_template(
        "dialog WITHMENU\nrect 0 0 100 60\nfont 11 \"ＭＳ ゴシック\"\nmenu BARMENU\nstyle visible\n"
        "control 12 static \"bottom\" 0 52 100 8\n");
    Recorder r;
    win::HWND dlg = win::CreateDialog("WITHMENU", win::NULL_HWND, r);
    ASSERT_NE(dlg, win::NULL_HWND);
    QWidget* top = widget(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top, 20000));
    win::PumpMessages();
    auto* bar = top->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    const int menu = bar->height();
    ASSERT_GT(menu, 0);
    // The client area keeps the template's whole size below the bar, and the bottom control is
    // inside what the window shows.
    EXPECT_EQ(win::GetClientRect(dlg), (win::RECT{0, 0, 200, 113}));
    EXPECT_EQ(win::ClientToScreen(dlg, {0, 0}).y, top->mapToGlobal(QPoint(0, 0)).y() + menu);
    QWidget* bottom = widget(win::GetDlgItem(dlg, 12));
    EXPECT_LE(bottom->mapTo(top, QPoint(0, bottom->height())).y(), top->height());
    win::RECT wr = win::GetWindowRect(dlg);
    int b = win::GetSystemMetrics(win::SM_CXDLGFRAME);
    EXPECT_EQ(wr.height(), 113 + menu + 2 * b + win::GetSystemMetrics(win::SM_CYCAPTION));
    // MoveWindow with the same window rectangle keeps the client area.
    win::MoveWindow(dlg, 20, 30, wr.width(), wr.height());
    EXPECT_EQ(win::GetClientRect(dlg), (win::RECT{0, 0, 200, 113}));
    win::DestroyWindow(dlg);
}

// A sunken static (the status lines) shows its text right inside its edge, as a plain one does at
// its top-left corner: a one-line text fits a box one line plus the edge high.
TEST(DialogUnits, SunkenStaticTextStartsInsideItsEdge) {
    add_template(
        "dialog SUNKEN\nrect 0 0 100 40\nfont 11 \"ＭＳ ゴシック\"\nstyle visible\n"
        "control 12 static \"\" 0 0 100 9 sunken\n"
        "control 13 static \"\" 0 20 100 9\n");
    Recorder r;
    win::HWND dlg = win::CreateDialog("SUNKEN", win::NULL_HWND, r);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget(dlg), 20000));
    auto ink = [&](int id) {  // the first dark row and column of the control's picture
        win::SetDlgItemText(dlg, id, cp932("ロード中 ( c:a )"));
        QImage im = widget(win::GetDlgItem(dlg, id))->grab().toImage();
        QPoint first(im.width(), im.height());
        for (int y = 0; y < im.height(); ++y)  // the edge is grey, lighter than the text
            for (int x = 0; x < im.width(); ++x)
                if (qGray(im.pixel(x, y)) < 100)
                    first = QPoint(std::min(first.x(), x), std::min(first.y(), y));
        return first;
    };
    QPoint plain = ink(13), sunken = ink(12);
    ASSERT_LT(plain.y(), 15);
    EXPECT_EQ(sunken, plain + QPoint(1, 1));  // moved by the one-pixel edge only
    win::DestroyWindow(dlg);
}

// A quit posted while no loop runs ends the next loop only; later loops, modal ones included, run
// until their own end.
TEST(Quit, PostedOutsideALoopEndsOnlyTheNextLoop) {
    win::PostQuitMessage(3);
    win::PumpMessages();  // processing messages does not take the quit
    EXPECT_EQ(win::RunMessageLoop(), 3);

    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        win::PostQuitMessage(5);
    });
    EXPECT_EQ(win::RunMessageLoop(), 5);
    EXPECT_TRUE(ran) << "the second loop ran until its own quit";

    add_template("dialog AFTERQUIT\nrect 0 0 80 30\ncontrol 1 defbutton \"OK\" 4 4 30 12 tabstop\n");
    win::PostQuitMessage(7);
    Recorder r;
    r.end_on = win::IDOK;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = QApplication::activeModalWidget() != nullptr;
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(win::DialogBox("AFTERQUIT", win::NULL_HWND, r), win::IDOK);
    EXPECT_TRUE(shown) << "a modal loop is not ended by a quit meant for the main loop";
    EXPECT_EQ(win::RunMessageLoop(), 7);
}
