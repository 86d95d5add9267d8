// KIRAVU's real window driven by simulated mouse clicks, scroll bar actions, menus and the boxes it
// opens, on Qt's offscreen platform (one test also on an X server, see CMakeLists.txt).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "helpview/window/kiravu_window.h"
#include "helpview/window_logic.h"
#include "platform/dos/cp932.h"
#include "platform/dos/path.h"
#include "platform/win/frame.h"
#include "tests/helpview/fixtures.h"
#include "tests/helpview/gui/wait_for.h"
#include "win/common/file_error.h"

namespace fs = std::filesystem;
using namespace helpview;
using namespace win;

namespace {

std::string cp932(std::string_view utf8) { return dos::cp932_from_utf8(utf8).value(); }
QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Delivers what the last action posted, and what that posted in turn: the window's follow-ups
// (repaint, cursor, menu state) are posted messages, never timed ones.
void Settle() {
    PumpMessages();
    PumpMessages();
}

// One expected box: its caption, and what to do once it is up.
struct Step {
    std::string caption;  // UTF-8
    std::function<void(QWidget*)> act;
};

// Runs act, which opens modal boxes, and plays the steps on them: each step waits until the active
// modal window carries its caption. A box still up after the deadline is closed so the run goes on.
void Drive(const std::function<void()>& act, std::vector<Step> steps, int deadline_ms = 15000) {
    std::size_t next = 0;
    bool stuck = false;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (next < steps.size() && modal && modal->isVisible() &&
            modal->windowTitle() == Q(steps[next].caption)) {
            Step step = steps[next++];
            step.act(modal);
        } else if (clock.elapsed() > deadline_ms && modal) {
            stuck = true;
            ADD_FAILURE() << "box up at the deadline: " << modal->windowTitle().toStdString();
            modal->close();
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        }
    });
    timer.start();
    act();
    timer.stop();
    EXPECT_FALSE(stuck) << "a box was still open at the deadline";
    EXPECT_EQ(next, steps.size()) << "not every box came up";
}

HWND HandleOf(QWidget* w) { return static_cast<HWND>(w->property("zolHwnd").toULongLong()); }

QWidget* WidgetAt(POINT screen) { return QApplication::widgetAt(QPoint(screen.x, screen.y)); }

void ClickControl(HWND dlg, int id) {
    RECT r = GetWindowRect(GetDlgItem(dlg, id));
    const QPoint g(r.left + std::min(8, r.width() / 2), (r.top + r.bottom) / 2);
    QWidget* w = QApplication::widgetAt(g);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFromGlobal(g));
}

// Types a name into the file name dialog's field and presses its OK. The dialog keeps its folder
// between openings, and earlier tests' folders are gone: the tests give full names.
std::function<void(QWidget*)> EnterName(const std::string& name) {
    return [name](QWidget* box) {
        const HWND dlg = HandleOf(box);
        SetDlgItemText(dlg, 106, name);
        ClickControl(dlg, 118);
    };
}

std::function<void(QWidget*)> Press(int id) {
    return [id](QWidget* box) { ClickControl(HandleOf(box), id); };
}

