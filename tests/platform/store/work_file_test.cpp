#include "platform/store/work_file.h"
#include "platform/store/group_sync.h"
#include "platform/store/made_ahead.h"
#include "platform/store/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "platform/dos/name_index.h"
#include "platform/dos/path.h"
#include "platform/store/cleanup.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_hooks.h"

namespace {

using zol_test::ScopedEnv;
using zol_test::TestFolder;

std::vector<std::string> entries(const std::string& host) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(host))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int mode_of_fd(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int mode_of(const std::string& host) {
    struct stat st;
    return lstat(host.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// umask 0 for a test: a file made with the usual 0666 would then be readable by everyone.
struct NoUmask {
    mode_t saved = umask(0);
    ~NoUmask() { umask(saved); }
};

class WorkFiles : public ::testing::TestWithParam<store::WorkFileKind> {};

TEST_P(WorkFiles, OwnerOnlyFromTheFirstByteAndInPlaceWithItsModeAfterCommit) {
    NoUmask no_umask;
    TestFolder folder;
    folder.file("target", "old");
    std::filesystem::create_hard_link(folder.host_at("target"), folder.host_at("old_name"));
    dos::Folder dir;
    ASSERT_TRUE(dir.open_host(folder.host));
    store::WorkFile work;
    const zol::Outcome made = work.create(dir, "target", GetParam());
    ASSERT_TRUE(made) << std::strerror(made.error);
    EXPECT_EQ(work.kind(), GetParam());
    EXPECT_EQ(mode_of_fd(work.file().fd()), 0600);
    EXPECT_EQ(work.file().host_path(), folder.host_at("target"));
    if (GetParam() == store::WorkFileKind::named) {
        // A hidden name of its own, no link, 0600, and in the interrupt table.
        const std::string name = work.working_name();
        ASSERT_EQ(name.rfind(".zol-new-", 0), 0u) << name;
        EXPECT_EQ(name.size(), 9u + 16u);
        EXPECT_EQ(mode_of(folder.host_at(name)), 0600);
        EXPECT_EQ(entries(folder.host), (std::vector<std::string>{name, "old_name", "target"}));
        EXPECT_EQ(store::registered_working_names(), 1);
    } else {
        EXPECT_EQ(entries(folder.host), (std::vector<std::string>{"old_name", "target"}));
        EXPECT_TRUE(work.working_name().empty());
    }
    ASSERT_TRUE(work.file().write("new data", 8));
    ASSERT_TRUE(work.commit(0640));
    EXPECT_FALSE(work.is_active());
    EXPECT_EQ(store::registered_working_names(), 0);
    EXPECT_EQ(folder.read("target"), "new data");
    EXPECT_EQ(mode_of(folder.host_at("target")), 0640);
    EXPECT_EQ(folder.read("old_name"), "old");  // replaced by a rename, never written into
    EXPECT_EQ(entries(folder.host), (std::vector<std::string>{"old_name", "target"}));
}

TEST_P(WorkFiles, DiscardedOrDroppedLeavesTheTargetAndNothingElse) {
    TestFolder folder;
    folder.file("target", "old");
    for (bool explicit_discard : {true, false}) {
        dos::Folder dir;
        ASSERT_TRUE(dir.open_host(folder.host));
        {
            store::WorkFile work;
            ASSERT_TRUE(work.create(dir, "target", GetParam()));
            ASSERT_TRUE(work.file().write("half", 4));
            if (explicit_discard) work.discard();
        }
        EXPECT_EQ(folder.read("target"), "old");
        EXPECT_EQ(entries(folder.host), std::vector<std::string>{"target"});
        EXPECT_EQ(store::registered_working_names(), 0);
    }
}

// What others left in the folder under the names the suite used to take (a link to a file
// outside, another user's file) is never written, followed or removed.
TEST_P(WorkFiles, PlantedNamesAreNeitherUsedNorRemoved) {
    TestFolder folder;
    folder.folder("in");
    folder.file("outside", "keep");
    folder.link("in/.x.zol-new", folder.host_at("outside"));
    folder.file("in/.y.zol-new", "someone else's");
    for (const char* target : {"x", "y"}) {
        dos::Folder dir;
        ASSERT_TRUE(dir.open_host(folder.host_at("in")));
        store::WorkFile work;
        ASSERT_TRUE(work.create(dir, target, GetParam()));
        ASSERT_TRUE(work.file().write("plain", 5));
        ASSERT_TRUE(work.commit(0600));
        EXPECT_EQ(folder.read(std::string("in/") + target), "plain");
    }
    EXPECT_EQ(folder.read("outside"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.host_at("in/.x.zol-new")));
    EXPECT_EQ(folder.read("in/.y.zol-new"), "someone else's");
    EXPECT_EQ(entries(folder.host_at("in")),
              (std::vector<std::string>{".x.zol-new", ".y.zol-new", "x", "y"}));
}

// A failure at the rename step (fault injection) leaves the target as it was and no working file.
TEST_P(WorkFiles, AFailedRenameLeavesTheTarget) {
    SKIP_WITHOUT_TEST_HOOKS();
    TestFolder folder;
    folder.file("target", "old");
    ScopedEnv fault("ZOL_FAULT", "write:3");  // write, sync, then the rename
    dos::reset_fault_injection();
    dos::Folder dir;
    ASSERT_TRUE(dir.open_host(folder.host));
    store::WorkFile work;
    ASSERT_TRUE(work.create(dir, "target", GetParam()));
    ASSERT_TRUE(work.file().write("new", 3));
    const zol::Outcome committed = work.commit(0600);
    EXPECT_FALSE(committed);
    EXPECT_EQ(committed.error, EIO);
    EXPECT_EQ(folder.read("target"), "old");
    EXPECT_EQ(entries(folder.host), std::vector<std::string>{"target"});
    dos::reset_fault_injection();
}

// The folder handle is what is written: the folder renamed and a link put in its place after the
// working file was made still gets the file in the folder itself.
TEST_P(WorkFiles, ARenamedFolderStillGetsTheFile) {
    TestFolder folder;
    folder.folder("a");
    folder.folder("outside");
    store::WorkFile work;
    ASSERT_TRUE(work.create_for(folder.dos_at("A\\New.TXT"), GetParam()));
    EXPECT_EQ(work.name(), "new.txt");
    std::filesystem::rename(folder.host_at("a"), folder.host_at("b"));
    folder.link("a", folder.host_at("outside"));
    ASSERT_TRUE(work.file().write("x", 1));
    ASSERT_TRUE(work.commit(0600));
    EXPECT_EQ(folder.read("b/new.txt"), "x");
    EXPECT_TRUE(entries(folder.host_at("outside")).empty());
}

// A named working file whose name has since been given to another file: that file stays.
TEST(WorkFile, RemovesOnlyTheFileItMade) {
    TestFolder folder;
    dos::Folder dir;
    ASSERT_TRUE(dir.open_host(folder.host));
    store::WorkFile work;
    ASSERT_TRUE(work.create(dir, "target", store::WorkFileKind::named));
    const std::string name = work.working_name();
    folder.file("other", "not ours");
    std::filesystem::rename(folder.host_at("other"), folder.host_at(name));
    work.discard();
    EXPECT_EQ(folder.read(name), "not ours");
}

TEST(WorkFile, CreateForReportsWhatTheOpenWould) {
    TestFolder folder;
    folder.file("plain");
    store::WorkFile work;
    zol::Outcome made = work.create_for(folder.dos_at("missing\\x"));
    EXPECT_FALSE(made);
    EXPECT_EQ(made.error, ENOENT);
    made = work.create_for(folder.dos_at("plain\\x"));
    EXPECT_FALSE(made);
    EXPECT_EQ(made.error, ENOTDIR);
    made = work.create_for("q:\\x");
    EXPECT_FALSE(made);
    EXPECT_EQ(made.error, dos::drive_not_ready);
    EXPECT_EQ(entries(folder.host), std::vector<std::string>{"plain"});
}

// A file put in place under an operation's folder index is found through the index at once,
// without the folder being listed again.
TEST(WorkFile, TheFolderIndexHearsOfTheNewName) {
    TestFolder folder;
    folder.file("Other.TXT");
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    ASSERT_TRUE(dos::resolve("OTHER.txt"));
    const std::size_t listed = index.listings();
    store::WorkFile work;
    ASSERT_TRUE(work.create_for(folder.dos_at("New.TXT")));
    ASSERT_TRUE(work.commit(0600));
    const auto found = dos::resolve("NEW.txt");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->exists);
    EXPECT_EQ(found->host, folder.host_at("new.txt"));
    EXPECT_EQ(index.listings(), listed);
}

TEST(WorkFile, NewFileModeIsTheUmasks) {
    const mode_t saved = umask(027);
    EXPECT_EQ(dos::new_file_mode(), 0640);
    umask(saved);
}

// Unnamed files this process holds open in the folder host (their links read "host/#N (deleted)").
int unnamed_open_in(const std::string& host) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(e.path(), error).string();
        if (!error && target.rfind(host + "/#", 0) == 0) ++n;
    }
    return n;
}

