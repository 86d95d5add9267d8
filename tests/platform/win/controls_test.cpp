// Controls addressed by id: list and combo box messages, directory listings over the DOS drive
// table, edit limits in CP932 bytes, and path fields.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "helpers.h"
#include "platform/dos/path.h"
#include "platform/win/internal.h"

namespace fs = std::filesystem;

namespace {

// Types text as key presses carrying it, one character each (QTest spells out ASCII keys only).
void type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

class Controls : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        add_template(
            "dialog CONTROLS\nrect 0 0 200 120\nstyle visible\n"
            "control 1 listbox \"\" 4 4 60 50 sort notify multiple\n"
            "control 2 listbox \"\" 70 4 60 50 notify\n"
            "control 3 combobox \"\" 140 4 50 60 sort\n"
            "control 4 edit \"\" 4 60 80 12\n"
            "control 5 edit \"\" 4 76 80 12 path\n"
            "control 6 static \"\" 4 92 80 8\n"
            "control 7 button \"\" 90 92 60 12\n");
    }
    void SetUp() override {
        dlg = win::CreateDialog("CONTROLS", win::NULL_HWND, handler);
        ASSERT_NE(dlg, win::NULL_HWND);
        win::PumpMessages();
        handler.log.clear();
    }
    void TearDown() override { win::DestroyWindow(dlg); }
    win::LRESULT send(int id, win::UINT msg, win::WPARAM w = 0, win::LPARAM l = 0) {
        return win::SendDlgItemMessage(dlg, id, msg, w, l);
    }
    std::vector<std::string> texts(int id) {
        std::vector<std::string> out;
        win::HWND h = win::GetDlgItem(dlg, id);
        for (int i = 0;; ++i) {
            auto t = win::GetListText(h, i);
            if (!t) return out;
            out.push_back(*t);
        }
    }
    Recorder handler;
    win::HWND dlg = win::NULL_HWND;
};

}  // namespace

TEST_F(Controls, SortedListBoxMessages) {
    for (const char* s : {"pear", "Apple", "fig", "apple"}) send(1, win::LB_ADDSTRING, 0, win::TextParam(s));
    // Letter case is ignored when sorting; equal names keep a stable byte order.
    EXPECT_EQ(texts(1), (std::vector<std::string>{"Apple", "apple", "fig", "pear"}));
    EXPECT_EQ(send(1, win::LB_INSERTSTRING, 0, win::TextParam("zzz")), 0);  // inserting does not sort
    EXPECT_EQ(send(1, win::LB_GETCOUNT), 5);
    EXPECT_EQ(send(1, win::LB_DELETESTRING, 0), 4);
    EXPECT_EQ(send(1, win::LB_GETTEXTLEN, 2), 3);
    char buffer[16];
    EXPECT_EQ(send(1, win::LB_GETTEXT, 3, win::TextParam(buffer)), 4);
    EXPECT_STREQ(buffer, "pear");
    EXPECT_EQ(send(1, win::LB_GETTEXT, 9, win::TextParam(buffer)), win::LB_ERR);

    EXPECT_EQ(send(1, win::LB_SETITEMDATA, 1, -3), win::LB_OKAY);
    EXPECT_EQ(send(1, win::LB_GETITEMDATA, 1), -3);
    EXPECT_EQ(send(1, win::LB_GETITEMDATA, 0), 0);

    // Selection of a multiple-selection list: one entry, all, none; LB_ERR past the end.
    EXPECT_EQ(send(1, win::LB_SETSEL, 1, 2), win::LB_OKAY);
    EXPECT_EQ(send(1, win::LB_GETSELCOUNT), 1);
    EXPECT_EQ(send(1, win::LB_GETSEL, 2), 1);
    EXPECT_EQ(send(1, win::LB_GETSEL, 0), 0);
    EXPECT_EQ(send(1, win::LB_GETSEL, 4), win::LB_ERR);
    send(1, win::LB_SETSEL, 1, -1);
    EXPECT_EQ(send(1, win::LB_GETSELCOUNT), 4);
    int items[8] = {};
    EXPECT_EQ(
        send(1, win::LB_GETSELITEMS, 8, static_cast<win::LPARAM>(reinterpret_cast<std::intptr_t>(items))), 4);
    EXPECT_EQ(items[3], 3);
    send(1, win::LB_SETSEL, 0, -1);
    EXPECT_EQ(send(1, win::LB_GETSELCOUNT), 0);
    // Only the user's actions are reported, never the program's own.
    EXPECT_TRUE(handler.log.empty());
    send(1, win::LB_RESETCONTENT);
    EXPECT_EQ(send(1, win::LB_GETCOUNT), 0);
}

