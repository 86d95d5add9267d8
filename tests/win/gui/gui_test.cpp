// The real WINZOL dialogs, driven by simulated clicks and keys on the offscreen platform.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "driver.h"
#include "engine/archive.h"
#include "engine/cipher.h"
#include "platform/dos/cp932.h"
#include "platform/dos/path.h"
#include "platform/win/win.h"
#include "tests/support/not_a_file.h"
#include "tests/support/test_support.h"
#include "win/common/filedlg.h"
#include "win/common/msgbox.h"
#include "win/ops/item_dialogs.h"
#include "win/shell/ids.h"
#include "win/shell/main_dialog.h"

using namespace guitest;
using namespace winzol;
namespace fs = std::filesystem;

namespace {

// An archive as zol writes it, every lock dated 1993-05-07 09:05:30.
void MakeArchive(const fs::path& path, const std::string& password,
                 const std::vector<std::pair<std::string, std::string>>& locks) {
    // The records keep the order given, which becomes their place in the archive. The dialogs sort
    // by name, so a test that picks a list row must not take the row for the place.
    std::vector<zoltest::Record> records;
    for (const auto& [name, data] : locks) {
        zoltest::Record r{name, data};
        r.date = zol::LockDate{1993, 5, 7, 9, 5, 30, 0};
        records.push_back(r);
    }
    zoltest::write_archive(path.string(), password, records);
}

// Runs the real main dialog in a temporary folder of its own. The current directory, the mouse
// filter and the drive table belong to the whole process, so TearDown puts them back. Changes to
// app_.settings are made before Open, which builds the dialog on app_. A test that opens a dialog
// several times destroys the window and resets dialog_ between rounds.
class Winzol : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("winzol-gui-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "sub");
        std::ofstream(dir_ / "a.txt") << "alpha";
        std::ofstream(dir_ / "b.txt") << "beta";
        // The locks stand at places 0, 1 and 2 here, but the lock list shows them as DATA.BIN,
        // NOTES.DOC, README.TXT. Tests that click row 0 therefore mean data.bin.
        MakeArchive(dir_ / "lock.zol", "secret",
                    {{"readme.txt", "hello"}, {"notes.doc", "n"}, {"data.bin", "12"}});
        old_ = fs::current_path();
        // The file pane starts in the process's current directory, so it has to be the test's
        // folder before a dialog is opened.
        fs::current_path(dir_);
        // Kept in lower case and without a final backslash; tests pass it through Cased when they
        // compare it with what the dialog shows in upper case.
        dos_dir_ = dos::ascii_lower(*dos::dos_from_host(dir_.string()));
        app_.program_directory = dos_dir_ + "\\";
        SetDefaults(app_.settings);
        app_.cursors[0] = win::LoadCursor(win::IDC_ARROW);
        app_.cursors[1] = win::LoadCursor("WAIT_CURSOR");
        app_.icon = win::LoadIcon("WINZOL_ICON");
    }
    void TearDown() override {
        // The window goes first, and the Pump below then lets messages still waiting run out,
        // before the folder they may refer to is removed.
        if (dialog_) win::DestroyWindow(dialog_->hwnd());
        win::SetMouseButtonFilter(nullptr);
        Pump();
        // The variable is set by the drive test alone. The table is reset after it is gone, so
        // that the next test gets its drives without those mounts.
        if (std::getenv("ZOL_DRIVES")) {
            unsetenv("ZOL_DRIVES");
            dos::reset_drive_table();
        }
        // The process must leave the folder before it is deleted, or the next test would start in
        // a directory that no longer exists.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Creates the window and handles the messages its creation posted, so that the panes are
    // filled when a test looks at them. The reference is valid until dialog_ is reset or Open is
    // called again.
    MainDialog& Open() {
        dialog_ = std::make_unique<MainDialog>(app_);
        EXPECT_NE(dialog_->Create(), win::NULL_HWND);
        Pump();
        return *dialog_;
    }
    win::HWND Main(int id) { return win::GetDlgItem(dialog_->hwnd(), id); }
    std::string Text(int id) { return win::GetDlgItemText(dialog_->hwnd(), id, 512); }
    // SendMessage returns when the handler has ended, and that includes a modal box the command
    // opens. Commands that open one must therefore run inside Drive, or nobody would answer the
    // box.
    void Command(int id) {
        win::SendMessage(dialog_->hwnd(), win::WM_COMMAND, static_cast<win::WPARAM>(id), 0);
    }

    // Opens lock.zol through the menu and FILEDLG, typing its path without the extension (the
    // dialog may still stand in another test's folder).
    void OpenArchiveThroughDialog() {
        // Typing and Enter are two steps on the same dialog, so Enter is pressed at a later check,
        // from a loop that has already handled the typing. The dialog adds ".zol" to the name.
        std::string path = dos_dir_ + "\\lock";
        Drive([&] { Command(id::menu_open); }, {{"FILEDLG", [=](win::HWND) { TypeOver(path); }},
                                                {"FILEDLG", [](win::HWND) { PressEnter(); }}});
    }
    // Adds to what the field holds rather than replacing it, so a second password needs the field
    // cleared first. Enter on a wrong password opens a modal box, and such a call belongs inside
    // Drive.
    void TypePassword(std::string_view password) {
        FocusOn(Main(id::password));
        Type(password);
        PressEnter();
        Pump();
    }

    fs::path dir_, old_;
    std::string dos_dir_;
    // Declared before dialog_, and so destroyed after it, because the dialog works on this object:
    // tests read help_windows and pending_archive here after the dialog has changed them.
    Application app_;
    std::unique_ptr<MainDialog> dialog_;
};

TEST_F(Winzol, StartsWithNothingChosen) {
    MainDialog& d = Open();
    EXPECT_EQ(win::GetWindowText(d.hwnd(), 256), "Win ZOL v1.14");
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::password)));
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::drive_box)));
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::self_free)));
    // With no archive chosen even the password field is disabled; it is choosing an archive that
    // opens the way to it.
    EXPECT_EQ(d.state().archive, ArchiveState::none);
    // The file pane shows the process's directory in upper case, with the files of "*.*".
    EXPECT_EQ(Text(id::path_line), Cased(dos_dir_, LetterCase::upper));
    std::vector<std::string> files;
    win::HWND list = Main(id::file_list_multi);
    for (int i = 0; i < win::SendMessage(list, win::LB_GETCOUNT, 0, 0); ++i)
        files.push_back(*win::GetListText(list, i));
    // The folder "sub" is missing here on purpose: directories have a list of their own. The names
    // are shown in upper case although the files on disk are in lower case.
    EXPECT_EQ(files, (std::vector<std::string>{"A.TXT", "B.TXT", "LOCK.ZOL"}));
    EXPECT_TRUE(win::IsWindowVisible(Main(id::file_list_multi)));
    EXPECT_FALSE(win::IsWindowVisible(Main(id::file_list_single)));
}

TEST_F(Winzol, OpensAnArchiveAndListsItsLocksAfterTheRightPassword) {
    MainDialog& d = Open();
    OpenArchiveThroughDialog();
    std::string name = Cased(dos_dir_ + "\\lock.zol", LetterCase::upper);
    EXPECT_EQ(d.state().archive, ArchiveState::existing);
    EXPECT_EQ(d.state().archive_name, name);
    EXPECT_EQ(win::GetWindowText(d.hwnd(), 512), "Win ZOL v1.14 (" + name + ")");
    // Choosing an existing archive enables the password but not yet the lock pattern: the lists
    // wait until the password has been checked.
    EXPECT_TRUE(win::IsWindowEnabled(Main(id::password)));
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::lock_pattern)));

    // A wrong password: the box says so, the panes stay disabled and the key is forgotten.
    Drive([&] { TypePassword("wrong"); }, {{"パスワードの不一致", [](win::HWND) { PressEnter(); }}});
    // The archive stays chosen after the refusal, so another password can be typed without opening
    // it again.
    EXPECT_FALSE(d.key().given());
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::drive_box)));
    EXPECT_TRUE(d.locks().Empty());

    // The right one, typed over the wrong one.
    FocusOn(Main(id::password));
    // Selecting everything and clearing it empties the field, since TypePassword would otherwise
    // append and give "wrongsecret".
    win::SendMessage(Main(id::password), win::EM_SETSEL, 0, -1);
    win::SendMessage(Main(id::password), win::WM_CLEAR, 0, 0);
    TypePassword("secret");
    EXPECT_TRUE(d.key().given());
    EXPECT_EQ(d.locks().Size(), 3u);
    // Once the password is accepted its field is closed and the panes open, the reverse of the
    // state checked above.
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::password)));
    EXPECT_TRUE(win::IsWindowEnabled(Main(id::drive_box)));
    EXPECT_TRUE(win::IsWindowEnabled(Main(id::self_free)));
    win::HWND locks = Main(id::lock_list_multi);
    ASSERT_EQ(win::SendMessage(locks, win::LB_GETCOUNT, 0, 0), 3);
    // Sorted by name; each line carries its place in the archive.
    EXPECT_EQ(*win::GetListText(locks, 0), "      2 1993-05-07 09:05:30| DATA.BIN");
    // data.bin was written third, so the first line carries place 2, while README.TXT on the last
    // line carries 0. The item data is what leads from a sorted line back to its lock.
    EXPECT_EQ(win::SendMessage(locks, win::LB_GETITEMDATA, 0, 0), 2);
    EXPECT_EQ(win::SendMessage(locks, win::LB_GETITEMDATA, 2, 0), 0);
    EXPECT_EQ(Text(id::status_current), cp932("ロード中 ( ") + name + " ) ...");
}