// Files made ahead for a folder are given up as soon as files are made in another one.
TEST(WorkFile, FilesMadeAheadAreGivenUpWhenTheFolderChanges) {
    TestFolder folder;
    folder.folder("a");
    folder.folder("b");
    store::UnnamedAhead ahead;
    for (const char* sub : {"a", "b"}) {
        dos::Folder dir;
        ASSERT_TRUE(dir.open_host(folder.host_at(sub)));
        const int count = sub[0] == 'a' ? 40 : 3;  // in b fewer than the helper waits for
        for (int i = 0; i < count; ++i) {
            store::WorkFile work;
            ASSERT_TRUE(work.create(dir, "f" + std::to_string(i)));
            ASSERT_TRUE(work.commit(0644));
        }
    }
    // One the helper was making meanwhile is closed when it is done.
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec;
    };
    const auto deadline = now() + 10;
    while (unnamed_open_in(folder.host_at("a")) != 0 && now() < deadline) std::this_thread::yield();
    EXPECT_EQ(unnamed_open_in(folder.host_at("a")), 0);
    EXPECT_EQ(unnamed_open_in(folder.host_at("b")), 0);
}

// Files made ahead serve only the folder they were made in: folders in turn, one of them on
// another file system where one is at hand (a file made in the wrong one could not be linked
// there), existing targets replaced among them. Each file is its owner's alone until it is put
// in place, and nothing is left but what was put in place, also after the helper ends.
TEST(WorkFile, FilesMadeAheadGoWhereTheyAreAskedFor) {
    NoUmask no_umask;
    TestFolder folder;
    folder.folder("a");
    folder.folder("b");
    std::vector<std::string> folders = {folder.host_at("a"), folder.host_at("b")};
    struct OtherFileSystem {  // a folder on another file system, removed afterwards
        char path[32] = "/dev/shm/zol-ahead-XXXXXX";
        bool made = mkdtemp(path) != nullptr;
        ~OtherFileSystem() {
            std::error_code ignored;
            if (made) std::filesystem::remove_all(path, ignored);
        }
    } other;
    struct stat here;
    struct stat there;
    if (other.made && stat(other.path, &there) == 0 && stat(folder.host.c_str(), &here) == 0 &&
        here.st_dev != there.st_dev)
        folders.push_back(other.path);
    folders.push_back(folder.host_at("a"));  // back to the first
    folder.file("a/f130", "old");

    constexpr int per_visit = 40;  // more than the helper waits for in one folder
    std::map<std::string, std::vector<std::string>> names;
    {
        store::UnnamedAhead ahead;
        EXPECT_EQ(store::UnnamedAhead::in_use(), &ahead);
        int n = 100;
        for (const std::string& host : folders) {
            dos::Folder dir;
            ASSERT_TRUE(dir.open_host(host));
            for (int i = 0; i < per_visit; ++i, ++n) {
                const std::string name = "f" + std::to_string(n);
                store::WorkFile work;
                const zol::Outcome made = work.create(dir, name);
                ASSERT_TRUE(made) << std::strerror(made.error);
                EXPECT_EQ(mode_of_fd(work.file().fd()), 0600);
                ASSERT_TRUE(work.file().write(name.data(), name.size()));
                const zol::Outcome committed = work.commit(0644);
                ASSERT_TRUE(committed) << host << "/" << name << ": " << std::strerror(committed.error);
                names[host].push_back(name);
            }
        }
    }
    EXPECT_EQ(store::UnnamedAhead::in_use(), nullptr);
    for (auto& [host, made] : names) {
        std::sort(made.begin(), made.end());
        EXPECT_EQ(entries(host), made) << host;
        for (const std::string& name : made) {
            std::ifstream in(host + "/" + name, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name);
            EXPECT_EQ(mode_of(host + "/" + name), 0644);
        }
    }
}

