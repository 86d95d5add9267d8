// Changes made in place under a rollback record: a change cut short is put back by whoever opens
// the archive next, a record that is not the archive's is left alone, an opener that may not write
// refuses, and where no record can be made the change takes a working copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine_test_util.h"
#include "platform/store/rollback.h"
#include "test_support.h"
#include "tests/support/test_hooks.h"

namespace {

using engine_test::Folder;

const std::string password = "kej";
const std::string record_name = ".lock.zol.zol-undo";

zol::Key key_for() { return zol::derive_key(password).value_or(zol::Key{}); }

void make_archive(const Folder& folder) {
    zoltest::write_archive(folder.host_at("lock.zol"), password,
                           {{"a.dat", "alpha"}, {"b.dat", std::string(3000, 'b')}});
}

ino_t inode_of(const std::string& host) {
    struct stat st {};
    EXPECT_EQ(lstat(host.c_str(), &st), 0) << host;
    return st.st_ino;
}

// What the cut-short change did before it ended.
// cut: the records cut off the end (a delete of the last locks), cut_and_add: and a new one
// appended (an update of the last lock).
// move: the first record deleted, the one after it moved down; move_and_add: and one appended.
enum class Cut { nothing, add, rename, rename_and_add, cut, cut_and_add, move, move_and_add };

// Where the record of that name begins and ends in the archive.
zol::ArchiveRun run_of(const std::string& archive, const std::string& name) {
    zol::Key key = key_for();
    zol::Catalogue catalogue;
    EXPECT_TRUE(zol::verify_password(key, archive).ok() && zol::load_catalogue(key, archive, catalogue).ok());
    for (const zol::CatalogueEntry& e : catalogue)
        if (e.name == name) return {e.record_offset, std::uint64_t{e.header_length} + e.data_length};
    ADD_FAILURE() << name;
    return {0, 0};
}

// A child process begins an in-place change of the archive, makes it and ends without finishing
// or abandoning it, as a kill would end it.
void leave_cut_short(const Folder& folder, Cut what) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        zol::ArchiveChange change;
        const std::uint32_t at = static_cast<std::uint32_t>(key_for().check_length());
        const bool cuts = what == Cut::cut || what == Cut::cut_and_add;
        const bool moves = what == Cut::move || what == Cut::move_and_add;
        const zol::ArchiveRun b = run_of(folder.dos_at("lock.zol"), "b.dat");
        if (!change.begin(folder.dos_at("lock.zol"),
                          cuts || moves ? zol::ChangeStart::empty : zol::ChangeStart::in_place))
            _exit(2);
        bool made = false;
        if (cuts && (!change.compact_in_place(at, {}, made) || !made)) _exit(5);
        if (moves && (!change.compact_in_place(at, {b}, made) || !made)) _exit(5);
        if (!change.in_place()) _exit(2);
        if ((what == Cut::rename || what == Cut::rename_and_add) && !change.overwrite(at + 4, "XXXXXXXX", 8))
            _exit(3);
        if (what == Cut::add || what == Cut::rename_and_add || what == Cut::cut_and_add ||
            what == Cut::move_and_add) {
            if (!change.work().seek_end() || !change.writer().append("appended bytes", 14) ||
                !change.writer().flush())
                _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

struct Opener {
    const char* label;
    std::function<bool(const std::string& archive)> open;
};

const std::vector<Opener> openers = {
    {"read",
     [](const std::string& archive) {
         zol::LockArchive a;
         return a.open(archive, zol::ArchiveAccess::read).ok();
     }},
    {"change",
     [](const std::string& archive) {
         zol::LockArchive a;
         return a.open(archive, zol::ArchiveAccess::change).ok();
     }},
    {"password",
     [](const std::string& archive) {
         zol::Key key = key_for();
         return zol::verify_password(key, archive).ok();
     }},
    {"catalogue",
     [](const std::string& archive) {
         zol::Key key = key_for();
         zol::Catalogue catalogue;
         return zol::verify_password(key, archive).ok() &&
                zol::load_catalogue(key, archive, catalogue).ok() && catalogue.size() == 2 &&
                catalogue[0].name == "a.dat";
     }},
    {"another change",
     [](const std::string& archive) {
         zol::ArchiveChange change;
         const bool ok = change.begin(archive, zol::ChangeStart::in_place).ok() && change.in_place();
         static_cast<void>(change.abandon());
         return ok;
     }},
};

TEST(InPlace, EveryOpenerPutsBackAChangeCutShort) {
    for (Cut cut : {Cut::add, Cut::rename, Cut::rename_and_add, Cut::cut, Cut::cut_and_add, Cut::move,
                    Cut::move_and_add}) {
        for (const Opener& opener : openers) {
            SCOPED_TRACE(std::string(opener.label) + " after cut " + std::to_string(static_cast<int>(cut)));
            Folder folder;
            make_archive(folder);
            const std::vector<std::uint8_t> before = folder.read_bytes("lock.zol");
            leave_cut_short(folder, cut);
            ASSERT_TRUE(folder.exists(record_name));
            ASSERT_NE(folder.read_bytes("lock.zol"), before);
            EXPECT_TRUE(opener.open(folder.dos_at("lock.zol")));
            EXPECT_EQ(folder.read_bytes("lock.zol"), before);
            EXPECT_FALSE(folder.exists(record_name));
        }
    }
}

// A record that does not belong to the archive is not acted on; one that was made but never
// acted on (its header cut short, or nothing changed yet) is removed and the archive left as it is.
TEST(InPlace, RecordsNotOfThisArchiveAreLeftAlone) {
    struct Row {
        const char* label;
        Cut cut;
        std::function<void(const Folder&)> then;
        bool record_stays;
    };
    const Row rows[] = {
        {"another file of that name", Cut::add,
         [](const Folder& f) {
             const auto bytes = f.read_bytes("lock.zol");
             f.write("copy.zol", bytes);
             std::filesystem::rename(f.host_at("copy.zol"), f.host_at("lock.zol"));
         },
         true},
        {"cut, then another file of that name", Cut::cut,
         [](const Folder& f) {
             const auto bytes = f.read_bytes("lock.zol");
             f.write("copy.zol", bytes);
             std::filesystem::rename(f.host_at("copy.zol"), f.host_at("lock.zol"));
         },
         true},
        {"shorter than the record says", Cut::add,
         [](const Folder& f) { std::filesystem::resize_file(f.host_at("lock.zol"), 40); }, true},
        {"not the magic", Cut::rename,
         [](const Folder& f) {
             auto bytes = f.read_bytes(record_name);
             bytes[0] = 'z';
             f.write(record_name, bytes);
         },
         true},
        {"another owner", Cut::rename,
         [](const Folder& f) {
             if (geteuid() == 0) {
                 EXPECT_EQ(chown(f.host_at(record_name).c_str(), 65534, 65534), 0);
             }
         },
         geteuid() == 0},
        {"a link", Cut::rename,
         [](const Folder& f) {
             std::filesystem::rename(f.host_at(record_name), f.host_at("kept"));
             f.link(record_name, "kept");
         },
         true},
        {"header cut short", Cut::rename,
         [](const Folder& f) { std::filesystem::resize_file(f.host_at(record_name), 20); }, false},
        {"empty", Cut::add, [](const Folder& f) { std::filesystem::resize_file(f.host_at(record_name), 0); },
         false},
        {"nothing changed yet", Cut::nothing, [](const Folder&) {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Folder folder;
        make_archive(folder);
        leave_cut_short(folder, row.cut);
        row.then(folder);
        const std::vector<std::uint8_t> before = folder.read_bytes("lock.zol");
        zol::LockArchive a;
        EXPECT_TRUE(a.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::change).ok());
        a.close();
        EXPECT_EQ(folder.read_bytes("lock.zol"), before);
        EXPECT_EQ(folder.exists(record_name), row.record_stays);
    }
}

// Run in a child that may not write the folder or the archive (as another user when this is root):
// the open's outcome.
int open_without_write(const Folder& folder, zol::ArchiveAccess access) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(90);
        zol::LockArchive a;
        const zol::Outcome o = a.open(folder.dos_at("lock.zol"), access);
        if (o.ok()) _exit(0);
        _exit(o.failure == zol::Failure::archive_open && o.error == dos::unfinished_change ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InPlace, AnOpenerThatMayNotWriteRefusesToReadAHalfMadeArchive) {
    struct Row {
        const char* label;
        mode_t folder_mode, archive_mode;
    };
    for (const Row& row : {Row{"read-only folder", 0555, 0644}, Row{"read-only archive", 0777, 0444}}) {
        SCOPED_TRACE(row.label);
        Folder folder;
        make_archive(folder);
        const std::vector<std::uint8_t> before = folder.read_bytes("lock.zol");
        leave_cut_short(folder, Cut::rename);
        const std::vector<std::uint8_t> half = folder.read_bytes("lock.zol");
        ASSERT_EQ(chmod(folder.host_at("lock.zol").c_str(), row.archive_mode), 0);
        ASSERT_EQ(chmod(folder.host.c_str(), row.folder_mode), 0);
        EXPECT_EQ(open_without_write(folder, zol::ArchiveAccess::read), 1);
        EXPECT_EQ(folder.read_bytes("lock.zol"), half);
        ASSERT_EQ(chmod(folder.host.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.host_at("lock.zol").c_str(), 0644), 0);
        // Once it may, it puts the archive back and reads it.
        zol::LockArchive a;
        EXPECT_TRUE(a.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
        a.close();
        EXPECT_EQ(folder.read_bytes("lock.zol"), before);
        EXPECT_FALSE(folder.exists(record_name));
    }
}

// The change writes the archive itself when it can keep a record beside it, and a working copy
// otherwise; either way the result is the same archive.
TEST(InPlace, WhereNoRecordCanBeMadeTheChangeTakesAWorkingCopy) {
    struct Row {
        const char* label;
        std::function<void(const Folder&)> set_up;
        bool in_place;
    };
    const Row rows[] = {
        {"nothing in the way", [](const Folder&) {}, true},
        {"a file of the record's name", [](const Folder& f) { f.file(record_name, "someone else's"); },
         false},
        {"a link of the record's name", [](const Folder& f) { f.link(record_name, "nowhere"); }, false},
        {"a second name",
         [](const Folder& f) {
             std::filesystem::create_hard_link(f.host_at("lock.zol"), f.host_at("other.zol"));
         },
         false},
    };
    std::vector<std::uint8_t> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Folder folder;
        make_archive(folder);
        row.set_up(folder);
        const auto entries_before = std::filesystem::exists(folder.host_at(record_name));
        const ino_t inode = inode_of(folder.host_at("lock.zol"));
        zol::ArchiveChange change;
        ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::in_place).ok());
        EXPECT_EQ(change.in_place(), row.in_place);
        EXPECT_EQ(change.original().length(), change.work().length());
        ASSERT_TRUE(
            change.overwrite(static_cast<std::uint32_t>(key_for().check_length()) + 4, "YYYY", 4).ok());
        ASSERT_TRUE(change.work().seek_end());
        ASSERT_TRUE(change.writer().append("tail", 4).ok());
        ASSERT_TRUE(change.commit().ok());
        EXPECT_EQ(inode_of(folder.host_at("lock.zol")) == inode, row.in_place);
        EXPECT_EQ(std::filesystem::exists(folder.host_at(record_name)), entries_before);
        if (expected.empty()) expected = folder.read_bytes("lock.zol");
        EXPECT_EQ(folder.read_bytes("lock.zol"), expected);
    }
}

// A failing write or sync of the archive or of the record, at each step: the change fails and the
// archive is as it was, with nothing beside it.
TEST(InPlace, AFailureAtAnyStepLeavesTheArchiveAsItWas) {
    SKIP_WITHOUT_TEST_HOOKS();
    int failures = 0;
    for (int n = 1; n < 40; ++n) {
        SCOPED_TRACE("write:" + std::to_string(n));
        Folder folder;
        make_archive(folder);
        const std::vector<std::uint8_t> before = folder.read_bytes("lock.zol");
        setenv("ZOL_FAULT", ("write:" + std::to_string(n)).c_str(), 1);
        dos::reset_fault_injection();
        bool ok;
        {
            zol::ArchiveChange change;
            ok = change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::in_place).ok() &&
                 change.overwrite(static_cast<std::uint32_t>(key_for().check_length()) + 4, "ZZZZ", 4).ok() &&
                 change.work().seek_end() && change.writer().append("more", 4).ok() && change.commit().ok();
        }
        unsetenv("ZOL_FAULT");
        dos::reset_fault_injection();
        if (ok) break;
        ++failures;
        EXPECT_EQ(folder.read_bytes("lock.zol"), before);
        EXPECT_FALSE(folder.exists(record_name));
    }
    // Record write, its sync, the folder's sync, the entry and its sync, the header, the tail, the
    // archive's sync, the record's emptying and its sync.
    EXPECT_GE(failures, 10);
}