// Once a strong archive is open the status line names its format and cost, after the loading
// line; a classic archive shows only the loading line (above).
TEST_F(Winzol, AStrongArchiveIsNamedInTheStatusLineOnceOpen) {
    // The built zol makes the archive under the name that SetUp has already used. The count of 2
    // locks below shows that its strong archive stands in place of the classic one with three.
    const zoltest::RunResult made =
        zoltest::run_program(ZOL_PROGRAM, dir_.string(),
                             zoltest::RunOptions({"-p", "secret", "-o", "-l", "lock.zol", "a.txt", "b.txt"},
                                                 {{"ZOL_FORMAT", "strong:m=8M,t=1"}}));
    ASSERT_EQ(made.status, 0) << made.out;
    MainDialog& d = Open();
    OpenArchiveThroughDialog();
    TypePassword("secret");
    const std::string name = Cased(dos_dir_ + "\\lock.zol", LetterCase::upper);
    EXPECT_EQ(d.locks().Size(), 2u);
    // Setting a new status moves the old one to the upper line, so the loading text must now be
    // there and the format's text below it.
    EXPECT_EQ(Text(id::status_previous), cp932("ロード中 ( ") + name + " ) ...");
    EXPECT_EQ(Text(id::status_current),
              cp932("ロックアーカイバ ( ") + name + cp932(" ) は strong 形式です ( m=8M,t=1 )。"));
}

// The settings' format choice reaches a new archive: refused, DO shows its box and makes none.
TEST_F(Winzol, ARefusedFormatSettingEndsTheNewArchivesDoWithItsBox) {
    app_.settings.format = "strong:t=99";
    MainDialog& d = Open();
    const std::string name = Cased(dos_dir_ + "\\new.zol", LetterCase::upper);
    // Sets the archive directly, without FILEDLG. A fresh archive has no file yet; it would be
    // made by the first DO.
    d.ChooseArchive(name, ArchiveState::fresh);
    TypePassword("secret");
    ClickRow(Main(id::file_list_multi), 0);
    Drive([&] { Click(Main(id::do_button)); }, {{"形式の指定の誤り", [](win::HWND) { PressEnter(); }}});
    // The setting is refused before anything is written: the archive still counts as fresh and no
    // empty file is left behind.
    EXPECT_EQ(d.state().archive, ArchiveState::fresh);
    EXPECT_FALSE(fs::exists(dir_ / "new.zol"));
}

TEST_F(Winzol, AllAndTheClickFilter) {
    MainDialog& d = Open();
    OpenArchiveThroughDialog();
    TypePassword("secret");
    win::HWND files = Main(id::file_list_multi), locks = Main(id::lock_list_multi);

    // Selects A.TXT, B.TXT and LOCK.ZOL. While files are selected the lock side is closed, both
    // its button for all and its list.
    Click(Main(id::file_all));
    EXPECT_EQ(d.state().file_selection_count, 3);
    EXPECT_EQ(Text(id::file_count), "3");
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::lock_all)));
    ClickRow(locks, 0);  // files are selected: the lock list takes no clicks
    // The list's own selection and the dialog's count are both checked, because a click let
    // through to the list could change the one without the other.
    EXPECT_EQ(win::SendMessage(locks, win::LB_GETSELCOUNT, 0, 0), 0);
    EXPECT_EQ(d.state().lock_selection_count, 0);

    Click(Main(id::file_all));  // deselects every file
    EXPECT_EQ(d.state().file_selection_count, 0);
    // With the file selection back at 0 the lock list takes clicks again, and from here the rule
    // works the other way round.
    ClickRow(locks, 1);
    EXPECT_EQ(d.state().lock_selection_count, 1);
    EXPECT_TRUE(win::IsWindowEnabled(Main(id::do_button)));
    ClickRow(files, 0);  // a lock is selected: the file list takes no clicks
    EXPECT_EQ(d.state().file_selection_count, 0);
    EXPECT_EQ(win::SendMessage(files, win::LB_GETSELCOUNT, 0, 0), 0);
}

TEST_F(Winzol, DirectionCyclesAndInsideDeselectsFiles) {
    struct Row {
        SelectMethod method;
        int list;
    };
    // A single-selection list loses its selection as well as the lists that take LB_SETSEL.
    for (Row row :
         {Row{SelectMethod::multi, id::file_list_multi}, Row{SelectMethod::single, id::file_list_single},
          Row{SelectMethod::extend, id::file_list_extend}}) {
        SCOPED_TRACE(static_cast<int>(row.method));
        // The method decides which of the three file lists is in use, so it must be set before the
        // dialog is created.
        app_.settings.file_list_select_method = row.method;
        MainDialog& d = Open();
        OpenArchiveThroughDialog();
        TypePassword("secret");
        ClickRow(Main(row.list), 0);
        EXPECT_EQ(d.state().file_selection_count, 1);
        // The button goes from through to rename to inside and back to through. Rename keeps the
        // selected file; entering inside drops it, since that direction works on locks alone.
        Click(Main(id::direction));
        EXPECT_EQ(d.state().direction, Direction::rename);
        Click(Main(id::direction));
        EXPECT_EQ(d.state().direction, Direction::inside);
        EXPECT_EQ(d.state().file_selection_count, 0);
        EXPECT_EQ(Text(id::file_count), "0");
        // Asks the list itself about row 0. The count of 0 above comes from the dialog's state and
        // would not show a row left selected on the screen.
        EXPECT_EQ(win::SendMessage(Main(row.list), win::LB_GETSEL, 0, 0), 0);
        EXPECT_FALSE(win::IsWindowEnabled(Main(id::file_all)));
        ClickRow(Main(row.list), 0);  // inside: the file list takes no clicks
        EXPECT_EQ(d.state().file_selection_count, 0);
        EXPECT_EQ(win::SendMessage(Main(row.list), win::LB_GETSEL, 0, 0), 0);
        Click(Main(id::direction));
        EXPECT_EQ(d.state().direction, Direction::through);
        // The old window and its MainDialog go before the next round calls Open, so two main
        // dialogs never stand at once.
        win::DestroyWindow(d.hwnd());
        dialog_.reset();
        Pump();
    }
}

TEST_F(Winzol, FilePatternFieldEntersDirectoriesAndFilters) {
    MainDialog& d = Open();
    OpenArchiveThroughDialog();
    TypePassword("secret");
    // Enter in the field applies what was typed. The Pump lets messages posted by it run before
    // the panes are read.
    auto apply = [&](std::string_view typed) {
        FocusOn(Main(id::file_pattern));
        TypeOver(typed);
        PressEnter();
        Pump();
    };
    apply("*.txt");
    EXPECT_EQ(Text(id::file_pattern), "*.TXT");
    EXPECT_EQ(win::SendMessage(Main(id::file_list_multi), win::LB_GETCOUNT, 0, 0), 2);
    // The text names a directory, so it is entered instead of being used as a pattern, and the
    // field returns to the pattern of the filter box, not to the "*.TXT" typed before.
    apply("sub");
    EXPECT_EQ(Text(id::path_line), Cased(dos_dir_ + "\\sub", LetterCase::upper));
    EXPECT_EQ(Text(id::file_pattern), "*.*") << "the filter's pattern comes back";
    apply("..");
    EXPECT_EQ(Text(id::path_line), Cased(dos_dir_, LetterCase::upper));
    // The directory does not exist, so the pane stays where it is, and the pattern behind the
    // backslash is not taken either.
    apply("nowhere\\*.x");
    EXPECT_EQ(Text(id::file_pattern), "*.*");
    EXPECT_EQ(Text(id::path_line), Cased(dos_dir_, LetterCase::upper));
    EXPECT_EQ(d.drives().CurrentDriveName(), dos_dir_.substr(0, 2));
}