// A sync that runs beside the caller: it starts only for files that one whole sync covers, its
// fault point is taken when it starts, and its result is known at the finish.
TEST(WorkFile, BackgroundSyncOfManyFiles) {
    TestFolder folder;
    struct statfs fs;
    ASSERT_EQ(statfs(folder.host.c_str(), &fs), 0);
    if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != TMPFS_MAGIC && fs.f_type != XFS_SUPER_MAGIC &&
        fs.f_type != BTRFS_SUPER_MAGIC)
        GTEST_SKIP() << "no whole sync on this file system";
    dos::Folder dir;
    ASSERT_TRUE(dir.open_host(folder.host));
    for (const char* fault : {"", "write:1"}) {
        if (*fault) {
            SKIP_WITHOUT_TEST_HOOKS();
        }
        ScopedEnv env("ZOL_FAULT", fault);
        dos::reset_fault_injection();
        std::vector<std::unique_ptr<store::WorkFile>> files;
        std::vector<store::WorkFile*> all;
        for (int i = 0; i < 20; ++i) {
            files.push_back(std::make_unique<store::WorkFile>());
            ASSERT_TRUE(files.back()->create(dir, "s" + std::to_string(i), store::WorkFileKind::unnamed));
            all.push_back(files.back().get());
        }
        store::BackgroundSync sync;
        const std::vector<store::WorkFile*> few(all.begin(), all.begin() + 15);
        EXPECT_FALSE(sync.start(few));  // a few files are synced one by one
        EXPECT_FALSE(sync.running());
        ASSERT_TRUE(sync.start(all));
        EXPECT_TRUE(sync.running());
        std::size_t failed_at = 99;
        const zol::Outcome synced = sync.finish(failed_at);
        const bool ok = synced.ok();
        EXPECT_FALSE(sync.running());
        if (*fault) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(failed_at, 0u);
            EXPECT_EQ(synced.error, EIO);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(failed_at, 99u);
        }
    }
    dos::reset_fault_injection();
    EXPECT_TRUE(entries(folder.host).empty());  // unnamed, and gone with their descriptors
}