// A finished record keeps its magic and its entries; the rest of its header is zero, so its check fails.
bool header_spoiled(const std::vector<std::uint8_t>& record) {
    return record.size() >= store::rollback_header_length &&
           std::memcmp(record.data(), store::rollback_magic, sizeof store::rollback_magic) == 0 &&
           std::all_of(record.begin() + sizeof store::rollback_magic,
                       record.begin() + store::rollback_header_length, [](std::uint8_t b) { return b == 0; });
}

// finish() that fails once the record's header is spoiled leaves the change to be put back: the record must
// hold it again before the file moves, so that putting it back, should it fail too, still leaves
// the next opener a record that restores the file.
TEST(InPlace, AFinishThatFailsAndAFailedPutBackLeaveARecordThatRestores) {
    SKIP_WITHOUT_TEST_HOOKS();
    bool emptied_seen = false;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("write:" + std::to_string(n) + " in finish");
        Folder folder;
        make_archive(folder);
        const std::string host = folder.host_at("lock.zol");
        const std::vector<std::uint8_t> before = folder.read_bytes("lock.zol");
        dos::File file;
        ASSERT_TRUE(file.open_host(host, dos::OpenMode::read_write));
        store::RollbackRecord record;
        ASSERT_EQ(record.create(file), store::RollbackRecord::Begin::made);
        ASSERT_TRUE(record.keep(file, 10, 4));
        ASSERT_TRUE(file.seek(10) && file.write("ZZZZ", 4) && file.seek_end() && file.write("tail", 4));

        setenv("ZOL_FAULT", ("write:" + std::to_string(n)).c_str(), 1);
        dos::reset_fault_injection();
        const bool finished = record.finish().ok();
        unsetenv("ZOL_FAULT");
        dos::reset_fault_injection();
        if (finished) {
            EXPECT_FALSE(folder.exists(record_name));
            break;
        }
        if (header_spoiled(folder.read_bytes(record_name))) emptied_seen = true;

        // Putting it back through a descriptor that cannot write fails: the record stays.
        dos::File reader;
        ASSERT_TRUE(reader.open_host(host, dos::OpenMode::read));
        EXPECT_FALSE(record.roll_back(reader));
        ASSERT_TRUE(folder.exists(record_name));
        file.close();
        reader.close();

        zol::LockArchive next;
        ASSERT_TRUE(next.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
        next.close();
        EXPECT_EQ(folder.read_bytes("lock.zol"), before);
        EXPECT_FALSE(folder.exists(record_name));
    }
    EXPECT_TRUE(emptied_seen);
}