class Kiravu : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kiravu-gui-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::copy_file(fs::path(ZOL_BIN_DIR) / "WINZOL.HLB", dir_ / "winzol.hlb");
        fs::copy_file(fs::path(ZOL_BIN_DIR) / "ZOLCMD.HLB", dir_ / "zolcmd.hlb");
        old_ = fs::current_path();
        fs::current_path(dir_);
        dos_dir_ = dos::ascii_lower(*dos::dos_from_host(dir_.string())) + "\\";
    }
    void TearDown() override {
        window_.reset();
        Settle();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // The window as the program makes it, with the command line's library pending.
    KiravuWindow& Start(const std::string& pending = "winzol.hlb") {
        window_ = std::make_unique<KiravuWindow>(dos_dir_, pending);
        EXPECT_NE(window_->Create(SW_SHOWNORMAL), NULL_HWND);
        if (!pending.empty()) {
            EXPECT_TRUE(WaitFor([&] { return !window_->Viewer().LibraryPath().empty(); }));
        }
        Settle();
        return *window_;
    }
    HWND Hwnd() const { return window_->hwnd(); }
    Page& CurrentPage() { return window_->Viewer().CurrentPage(); }
    std::string Topic() { return window_->Viewer().CurrentTopic()->name; }

    // A point inside the painted line of that kind and index (among the lines of its kind).
    POINT PointOn(LineKind kind, int index) {
        int n = 0;
        for (std::size_t i = 0; PageLine* line = CurrentPage().FetchLine(i); ++i) {
            if (line->kind != kind) continue;
            if (n++ == index) {
                EXPECT_LE(line->box.left, line->box.right) << "line not painted";
                return POINT{line->box.left + 2, line->box.top + 2};
            }
        }
        ADD_FAILURE() << "no such line";
        return POINT{};
    }
    QWidget* Client() {
        QWidget* w = WidgetAt(ClientToScreen(Hwnd(), POINT{1, 1}));
        EXPECT_NE(w, nullptr);
        return w;
    }
    void ClickAt(POINT client, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(Client(), button, {}, QPoint(client.x, client.y));
        Settle();
    }
    void MoveTo(POINT client) {
        QTest::mouseMove(Client(), QPoint(client.x, client.y));
        Settle();
    }
    int ChildIndex(const std::function<bool(const helpview::Topic&)>& which) {
        int i = 0;
        for (const helpview::Topic* c = window_->Viewer().CurrentTopic()->first_child; c;
             c = c->next_sibling, ++i)
            if (which(*c)) return i;
        return -1;
    }
    UINT MenuState(UINT item, UINT flags) { return GetMenuState(GetMenu(Hwnd()), item, flags); }
    QScrollBar* Bar(const char* name) {
        QWidget* client = Client();
        return client ? client->window()->findChild<QScrollBar*>(QLatin1String(name)) : nullptr;
    }

    fs::path dir_, old_;
    std::string dos_dir_;
    std::unique_ptr<KiravuWindow> window_;
};