// Many files written beside, more than may wait at once: each ends with its bytes, time and mode;
// a file that cannot be written (open for reading only) tells its step and cause, and the files
// after it are written all the same; results stay until forgotten.
TEST(WorkFile, WriteBehindGivesEachFileItsBytesTimeAndMode) {
    TestFolder folder;
    constexpr int count = 2 * static_cast<int>(store::WriteBehind::most_waiting) + 7;
    constexpr int unwritable = 301;  // one byte to write
    std::vector<int> fds;
    std::vector<std::uint64_t> tickets;
    {
        store::WriteBehind writers;
        for (int i = 0; i < count; ++i) {
            const std::string path = folder.host + "/w" + std::to_string(i);
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            if (i == unwritable) {
                close(fd);
                fd = open(path.c_str(), O_RDONLY);
                ASSERT_GE(fd, 0);
            }
            fds.push_back(fd);
            std::vector<char> data(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26));
            tickets.push_back(writers.hand_over(fd, std::move(data), 1000000000 + i, i % 2 ? 0640 : -1));
        }
        EXPECT_EQ(tickets.front(), 1u);
        for (int i = 0; i < count; ++i) {
            const store::WriteBehind::Result r = writers.result(tickets[static_cast<std::size_t>(i)]);
            if (i == unwritable) {
                EXPECT_EQ(r.failed, store::WriteBehind::Step::write);
                EXPECT_EQ(r.error, EBADF);
            } else {
                EXPECT_EQ(r.failed, store::WriteBehind::Step::none) << i;
            }
        }
        EXPECT_EQ(writers.result(tickets[unwritable]).failed,
                  store::WriteBehind::Step::write);  // asked again
        writers.forget(tickets.back() + 1);
        EXPECT_EQ(writers.result(tickets[unwritable]).failed, store::WriteBehind::Step::none);  // forgotten
    }
    for (int i = 0; i < count; ++i) {
        close(fds[static_cast<std::size_t>(i)]);
        if (i == unwritable) continue;
        const std::string path = folder.host + "/w" + std::to_string(i);
        std::ifstream in(path, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, std::string(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26))) << i;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1000000000 + i) << i;
        EXPECT_EQ(static_cast<int>(st.st_mode & 07777), i % 2 ? 0640 : 0600) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkFiles,
                         ::testing::Values(store::WorkFileKind::unnamed, store::WorkFileKind::named),
                         [](const auto& info) {
                             return info.param == store::WorkFileKind::named ? "Named" : "Unnamed";
                         });

}  // namespace