// A list entry shows its text converted (ASCII as it is, CP932 as its characters, a byte that is
// no character as U+FFFD), gives back its own bytes, and keeps its item data when entries before
// it come and go.
TEST_F(Controls, ListEntriesShowTheirTextAndKeepTheirBytesAndData) {
    const struct {
        std::string cp932;
        QString shown;
    } cases[] = {
        {"plain 123", QStringLiteral("plain 123")},
        {"\x93\xfa\x96\x7b.txt", QString::fromUtf8("\u65e5\u672c.txt")},
        {"a\x80z", QString::fromUtf8("a\uFFFDz")},
        {"", QString()},
    };
    auto* lw = qobject_cast<QListWidget*>(win::detail::find(win::GetDlgItem(dlg, 2))->widget.data());
    ASSERT_NE(lw, nullptr);
    int at = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(
            send(2, win::LB_INSERTSTRING, static_cast<win::WPARAM>(-1), win::TextParam(c.cp932.c_str())), at);
        EXPECT_EQ(send(2, win::LB_SETITEMDATA, static_cast<win::WPARAM>(at), 100 + at), win::LB_OKAY);
        ++at;
    }
    send(2, win::LB_INSERTSTRING, 0, win::TextParam("first"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const int row = static_cast<int>(i) + 1;
        EXPECT_EQ(lw->item(row)->text(), cases[i].shown);
        EXPECT_EQ(win::GetListText(win::GetDlgItem(dlg, 2), row), cases[i].cp932);
        EXPECT_EQ(send(2, win::LB_GETTEXTLEN, static_cast<win::WPARAM>(row)),
                  static_cast<win::LRESULT>(cases[i].cp932.size()));
        EXPECT_EQ(send(2, win::LB_GETITEMDATA, static_cast<win::WPARAM>(row)), 100 + static_cast<int>(i));
    }
    EXPECT_EQ(send(2, win::LB_GETITEMDATA, 0), 0);  // a new entry's data
    EXPECT_EQ(send(2, win::LB_DELETESTRING, 1), 4);
    EXPECT_EQ(send(2, win::LB_GETITEMDATA, 1), 101);
    EXPECT_EQ(send(2, win::LB_SETITEMDATA, 9, 1), win::LB_ERR);
    EXPECT_TRUE(handler.log.empty());
}

TEST_F(Controls, SingleSelectionListRefusesMultipleSelectionMessages) {
    for (const char* s : {"b", "a"}) send(2, win::LB_ADDSTRING, 0, win::TextParam(s));
    EXPECT_EQ(texts(2), (std::vector<std::string>{"b", "a"}));  // not sorted without the style
    EXPECT_EQ(send(2, win::LB_GETSELCOUNT), win::LB_ERR);
    EXPECT_EQ(send(2, win::LB_SETSEL, 1, 0), win::LB_ERR);
    EXPECT_EQ(send(2, win::LB_GETCURSEL), win::LB_ERR);
    EXPECT_EQ(send(2, win::LB_SETCURSEL, 1), 1);
    EXPECT_EQ(send(2, win::LB_GETCURSEL), 1);
    EXPECT_EQ(send(2, win::LB_GETSEL, 1), 1);
    EXPECT_EQ(send(2, win::LB_SETCURSEL, static_cast<win::WPARAM>(-1)), win::LB_OKAY);
    EXPECT_EQ(send(2, win::LB_GETCURSEL), win::LB_ERR);
    EXPECT_TRUE(handler.log.empty());
}

TEST_F(Controls, ComboBoxKeepsNoSelectionUntilOneIsSet) {
    send(3, win::CB_INSERTSTRING, static_cast<win::WPARAM>(-1), win::TextParam("b:"));
    send(3, win::CB_INSERTSTRING, 0, win::TextParam("a:"));
    EXPECT_EQ(send(3, win::CB_GETCURSEL), win::CB_ERR);
    EXPECT_EQ(send(3, win::CB_SETCURSEL, 1), 1);
    EXPECT_EQ(win::GetWindowText(win::GetDlgItem(dlg, 3), 16), "b:");
    // Replacing an item (delete, insert at the same index) as the drive box does.
    send(3, win::CB_DELETESTRING, 0);
    send(3, win::CB_INSERTSTRING, 0, win::TextParam("A:"));
    EXPECT_EQ(texts(3), (std::vector<std::string>{"A:", "b:"}));
    EXPECT_EQ(send(3, win::CB_GETCURSEL), 1);
    EXPECT_EQ(send(3, win::CB_SETCURSEL, 5), win::CB_ERR);
    EXPECT_EQ(send(3, win::CB_GETCURSEL), win::CB_ERR);
    EXPECT_TRUE(handler.log.empty());
}