TEST_F(Kiravu, OpensTheCommandLineLibraryAtTheFirstPaint) {
    KiravuWindow& w = Start();
    EXPECT_EQ(GetWindowText(Hwnd(), 256), cp932("Win ZOL v1.14 ヘルプ"));
    EXPECT_EQ(Topic(), cp932("Win ZOL ヘルプ"));
    EXPECT_GT(CurrentPage().LineCount(), 5u);
    EXPECT_EQ(MenuState(command::print, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_EQ(MenuState(command::back, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(MenuState(static_cast<UINT>(w.TopicsPosition()), MF_BYPOSITION) & MF_GRAYED, 0u);
    // The popup lists every child with its command.
    EXPECT_GT(GetMenuItemCount(w.TopicsMenu()), 3);
    // The path line was painted where the hit test finds it, in the arrow's place.
    EXPECT_EQ(CurrentPage().PathLineHit(PointOn(LineKind::path, 0).x, PointOn(LineKind::path, 0).y), 0);
}

TEST_F(Kiravu, WithoutALibraryEverythingIsGrayed) {
    KiravuWindow& w = Start("");
    Settle();
    EXPECT_EQ(GetWindowText(Hwnd(), 256), "");
    EXPECT_TRUE(CurrentPage().Empty());
    EXPECT_EQ(MenuState(command::print, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(MenuState(command::back, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(MenuState(static_cast<UINT>(w.TopicsPosition()), MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
    // Printing anyway (the check stands behind the grayed item) says there is no library.
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::print, 0); }, {{"ライブラリ未指定", Press(1)}});
}

TEST_F(Kiravu, ChildAndPathLinesAndTheRightButton) {
    KiravuWindow& w = Start();
    const std::string root = Topic();
    const int nested = ChildIndex([](const helpview::Topic& t) { return t.first_child != nullptr; });
    ASSERT_GE(nested, 0);
    ClickAt(PointOn(LineKind::child, nested));
    const std::string middle = Topic();
    EXPECT_NE(middle, root);
    EXPECT_EQ(CurrentPage().LastPathLineIndex(), 1);
    EXPECT_EQ(MenuState(command::back, MF_BYCOMMAND) & MF_GRAYED, 0u);
    ClickAt(PointOn(LineKind::child, 0));
    EXPECT_EQ(CurrentPage().LastPathLineIndex(), 2);
    // The last path line is the topic itself: the arrow, and a click does nothing.
    MoveTo(PointOn(LineKind::path, 2));
    EXPECT_EQ(w.CursorState(), Cursor::arrow);
    ClickAt(PointOn(LineKind::path, 2));
    EXPECT_EQ(CurrentPage().LastPathLineIndex(), 2);
    // A path line above goes up to it; the cursor over it is the magnifier.
    MoveTo(PointOn(LineKind::path, 0));
    EXPECT_EQ(w.CursorState(), Cursor::trace);
    ClickAt(PointOn(LineKind::path, 0));
    EXPECT_EQ(Topic(), root);
    // Down again, and back with the right button.
    ClickAt(PointOn(LineKind::child, nested));
    MoveTo(PointOn(LineKind::child, 0));
    EXPECT_EQ(w.CursorState(), Cursor::topics);
    ClickAt(POINT{5, 5}, Qt::RightButton);
    EXPECT_EQ(Topic(), root);
    // At the root the right button moves nothing.
    ClickAt(POINT{5, 5}, Qt::RightButton);
    EXPECT_EQ(Topic(), root);
}

TEST_F(Kiravu, ALeafKeepsThePopupsItemsAndGraysItsEntry) {
    KiravuWindow& w = Start();
    const int items = GetMenuItemCount(w.TopicsMenu());
    const int leaf = ChildIndex([](const helpview::Topic& t) { return !t.first_child && t.link.empty(); });
    ASSERT_GE(leaf, 0);
    ClickAt(PointOn(LineKind::child, leaf));
    EXPECT_EQ(MenuState(static_cast<UINT>(w.TopicsPosition()), MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(GetMenuItemCount(w.TopicsMenu()), items);
}

TEST_F(Kiravu, TopicsMenuCommandGoesToTheChild) {
    KiravuWindow& w = Start();
    const int last = GetMenuItemCount(w.TopicsMenu()) - 1;
    SendMessage(Hwnd(), WM_COMMAND, static_cast<WPARAM>(first_topic_command + last), 0);
    EXPECT_EQ(CurrentPage().LastPathLineIndex(), 1);
    SendMessage(Hwnd(), WM_COMMAND, command::back, 0);
    EXPECT_EQ(CurrentPage().LastPathLineIndex(), 0);
}

TEST_F(Kiravu, LinkIntoAnotherLibraryAndBack) {
    Start();
    const std::string root = Topic();
    const int linked = ChildIndex([](const helpview::Topic& t) { return !t.link.empty(); });
    ASSERT_GE(linked, 0);
    ClickAt(PointOn(LineKind::child, linked));
    EXPECT_EQ(window_->Viewer().StackDepth(), 1u);
    EXPECT_EQ(window_->Viewer().LibraryPath(), dos_dir_ + "zolcmd.hlb");
    // The title stays the one of the library opened by name.
    EXPECT_EQ(GetWindowText(Hwnd(), 256), cp932("Win ZOL v1.14 ヘルプ"));
    ClickAt(POINT{5, 5}, Qt::RightButton);
    EXPECT_EQ(window_->Viewer().StackDepth(), 0u);
    EXPECT_EQ(Topic(), root);
}

TEST_F(Kiravu, OpenAMissingFileAsksAgainOrGivesUp) {
    Start();
    const std::string before = window_->Viewer().LibraryPath();
    // OK in the missing-file box opens the dialog again; CANCEL gives up and keeps the library.
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::open, 0); },
          {{"ライブラリファイルを開く", EnterName(dos_dir_ + "nothere.hlb")},
           {"ファイル不在", Press(1)},
           {"ライブラリファイルを開く", EnterName(dos_dir_ + "gone.hlb")},
           {"ファイル不在", Press(2)}});
    EXPECT_EQ(window_->Viewer().LibraryPath(), before);
    EXPECT_FALSE(CurrentPage().Empty());
    // An existing file replaces the library, and the title follows.
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::open, 0); },
          {{"ライブラリファイルを開く", EnterName(dos_dir_ + "zolcmd.hlb")}});
    EXPECT_EQ(window_->Viewer().LibraryPath(), dos_dir_ + "zolcmd.hlb");
    EXPECT_NE(GetWindowText(Hwnd(), 256), cp932("Win ZOL v1.14 ヘルプ"));
}

// A library that is there but cannot be read (tests run as root: a loop of links)
// gets the file error box, not the missing-file one; the dialog asks again and the library stays.
TEST_F(Kiravu, OpenAnUnreadableFileTellsTheCauseAndAsksAgain) {
    Start();
    const std::string before = window_->Viewer().LibraryPath();
    fs::create_symlink("loop.hlb", dir_ / "loop.hlb");
    fs::create_symlink("pair2.hlb", dir_ / "pair1.hlb");
    fs::create_symlink("pair1.hlb", dir_ / "pair2.hlb");
    for (const char* name : {"loop.hlb", "pair1.hlb"}) {
        SCOPED_TRACE(name);
        Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::open, 0); },
              {{"ライブラリファイルを開く", EnterName(dos_dir_ + name)},
               {"ファイルＩ／Ｏエラー", Press(1)},
               {"ライブラリファイルを開く", Press(2)}});
        EXPECT_NE(winzol::UnreadableFileCause(dos_dir_ + name), 0);
        EXPECT_EQ(window_->Viewer().LibraryPath(), before);
        EXPECT_FALSE(CurrentPage().Empty());
    }
}

