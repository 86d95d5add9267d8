#include <gtest/gtest.h>

#include <map>

#include "platform/dos/path.h"
#include "test_support.h"
#include "win/ops/ops_logic.h"

using namespace winzol;

namespace {

// A date that was read successfully: the flag is set and the cause is 0.
FileDate Known(const LockDate& d) { return FileDate{true, d, 0}; }
// A date that could not be read. The cause of 5 is what later tests expect back, as error_cause
// from CheckLockName and as cause from DecideReplace.
const FileDate kUnreadable{false, {}, 5};

TEST(OpsLogic, Percentages) {
    struct Row {
        std::uint64_t done, total;
        int percent;
    };
    // Results are cut, not rounded: 8192 of 16385 is 49.99 percent and must give 49. The
    // 0xFFFFFFFF row fails if the multiplication by 100 is done in 32 bits, and a total of 0 must
    // give 0 instead of dividing.
    for (Row r : {Row{0, 16385, 0}, Row{8192, 16385, 49}, Row{16385, 16385, 100}, Row{1, 3, 33},
                  Row{2, 3, 66}, Row{0xFFFFFFFFull, 0xFFFFFFFFull, 100}, Row{5, 0, 0}}) {
        EXPECT_EQ(ProgressPercent(r.done, r.total), r.percent) << r.done << "/" << r.total;
    }
    EXPECT_EQ(PercentText(8192, 16385), "49%");
    // The boundary lies between these two totals: 16384 shows no percentage, one more does.
    EXPECT_FALSE(ShowsPercent(16384));
    EXPECT_TRUE(ShowsPercent(16385));
}

TEST(OpsLogic, SelectionCountOfEachMethod) {
    struct Row {
        SelectMethod method;
        // Both values are passed in every row, as a list box would answer them, with -1 standing
        // for LB_ERR.
        long selcount, cursel;
        int count;
    };
    // A single-selection list answers LB_GETSELCOUNT with LB_ERR: its cursor is its selection.
    for (Row r : {Row{SelectMethod::single, -1, -1, 0}, Row{SelectMethod::single, -1, 3, 1},
                  Row{SelectMethod::multi, 0, -1, 0}, Row{SelectMethod::multi, 4, -1, 4},
                  Row{SelectMethod::extend, 2, 0, 2}, Row{SelectMethod::extend, -1, -1, 0}}) {
        // For the single method only the cursor counts: -1 gives 0 and index 3 gives 1. The other
        // two methods take selcount, and the last row shows that an error answer of -1 must become
        // 0, not a negative count.
        EXPECT_EQ(SelectionCountOf(r.method, r.selcount, r.cursel), r.count)
            << static_cast<int>(r.method) << " " << r.selcount << " " << r.cursel;
    }
}

TEST(OpsLogic, OverwriteDecisions) {
    // Two seconds apart, the smallest step a DOS file time can hold, so the comparison has to
    // reach the seconds field.
    const LockDate older = zoltest::lock_date(1993, 5, 7, 9, 5, 30),
                   newer = zoltest::lock_date(1993, 5, 7, 9, 5, 32);
    struct Row {
        const char* what;
        Overwrite mode;
        bool present;
        FileDate incoming, existing;
        Overwriting answer;
    };
    // The rows fix the order of the questions. An absent target is written even under no, always
    // is settled before the dates are looked at, and only if_new depends on them. Under if_new one
    // unreadable date on either side is enough for date_unknown, and equal dates write.
    const Row rows[] = {
        {"nothing there", Overwrite::no, false, Known(older), Known(newer), Overwriting::write},
        {"no keeps", Overwrite::no, true, Known(newer), Known(older), Overwriting::exists},
        {"always writes", Overwrite::always, true, Known(older), Known(newer), Overwriting::write},
        {"if_new, incoming later", Overwrite::if_new, true, Known(newer), Known(older), Overwriting::write},
        {"if_new, equal dates write", Overwrite::if_new, true, Known(older), Known(older),
         Overwriting::write},
        {"if_new, incoming earlier", Overwrite::if_new, true, Known(older), Known(newer), Overwriting::newer},
        {"if_new, incoming unreadable", Overwrite::if_new, true, kUnreadable, Known(older),
         Overwriting::date_unknown},
        {"if_new, existing unreadable", Overwrite::if_new, true, Known(newer), kUnreadable,
         Overwriting::date_unknown},
        {"always needs no date", Overwrite::always, true, kUnreadable, kUnreadable, Overwriting::write},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DecideOverwrite(r.mode, r.present, r.incoming, r.existing), r.answer) << r.what;
    // Field by field: a later month outweighs an earlier day.
    EXPECT_EQ(DecideOverwrite(Overwrite::if_new, true, Known(zoltest::lock_date(1993, 6, 1)),
                              Known(zoltest::lock_date(1993, 5, 30))),
              Overwriting::write);
}

TEST(OpsLogic, StoredLockNamesAreLowerCase) {
    EXPECT_EQ(StoredLockName("README.TXT"), "readme.txt");
    // The second byte of a double-byte character is never folded.
    EXPECT_EQ(StoredLockName("\x83"
                             "A.TXT"),
              "\x83"
              "A.txt");
}

struct LockNameRow {
    const char* what;
    std::string typed;
    Overwrite mode;
    LockDate file_date;
    bool date_readable;
    bool ok;
    std::string message;
};

TEST(OpsLogic, CheckLockName) {
    // The table holds names in lower case while the rows type them in upper case, so a match shows
    // that the typed name is folded before the lookup.
    LockTable table;
    table.AppendLock("readme.txt", 7, 5, zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    table.AppendLock("evil\x1b[2J\nfake.txt", 12, 5, zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    // Item 1 is the one being named. Item 0 already holds FIRST.TXT, which differs from its own
    // file name, so the duplicate check must use the name given and not the path.
    std::vector<PendingFile> pending = {{true, "c:\\w\\A.TXT", "FIRST.TXT"},
                                        {false, "c:\\w\\B.TXT", "B.TXT"}};
    const LockDate same = zoltest::lock_date(1993, 5, 7, 9, 5, 30),
                   earlier = zoltest::lock_date(1993, 5, 7, 9, 5, 28);
    const LockNameRow rows[] = {
        {"a new name", "NEW.TXT", Overwrite::no, same, true, true, ""},
        {"given to an earlier file", "first.txt", Overwrite::always, same, true, false,
         "ロック名 ( first.txt ) は既に指定されています。"},
        {"existing lock under no", "README.TXT", Overwrite::no, same, true, false,
         "ロック名 ( README.TXT ) は既にロックされています。"},
        {"existing lock under always", "README.TXT", Overwrite::always, same, true, true, ""},
        {"if_new, same date", "README.TXT", Overwrite::if_new, same, true, true, ""},
        {"if_new, older file", "README.TXT", Overwrite::if_new, earlier, true, false,
         "ロック ( README.TXT ) は新しい日付です。"},
        // Matched as stored; quoted in the box with its control characters as "?".
        {"a lock with control characters", "evil\x1b[2J\nfake.txt", Overwrite::no, same, true, false,
         "ロック名 ( evil?[2J?fake.txt ) は既にロックされています。"},
    };
    for (const LockNameRow& r : rows) {
        std::vector<std::string> asked;
        // Records each path whose date is requested, so the test can check which file was
        // consulted as well as the answer.
        auto date = [&](std::string_view p) {
            asked.emplace_back(p);
            return r.date_readable ? Known(r.file_date) : kUnreadable;
        };
        ItemCheck c = CheckLockName(pending, 1, r.typed, table, r.mode, date);
        EXPECT_EQ(c.ok, r.ok) << r.what;
        EXPECT_EQ(c.message, r.message) << r.what;
        if (r.mode == Overwrite::if_new && r.typed == "README.TXT") {
            // Exactly one request, and for the path of the pending file rather than for the lock
            // name. The date on the other side comes from the table.
            EXPECT_EQ(asked, std::vector<std::string>{"c:\\w\\B.TXT"}) << r.what;
        }
    }
    // A date that cannot be read refuses through the file error box.
    ItemCheck c = CheckLockName(pending, 1, "readme.txt", table, Overwrite::if_new,
                                [](std::string_view) { return kUnreadable; });
    EXPECT_FALSE(c.ok);
    // With no message, the caller has to look at the error fields to learn why the item was
    // refused.
    EXPECT_TRUE(c.message.empty());
    EXPECT_EQ(c.error_heading, kOpenDataError);
    EXPECT_EQ(c.error_file, "c:\\w\\B.TXT");
    EXPECT_EQ(c.error_cause, 5);
    // A pending file not yet named does not hold its name.
    pending[0].named = false;
    // The date lookup can be null here because the table has no first.txt, so no date has to be
    // compared.
    EXPECT_TRUE(CheckLockName(pending, 1, "first.txt", table, Overwrite::no, nullptr).ok);
}

// DecideReplace returns a position and an answer that must be read together. Position is the index
// of the lock to be replaced, and -1 either means there is none to replace (answer write) or that
// the replacement is refused (exists, newer or date_unknown).
TEST(OpsLogic, DecideReplace) {
    LockTable table;
    table.AppendLock("a.txt", 7, 5, zoltest::lock_date(1993, 5, 7));
    table.AppendLock("b.txt", 40, 5, zoltest::lock_date(1993, 5, 9));
    // Makes a lookup that gives the same date for every path. The inner lambda copies the date, so
    // it stays valid after the outer call has returned.
    auto dated = [](LockDate d) { return [d](std::string_view) { return Known(d); }; };
    struct Row {
        const char* what;
        std::string name;
        Overwrite mode;
        LockDate file;
        int position;
        Overwriting answer;
    };
    const Row rows[] = {
        {"no lock of that name", "c.txt", Overwrite::always, zoltest::lock_date(1993, 5, 8), -1,
         Overwriting::write},
        {"always", "B.TXT", Overwrite::always, zoltest::lock_date(1990, 1, 1), 1, Overwriting::write},
        {"no", "a.txt", Overwrite::no, zoltest::lock_date(1999, 1, 1), -1, Overwriting::exists},
        {"if_new newer file", "a.txt", Overwrite::if_new, zoltest::lock_date(1993, 5, 8), 0,
         Overwriting::write},
        {"if_new older file", "b.txt", Overwrite::if_new, zoltest::lock_date(1993, 5, 8), -1,
         Overwriting::newer},
    };
    for (const Row& r : rows) {
        ReplaceDecision d = DecideReplace(table, r.name, "c:\\f", r.mode, dated(r.file));
        EXPECT_EQ(d.position, r.position) << r.what;
        EXPECT_EQ(d.answer, r.answer) << r.what;
    }
    ReplaceDecision d = DecideReplace(table, "a.txt", "c:\\f", Overwrite::if_new,
                                      [](std::string_view) { return kUnreadable; });
    EXPECT_EQ(d.position, -1);
    EXPECT_EQ(d.answer, Overwriting::date_unknown);
    EXPECT_EQ(d.cause, 5);
}

// Two drives with their own directories: d: at \out and c: at \work\sub, with c: left current.
// SetDirectory acts on the current drive, so each MakeCurrent must come before its SetDirectory,
// and c: must come last.
DriveTable Drives() {
    DriveTable t;
    t.AddUnlessPresent("c:");
    t.AddUnlessPresent("d:");
    t.MakeCurrent("d:", [](char) { return std::optional<std::string>("d:\\"); });
    t.SetDirectory("\\out");
    t.MakeCurrent("c:", [](char) { return std::optional<std::string>("c:\\"); });
    t.SetDirectory("\\work\\sub");
    return t;
}

TEST(OpsLogic, CompletePath) {
    DriveTable t = Drives();
    struct Row {
        const char* typed;
        std::optional<std::string> full;
    };
    // A bare name joins the current directory of its drive, and a leading backslash starts from
    // the root. The drive letter is lowered while the rest keeps the case typed. An empty name
    // gives the directory with a trailing backslash, while ".." gives the parent without one.
    const Row rows[] = {
        {"new.txt", "c:\\work\\sub\\new.txt"},
        {"d:new.txt", "d:\\out\\new.txt"},
        {"D:NEW.TXT", "d:\\out\\NEW.TXT"},
        {"q:new.txt", "c:\\work\\sub\\new.txt"},  // a drive the table does not hold: the current one
        {"..", "c:\\work"},
        {"\\top.txt", "c:\\top.txt"},
        {"x\\y.txt", "c:\\work\\sub\\x\\y.txt"},  // relative to the pane's directory, not the process's
        {"..\\y.txt", "c:\\work\\y.txt"},
        {"d:\\abs\\y.txt", "d:\\abs\\y.txt"},
        {"c:\\a\\..\\b\\.\\y.txt", "c:\\b\\y.txt"},
        {"", "c:\\work\\sub\\"},
    };
    for (const Row& r : rows) EXPECT_EQ(CompletePath(r.typed, t), r.full) << r.typed;
    // An overlong result gives no path at all rather than a shortened one.
    EXPECT_EQ(CompletePath(std::string(600, 'a'), t), std::nullopt);
    EXPECT_EQ(CompletePath("x.txt", DriveTable{}), std::nullopt) << "no current drive";
}

TEST(OpsLogic, CheckFileName) {
    DriveTable t = Drives();
    std::map<std::string, FileDate> disk = {
        {"c:\\work\\sub\\old.txt", Known(zoltest::lock_date(1993, 5, 7, 9, 5, 30))},
        {"c:\\work\\sub\\locked.txt", kUnreadable},
        {"c:\\work\\sub\\link.txt", Known(zoltest::lock_date(1993, 5, 7, 9, 5, 30))},
    };
    auto exists = [&](std::string_view p) { return disk.count(std::string(p)) > 0; };
    auto date = [&](std::string_view p) { return disk.at(std::string(p)); };
    // link.txt is a link to the rollback record of a.zol beside it.
    auto linked = [](std::string_view p) {
        return p == "c:\\work\\sub\\link.txt" ? std::string("c:\\work\\sub\\.a.zol.zol-undo")
                                              : std::string(p);
    };
    std::vector<PendingLock> pending(2);
    pending[0] = {true, LockEntry{"a", 7, 1, zoltest::lock_date(1993, 1, 1)}, "a",
                  "c:\\work\\sub\\taken.txt"};
    pending[1] = {false, LockEntry{"b", 30, 1, zoltest::lock_date(1993, 5, 7, 9, 5, 30)}, "b",
                  "c:\\work\\sub\\b"};
    struct Row {
        const char* what;
        const char* typed;
        LetterCase letter_case;
        Overwrite mode;
        LockDate lock;
        bool ok;
        std::string message;
    };
    const LockDate same = zoltest::lock_date(1993, 5, 7, 9, 5, 30),
                   earlier = zoltest::lock_date(1993, 5, 7, 9, 5, 28);
    constexpr LetterCase lower = LetterCase::lower, upper = LetterCase::upper;
    const Row rows[] = {
        {"a new file", "new.txt", lower, Overwrite::no, same, true, ""},
        {"given before, as a bare name", "TAKEN.TXT", lower, Overwrite::always, same, false,
         "ファイル名 ( c:\\work\\sub\\taken.txt ) は既に指定されています。"},
        {"given before, as a path", "c:\\work\\sub\\taken.txt", lower, Overwrite::always, same, false,
         "ファイル名 ( c:\\work\\sub\\taken.txt ) は既に指定されています。"},
        // The panes show upper case: so does every refusal, though the drive table keeps lower.
        {"given before, upper-case panes", "taken.txt", upper, Overwrite::always, same, false,
         "ファイル名 ( C:\\WORK\\SUB\\TAKEN.TXT ) は既に指定されています。"},
        {"existing under no", "old.txt", lower, Overwrite::no, same, false,
         "ファイル名 ( c:\\work\\sub\\old.txt ) は既に存在しています。"},
        {"existing under no, upper-case panes", "old.txt", upper, Overwrite::no, same, false,
         "ファイル名 ( C:\\WORK\\SUB\\OLD.TXT ) は既に存在しています。"},
        {"existing under always", "old.txt", lower, Overwrite::always, same, true, ""},
        {"if_new, same date", "old.txt", lower, Overwrite::if_new, same, true, ""},
        {"if_new, older lock", "old.txt", lower, Overwrite::if_new, earlier, false,
         "ファイル ( c:\\work\\sub\\old.txt ) は新しい日付です。"},
        {"a rollback record's name", ".a.zol.zol-undo", lower, Overwrite::always, same, false,
         "ファイル名 ( c:\\work\\sub\\.a.zol.zol-undo ) は作業用に予約されています。"},
        {"a rollback record's name in upper case", "d:\\X\\.A.ZOL.ZOL-UNDO", upper, Overwrite::always, same,
         false, "ファイル名 ( D:\\X\\.A.ZOL.ZOL-UNDO ) は作業用に予約されています。"},
        {"a working file's name", ".zol-new-0123456789abcdef", lower, Overwrite::always, same, false,
         "ファイル名 ( c:\\work\\sub\\.zol-new-0123456789abcdef ) は作業用に予約されています。"},
        // Refused before it counts as given twice or existing.
        {"a link to a record", "link.txt", lower, Overwrite::no, same, false,
         "ファイル名 ( c:\\work\\sub\\link.txt ) は作業用に予約されています。"},
        {"too long", nullptr, lower, Overwrite::no, same, false, ""},
    };
    for (const Row& r : rows) {
        pending[1].entry.date = r.lock;
        std::string typed = r.typed ? r.typed : std::string(600, 'x');
        ItemCheck c = CheckFileName(pending, 1, typed, t, r.letter_case, r.mode, exists, date, linked);
        EXPECT_EQ(c.ok, r.ok) << r.what;
        std::string expected = r.typed ? r.message : "ファイル名 ( " + typed + " ) は長すぎます。";
        EXPECT_EQ(c.message, expected) << r.what;
    }
    for (LetterCase letter_case : {lower, upper}) {
        ItemCheck c =
            CheckFileName(pending, 1, "locked.txt", t, letter_case, Overwrite::if_new, exists, date, linked);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error_heading, kOpenDataError);
        EXPECT_EQ(c.error_file, Cased("c:\\work\\sub\\locked.txt", letter_case));
    }
}

TEST(OpsLogic, CheckNewNameAndTheChangeLists) {
    // The offsets 7, 30, 60 and 90 are all different, so the lists checked at the end can be
    // matched to their locks by offset alone.
    LockTable table;
    table.AppendLock("a", 7, 1, {});
    table.AppendLock("b", 30, 1, {});
    table.AppendLock("c", 60, 1, {});
    table.AppendLock("d", 90, 1, {});
    // Builds a pending change from the lock at a table position, unconfirmed and with both names
    // in upper case. The entry itself keeps the stored lower case name.
    auto change = [&](int position) {
        PendingChange p;
        table.LockAt(position, &p.entry.name, &p.entry.record_offset, &p.entry.data_length, &p.entry.date);
        p.old_name = p.new_name = Cased(p.entry.name, LetterCase::upper);
        return p;
    };
    // a, b and c selected; d is not.
    std::vector<PendingChange> pending = {change(0), change(1), change(2)};
    struct Row {
        const char* what;
        std::size_t current;
        const char* typed;
        bool ok;
        std::string message;
    };
    pending[0].confirmed = true;
    pending[0].new_name = "X";  // a becomes x
    // A name is free once its owner has confirmed giving it up, as a has done. A lock outside the
    // selection keeps its name, and so does c, which is selected but not yet confirmed.
    const Row rows[] = {
        {"a free name", 1, "Y", true, ""},
        {"its own name in another case", 1, "b", true, ""},
        {"the name given to a", 1, "x", false, "ロック名 ( x ) は既に指定されています。"},
        {"a's old name, given up", 1, "A", true, ""},
        {"an unselected lock", 1, "D", false, "ロック名 ( D ) は既に存在しています。"},
        {"a lock not yet answered", 1, "c", false, "ロック名 ( c ) は既に存在しています。"},
    };
    for (const Row& r : rows) {
        ItemCheck c = CheckNewName(pending, r.current, r.typed, table);
        EXPECT_EQ(c.ok, r.ok) << r.what;
        EXPECT_EQ(c.message, r.message) << r.what;
    }
    // b takes a's old name, c is deleted; a confirmed unchanged name would keep it.
    pending[1].confirmed = true;
    pending[1].new_name = "A";
    pending[2].confirmed = true;
    // An empty new name on a confirmed item means delete, so c must appear in the delete list and
    // not among the renames.
    pending[2].new_name = "";
    std::vector<LockRename> renames = RenameList(pending);
    ASSERT_EQ(renames.size(), 2u);
    // Renames follow the order of the pending list and carry the new names in lower case. Here a
    // is listed before b, which takes over the name a gives up.
    EXPECT_EQ(renames[0].entry.record_offset, 7u);
    EXPECT_EQ(renames[0].new_name, "x");
    EXPECT_EQ(renames[1].entry.record_offset, 30u);
    EXPECT_EQ(renames[1].new_name, "a");
    std::vector<LockEntry> deletes = DeleteList(pending);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].record_offset, 60u);
    // The new name now equals the stored one, so a drops out and only the rename of b is left.
    pending[0].new_name = "a";  // readme.txt to README.TXT changes nothing
    EXPECT_EQ(RenameList(pending).size(), 1u);
}

TEST(OpsLogic, ItemDialogPlacement) {
    ItemPlacement memory;
    // Centred on the cursor the first time, also without the first flag.
    Box b = PlaceItemDialog(memory, false, 200, 100, 400, 300, 1024, 768);
    EXPECT_EQ(b.x, 300);
    EXPECT_EQ(b.y, 250);
    // Kept 5 pixels inside the screen.
    b = PlaceItemDialog(memory, true, 200, 100, 2, 760, 1024, 768);
    EXPECT_EQ(b.x, 5);
    EXPECT_EQ(b.y, 768 - 5 - 100);
    // A remembered place of 17, 23 is used as it is when the first flag is off, and the cursor is
    // ignored.
    memory = {true, 17, 23, 200, 100};
    b = PlaceItemDialog(memory, false, 200, 100, 400, 300, 1024, 768);
    EXPECT_EQ(b.x, 17);
    EXPECT_EQ(b.y, 23);
    EXPECT_EQ(b.width, 200);
    b = PlaceItemDialog(memory, true, 200, 100, 400, 300, 1024, 768);
    EXPECT_EQ(b.x, 300) << "the first item of an operation is centred again";
}

}  // namespace