// Abandoning a change made in place says whether the archive was put back. When it could not be
// (a write of the putting back fails), the failure names the archive with its cause, and the
// record stays for the next opener, which restores the archive.
TEST(InPlace, AnAbandonTellsWhetherTheArchiveWasPutBack) {
    SKIP_WITHOUT_TEST_HOOKS();
    struct Row {
        const char* label;
        const char* fault;  // at the putting back's steps; nullptr: none
        int error;          // of the abandon's outcome; 0: it succeeds
    };
    const Row rows[] = {
        {"put back", nullptr, 0},
        {"write fails", "write:1", EIO},
        {"disk full", "full:1", ENOSPC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Folder folder;
        make_archive(folder);
        const std::vector<std::uint8_t> before = folder.read_bytes("lock.zol");
        zol::ArchiveChange change;
        ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::in_place));
        ASSERT_TRUE(change.in_place());
        const std::uint32_t at = static_cast<std::uint32_t>(key_for().check_length());
        ASSERT_TRUE(change.overwrite(at + 4, "XXXXXXXX", 8));
        ASSERT_NE(folder.read_bytes("lock.zol"), before);

        if (row.fault) setenv("ZOL_FAULT", row.fault, 1);
        dos::reset_fault_injection();
        const zol::Outcome abandoned = change.abandon();
        unsetenv("ZOL_FAULT");
        dos::reset_fault_injection();
        EXPECT_FALSE(change.active());
        if (row.error == 0) {
            EXPECT_TRUE(abandoned);
            EXPECT_EQ(folder.read_bytes("lock.zol"), before);
            EXPECT_FALSE(folder.exists(record_name));
            continue;
        }
        EXPECT_EQ(abandoned.failure, zol::Failure::archive_write);
        EXPECT_EQ(abandoned.error, row.error);
        EXPECT_EQ(abandoned.name, change.archive_name());
        ASSERT_TRUE(folder.exists(record_name));
        zol::LockArchive next;
        ASSERT_TRUE(next.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
        next.close();
        EXPECT_EQ(folder.read_bytes("lock.zol"), before);
        EXPECT_FALSE(folder.exists(record_name));
    }
}