TEST_F(Kiravu, ScrollByLineAndPageAtBothEnds) {
    Start();
    QScrollBar* v = Bar("zolVScroll");
    ASSERT_NE(v, nullptr);
    int min = 0, max = 0;
    GetScrollRange(Hwnd(), SB_VERT, min, max);
    EXPECT_EQ(max, static_cast<int>(CurrentPage().LineCount()) - 1);
    const POINT path = PointOn(LineKind::path, 0);
    // Line up at the top stays.
    v->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), 0);
    // Line down: the path line leaves the window and can no longer be clicked.
    v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), 1);
    EXPECT_EQ(v->value(), 1);
    EXPECT_EQ(CurrentPage().PathLineHit(path.x, path.y), -1);
    // Page down: a quarter of the range.
    v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), 1 + max / 4);
    // To the bottom by pages; then line and page down stay.
    for (int i = 0; i < 10; ++i) v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), max);
    v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), max);
    // Page up from the bottom, then back to the top where the path line is clickable again.
    v->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), max - max / 4);
    for (int i = 0; i < 10; ++i) v->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), 0);
    EXPECT_EQ(CurrentPage().PathLineHit(path.x, path.y), 0);
    // The horizontal bar moves the text left by whole characters.
    QScrollBar* h = Bar("zolHScroll");
    ASSERT_NE(h, nullptr);
    const int left = PointOn(LineKind::path, 0).x;
    h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_HORZ), 1);
    EXPECT_LT(PointOn(LineKind::path, 0).x, left);
}

// The message loop's exit code, with a guard that ends it with 7 when nothing else has by then.
int LoopResult(int guard_ms) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { PostQuitMessage(7); });
    guard.start(guard_ms);
    const int code = RunMessageLoop();
    guard.stop();
    return code;
}

TEST_F(Kiravu, MouseMoveWithOwnInstanceCloses) {
    Start();
    // An ordinary move carries key flags: the viewer stays, so only the guard ends the loop.
    SendMessage(Hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(3, 3));
    EXPECT_EQ(LoopResult(300), 7);
    // The instance handle as the first parameter asks the viewer to close: it ends its loop.
    PostMessage(Hwnd(), WM_MOUSEMOVE, GetInstance(), 0);
    EXPECT_EQ(LoopResult(5000), 0);
}

// Chooses the PDF printer and the file in the print dialog; after_accept runs once the dialog has
// taken the choice (before the print starts).
std::function<void(QWidget*)> PrintToPdf(const fs::path& pdf, std::function<void()> after_accept = {}) {
    return [pdf, after_accept](QWidget* box) {
        auto* printers = box->findChild<QComboBox*>("printers");
        ASSERT_NE(printers, nullptr);
        for (int i = 0; i < printers->count(); ++i)
            if (printers->itemText(i).contains(QLatin1String("PDF"))) printers->setCurrentIndex(i);
        auto* file = box->findChild<QLineEdit*>("filename");
        ASSERT_NE(file, nullptr);
        file->setText(QString::fromStdString(pdf.string()));
        qobject_cast<QDialog*>(box)->accept();
        if (after_accept) after_accept();
    };
}

// Lines enough for more than one sheet and less than two, whatever the paper: the test measures
// the sheet as the viewer will (a PDF printer at its resolution, the system font scaled).
TEST_F(Kiravu, PrintsAPageOfTwoSheetsToPdf) {
    QPrinter probe(QPrinter::HighResolution);
    probe.setOutputFormat(QPrinter::PdfFormat);
    probe.setOutputFileName(QString::fromStdString((dir_ / "probe.pdf").string()));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const int screen_mm = static_cast<int>(std::lround(screen->physicalSize().width()));
    const int height =
        -PrinterFontHeight(16, probe.width(), probe.widthMM(), screen->geometry().width(),
                           screen_mm > 0 ? screen_mm
                                         : static_cast<int>(std::lround(screen->geometry().width() * 25.4 /
                                                                        screen->logicalDotsPerInchX())));
    ASSERT_GT(height, 0);
    const int lines_per_sheet = probe.height() / height;
    std::vector<std::string> text;
    for (int i = 0; i < lines_per_sheet * 3 / 2; ++i) text.push_back("line " + std::to_string(i));
    std::ofstream(dir_ / "long.hlb", std::ios::binary) << test::Library("Long", {{0, "root", "", "", text}});
    Start("long.hlb");
    const fs::path pdf = dir_ / "out.pdf";
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::print, 0); }, {{"Print", PrintToPdf(pdf)}});
    ASSERT_TRUE(fs::exists(pdf));
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pages = 0;
    for (std::size_t p = 0; (p = bytes.find("/Type /Page", p)) != std::string::npos; p += 5)
        if (bytes.compare(p, 12, "/Type /Pages") != 0) ++pages;
    EXPECT_EQ(pages, 2u);
}