TEST_F(Winzol, CaseDialogOkAndSelectMethodCancel) {
    MainDialog& d = Open();
    // The first step picks the radio button and the second ends the box with Enter. Splitting them
    // shows that the choice waits in the box until it is confirmed.
    Drive([&] { Command(id::menu_case); },
          {{"CASE_BOX", [](win::HWND b) { Click(win::GetDlgItem(b, id::case_lower)); }},
           {"CASE_BOX", [](win::HWND) { PressEnter(); }}});
    EXPECT_EQ(d.state().letter_case, LetterCase::lower);
    // dos_dir_ is already in lower case, so it can be compared without Cased now that the dialog
    // shows names that way.
    EXPECT_EQ(Text(id::path_line), dos_dir_);
    EXPECT_EQ(*win::GetListText(Main(id::file_list_multi), 0), "a.txt");

    // The same two steps, but ended with Escape: the button picked in the box must not reach the
    // state or change the visible list.
    Drive([&] { Command(id::menu_file_select_method); },
          {{"SELECT_METHOD", [](win::HWND b) { Click(win::GetDlgItem(b, id::method_single)); }},
           {"SELECT_METHOD", [](win::HWND) { PressEscape(); }}});
    EXPECT_EQ(d.state().file_list_select_method, SelectMethod::multi);
    EXPECT_TRUE(win::IsWindowVisible(Main(id::file_list_multi)));

    // File list and lock list each have their own method, though both commands use the same box.
    // Accepting it swaps the visible lock list from multi to extend.
    Drive([&] { Command(id::menu_lock_select_method); },
          {{"SELECT_METHOD", [](win::HWND b) { Click(win::GetDlgItem(b, id::method_extend)); }},
           {"SELECT_METHOD", [](win::HWND) { PressEnter(); }}});
    EXPECT_EQ(d.state().lock_list_select_method, SelectMethod::extend);
    EXPECT_TRUE(win::IsWindowVisible(Main(id::lock_list_extend)));
    EXPECT_FALSE(win::IsWindowVisible(Main(id::lock_list_multi)));
}

TEST_F(Winzol, MessageBoxReturnsTheButtonAndEscapeGivesCancel) {
    Open();
    // The type chooses the buttons, act answers the box, and expected is the number of the button
    // taken. Clicking Item(7) must give 7, and Escape gives 2 for type 1 as well as for type 2.
    struct Row {
        int type;
        std::function<void()> act;
        int expected;
    } rows[] = {
        {1, [] { PressEnter(); }, 1},   {1, [] { PressEscape(); }, 2},  {4, [] { Click(Item(7)); }, 7},
        {4, [] { Click(Item(6)); }, 6}, {3, [] { Click(Item(2)); }, 2}, {2, [] { PressEscape(); }, 2},
    };
    for (const Row& r : rows) {
        int result = 0;
        bool hidden_ok = false;
        // The first step only looks whether button 1 is hidden and the second answers, so the look
        // happens while the box is certainly up. Button 1 is expected to be hidden for types 2 and
        // 4 and visible for 1 and 3.
        Drive([&] { result = ShowMessageBox("text\nsecond line", "title", r.type); },
              {{"title", [&](win::HWND b) { hidden_ok = !win::IsWindowVisible(win::GetDlgItem(b, 1)); }},
               {"title", [&](win::HWND) { r.act(); }}});
        EXPECT_EQ(result, r.expected) << r.type;
        EXPECT_EQ(hidden_ok, r.type == 2 || r.type == 4) << r.type;
    }
    // An unknown type gives -1. The call stands outside Drive, where no step would answer a box,
    // so it must return without opening one.
    EXPECT_EQ(ShowMessageBox("x", "t", 5), -1);
}

// A file error box for a name far wider than the screen stays on it, its OK button in reach, with
// the whole text in its tool tip.
TEST_F(Winzol, FileErrorBoxForALongNameStaysOnTheScreen) {
    Open();
    const std::string name = "c:\\tmp\\" + std::string(300, 'n');
    const int screen_width = win::GetSystemMetrics(win::SM_CXSCREEN);
    const int screen_height = win::GetSystemMetrics(win::SM_CYSCREEN);
    // A precondition of the test: at about 8 pixels a character the 300-letter name needs 2400
    // pixels. On a wider screen the name might fit, and the checks would prove nothing.
    ASSERT_LT(screen_width, 300 * 8) << "a screen too wide to show the fault";
    win::RECT box, ok;
    QString tip;
    Drive([&] { ShowFileError(cp932("--- データファイルのオープン時にエラーが発生しました ---"), name, 2); },
          {{"ファイルＩ／Ｏエラー", [&](win::HWND b) {
                // The rectangles and the tool tip are taken while the box is up, because its
                // window is gone when Drive returns.
                box = win::GetWindowRect(b);
                ok = win::GetWindowRect(win::GetDlgItem(b, win::IDOK));
                // The tip may belong to a widget inside the box rather than to a control with a
                // known number, so the children are searched for one that has a tip.
                for (QWidget* w : QApplication::activeModalWidget()->findChildren<QWidget*>())
                    if (!w->toolTip().isEmpty()) tip = w->toolTip();
                PressEnter();
            }}});
    for (const win::RECT& r : {box, ok}) {
        // The screen starts at 0,0, so these four bounds hold the box and its OK button entirely
        // on it. A button beyond the edge could not be clicked.
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, screen_width);
        EXPECT_LE(r.bottom, screen_height);
    }
    EXPECT_TRUE(tip.contains(QString::fromStdString(name))) << tip.toStdString();
}

TEST_F(Winzol, HelpStartedTwiceAndBothViewersAskedToClose) {
    // The stand-in viewer plays KIRAVU; the look-up falls back from KIRAVU.EXE to kiravu.
    fs::create_symlink(ZOL_TESTVIEWER, dir_ / "kiravu");
    std::ofstream(dir_ / "WINZOL.HLB") << "library";
    fs::path log = dir_ / "viewer.log";
    // The viewers inherit this variable and write their start and close lines to the log, which is
    // how the test sees what happens in other processes.
    setenv("ZOL_TESTVIEWER_LOG", log.c_str(), 1);
    MainDialog& d = Open();
    Command(id::menu_help);
    Command(id::menu_help);
    Pump();
    ASSERT_GE(app_.help_windows.size(), 2u);
    // Each start has an instance handle of its own. If the two were equal, closing could reach the
    // same viewer twice and leave the other running.
    EXPECT_NE(app_.help_windows.front().instance, app_.help_windows.back().instance);
    d.EndProgram();
    // Both viewers end once their windows get the close message with their own instance handle.
    WaitFor(
        [&] {
            // The log is read anew on every check, since the viewers add to it while the test
            // waits.
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::size_t closes = 0;
            // Moving p one past each hit makes the next search start behind it. Without that step
            // find would return the same "close " for ever.
            for (std::size_t p = 0; (p = text.find("close ", p)) != std::string::npos; ++p) ++closes;
            return closes >= 2;
        },
        "both viewers to close");
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Removed so that viewers started by later tests do not write to a log in a deleted folder.
    unsetenv("ZOL_TESTVIEWER_LOG");
    // EndProgram has posted a quit. It is taken out here, or the next message loop of the test run
    // would end as soon as it started.
    EndMessageLoop();
    // Two starts and two closes, and nothing more: neither viewer may be asked to close a second
    // time. The first line is certain to be a start, while the order of the others is not relied
    // on.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 6), "start ");
    EXPECT_NE(lines[0].find(" WINZOL.HLB"), std::string::npos) << "the library is passed without a directory";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("close ", 0) == 0; }),
              2);
    EXPECT_TRUE(app_.help_windows.empty());
}

TEST_F(Winzol, HelpStartsTheRealViewerTwiceAndEndingWinzolClosesBoth) {
    fs::create_symlink(ZOL_KIRAVU, dir_ / "kiravu");
    // The real viewer needs a real library, so the one that lies beside its program is copied in
    // place of a dummy file.
    fs::copy_file(fs::path(ZOL_KIRAVU).parent_path() / "WINZOL.HLB", dir_ / "WINZOL.HLB");
    MainDialog& d = Open();
    Command(id::menu_help);
    Command(id::menu_help);
    // WinExec returns once the viewer has registered its window, so both are recorded.
    ASSERT_EQ(app_.help_windows.size(), 2u);
    std::vector<pid_t> viewers;
    // The upper 32 bits of a window handle hold the process id of its owner, which gives the test
    // something to watch from outside.
    for (const HelpWindow& h : app_.help_windows) viewers.push_back(static_cast<pid_t>(h.window >> 32));
    EXPECT_NE(viewers[0], viewers[1]);
    d.EndProgram();
    // Signal 0 is not delivered; kill then just reports whether the process exists. A child that
    // has ended still exists until it has been waited for, so this turns true once the viewers are
    // gone entirely.
    const auto ended = [&] {
        for (pid_t p : viewers)
            if (::kill(p, 0) == 0) return false;
        return true;
    };
    EXPECT_TRUE(WaitFor(ended, "both viewers to end")) << "a viewer is still running";
    for (pid_t p : viewers) ::kill(p, SIGTERM);  // none is left when the test passes
    EndMessageLoop();
}

TEST_F(Winzol, HelpWithoutTheViewerSaysSo) {
    MainDialog& d = Open();
    // No kiravu is linked into the folder in this test, so the look-up finds nothing. No viewer
    // may be recorded, as EndProgram would later try to close it.
    Drive([&] { Command(id::menu_help); }, {{"実行ファイルがありません", [](win::HWND) { PressEnter(); }}});
    EXPECT_TRUE(app_.help_windows.empty());
    (void)d;
}