// Records moved down over one deleted, in several pieces: a kill at any step, then the next
// opener, leaves the old archive; once the change commits, the new one. Both with every byte.
TEST(InPlace, AMoveKilledAtAnyStepIsPutBack) {
    SKIP_WITHOUT_TEST_HOOKS();
    auto make = [](const Folder& folder) {
        std::string big(2'500'000, 'b');
        for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('0' + i % 10);
        zoltest::write_archive(folder.host_at("lock.zol"), password,
                               {{"a.dat", "alpha"}, {"b.dat", big}, {"c.dat", std::string(1'200'000, 'c')}});
    };
    auto change_it = [](const Folder& folder) {
        const zol::ArchiveRun a = run_of(folder.dos_at("lock.zol"), "a.dat");
        const zol::ArchiveRun b = run_of(folder.dos_at("lock.zol"), "b.dat");
        const zol::ArchiveRun c = run_of(folder.dos_at("lock.zol"), "c.dat");
        zol::ArchiveChange change;
        bool made = false;
        const bool ok = change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::empty).ok() &&
                        change.compact_in_place(a.offset, {{b.offset, b.length + c.length}}, made).ok() &&
                        made && change.copy_original(a.offset, a.length).ok() && change.commit().ok();
        return ok;
    };
    Folder clean;
    make(clean);
    const std::vector<std::uint8_t> before = clean.read_bytes("lock.zol");
    ASSERT_TRUE(change_it(clean));
    const std::vector<std::uint8_t> after = clean.read_bytes("lock.zol");
    ASSERT_EQ(after.size(), before.size());  // a moved to the end
    ASSERT_NE(after, before);

    int olds = 0;
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 60);
        SCOPED_TRACE("kill:" + std::to_string(n));
        Folder folder;
        make(folder);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("ZOL_FAULT", ("kill:" + std::to_string(n)).c_str(), 1);
            dos::reset_fault_injection();
            _exit(change_it(folder) ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const bool killed = WIFSIGNALED(status);
        zol::LockArchive next;
        ASSERT_TRUE(next.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
        next.close();
        const std::vector<std::uint8_t> now = folder.read_bytes("lock.zol");
        EXPECT_TRUE(now == before || now == after);
        olds += now == before ? 1 : 0;
        EXPECT_FALSE(folder.exists(record_name));
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_TRUE(now == after);
            break;
        }
    }
    // The record's header, its sync, the folder's, four kept pieces and their sync, four moved
    // pieces, the cut, the appended record, the archive's sync: each killed leaves the old bytes.
    EXPECT_GE(olds, 12);
}

}  // namespace