TEST_F(Kiravu, ChosenFontRepaintsThePage) {
    Start();
    const PageLine* first = CurrentPage().FetchLine(0);
    const int before = first->box.bottom - first->box.top;
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::font, 0); },
          {{"Select Font", [](QWidget* box) {
                auto* dialog = qobject_cast<QFontDialog*>(box);
                ASSERT_NE(dialog, nullptr);
                QFont f(QStringLiteral("IPAMincho"));
                f.setPointSize(24);
                f.setUnderline(true);
                dialog->setCurrentFont(f);
                dialog->accept();
            }}});
    first = CurrentPage().FetchLine(0);
    const int after = first->box.bottom - first->box.top;
    // 24 points are 32 pixels at 96 dots per inch: the boxes were set again in the new font.
    EXPECT_EQ(after, 32);
    EXPECT_NE(after, before);
    // The dialog offers underline; the viewer's font takes no effects.
    ASSERT_NE(window_->ChosenFont(), nullptr);
    EXPECT_EQ(window_->ChosenFont()->lfFaceName, "IPAMincho");
    EXPECT_EQ(window_->ChosenFont()->lfHeight, -32);
    EXPECT_EQ(window_->ChosenFont()->lfUnderline, 0);
    EXPECT_EQ(window_->ChosenFont()->lfStrikeOut, 0);
}

TEST_F(Kiravu, AStartThatFailsShowsTheStartError) {
    Start();
    // A folder where the PDF file is to be made: the printer cannot begin the document.
    const fs::path pdf = dir_ / "blocked.pdf";
    Drive(
        [&] { SendMessage(Hwnd(), WM_COMMAND, command::print, 0); },
        {{"Print", PrintToPdf(pdf, [pdf] { fs::create_directory(pdf); })}, {"Print start error", Press(1)}});
    EXPECT_TRUE(fs::is_directory(pdf));
}

TEST_F(Kiravu, AFailedOpenLeavesAnEmptyPageUnderTheHelpTitle) {
    Start();
    std::ofstream(dir_ / "broken.hlb", std::ios::binary) << 'x';  // a title length cut short
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::open, 0); },
          {{"ライブラリファイルを開く", EnterName(dos_dir_ + "broken.hlb")},
           {"ファイルＩ／Ｏエラー", Press(1)}});
    EXPECT_TRUE(CurrentPage().Empty());
    EXPECT_EQ(GetWindowText(Hwnd(), 256), cp932("ヘルプ"));
    EXPECT_EQ(MenuState(command::print, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(MenuState(command::back, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(MenuState(static_cast<UINT>(window_->TopicsPosition()), MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
}

TEST_F(Kiravu, TheOpenDialogsCaseStartsLowerAndLastsTheRun) {
    Start();
    const auto files_shown = [](QWidget* box) {
        std::vector<std::string> names;
        for (int i = 0;; ++i) {
            auto t = GetListText(GetDlgItem(HandleOf(box), 110), i);
            if (!t) break;
            names.push_back(*t);
        }
        return names;
    };
    std::vector<std::string> lower, upper, again;
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::open, 0); },
          {{"ライブラリファイルを開く", EnterName(dos_dir_)},  // into this test's folder
           {"ライブラリファイルを開く", [&](QWidget* box) {
                EXPECT_EQ(IsDlgButtonChecked(HandleOf(box), 117), BST_CHECKED);
                lower = files_shown(box);
                ClickControl(HandleOf(box), 116);
                upper = files_shown(box);
                ClickControl(HandleOf(box), 2);
            }}});
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::open, 0); },
          {{"ライブラリファイルを開く", [&](QWidget* box) {
                EXPECT_EQ(IsDlgButtonChecked(HandleOf(box), 116), BST_CHECKED);
                again = files_shown(box);
                ClickControl(HandleOf(box), 2);
            }}});
    EXPECT_EQ(lower, (std::vector<std::string>{"winzol.hlb", "zolcmd.hlb"}));
    EXPECT_EQ(upper, (std::vector<std::string>{"WINZOL.HLB", "ZOLCMD.HLB"}));
    EXPECT_EQ(again, upper);
}