TEST_F(Winzol, NewArchiveOnAnExistingFileAsksAndCancelKeepsTheState) {
    MainDialog& d = Open();
    // Typed without a type, this becomes lock.zol, which SetUp has made. That is what brings up
    // the question about overwriting.
    std::string path = dos_dir_ + "\\lock";
    Drive([&] { Command(id::menu_new); },
          {{"FILEDLG", [=](win::HWND) { TypeOver(path); }},
           {"FILEDLG", [](win::HWND) { PressEnter(); }},
           {"オーバーライトの確認", [](win::HWND b) { Click(win::GetDlgItem(b, 2)); }}});
    // Button 2 is Cancel and gives up the whole command, not just the name: no dialog comes back
    // and no archive is chosen.
    EXPECT_EQ(d.state().archive, ArchiveState::none);

    // The second opening starts where the first one ended: a bare name lands in the same folder.
    Drive([&] { Command(id::menu_new); },
          {{"FILEDLG", [](win::HWND) { TypeOver("fresh"); }}, {"FILEDLG", [](win::HWND) { PressEnter(); }}});
    EXPECT_EQ(d.state().archive, ArchiveState::fresh);
    EXPECT_EQ(d.state().archive_name, Cased(dos_dir_ + "\\fresh.zol", LetterCase::upper));
    // A fresh archive opens the file side without a password check, for there is nothing yet to
    // check against. The lock pattern stays closed because there are no locks to filter.
    EXPECT_TRUE(win::IsWindowEnabled(Main(id::drive_box)));
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::lock_pattern)));
    EXPECT_FALSE(fs::exists(dir_ / "fresh.zol")) << "nothing is written before the first lock";
}

// The dialog asked again after NO comes back with the full name it ended with: Enter takes it as
// it stands, in its own folder, and does not put the folder in front of it a second time.
TEST_F(Winzol, NewArchiveAskedAgainAfterNoKeepsTheFullName) {
    MainDialog& d = Open();
    std::string path = dos_dir_ + "\\lock", shown;
    Drive([&] { Command(id::menu_new); },
          {{"FILEDLG", [=](win::HWND) { TypeOver(path); }},
           {"FILEDLG", [](win::HWND) { PressEnter(); }},
           {"オーバーライトの確認", [](win::HWND b) { Click(win::GetDlgItem(b, 7)); }},  // NO: asked again
           {"FILEDLG", [&](win::HWND b) { shown = win::GetDlgItemText(b, 105, 256); }},
           {"FILEDLG", [](win::HWND) { PressEnter(); }},
           {"オーバーライトの確認", [](win::HWND b) { Click(win::GetDlgItem(b, 6)); }}});
    // The field shows the bare name although the dialog holds the full path; the archive name
    // below proves that the folder was kept and not doubled.
    EXPECT_EQ(shown, "LOCK.ZOL");
    // Yes makes the archive fresh although its file exists, so the file counts as one to be
    // replaced and not as one to be opened.
    EXPECT_EQ(d.state().archive, ArchiveState::fresh);
    EXPECT_EQ(d.state().archive_name, Cased(dos_dir_ + "\\lock.zol", LetterCase::upper));
}

// FILEDLG's events: a pattern keeps it open and lists its matches, the type box replaces a pattern,
// the directory tree goes down and back up, and a double click on a file ends it with that file.
TEST_F(Winzol, FileDialogListsPatternsWalksDirectoriesAndTakesADoubleClickedFile) {
    Open();
    std::string name, shown_pattern, shown_all, in_sub, back;
    std::vector<std::string> matches, all, sub_files;
    // Reads a list of the box into strings. The results are kept in variables outside the steps
    // and compared after Drive, when the dialog has closed.
    auto rows = [](win::HWND box, int id) {
        std::vector<std::string> out;
        win::HWND list = win::GetDlgItem(box, id);
        for (int i = 0; i < win::SendMessage(list, win::LB_GETCOUNT, 0, 0); ++i)
            out.push_back(*win::GetListText(list, i));
        return out;
    };
    // The directory list starts with the root, so a folder's row is the number of backslashes in
    // its path: "c:\tmp\x" has two and stands in row 2, below "c:\" and "tmp".
    const int depth = static_cast<int>(std::count(dos_dir_.begin(), dos_dir_.end(), '\\'));
    LetterCase c = LetterCase::upper;
    int r = 0;
    Drive(
        [&] {
            r = AskFileName(name, ".zol", "t", "Zol Files (*.zol)|*.zol|All Files (*.*)|*.*|", win::NULL_HWND,
                            c);
        },
        {{"FILEDLG", [this](win::HWND) { TypeOver(dos_dir_ + "\\*.txt"); }},
         {"FILEDLG", [](win::HWND) { PressEnter(); }},
         {"FILEDLG",
          [&](win::HWND b) {
              // Enter on a pattern has not ended the dialog: it has listed the two matches and cut
              // the path from the field. The focus moves to the type box so that the next step's
              // Down key picks its second entry.
              matches = rows(b, 109);
              shown_pattern = win::GetDlgItemText(b, 105, 256);
              FocusOn(win::GetDlgItem(b, 111));
          }},
         {"FILEDLG", [](win::HWND) { PressDown(); }},  // "All Files (*.*)"
         {"FILEDLG",
          [&](win::HWND b) {
              all = rows(b, 109);
              shown_all = win::GetDlgItemText(b, 105, 256);
              // Subdirectories come after the chain of parent folders, so "sub", the single one
              // here, is the last row. A double click enters it.
              ClickRow(win::GetDlgItem(b, 108), static_cast<int>(rows(b, 108).size()) - 1, true);  // [SUB]
          }},
         {"FILEDLG",
          [&](win::HWND b) {
              in_sub = win::GetDlgItemText(b, 107, 512);
              sub_files = rows(b, 109);
              // Inside "sub" the parent folders keep their rows, so the row counted in depth still
              // leads back to the test's folder.
              ClickRow(win::GetDlgItem(b, 108), depth, true);  // the test folder's own line
          }},
         {"FILEDLG", [&](win::HWND b) {
              back = win::GetDlgItemText(b, 107, 512);
              // Row 2 of A.TXT, B.TXT, LOCK.ZOL. A double click on a file ends the dialog as Enter
              // would, with result 1 and the full name.
              ClickRow(win::GetDlgItem(b, 109), 2, true);
          }}});
    EXPECT_EQ(matches, (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(shown_pattern, "*.TXT");
    EXPECT_EQ(all, (std::vector<std::string>{"A.TXT", "B.TXT", "LOCK.ZOL"}));
    EXPECT_EQ(shown_all, "*.*");
    EXPECT_EQ(in_sub, Cased(dos_dir_ + "\\sub", LetterCase::upper));
    EXPECT_TRUE(sub_files.empty());
    EXPECT_EQ(back, Cased(dos_dir_, LetterCase::upper));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(name, Cased(dos_dir_ + "\\lock.zol", LetterCase::upper));
}

// A status line too long for its box ends in "…" and shows its whole text as a tool tip; the
// line above takes over the whole text.
TEST_F(Winzol, AStatusLineTooLongEndsInAnEllipsisWithTheWholeTextAsATip) {
    MainDialog& d = Open();
    const std::string text = cp932(
        "追加中 ( Ｃ：＼ＴＭＰ＼ずいぶん長い名前のフォルダ＼ずいぶん長い名前のファイル.txt -> "
        "ずいぶん長い名前のファイル.txt )：残り 12 ...");
    d.SetStatus(text);
    Pump();
    auto* line = qobject_cast<QLabel*>(WidgetOf(Main(id::status_current)));
    ASSERT_NE(line, nullptr);
    const QString whole = QString::fromStdString(*dos::utf8_from_cp932(text));
    // A precondition: if the whole text fitted into the line there would be nothing to shorten and
    // the checks below would not apply.
    ASSERT_GT(line->fontMetrics().horizontalAdvance(whole), line->contentsRect().width());
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
    // Without its last character, the ellipsis, the shown text must be a true beginning of the
    // whole one. This also catches a double-byte character cut in the middle.
    EXPECT_TRUE(whole.startsWith(line->text().chopped(1))) << line->text().toStdString();
    EXPECT_EQ(line->toolTip(), whole);
    d.SetStatus("next");
    // The line above receives the text as it was set, not the shortened form on the screen.
    EXPECT_EQ(Text(id::status_previous), text);
}

// A file list filled again starts at its top, wherever it had been scrolled to.
TEST_F(Winzol, TheFileListStartsAtTheTopAfterARefill) {
    // Makes f100.txt to f139.txt, which with the three files of SetUp gives 43 rows, more than the
    // list can show at once.
    for (int i = 0; i < 40; ++i) std::ofstream(dir_ / ("f" + std::to_string(100 + i) + ".txt")) << i;
    MainDialog& d = Open();
    d.ChooseArchive(Cased(dos_dir_ + "\\new.zol", LetterCase::upper), ArchiveState::fresh);
    win::HWND list = Main(id::file_list_multi);
    ASSERT_GT(win::SendMessage(list, win::LB_GETCOUNT, 0, 0), 40);
    win::SendMessage(list, win::LB_SETTOPINDEX, 35, 0);
    Pump();
    // How far the list can scroll depends on how many rows it shows, so the exact index of 35 is
    // not demanded. Above 20 is enough to make a return to 0 meaningful.
    ASSERT_GT(win::SendMessage(list, win::LB_GETTOPINDEX, 0, 0), 20) << "the list did not scroll";
    FocusOn(Main(id::file_pattern));
    // The pattern is the same as before, so the rows do not change. It is the refill itself that
    // must bring the list back to its top.
    TypeOver("*.*");
    PressEnter();
    Pump();
    EXPECT_EQ(win::SendMessage(list, win::LB_GETTOPINDEX, 0, 0), 0);
}

// An archive name that holds control characters (one pasted into the file name dialog) shows them
// as "?" in the caption, which keeps the name itself.
TEST_F(Winzol, ControlCharactersOfAnArchiveNameShowAsQuestionMarksInTheCaption) {
    MainDialog& d = Open();
    // The name holds two control characters, an escape and a line feed. Each becomes one "?" on
    // the screen, while "[2J" is ordinary text and stays.
    const std::string name = dos_dir_ + "\\a\x1b[2J\n.zol";
    d.ChooseArchive(name, ArchiveState::fresh);
    // The Qt title is what the user sees; GetWindowText below is what the program reads back. They
    // differ here on purpose, so that the real name is not lost.
    EXPECT_EQ(WidgetOf(d.hwnd())->windowTitle().toStdString(),
              "Win ZOL v1.14 (" + *dos::utf8_from_cp932(dos_dir_) + "\\a?[2J?.zol)");
    EXPECT_EQ(win::GetWindowText(d.hwnd(), 512), "Win ZOL v1.14 (" + name + ")");
}

// The boxes of the main dialog are wide enough for their entries: the default filter's name and
// the drives show whole.
TEST_F(Winzol, BoxesShowTheirEntriesWhole) {
    Open();
    for (int id : {id::file_filter_box, id::lock_filter_box, id::drive_box}) {
        win::RECT r = win::GetWindowRect(Main(id));
        // The combo box is found from the screen: the widget at the middle of the control's
        // rectangle, then up through its parents until one is a QComboBox.
        QWidget* w = QApplication::widgetAt(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        QComboBox* box = nullptr;
        for (; w && !box; w = w->parentWidget()) box = qobject_cast<QComboBox*>(w);
        ASSERT_NE(box, nullptr) << id;
        ASSERT_GT(box->count(), 0) << id;
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        // Text has just the edit field for itself, since the arrow and the frame take their share
        // of the box. Measuring the whole box would let entries pass that are cut.
        QRect field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
        for (int i = 0; i < box->count(); ++i)
            EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->itemText(i)))
                << "box " << id << " cuts " << box->itemText(i).toStdString();
    }
}

}  // namespace

