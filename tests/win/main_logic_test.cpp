/*
 * Checks the decisions behind the main dialog without opening a window: which buttons are enabled,
 * what DO, Enter and a click lead to, how the direction changes, and which texts the title and
 * status lines get. The functions take plain values or a MainState and return their result, so the
 * tests set up the input, call once and compare. Most of the rules are tables of rows, where a row
 * gives one combination of selections, archive state and direction.
 */
#include <gtest/gtest.h>

#include "win/shell/ids.h"
#include "win/shell/main_logic.h"

using namespace winzol;

namespace {

TEST(MainLogic, InitialStateTakesTheSettings) {
    Settings s = DefaultSettings();
    s.letter_case = LetterCase::lower;
    s.lock_list_select_method = SelectMethod::extend;
    s.password_echo = true;
    s.unselect_after_do = true;
    MainState m = InitialMainState(s);
    EXPECT_EQ(m.letter_case, LetterCase::lower);
    EXPECT_EQ(m.lock_list_select_method, SelectMethod::extend);
    EXPECT_TRUE(m.password_echo);
    EXPECT_TRUE(m.unselect_after_do);
    // These two values aren't among the settings changed above: the dialog starts with no archive
    // and in the direction through.
    EXPECT_EQ(m.archive, ArchiveState::none);
    EXPECT_EQ(m.direction, Direction::through);
}

TEST(MainLogic, EnablingRules) {
    using S = SelectMethod;
    using A = ArchiveState;
    using D = Direction;
    // The last three columns are the expected buttons. File ALL goes off for the direction inside,
    // a single-selection file list or selected locks. Lock ALL goes off for selected files, a
    // single-selection lock list, a fresh archive or an empty table. DO needs a selection in
    // either list.
    struct Row {
        const char* name;
        D dir;
        S file_method, lock_method;
        A archive;
        int files, locks;
        bool has_locks;
        bool file_all, lock_all, do_button;
    } rows[] = {
        {"nothing selected", D::through, S::multi, S::multi, A::existing, 0, 0, true, true, true, false},
        {"inside: no file ALL", D::inside, S::multi, S::multi, A::existing, 0, 0, true, false, true, false},
        {"single file list", D::through, S::single, S::multi, A::existing, 0, 0, true, false, true, false},
        {"locks selected", D::through, S::extend, S::extend, A::existing, 0, 2, true, false, true, true},
        {"files selected", D::rename, S::multi, S::multi, A::existing, 3, 0, true, true, false, true},
        {"single lock list", D::through, S::multi, S::single, A::existing, 0, 0, true, true, false, false},
        {"new archive", D::through, S::multi, S::multi, A::fresh, 0, 0, true, true, false, false},
        {"no locks", D::through, S::multi, S::multi, A::existing, 0, 0, false, true, false, false},
        {"both selected", D::through, S::multi, S::multi, A::existing, 1, 1, true, false, false, true},
    };
    for (const Row& r : rows) {
        MainState m;
        m.direction = r.dir;
        m.file_list_select_method = r.file_method;
        m.lock_list_select_method = r.lock_method;
        m.archive = r.archive;
        m.file_selection_count = r.files;
        m.lock_selection_count = r.locks;
        auto e = UpdateButtons(m, r.has_locks, true);
        // The result is an optional, so the test must stop here when it is empty, before the lines
        // below read through it.
        ASSERT_TRUE(e) << r.name;
        EXPECT_EQ(e->file_all, r.file_all) << r.name;
        EXPECT_EQ(e->lock_all, r.lock_all) << r.name;
        EXPECT_EQ(e->do_button, r.do_button) << r.name;
        // The self_free button has no column of its own because it follows the lock ALL button in
        // each row.
        EXPECT_EQ(e->self_free, r.lock_all) << r.name;
    }
    EXPECT_FALSE(UpdateButtons(MainState{}, true, false)) << "nothing changes while 137 is disabled";
}

TEST(MainLogic, DirectionCycles) {
    // Collects the directions reached by four calls. The starting direction through isn't
    // recorded, so the first value is already the result of one step.
    auto cycle = [](ArchiveState a) {
        std::vector<Direction> seen;
        Direction d = Direction::through;
        for (int i = 0; i < 4; ++i) seen.push_back(d = NextDirection(d, a));
        return seen;
    };
    using D = Direction;
    // A fresh archive has no step inside, which leaves a ring of two. The other states have a ring
    // of three, so their fourth value repeats the first.
    EXPECT_EQ(cycle(ArchiveState::fresh), (std::vector<D>{D::rename, D::through, D::rename, D::through}));
    EXPECT_EQ(cycle(ArchiveState::existing), (std::vector<D>{D::rename, D::inside, D::through, D::rename}));
    EXPECT_EQ(cycle(ArchiveState::none), (std::vector<D>{D::rename, D::inside, D::through, D::rename}));
}

TEST(MainLogic, DoDecision) {
    // The direction matters only when no file is selected and some lock is: inside leads to
    // renaming or deleting, through and rename both lead to freeing. A negative count is treated
    // as an empty selection.
    struct Row {
        int files, locks;
        Direction dir;
        DoAction action;
    } rows[] = {
        {2, 3, Direction::inside, DoAction::lock_files},  // files win over locks
        {0, 1, Direction::through, DoAction::free_locks},
        {0, 1, Direction::rename, DoAction::free_locks},
        {0, 4, Direction::inside, DoAction::rename_or_delete_locks},
        {0, 0, Direction::through, DoAction::nothing},
        {-1, -1, Direction::through, DoAction::nothing},  // LB_ERR from a list
    };
    for (const Row& r : rows)
        EXPECT_EQ(DecideDo(r.files, r.locks, r.dir), r.action) << r.files << " " << r.locks;
}

TEST(MainLogic, EnterGoesByFocus) {
    EXPECT_EQ(DecideEnter(id::password, false), EnterAction::take_password);
    // The second argument makes a difference for the directory list, where Enter does something
    // only when it is true. For the DO button Enter does nothing even with true.
    EXPECT_EQ(DecideEnter(id::directory_list, true), EnterAction::enter_directory);
    EXPECT_EQ(DecideEnter(id::directory_list, false), EnterAction::nothing);
    EXPECT_EQ(DecideEnter(id::file_pattern, false), EnterAction::apply_file_pattern);
    EXPECT_EQ(DecideEnter(id::lock_pattern, false), EnterAction::apply_lock_pattern);
    EXPECT_EQ(DecideEnter(id::do_button, true), EnterAction::nothing);
}

TEST(MainLogic, ClickFilter) {
    // The expected value names the list that must not take the click. Selected files or a fresh
    // archive block the lock list; selected locks or the direction inside block the file list. In
    // the last row both would apply, and the selected file decides.
    struct Row {
        int files, locks;
        ArchiveState archive;
        Direction dir;
        ClickBlock block;
    } rows[] = {
        {0, 0, ArchiveState::existing, Direction::through, ClickBlock::none},
        {1, 0, ArchiveState::existing, Direction::through, ClickBlock::lock_list},
        {0, 0, ArchiveState::fresh, Direction::through, ClickBlock::lock_list},
        {0, 2, ArchiveState::existing, Direction::through, ClickBlock::file_list},
        {0, 0, ArchiveState::existing, Direction::inside, ClickBlock::file_list},
        {1, 1, ArchiveState::existing, Direction::inside, ClickBlock::lock_list},
    };
    for (const Row& r : rows) {
        MainState m;
        m.file_selection_count = r.files;
        m.lock_selection_count = r.locks;
        m.archive = r.archive;
        m.direction = r.dir;
        EXPECT_EQ(ClickFilter(m), r.block);
    }
    Rect r{10, 20, 30, 40};
    // The rectangle spans x from 10 to 30 and y from 20 to 40, both ends included. The Win32
    // function PtInRect leaves out the right and bottom edges, so it would refuse the point (30,
    // 40).
    EXPECT_TRUE(PointInRect(r, 10, 20));
    EXPECT_TRUE(PointInRect(r, 30, 40));  // every edge belongs to it
    EXPECT_FALSE(PointInRect(r, 31, 40));
    EXPECT_FALSE(PointInRect(r, 10, 19));
}

TEST(MainLogic, TitleAndLists) {
    // Without an archive name the brackets are left out as well, not shown empty.
    EXPECT_EQ(Title(""), "Win ZOL v1.14");
    EXPECT_EQ(Title("C:\\A.ZOL"), "Win ZOL v1.14 (C:\\A.ZOL)");
    EXPECT_EQ(FileListId(SelectMethod::single), id::file_list_single);
    EXPECT_EQ(FileListId(SelectMethod::multi), id::file_list_multi);
    EXPECT_EQ(LockListId(SelectMethod::extend), id::lock_list_extend);
}

TEST(MainLogic, StatusLinesShift) {
    StatusLines s;
    // PushStatus returns a new pair and leaves its argument alone, so the result has to be
    // assigned back.
    s = PushStatus(s, "one");
    EXPECT_EQ(s.previous, "");
    EXPECT_EQ(s.current, "one");
    s = PushStatus(s, "two");
    EXPECT_EQ(s.previous, "one");
    // The blank push moves "two" up and becomes current. The next push would move the blank up in
    // turn, but skips it, so "two" stays visible above "three".
    s = PushStatus(PushStatus(s, "   "), "three");
    EXPECT_EQ(s.previous, "two") << "a blank status is not copied up";
    // A formatted status is cut at 255 bytes, so the 300 characters lose 45.
    EXPECT_EQ(FormatStatus("%s", std::string(300, 'x').c_str()).size(), 255u);
    EXPECT_EQ(FormatStatus("%d files", 3), "3 files");
    s = PushStatus(s, FormatStatus("( %s )", "evil\x1b[2J\nfake"));
    // The letter case of the name is kept here, unlike in the lock list, where the same J is shown
    // in lower case.
    EXPECT_EQ(s.current, "( evil?[2J?fake )") << "a lock name cannot break the line";
}

TEST(MainLogic, StartupArchiveIsTheFirstReadableWord) {
    // The caller supplies the test for "can be opened", so no file is needed. Both b.zol and c.zol
    // pass it, which shows that the first match wins, not the last.
    auto opens = [](const std::string& w) { return w == "b.zol" || w == "c.zol"; };
    EXPECT_EQ(StartupArchive({"a.zol", "b.zol", "c.zol"}, opens), "b.zol");
    EXPECT_EQ(StartupArchive({"x", "y"}, opens), std::nullopt);
    EXPECT_EQ(StartupArchive({}, opens), std::nullopt);
}

TEST(MainLogic, UnwritableArgumentIsNamedInTheBox) {
    ArgumentMessage m = UnwritableArgumentMessage("c:\\tmp\\caf?.zol");
    EXPECT_EQ(m.text, "--- 引数 ( c:\\tmp\\caf?.zol ) にはシフトＪＩＳで表せない文字が含まれています ---");
    EXPECT_EQ(m.title, "引数エラー");
}

TEST(MainLogic, ProgramDirectoryAndPassword) {
    EXPECT_EQ(ProgramDirectoryOf("c:\\opt\\bin\\winzol"), "c:\\opt\\bin\\");
    // The second byte of this character in Shift-JIS is 0x5C, the same as a backslash. A search
    // byte by byte would take it for a separator and return a directory ending in the middle of
    // the name.
    EXPECT_EQ(ProgramDirectoryOf("c:\\" + std::string("ソ") + "winzol"), "c:\\");
    std::string eighty(80, 'p');
    // The password keeps at most 79 bytes, so the last of the 80 is dropped.
    EXPECT_EQ(PasswordFromField(eighty), std::string(79, 'p'));
    // A double-byte character across the 79th byte is left out whole.
    std::string cut = std::string(78, 'p') + "ア";
    // The input is 80 bytes long; a plain cut at 79 would keep the first half of the last
    // character.
    EXPECT_EQ(PasswordFromField(cut), std::string(78, 'p'));
}

}  // namespace