// A library anyone may have written: control characters in its title and in a topic's name show as
// "?" in the caption and in the topics menu; the title read back is the library's own.
TEST_F(Kiravu, ControlCharactersOfALibraryShowAsQuestionMarks) {
    std::ofstream(dir_ / "odd.hlb", std::ios::binary)
        << test::Library("t\x1b[31m\n", {{0, "root", "", "", {"x"}},
                                         {1,
                                          "c\x07"
                                          "d",
                                          "",
                                          "",
                                          {}}});
    Start("odd.hlb");
    QWidget* frame = Client()->window();
    EXPECT_EQ(frame->windowTitle().toStdString(), "t?[31m?");
    EXPECT_EQ(GetWindowText(Hwnd(), 256), "t\x1b[31m\n");
    auto* bar = frame->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QMenu* topics = bar->actions().back()->menu();
    ASSERT_NE(topics, nullptr);
    ASSERT_FALSE(topics->actions().isEmpty());
    EXPECT_EQ(topics->actions().front()->text().toStdString(), "c?d");
}

// A library no one would write: a page of 70,000 lines, one of them as long as a line can be, and
// 1,500 children. The viewer scrolls to its end, keeps the popup to its cap and paints.
TEST_F(Kiravu, HugePagesAndManyChildren) {
    std::vector<std::string> text(70000, "x");
    text[5] = std::string(513, 'w');
    std::vector<test::TopicSource> topics{{0, "root", "", "", text}};
    for (int i = 0; i < 1500; ++i) topics.push_back({1, "c" + std::to_string(i), "", "", {}});
    std::ofstream(dir_ / "huge.hlb", std::ios::binary) << test::Library("Huge", topics);
    KiravuWindow& w = Start("huge.hlb");
    EXPECT_EQ(GetMenuItemCount(w.TopicsMenu()), max_topic_items);
    int min = 0, max = 0;
    GetScrollRange(Hwnd(), SB_VERT, min, max);
    EXPECT_EQ(max, 32767);
    GetScrollRange(Hwnd(), SB_HORZ, min, max);
    EXPECT_EQ(max, 515);  // three spaces of indent and 513 bytes, less one
    QScrollBar* v = Bar("zolVScroll");
    ASSERT_NE(v, nullptr);
    v->triggerAction(QAbstractSlider::SliderToMaximum);  // ignored, as the bar's own steps are
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), 0);
    SendMessage(Hwnd(), WM_VSCROLL, SB_THUMBTRACK, 32767);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_VERT), 32767);
    SendMessage(Hwnd(), WM_HSCROLL, SB_THUMBTRACK, 515);
    EXPECT_EQ(GetScrollPos(Hwnd(), SB_HORZ), 515);
    // The last command of the popup still reaches its child.
    SendMessage(Hwnd(), WM_COMMAND, static_cast<WPARAM>(first_topic_command + max_topic_items - 1), 0);
    EXPECT_EQ(Topic(), "c" + std::to_string(max_topic_items - 1));
}

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Before any choice the printer uses the proportional system face; after one, the chosen face.
TEST_F(Kiravu, PrinterUsesTheSystemFaceThenTheChosenOne) {
    Start();
    const fs::path first = dir_ / "first.pdf", second = dir_ / "second.pdf";
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::print, 0); }, {{"Print", PrintToPdf(first)}});
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::font, 0); },
          {{"Select Font", [](QWidget* box) {
                auto* dialog = qobject_cast<QFontDialog*>(box);
                ASSERT_NE(dialog, nullptr);
                QFont f(QStringLiteral("IPAMincho"));
                f.setPointSize(12);
                dialog->setCurrentFont(f);
                dialog->accept();
            }}});
    Drive([&] { SendMessage(Hwnd(), WM_COMMAND, command::print, 0); }, {{"Print", PrintToPdf(second)}});
    const std::string a = FileBytes(first), b = FileBytes(second);
    EXPECT_NE(a.find("IPAPGothic"), std::string::npos);
    EXPECT_EQ(a.find("IPAMincho"), std::string::npos);
    EXPECT_NE(b.find("IPAMincho"), std::string::npos);
}

}  // namespace