class Directory : public Controls {
  protected:
    void SetUp() override {
        Controls::SetUp();
        root = fs::temp_directory_path() / ("winlayer-dir-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "sub" / "deep");
        fs::create_directories(root / "Zdir");
        for (const char* f : {"a.txt", "B.DOC", ".hidden", "sub/in.txt"}) std::ofstream(root / f) << "x";
        std::string drives = "d=" + root.string() + ";e=" + (root / "missing").string();
        setenv("ZOL_DRIVES", drives.c_str(), 1);
        dos::reset_drive_table();
    }
    void TearDown() override {
        unsetenv("ZOL_DRIVES");
        dos::reset_drive_table();
        fs::remove_all(root);
        Controls::TearDown();
    }
    fs::path root;
};

TEST_F(Directory, ListingsFollowTheirAttributes) {
    struct Row {
        win::UINT attributes;
        const char* pattern;
        std::vector<std::string> expected;
        win::LRESULT last;  // index of the name added last, in the sorted list
    };
    const Row rows[] = {
        {win::DDL_READWRITE, "d:\\*.*", {"a.txt", "b.doc"}, 1},  // ordinary files only, in lower case
        {win::DDL_READWRITE, "d:\\*.TXT", {"a.txt"}, 0},
        {win::DDL_EXCLUSIVE | win::DDL_DIRECTORY,
         "d:\\*.*",
         {"[sub]", "[zdir]"},
         1},  // the root has no parent
        {win::DDL_EXCLUSIVE | win::DDL_DIRECTORY, "d:\\sub\\*.*", {"[..]", "[deep]"}, 0},
        {win::DDL_DIRECTORY, "d:\\sub\\*.*", {"[..]", "[deep]", "in.txt"}, 0},
        {win::DDL_READWRITE, "d:\\nowhere\\*.*", {}, win::LB_ERR},
        {win::DDL_DRIVES | win::DDL_EXCLUSIVE,
         "*.*",
         {"[-c-]", "[-d-]", "[-e-]"},
         2},  // a drive not ready is listed too
    };
    for (const auto& row : rows) {
        send(1, win::LB_RESETCONTENT);
        win::LRESULT last = send(1, win::LB_DIR, row.attributes, win::TextParam(row.pattern));
        EXPECT_EQ(texts(1), row.expected) << row.pattern << " " << row.attributes;
        EXPECT_EQ(last, row.last) << row.pattern;
    }
    // Into a list that holds items already, the names go among them in order.
    send(1, win::LB_RESETCONTENT);
    send(1, win::LB_ADDSTRING, 0, win::TextParam("m.txt"));
    EXPECT_EQ(send(1, win::LB_DIR, win::DDL_DIRECTORY, win::TextParam("d:\\sub\\*.*")), 0);
    EXPECT_EQ(texts(1), (std::vector<std::string>{"[..]", "[deep]", "in.txt", "m.txt"}));
    send(3, win::CB_RESETCONTENT);
    send(3, win::CB_DIR, win::DDL_DRIVES | win::DDL_EXCLUSIVE, win::TextParam("*.*"));
    EXPECT_EQ(texts(3), (std::vector<std::string>{"[-c-]", "[-d-]", "[-e-]"}));
}

TEST_F(Controls, EditLimitCountsCp932BytesAndRefusesOtherCharacters) {
    win::HWND edit = win::GetDlgItem(dlg, 4);
    auto* line = qobject_cast<QLineEdit*>(win::detail::find(edit)->widget.data());
    send(4, win::EM_LIMITTEXT, 5);
    win::SetFocus(edit);
    type(line, QString::fromUtf8("ab漢字"));  // 2 + 2 bytes fit, the second kanji would be 6
    EXPECT_EQ(win::GetWindowText(edit, 80), cp932("ab漢"));
    type(line, QString::fromUtf8("c"));
    EXPECT_EQ(win::GetWindowText(edit, 80), cp932("ab漢c"));
    type(line, QString::fromUtf8("d"));
    EXPECT_EQ(win::GetWindowText(edit, 80), cp932("ab漢c"));

    send(4, win::EM_LIMITTEXT, 0);
    win::SetWindowText(edit, "");
    type(line, QString::fromUtf8("xé€y"));  // neither character exists in code page 932
    EXPECT_EQ(win::GetWindowText(edit, 80), "xy");
}

TEST_F(Controls, TextReadWithALimitNeverSplitsACharacter) {
    win::HWND edit = win::GetDlgItem(dlg, 4);
    win::SetWindowText(edit, cp932("ab漢字c"));
    struct Row {
        int buffer;
        const char* expected_utf8;
    };
    const Row rows[] = {{0, ""},     {1, ""},       {3, "ab"},      {4, "ab"},
                        {5, "ab漢"}, {7, "ab漢字"}, {8, "ab漢字c"}, {80, "ab漢字c"}};
    for (const auto& r : rows)
        EXPECT_EQ(win::GetWindowText(edit, r.buffer), cp932(r.expected_utf8)) << r.buffer;
    EXPECT_EQ(win::GetWindowTextLength(edit), 7);
    // Selecting all and clearing, as the password field is emptied.
    send(4, win::EM_SETSEL, 0, -1);
    send(4, win::WM_CLEAR);
    EXPECT_EQ(win::GetWindowText(edit, 80), "");
}

TEST_F(Controls, PasswordCharacterHidesAndShowsTheText) {
    auto* line = qobject_cast<QLineEdit*>(win::detail::find(win::GetDlgItem(dlg, 4))->widget.data());
    send(4, win::EM_SETPASSWORDCHAR, '*');
    EXPECT_EQ(line->echoMode(), QLineEdit::Password);
    send(4, win::EM_SETPASSWORDCHAR, 0);
    EXPECT_EQ(line->echoMode(), QLineEdit::Normal);
}

TEST_F(Controls, EnableShowCheckAndText) {
    win::HWND s = win::GetDlgItem(dlg, 6);
    EXPECT_FALSE(win::EnableWindow(s, false));
    EXPECT_FALSE(win::IsWindowEnabled(s));
    EXPECT_TRUE(win::EnableWindow(s, true));
    EXPECT_TRUE(win::ShowWindow(s, win::SW_HIDE));
    EXPECT_FALSE(win::IsWindowVisible(s));
    EXPECT_FALSE(win::ShowWindow(s, win::SW_SHOW));
    win::SetDlgItemText(dlg, 6, cp932("　ロック選択数"));
    EXPECT_EQ(win::GetDlgItemText(dlg, 6, 80), cp932("　ロック選択数"));
    EXPECT_EQ(win::GetDlgItem(dlg, 99), win::NULL_HWND);
    EXPECT_EQ(win::GetDlgCtrlID(s), 6);
    EXPECT_EQ(win::GetParent(s), dlg);
}

TEST_F(Directory, PathFieldsTakeHostPathsAndSlashes) {
    struct Row {
        std::string typed, expected;
    };
    const Row rows[] = {
        {"sub/deep/*.txt", "sub\\deep\\*.txt"},  // "/" cannot be part of a DOS name
        {(root / "sub").string(), "d:\\sub"},    // a host path in its DOS form
        {"/", "c:\\"},
        {cp932("漢/字"), cp932("漢\\字")},
        {"..", ".."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(win::PathFieldText(r.typed), r.expected) << r.typed;
        win::SetDlgItemText(dlg, 5, r.typed);
        EXPECT_EQ(win::GetDlgItemText(dlg, 5, 512), r.expected) << r.typed;
    }
    // Only a path field converts.
    win::SetDlgItemText(dlg, 4, "a/b");
    EXPECT_EQ(win::GetDlgItemText(dlg, 4, 80), "a/b");
}

// Only what the user does is reported; messages the program sends are silent, except that a text
// set into an edit control reports EN_CHANGE as the window system does.
TEST_F(Controls, ProgramSentMessagesDoNotNotify) {
    win::ShowWindow(dlg, win::SW_SHOW);
    for (int id : {1, 2})
        for (const char* s : {"a", "b", "c"}) send(id, win::LB_ADDSTRING, 0, win::TextParam(s));
    send(3, win::CB_ADDSTRING, 0, win::TextParam("a:"));
    send(3, win::CB_ADDSTRING, 0, win::TextParam("b:"));
    win::SetWindowText(win::GetDlgItem(dlg, 4), "abc");
    win::PumpMessages();
    handler.log.clear();
    struct Row {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"LB_SETSEL one", [&] { send(1, win::LB_SETSEL, 1, 1); }, {}},
        {"LB_SETSEL all", [&] { send(1, win::LB_SETSEL, 1, -1); }, {}},
        {"LB_SETSEL none", [&] { send(1, win::LB_SETSEL, 0, -1); }, {}},
        {"LB_SETCURSEL", [&] { send(2, win::LB_SETCURSEL, 2); }, {}},
        {"LB_SETCURSEL -1", [&] { send(2, win::LB_SETCURSEL, static_cast<win::WPARAM>(-1)); }, {}},
        {"LB_DELETESTRING of a selected item",
         [&] {
             send(2, win::LB_SETCURSEL, 0);
             send(2, win::LB_DELETESTRING, 0);
         },
         {}},
        {"LB_RESETCONTENT with a selection",
         [&] {
             send(1, win::LB_SETSEL, 1, 0);
             send(1, win::LB_RESETCONTENT);
         },
         {}},
        {"CB_SETCURSEL", [&] { send(3, win::CB_SETCURSEL, 1); }, {}},
        {"CB_RESETCONTENT", [&] { send(3, win::CB_RESETCONTENT); }, {}},
        {"EM_SETSEL", [&] { send(4, win::EM_SETSEL, 0, -1); }, {}},
        {"static text", [&] { win::SetDlgItemText(dlg, 6, "x"); }, {}},
        {"edit text", [&] { win::SetDlgItemText(dlg, 4, "xyz"); }, {"command 4 768"}},
        {"WM_CLEAR of a selection",
         [&] {
             send(4, win::EM_SETSEL, 0, 1);
             send(4, win::WM_CLEAR);
         },
         {"command 4 768"}},
    };
    for (const auto& row : rows) {
        handler.log.clear();
        row.act();
        win::PumpMessages();
        EXPECT_EQ(handler.log, row.expected) << row.what;
    }
}

// A list box shows whole rows only, also after MoveWindow, and an entry cut short shows its whole
// text as a tool tip; one that fits shows none.
TEST_F(Controls, ListBoxesShowWholeRowsAndTheWholeTextOfACutEntry) {
    win::HWND list = win::GetDlgItem(dlg, 2);
    auto* lw = qobject_cast<QListWidget*>(win::detail::find(list)->widget.data());
    ASSERT_NE(lw, nullptr);
    const int row = win::detail::list_row_height(lw->font());
    for (int height : {50, 57, 61, 100}) {
        win::RECT r = win::GetWindowRect(list);
        win::POINT at = win::ScreenToClient(dlg, win::POINT{r.left, r.top});
        win::MoveWindow(list, at.x, at.y, r.width(), height);
        const int client = win::GetClientRect(list).height();
        EXPECT_EQ(client % row, 0) << height;
        EXPECT_LE(win::GetWindowRect(list).height(), height) << "a list box only ever shortens";
        EXPECT_GT(win::GetWindowRect(list).height() + row, height);
    }
    const std::string cut = std::string(60, 'w') + "end";
    send(2, win::LB_ADDSTRING, 0, win::TextParam("short"));
    send(2, win::LB_ADDSTRING, 0, win::TextParam(cut.c_str()));
    lw->show();
    win::PumpMessages();
    auto tip_at = [&](int index) {
        QRect item = lw->visualRect(lw->model()->index(index, 0));
        QPoint p = item.center();
        QHelpEvent help(QEvent::ToolTip, p, lw->viewport()->mapToGlobal(p));
        QApplication::sendEvent(lw->viewport(), &help);
        win::PumpMessages();
        return QToolTip::text().toStdString();
    };
    EXPECT_EQ(tip_at(0), "") << "an entry that fits has no tip";
    EXPECT_EQ(tip_at(1), cut);
    QToolTip::hideText();
}

// Whatever a text holds, what a window shows of it never carries a control character: list and
// combo box entries, static texts, buttons and captions show each as "?" (and a lead byte with
// nothing after it), and give back the program's own bytes. An edit field keeps the real text.
TEST_F(Controls, ControlCharactersAreShownAsQuestionMarksAndKeptInTheText) {
    const std::string text = "a\x1b[2J\nb\x7f" + cp932("漢") + "\x93";
    const QString shown = QString::fromUtf8("a?[2J?b?漢?");
    const std::string typed = "a\x1b[2J\nb\x7f";  // what an edit field can hold of it
    auto widget = [&](int id) { return win::detail::find(win::GetDlgItem(dlg, id))->widget.data(); };
    send(2, win::LB_ADDSTRING, 0, win::TextParam(text.c_str()));
    send(3, win::CB_ADDSTRING, 0, win::TextParam(text.c_str()));
    send(3, win::CB_SETCURSEL, 0);
    win::SetDlgItemText(dlg, 6, text);
    win::SetDlgItemText(dlg, 7, text);
    win::SetWindowText(dlg, text);
    win::SetDlgItemText(dlg, 4, typed);
    const struct {
        const char* where;
        QString on_screen, expected;
        std::optional<std::string> read_back, given;
    } rows[] = {
        {"list box entry", qobject_cast<QListWidget*>(widget(2))->item(0)->text(), shown,
         win::GetListText(win::GetDlgItem(dlg, 2), 0), text},
        {"combo box entry", qobject_cast<QComboBox*>(widget(3))->itemText(0), shown,
         win::GetListText(win::GetDlgItem(dlg, 3), 0), text},
        {"static text", qobject_cast<QLabel*>(widget(6))->text(), shown, win::GetDlgItemText(dlg, 6, 80),
         text},
        {"button", qobject_cast<QAbstractButton*>(widget(7))->text(), shown, win::GetDlgItemText(dlg, 7, 80),
         text},
        {"caption", static_cast<win::detail::Dialog*>(win::detail::find(dlg))->top->windowTitle(), shown,
         win::GetWindowText(dlg, 80), text},
        {"edit field", qobject_cast<QLineEdit*>(widget(4))->text(), win::detail::to_qt(typed),
         win::GetDlgItemText(dlg, 4, 80), typed},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.on_screen.toStdString(), r.expected.toStdString()) << r.where;
        EXPECT_EQ(r.read_back, r.given) << r.where;
    }
}

