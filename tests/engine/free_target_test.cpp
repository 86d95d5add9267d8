// The suite's own names as free targets: the rule itself, and the shared check that refuses a lock
// name leading to one, also through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/free_target.h"
#include "test_support.h"

namespace {

using zoltest::Scratch;
using zoltest::utf8;

TEST(FreeTarget, SuiteOwnNames) {
    struct Row {
        const char* what;
        std::string path;  // CP932
        bool own;
    };
    const Row rows[] = {
        {"a rollback record", "c:\\work\\.a.zol.zol-undo", true},
        {"a record, bare", ".a.zol-undo", true},
        {"a record in upper case", "C:\\WORK\\.A.ZOL.ZOL-UNDO", true},
        {"a record in mixed case", ".a.Zol-Undo", true},
        {"the suffix alone", ".zol-undo", true},
        {"a dot before the suffix", "..zol-undo", true},
        {"a record, slash", "sub/.a.zol-undo", true},
        {"a record on a drive, no folder", "c:.a.zol-undo", true},
        {"a record of a double-byte name", ".\x82\xa0.zol-undo", true},
        {"a working file", "c:\\work\\.zol-new-0123456789abcdef", true},
        {"a working file in upper case", ".ZOL-NEW-0123456789ABCDEF", true},
        {"the working prefix alone", ".zol-new-", true},
        {"no leading dot", "x.zol-undo", false},
        {"no leading dot, in a folder", "c:\\work\\x.zol-undo", false},
        {"the suffix inside", ".a.zol-undo.txt", false},
        {"a folder named like a record", "c:\\.a.zol-undo\\x.txt", false},
        {"a folder named like a record, trailing backslash", "c:\\work\\.a.zol-undo\\", false},
        {"the working prefix without its dash", ".zol-new", false},
        {"the working prefix inside", "a.zol-new-1", false},
        {"the working prefix without the dot", "zol-new-1", false},
        {"a plain name", "c:\\work\\a.txt", false},
        {"a hidden name", ".profile", false},
        {"empty", "", false},
        // 0x81 takes the "." after it as its second byte: the name ends in "zol-undo" only.
        {"the suffix's dot as a second byte", ".\x81.zol-undo", false},
        // 0x95 0x5C is a character whose second byte is "\": the last component begins at "a".
        {"a second byte that looks like a backslash, before a record", "c:\\a\x95\\.b.zol-undo", false},
        {"a second byte that looks like a backslash, in a record", "c:\\x\\.\x95\\b.zol-undo", true},
        {"a second byte that looks like a backslash, before a working name", "c:\\a\x95\\.zol-new-1", false},
    };
    for (const Row& r : rows) EXPECT_EQ(zol::is_suite_own_name(r.path), r.own) << r.what;
}

// The check every free passes refuses a lock name that is, or leads through a link to, one of the
// suite's own names; the folder it would write in stays as it was.
TEST(FreeTarget, LockNamesLeadingToSuiteNamesAreRefused) {
    Scratch s;
    s.make_folder("sub");
    s.write(".a.zol.zol-undo", "record");
    s.write(utf8(u8".あ.zol-undo"), "record");
    s.write("note.txt", "note");
    ASSERT_EQ(symlink(".a.zol.zol-undo", s.host("report.txt").c_str()), 0);
    ASSERT_EQ(symlink(utf8(u8".あ.zol-undo").c_str(), s.host("wide.txt").c_str()), 0);
    ASSERT_EQ(symlink("note.txt", s.host("other.txt").c_str()), 0);
    struct Row {
        const char* what;
        std::string lock_name;  // CP932
        bool allowed;
    };
    const Row rows[] = {
        {"a new file", "new.txt", true},
        {"a link to a file of the user's", "other.txt", true},
        {"a record's name", ".a.zol.zol-undo", false},
        {"a record's name in upper case", ".A.ZOL.ZOL-UNDO", false},
        {"a new record's name", ".b.zol.zol-undo", false},
        {"a working file's name in a folder", "sub\\.zol-new-0123456789abcdef", false},
        {"a link to a record", "report.txt", false},
        {"a link to a record of a double-byte name", "wide.txt", false},
    };
    const std::string dir = s.dos();
    const auto before = s.entries();
    for (const Row& r : rows) {
        zol::FreeTargetPlace place;
        EXPECT_EQ(zol::lock_name_target_inside(r.lock_name, dir, dir + "\\" + r.lock_name, &place), r.allowed)
            << r.what;
    }
    EXPECT_EQ(s.entries(), before);
    EXPECT_EQ(s.read(".a.zol.zol-undo"), "record");
}

}  // namespace