namespace {

TEST_F(Winzol, CommandLineArchiveOpensAtTheFirstPaint) {
    // The first name does not exist and the second does, so the words are not simply taken by
    // position: the missing archive is passed over.
    std::vector<std::string> words{dos_dir_ + "\\none.zol", dos_dir_ + "\\lock.zol"};
    Application started;
    StartApplication(started, words);
    ASSERT_TRUE(started.pending_archive);
    EXPECT_EQ(*started.pending_archive, words[1]);
    // The words are read into a separate Application and only the pending name is carried over,
    // which leaves the paths, cursors and settings made by SetUp alone.
    app_.pending_archive = started.pending_archive;
    MainDialog& d = Open();
    // The archive is opened while the window paints and not by Create, so the test waits for the
    // state to change.
    WaitFor([&] { return d.state().archive == ArchiveState::existing; },
            "the first paint to open the archive");
    EXPECT_EQ(d.state().archive_name, words[1]);
    // The name is used up by the opening; if it stayed, a later paint would open the archive
    // again.
    EXPECT_FALSE(app_.pending_archive);
    EXPECT_EQ(win::GetFocus(), Main(id::password));
    EXPECT_TRUE(win::IsWindowEnabled(Main(id::password)));
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::file_pattern)));
}

TEST_F(Winzol, NamedFilterAppliesAtOnce) {
    // A section line is followed by one line for each entry, a quoted name and its pattern. The
    // text is applied before Open, so the filter box starts with these two entries.
    ApplySettingsText(app_.settings, "/file_list_filter\n\"All\" *.*\n\"Text\" *.TXT\n");
    MainDialog& d = Open();
    OpenArchiveThroughDialog();
    TypePassword("secret");
    FocusOn(Main(id::file_filter_box));
    PressDown();  // the next entry of the box, as the user picks it
    Pump();       // the Enter it posts
    EXPECT_EQ(Text(id::file_pattern), "*.TXT");
    EXPECT_EQ(win::SendMessage(Main(id::file_list_multi), win::LB_GETCOUNT, 0, 0), 2);
    // The change mark must be cleared once the pattern has been applied, or the filter would still
    // count as waiting to be used.
    EXPECT_FALSE(d.state().file_filter_changed);
}

// KIRAVU's variant of the file name dialog, from its template in the resources: other control
// numbers and a Case group.
TEST_F(Winzol, FileDialogVariantWithItsOwnCase) {
    Open();
    std::fstream(dir_ / "help.hlb", std::ios::out) << "x";
    std::string name, path = dos_dir_ + "\\";
    LetterCase c = LetterCase::lower;
    std::vector<std::string> files_lower, files_upper;
    // In this template the file list is control 110, while the ordinary dialog above has it at
    // 109.
    auto files = [](win::HWND box) {
        std::vector<std::string> out;
        win::HWND list = win::GetDlgItem(box, 110);
        for (int i = 0; i < win::SendMessage(list, win::LB_GETCOUNT, 0, 0); ++i)
            out.push_back(*win::GetListText(list, i));
        return out;
    };
    int r = 0;
    Drive(
        [&] {
            r = AskFileName(name, ".hlb", "Open", "Libraray Files (*.hlb)|*.hlb|All Files (*.*)|*.*|",
                            win::NULL_HWND, c, KiravuFileDialog());
        },
        {{"KIRAVU_FILEDLG", [=](win::HWND) { TypeOver(path + "help"); }},
         {"KIRAVU_FILEDLG", [](win::HWND) { PressEnter(); }}});
    EXPECT_EQ(r, 1);
    // The name comes back in lower case, following c, and with the ".hlb" that was not typed.
    EXPECT_EQ(name, dos_dir_ + "\\help.hlb");

    // The name is passed in as well as out, so it is emptied to make the second dialog start from
    // its pattern and list files.
    name.clear();
    Drive(
        [&] {
            r = AskFileName(name, ".hlb", "Open", "Libraray Files (*.hlb)|*.hlb|All Files (*.*)|*.*|",
                            win::NULL_HWND, c, KiravuFileDialog());
        },
        {{"KIRAVU_FILEDLG", [&](win::HWND b) { files_lower = files(b); }},
         {"KIRAVU_FILEDLG", [](win::HWND b) { Click(win::GetDlgItem(b, 116)); }},
         {"KIRAVU_FILEDLG", [&](win::HWND b) { files_upper = files(b); }},
         {"KIRAVU_FILEDLG", [](win::HWND) { PressEscape(); }}});
    // Escape gives 0 and no name, but the letter case picked on the way is kept in c.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(files_lower, std::vector<std::string>{"help.hlb"});
    EXPECT_EQ(files_upper, std::vector<std::string>{"HELP.HLB"});
    EXPECT_EQ(c, LetterCase::upper) << "the choice lasts beyond the dialog";
}

}  // namespace