// A list filled anew starts at its top, as LB_RESETCONTENT leaves a list of the window system,
// wherever the old content had been scrolled to.
TEST_F(Controls, ListStartsAtTheTopWhenFilledAgain) {
    win::ShowWindow(dlg, win::SW_SHOW);
    auto fill = [&] {
        for (int i = 0; i < 40; ++i) {
            const std::string s = "entry " + std::to_string(100 + i);
            send(2, win::LB_INSERTSTRING, static_cast<win::WPARAM>(-1), win::TextParam(s.c_str()));
        }
        win::PumpMessages();
    };
    fill();
    ASSERT_EQ(send(2, win::LB_SETTOPINDEX, 30), win::LB_OKAY);
    win::PumpMessages();
    ASSERT_GT(send(2, win::LB_GETTOPINDEX), 20) << "the list did not scroll at all";
    send(2, win::LB_RESETCONTENT);
    fill();
    EXPECT_EQ(send(2, win::LB_GETTOPINDEX), 0);
}

// A static text wider than its box ends in "…" after the last whole character that fits and shows
// its whole text as a tool tip; one that fits shows as it is, without a tip.
TEST_F(Controls, StaticTextTooWideEndsInAnEllipsisAndShowsItsWholeTextAsATip) {
    win::ShowWindow(dlg, win::SW_SHOW);
    auto* label = qobject_cast<QLabel*>(win::detail::find(win::GetDlgItem(dlg, 6))->widget.data());
    ASSERT_NE(label, nullptr);
    const std::string rows[] = {
        "fits",
        "adding c:\\tmp\\a rather long folder name\\and a file.txt -> file.txt: 3 to go ...",
        cp932("追加中 ( Ｃ：＼ＴＭＰ＼長い名前のファイル.txt -> 長い名前のファイル.txt )：残り 3 ..."),
        "<b>a name that looks like markup</b> and is shown as it is, in the tip too",
    };
    auto tip_shows = [](const QString& tip) {  // what Qt draws of a tip: rich text when it looks so
        if (!Qt::mightBeRichText(tip)) return tip;
        QTextDocument doc;
        doc.setHtml(tip);
        return doc.toPlainText();
    };
    for (const std::string& text : rows) {
        win::SetDlgItemText(dlg, 6, text);
        win::PumpMessages();
        const QString whole = win::detail::to_qt(text);
        const QString shown = label->text();
        EXPECT_EQ(win::GetDlgItemText(dlg, 6, 256), text);
        if (label->fontMetrics().horizontalAdvance(whole) <= label->contentsRect().width()) {
            EXPECT_EQ(shown, whole);
            EXPECT_TRUE(label->toolTip().isEmpty()) << text;
            continue;
        }
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        EXPECT_EQ(tip_shows(label->toolTip()), whole);
    }
}