namespace {

TEST_F(Winzol, DriveBoxChangesDriveAndRefusesOneNotReady) {
    fs::create_directories(dir_ / "d-root" / "inner");
    // Two drives are mapped: d: to a folder that exists and e: to one that does not, which makes
    // e: present in the box but not ready.
    std::string mounts = "d=" + (dir_ / "d-root").string() + ";e=" + (dir_ / "missing").string();
    setenv("ZOL_DRIVES", mounts.c_str(), 1);
    // The table must be reset after the variable is set and before Open, so that the dialog fills
    // its drive box with these mounts.
    dos::reset_drive_table();
    MainDialog& d = Open();
    OpenArchiveThroughDialog();
    TypePassword("secret");
    win::HWND box = Main(id::drive_box);
    std::vector<std::string> drives;
    for (int i = 0; i < win::SendMessage(box, win::CB_GETCOUNT, 0, 0); ++i)
        drives.push_back(*win::GetListText(box, i));
    EXPECT_EQ(drives, (std::vector<std::string>{"C:", "D:", "E:"}));
    FocusOn(box);
    PressDown();  // d:
    Pump();
    EXPECT_EQ(d.drives().CurrentDriveName(), "d:");
    EXPECT_EQ(Text(id::path_line), "D:\\");
    // Row 0 is the root of the new drive, so its one subfolder is in row 1.
    EXPECT_EQ(*win::GetListText(Main(id::directory_list), 1), " [INNER]");
    PressDown();  // e: is not ready: the box goes back to d:
    Pump();
    EXPECT_EQ(d.drives().CurrentDriveName(), "d:");
    // The selection has to return to row 1 with the drive. Otherwise the box would show "E:" over
    // the files of d:.
    EXPECT_EQ(win::SendMessage(box, win::CB_GETCURSEL, 0, 0), 1);

    // A path on another drive typed into the pattern field: the drive box follows it.
    FocusOn(Main(id::file_pattern));
    TypeOver(dos_dir_ + "\\*.txt");
    PressEnter();
    Pump();
    // The path decides: naming a folder on c: changes the drive, the box and the file list
    // together, although the box itself was not touched.
    EXPECT_EQ(d.drives().CurrentDriveName(), "c:");
    EXPECT_EQ(win::SendMessage(box, win::CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(win::SendMessage(Main(id::file_list_multi), win::LB_GETCOUNT, 0, 0), 2);
}

}  // namespace

// ---- The operations, started by DO and the self-free button ----------------------------------------

namespace {

// Each pause of the operations ends at once: every reading of the tick count is a second later.
class FastTicks {
  public:
    // The lambda keeps its own counter, so the readings run 1001, 2001, 3001 and so on. A wait for
    // a time to pass is over after a few readings and costs no real time.
    FastTicks() {
        win::SetTickCountSource([n = std::uint32_t{1}]() mutable { return n += 1000; });
    }
    // Puts the normal clock back when the test ends, also when an ASSERT leaves it early. Without
    // this, later tests would run with jumping time.
    ~FastTicks() { win::SetTickCountSource(nullptr); }
};

std::vector<std::string> ListTexts(win::HWND list) {
    std::vector<std::string> out;
    for (int i = 0; i < win::SendMessage(list, win::LB_GETCOUNT, 0, 0); ++i)
        out.push_back(*win::GetListText(list, i));
    return out;
}

TEST_F(Winzol, DoLocksFilesIntoANewArchiveNamingEachInRenameDirection) {
    FastTicks fast;
    MainDialog& d = Open();
    std::string name = Cased(dos_dir_ + "\\new.zol", LetterCase::upper);
    d.ChooseArchive(name, ArchiveState::fresh);
    TypePassword("secret");
    Click(Main(id::direction));  // through -> rename
    ASSERT_EQ(d.state().direction, Direction::rename);
    // In the multi list a click adds a row to the selection, so two clicks choose A.TXT and B.TXT.
    ClickRow(Main(id::file_list_multi), 0);
    ClickRow(Main(id::file_list_multi), 1);
    ASSERT_EQ(d.state().file_selection_count, 2);
    std::string refused;
    // A.TXT becomes "First.txt". For B.TXT the same name in capitals is refused, because lock
    // names are compared without regard to case, and the name is asked for again until
    // "second.txt" is accepted.
    Drive([&] { Click(Main(id::do_button)); }, {{"ADDLCKNAM",
                                                 [](win::HWND) {
                                                     TypeOver("First.txt");
                                                     PressEnter();
                                                 }},
                                                {"ADDLCKNAM",
                                                 [](win::HWND) {
                                                     TypeOver("FIRST.TXT");
                                                     PressEnter();
                                                 }},
                                                {"ロック名の再入力", [](win::HWND) { PressEnter(); }},
                                                {"ADDLCKNAM", [](win::HWND) {
                                                     TypeOver("second.txt");
                                                     PressEnter();
                                                 }}});
    // The archive has a file now, so the state goes from fresh to existing and the password can no
    // longer be changed.
    EXPECT_EQ(d.state().archive, ArchiveState::existing);
    EXPECT_FALSE(win::IsWindowEnabled(Main(id::password)));
    EXPECT_TRUE(win::IsWindowEnabled(Main(id::lock_pattern)));
    EXPECT_EQ(Text(id::status_current), cp932("追加 2 更新 0 合計 2 ファイルがロックされました。"));
    std::vector<std::string> locks = ListTexts(Main(id::lock_list_multi));
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_NE(locks[0].find("| FIRST.TXT"), std::string::npos);
    // Stored in lower case, with WINZOL's headers.
    zol::Key key = *zol::derive_key("secret");
    zol::Catalogue cat;
    ASSERT_TRUE(zol::verify_password(key, name));
    ASSERT_TRUE(zol::load_catalogue(key, name, cat));
    ASSERT_EQ(cat.size(), 2u);
    EXPECT_EQ(cat[0].name, "first.txt");
    EXPECT_EQ(cat[1].name, "second.txt");
    // The header's length tells the writers apart: this one must have WINZOL's length and not
    // zol's.
    EXPECT_EQ(cat[0].header_length, zol::winzol_header_length);
}

// Once DO has made a new archive, the password group is disabled and the lock filter group enabled
// at once, while the run goes on: here a file that went after the list was filled stops it with a
// box, and the groups are looked at while the box is up.
TEST_F(Winzol, DoIntoANewArchiveSwitchesTheGroupsAsSoonAsTheArchiveIsMade) {
    FastTicks fast;
    MainDialog& d = Open();
    d.ChooseArchive(Cased(dos_dir_ + "\\new.zol", LetterCase::upper), ArchiveState::fresh);
    TypePassword("secret");
    ASSERT_TRUE(win::IsWindowEnabled(Main(id::password)));
    ASSERT_FALSE(win::IsWindowEnabled(Main(id::lock_pattern)));
    ClickRow(Main(id::file_list_multi), 0);
    ASSERT_EQ(d.state().file_selection_count, 1);
    // The list still shows the file, so DO starts with it, makes the archive and then fails to
    // open the data. The error box holds the run at the very point to be looked at.
    fs::remove(dir_ / "a.txt");
    std::map<int, bool> enabled;
    Drive([&] { Click(Main(id::do_button)); },
          {{"ファイルＩ／Ｏエラー", [&](win::HWND) {
                // Read inside the step, while DO is still running; after Drive the end of the run
                // could have set the same states and hidden a late switch.
                for (int id : {id::password_group, id::password, id::echo, id::lock_filter_box,
                               id::lock_label, id::lock_pattern})
                    enabled[id] = win::IsWindowEnabled(Main(id));
                PressEnter();
            }}});
    // The archive file is there although the one file to lock could not be read.
    EXPECT_TRUE(fs::exists(dir_ / "new.zol"));
    EXPECT_EQ(enabled, (std::map<int, bool>{{id::password_group, false},
                                            {id::password, false},
                                            {id::echo, false},
                                            {id::lock_filter_box, true},
                                            {id::lock_label, true},
                                            {id::lock_pattern, true}}));
}

TEST_F(Winzol, DoCountsASingleSelectionListThroughItsCursor) {
    FastTicks fast;
    app_.settings.file_list_select_method = SelectMethod::single;
    app_.settings.unselect_after_do = true;
    MainDialog& d = Open();
    d.ChooseArchive(Cased(dos_dir_ + "\\one.zol", LetterCase::upper), ArchiveState::fresh);
    TypePassword("secret");
    ClickRow(Main(id::file_list_single), 1);
    // A single-selection list has no count of selected rows to ask for, so the dialog must derive
    // 1 from the list's current row.
    ASSERT_EQ(d.state().file_selection_count, 1);
    Click(Main(id::do_button));
    Pump();
    ASSERT_EQ(d.locks().Size(), 1u);
    EXPECT_EQ(d.locks().Entries()[0].name, "b.txt");
    // Unselect after do: the single-selection list loses its selection too.
    EXPECT_EQ(win::SendMessage(Main(id::file_list_single), win::LB_GETCURSEL, 0, 0), win::LB_ERR);
    EXPECT_EQ(d.state().file_selection_count, 0);
}

TEST_F(Winzol, DoFreesDeletesAndTheSelfFreeButtonBuilds) {
    FastTicks fast;
    fs::create_symlink(SFZOL_PROGRAM, dir_ / "sfzol");  // SFZOL.EXE falls back to sfzol
    MainDialog& d = Open();
    OpenArchiveThroughDialog();
    TypePassword("secret");
    // Free DATA.BIN (the first line) into the pane's folder.
    ClickRow(Main(id::lock_list_multi), 0);
    Click(Main(id::do_button));
    Pump();
    EXPECT_EQ(zoltest::file_bytes((dir_ / "data.bin").string()), "12");
    EXPECT_EQ(Text(id::status_current), cp932("作成 1 更新 0 合計 1 ロックが復元されました。"));
    // Three files were listed before and data.bin is now a fourth, so a count of 3 would mean that
    // the pane was not filled again.
    EXPECT_NE(ListTexts(Main(id::file_list_multi)).size(), 3u) << "the file list shows the new file";

    // Inside: delete NOTES.DOC after the question.
    Click(Main(id::direction));
    Click(Main(id::direction));
    ASSERT_EQ(d.state().direction, Direction::inside);
    // With -1 as the row the message deselects every row. DATA.BIN was still selected from the
    // freeing and would otherwise be deleted too.
    win::SendMessage(Main(id::lock_list_multi), win::LB_SETSEL, 0, -1);
    ClickRow(Main(id::lock_list_multi), 1);
    Drive([&] { Click(Main(id::do_button)); },
          {{"RENDELLCK",
            [](win::HWND d) {
                // Control 176 turns the dialog from renaming to deleting. Enter accepts it, and a
                // separate question has to be answered with yes before the lock goes.
                Click(win::GetDlgItem(d, 176));
                PressEnter();
            }},
           {"削除の問い合わせ", [](win::HWND) { Click(Item(win::IDYES)); }}});
    EXPECT_EQ(d.locks().Size(), 2u);
    EXPECT_EQ(Text(id::status_current), cp932("ロックの名称変更 0 削除 1 が行われました。"));
    EXPECT_EQ(ListTexts(Main(id::lock_list_multi)).size(), 2u);

    // The self-free button: the name without its type gets .exe, and the file runs.
    std::string exe = dos_dir_ + "\\sample";
    Drive([&] { Click(Main(id::self_free)); }, {{"FILEDLG", [=](win::HWND) {
                                                     TypeOver(exe);
                                                     PressEnter();
                                                 }}});
    fs::path built = dir_ / "sample.exe";  // a new host name is made in lower case
    ASSERT_TRUE(fs::exists(built)) << Text(id::status_current);
    // The built file must carry the owner's execute permission, or it could not be started below.
    EXPECT_NE(fs::status(built).permissions() & fs::perms::owner_exec, fs::perms::none);
    fs::create_directories(dir_ / "out");
    // The file is run as a program in an empty folder, which proves that it frees its own locks
    // without WINZOL and without lock.zol beside it.
    zoltest::RunResult run = zoltest::run_program(built.string(), (dir_ / "out").string(),
                                                  zoltest::RunOptions({"-p", "secret", "-f"}));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(zoltest::file_bytes((dir_ / "out" / "readme.txt").string()), "hello");
    // notes.doc was deleted from the archive before the build, so it must not come out of the new
    // program either.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "notes.doc"));
}

TEST_F(Winzol, DoFreesUnderEachLockListSelectMethodAndNamesTheFileInRenameDirection) {
    FastTicks fast;
    struct Row {
        SelectMethod method;
        int list;
    };
    for (Row row :
         {Row{SelectMethod::single, id::lock_list_single}, Row{SelectMethod::multi, id::lock_list_multi},
          Row{SelectMethod::extend, id::lock_list_extend}}) {
        SCOPED_TRACE(static_cast<int>(row.method));
        // The files freed in the round before are removed, so that this round makes them again and
        // does not ask about or skip an existing file.
        fs::remove(dir_ / "readme.txt");
        fs::remove(dir_ / "bare.txt");
        app_.settings.lock_list_select_method = row.method;
        MainDialog& d = Open();
        OpenArchiveThroughDialog();
        TypePassword("secret");
        ClickRow(Main(row.list), 2);  // README.TXT
        ASSERT_EQ(d.state().lock_selection_count, 1);
        Click(Main(id::do_button));
        Pump();
        EXPECT_EQ(zoltest::file_bytes((dir_ / "readme.txt").string()), "hello");
        // Rename direction: FREEFILENAM proposes the pane's path; a bare name goes into that folder.
        Click(Main(id::direction));
        std::string proposed;
        // The lock is still selected from the first DO, so this one frees the same lock again, now
        // with a question for the file's name.
        Drive([&] { Click(Main(id::do_button)); }, {{"FREEFILENAM", [&](win::HWND dlg) {
                                                         proposed = win::GetDlgItemText(dlg, 166, 600);
                                                         TypeOver("bare.txt");
                                                         PressEnter();
                                                     }}});
        EXPECT_EQ(proposed, Cased(dos_dir_ + "\\readme.txt", LetterCase::upper));
        EXPECT_EQ(zoltest::file_bytes((dir_ / "bare.txt").string()), "hello");
        // The next round's first DO runs without Drive and so must not ask for a name. It relies
        // on a new dialog starting in the through direction again.
        win::DestroyWindow(d.hwnd());
        dialog_.reset();
    }
}

// What the built zol frees from the archive in dir: each lock's name and data.
std::map<std::string, std::string> FreedByZol(const fs::path& dir, const std::string& archive) {
    // An empty folder is made for each call, so the map holds the files of this run alone. zol is
    // a separate program, and what it frees shows the archive's content independently of the
    // dialog's own table.
    const fs::path out = dir / "zol-out";
    fs::remove_all(out);
    fs::create_directories(out);
    zoltest::RunResult f = zoltest::run_program(
        ZOL_PROGRAM, dir.string(), zoltest::RunOptions({"-p", "secret", "-f", archive, "*;zol-out\\"}));
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    std::map<std::string, std::string> freed;
    for (const auto& e : fs::directory_iterator(out))
        freed[e.path().filename().string()] = zoltest::file_bytes(e.path().string());
    // Removed at once, so that the folder does not appear in the panes of a dialog opened later in
    // the same test.
    fs::remove_all(out);
    return freed;
}

// Gives the first row that contains the text, or -1. It is a search within the line, so the text
// must be long enough to fit one row alone.
int RowOf(win::HWND list, const std::string& text) {
    std::vector<std::string> rows = ListTexts(list);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

TEST_F(Winzol, DoLocksIntoAnExistingArchiveUnderEachOverwriteSetting) {
    FastTicks fast;
    struct Row {
        Overwrite mode;
        int year;  // of README.TXT on disk; its lock is dated 1993
        const char* kept;
        const char* status;
    };
    // The lock is from 1993. Under if_new a file of 2020 replaces it and one of 1990 does not;
    // always takes even the older file, and no keeps the lock even against the newer one.
    for (Row row :
         {Row{Overwrite::no, 2020, "hello", "ファイルはロックされませんでした。"},
          Row{Overwrite::if_new, 2020, "fresh", "追加 0 更新 1 合計 1 ファイルがロックされました。"},
          Row{Overwrite::if_new, 1990, "hello", "ファイルはロックされませんでした。"},
          Row{Overwrite::always, 1990, "fresh", "追加 0 更新 1 合計 1 ファイルがロックされました。"}}) {
        // Packs the mode and the year into one number for the trace: mode value 1 with 2020 would
        // show as 12020.
        SCOPED_TRACE(static_cast<int>(row.mode) * 10000 + row.year);
        // The archive is built anew for each row, since a row that updates the lock would change
        // the start of the next.
        MakeArchive(dir_ / "lock.zol", "secret", {{"readme.txt", "hello"}, {"notes.doc", "n"}});
        std::ofstream(dir_ / "readme.txt") << "fresh";
        // Comes after the writing, which would set the file's time to now and make every row look
        // newer than the lock.
        zoltest::set_mtime((dir_ / "readme.txt").string(), row.year, 1, 2, 3, 4, 6);
        app_.settings.overwrite = row.mode;
        MainDialog& d = Open();
        OpenArchiveThroughDialog();
        TypePassword("secret");
        ASSERT_EQ(d.state().direction, Direction::through);
        int at = RowOf(Main(id::file_list_multi), "README.TXT");
        ASSERT_GE(at, 0);
        ClickRow(Main(id::file_list_multi), at);
        Click(Main(id::do_button));
        Pump();
        // An update counts as 0 added and 1 updated; a skipped file gives the line saying that
        // nothing was locked. No box appears in any of the modes, so DO runs without Drive.
        EXPECT_EQ(Text(id::status_current), cp932(row.status));
        EXPECT_EQ(d.locks().Size(), 2u);
        EXPECT_EQ(FreedByZol(dir_, "lock.zol"),
                  (std::map<std::string, std::string>{{"notes.doc", "n"}, {"readme.txt", row.kept}}));
        win::DestroyWindow(d.hwnd());
        dialog_.reset();
    }
}

TEST_F(Winzol, DoFreeingThroughSkipsAHostileLockNameAndFreesTheRest) {
    FastTicks fast;
    const std::string evil = "e" + std::to_string(::getpid()) + ".txt";  // short: a lock name's limit
    const fs::path outside = dir_.parent_path() / evil;
    const std::string escape = "..\\" + evil;
    // Both names lead to the same place, the folder above the test's own. The second goes into
    // "sub" first, so a check that looks just at the start of the name would let it pass.
    for (const std::string& hostile : {escape, "sub\\..\\" + escape}) {
        SCOPED_TRACE(hostile);
        // Without this the second round would find the file and report an update instead of the 1
        // made that is expected below.
        fs::remove(dir_ / "good.txt");
        MakeArchive(dir_ / "lock.zol", "secret", {{hostile, "bad"}, {"good.txt", "ok"}});
        MainDialog& d = Open();
        OpenArchiveThroughDialog();
        TypePassword("secret");
        win::HWND list = Main(id::lock_list_multi);
        ASSERT_EQ(win::SendMessage(list, win::LB_GETCOUNT, 0, 0), 2);
        ClickRow(list, 0);
        ClickRow(list, 1);
        ASSERT_EQ(d.state().lock_selection_count, 2);
        Click(Main(id::do_button));
        Pump();
        EXPECT_EQ(zoltest::file_bytes((dir_ / "good.txt").string()), "ok");
        // Nothing may appear above the test's folder, nor, on the next line, inside "sub" with the
        // leading parts of the name dropped.
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(dir_ / "sub" / evil));
        EXPECT_EQ(Text(id::status_current), cp932("作成 1 更新 0 合計 1 ロックが復元されました。"));
        // The hostile lock (first in the list) was skipped and counted: GOOD.TXT was the last.
        const std::string freeing = Text(id::status_previous);
        EXPECT_NE(freeing.find("( GOOD.TXT -> "), std::string::npos) << freeing;
        EXPECT_NE(freeing.find(cp932("：残り 0 ...")), std::string::npos) << freeing;
        // The archive is unchanged.
        EXPECT_EQ(FreedByZol(dir_, "lock.zol").at("good.txt"), "ok");
        win::DestroyWindow(d.hwnd());
        dialog_.reset();
    }
    // A failed check above would leave this file outside dir_, where TearDown does not reach.
    fs::remove(outside);
}

// RENDELLCK over DATA.BIN, NOTES.DOC and README.TXT, in the list's order. A lock may take a name
// that an answered lock gave up; a name still held by a lock not yet answered is refused and the
// dialog asks again.
TEST_F(Winzol, DoInsideRenamesThroughRendellckTakingNamesGivenUp) {
    FastTicks fast;
    // One entry typed into the dialog. A refused one is followed by the box asking for another
    // name, and the next answer is then for the same lock.
    struct Answer {
        const char* typed;
        bool refused;
    };
    struct Row {
        std::vector<Answer> answers;
        const char* status;
        std::map<std::string, std::string> after;
    };
    // The answers follow the list's order: DATA.BIN, NOTES.DOC, README.TXT. In the first row
    // DATA.BIN becomes x.tmp, NOTES.DOC is refused "readme.txt" and takes the free data.bin, and
    // README.TXT takes notes.doc. So "12" ends up under x.tmp, "n" under data.bin and "hello"
    // under notes.doc.
    const std::vector<Row> rows = {
        // README.TXT is not answered yet when NOTES.DOC asks for its name: refused, asked again.
        {{{"x.tmp", false}, {"readme.txt", true}, {"data.bin", false}, {"notes.doc", false}},
         "ロックの名称変更 3 削除 0 が行われました。",
         {{"x.tmp", "12"}, {"data.bin", "n"}, {"notes.doc", "hello"}}},
        // A chain: each takes the name the one before gave up, the first a new one.
        {{{"memo.bin", false}, {"data.bin", false}, {"notes.doc", false}},
         "ロックの名称変更 3 削除 0 が行われました。",
         {{"memo.bin", "12"}, {"data.bin", "n"}, {"notes.doc", "hello"}}},
        // Names kept as they are change nothing.
        {{{"data.bin", false}, {"notes.doc", false}, {"readme.txt", false}},
         "ロックの名称変更も削除もされませんでした。",
         {{"data.bin", "12"}, {"notes.doc", "n"}, {"readme.txt", "hello"}}},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        SCOPED_TRACE(r);
        MakeArchive(dir_ / "lock.zol", "secret",
                    {{"readme.txt", "hello"}, {"notes.doc", "n"}, {"data.bin", "12"}});
        MainDialog& d = Open();
        OpenArchiveThroughDialog();
        TypePassword("secret");
        Click(Main(id::direction));
        Click(Main(id::direction));
        ASSERT_EQ(d.state().direction, Direction::inside);
        win::HWND list = Main(id::lock_list_multi);
        for (int i = 0; i < 3; ++i) ClickRow(list, i);
        ASSERT_EQ(d.state().lock_selection_count, 3);
        // The first row's four answers for three locks give five steps, the fifth being the box
        // after the refusal.
        std::vector<Step> steps;
        for (const Answer& a : row.answers) {
            steps.push_back({"RENDELLCK", [a](win::HWND dlg) {
                                 // Sets the whole field at once, so it does not matter which name
                                 // the dialog proposed there.
                                 win::SetDlgItemText(dlg, item_id::rendel_new, a.typed);
                                 PressEnter();
                             }});
            if (a.refused) steps.push_back({"ロック名の再入力", [](win::HWND) { PressEnter(); }});
        }
        Drive([&] { Click(Main(id::do_button)); }, steps);
        EXPECT_EQ(Text(id::status_current), cp932(row.status));
        // The names alone may move: each lock's data must come out under the name it was given
        // last.
        EXPECT_EQ(FreedByZol(dir_, "lock.zol"), row.after);
        EXPECT_EQ(d.locks().Size(), 3u);
        win::DestroyWindow(d.hwnd());
        dialog_.reset();
    }
}

TEST_F(Winzol, FileDialogRefusesANameLongerThanItsField) {
    Open();
    std::string name = "keep";
    LetterCase c = LetterCase::upper;
    int result = -1;
    Drive([&] { result = AskFileName(name, ".zol", "t", "Zol Files (*.zol)|*.zol|", win::NULL_HWND, c); },
          {{"FILEDLG",
            [](win::HWND) {
                // The name is refused with a box, and the dialog stays open for a correction.
                // Cutting it to the field's size could have hit another file without a word.
                TypeOver(std::string(300, 'a'));
                PressEnter();
            }},
           {"ファイル名の再入力", [](win::HWND) { PressEnter(); }},
           {"FILEDLG", [](win::HWND d) {
                // Kept as typed, not cut and taken.
                EXPECT_EQ(win::GetWindowTextLength(win::GetDlgItem(d, 105)), 300);
                PressEscape();
            }}});
    EXPECT_EQ(result, 0);
    // Leaving the dialog with Escape must not touch the caller's name, neither with the refused
    // text nor by emptying it.
    EXPECT_EQ(name, "keep");
}

TEST_F(Winzol, AnArchiveThatIsThereButCannotBeReadIsNeitherMissingNorReplacedUnasked) {
    MainDialog& d = Open();
    // The link points to itself, so following it fails however it is opened, while a name in the
    // folder does exist.
    fs::create_symlink("loop.zol", dir_ / "loop.zol");  // there, but it cannot be opened
    std::string path = dos_dir_ + "\\loop.zol";
    // Opening gives a file error, not a message that the archive is missing, and then FILEDLG
    // returns so that another name can be tried.
    Drive([&] { Command(id::menu_open); }, {{"FILEDLG",
                                             [=](win::HWND) {
                                                 TypeOver(path);
                                                 PressEnter();
                                             }},
                                            {"ファイルＩ／Ｏエラー", [](win::HWND) { PressEnter(); }},
                                            {"FILEDLG", [](win::HWND) { PressEscape(); }}});
    EXPECT_EQ(d.state().archive, ArchiveState::none);
    // For a new archive the same name must bring up the question about overwriting. Treating it as
    // free because it cannot be read would replace it unasked.
    Drive([&] { Command(id::menu_new); },
          {{"FILEDLG",
            [=](win::HWND) {
                TypeOver(path);
                PressEnter();
            }},
           {"オーバーライトの確認", [](win::HWND) { Click(Item(win::IDCANCEL)); }}});
    EXPECT_EQ(d.state().archive, ArchiveState::none);
}

// Opening an existing archive that is no regular file says it cannot be read, and asks again; a
// FIFO here made the open wait for a writer that never came.
TEST_F(Winzol, AnArchiveThatIsNoRegularFileIsAFileErrorAtOnce) {
    MainDialog& d = Open();
    for (zoltest::NotAFile kind : zoltest::every_not_a_file) {
        SCOPED_TRACE(zoltest::name_of(kind));
        const std::string name = std::string(zoltest::name_of(kind)) + ".zol";
        ASSERT_TRUE(zoltest::make_not_a_file((dir_ / name).string(), kind));
        const std::string path = dos_dir_ + "\\" + name;
        // A watchdog for each kind. The open runs inside this very process, so a FIFO that made it
        // wait would also stop the steps that Drive plays.
        zoltest::FifoWatchdog watchdog(dir_.string());
        Drive([&] { Command(id::menu_open); }, {{"FILEDLG",
                                                 [=](win::HWND) {
                                                     TypeOver(path);
                                                     PressEnter();
                                                 }},
                                                {"ファイルＩ／Ｏエラー", [](win::HWND) { PressEnter(); }},
                                                {"FILEDLG", [](win::HWND) { PressEscape(); }}});
        EXPECT_FALSE(watchdog.fired()) << "the open waited";
        // The state is back at none after every kind, which is why one dialog can serve the whole
        // loop.
        EXPECT_EQ(d.state().archive, ArchiveState::none);
    }
}

}  // namespace
