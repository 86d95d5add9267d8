// A failure at any step of lock, add and free, injected by the DOS layer (ZOL_FAULT): a write
// that fails, or the process killed. Afterwards the archive opens and holds either its old locks
// or its new ones, each of which frees intact, and an existing free file is its old self or the
// complete new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ops_support.h"
#include "platform/store/group_sync.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace opstest;
using Locks = std::map<std::string, std::string>;  // lock name -> data

std::vector<std::string> names_of(const Locks& locks) {
    std::vector<std::string> names;
    for (const auto& [name, data] : locks) names.push_back(name);
    return sorted(names);
}

// Which of the two sets the archive holds (0 old, 1 new), after freeing every lock intact.
int holds(const Scratch& s, const Locks& old_locks, const Locks& new_locks) {
    const auto names = listed_names(s);
    const Locks* locks = names == names_of(old_locks)   ? &old_locks
                         : names == names_of(new_locks) ? &new_locks
                                                        : nullptr;
    if (!locks) {
        ADD_FAILURE() << "the archive lists neither the old nor the new locks";
        return -1;
    }
    std::filesystem::remove_all(s.host("check"));
    s.make_folder("check");
    const RunResult r = run_zol({"-p", "kej", "-f", "../lock.zol"}, s.host("check"));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& [name, data] : *locks) EXPECT_EQ(s.read("check/" + name), data) << name;
    std::filesystem::remove_all(s.host("check"));
    return locks == &old_locks ? 0 : 1;
}

// A working copy, or a rollback record left beside the archive.
bool has_working_copy(const Scratch& s) {
    for (const auto& e : s.entries())
        if (e.find(".zol-new") != std::string::npos || e.find(".zol-undo") != std::string::npos) return true;
    return false;
}

struct Scenario {
    std::function<void(const Scratch&)> setup;
    std::vector<std::string> args;
    std::function<void(const Scratch&, bool finished)> check;  // finished: the run completed
};

// Runs the scenario with a kill at every fault point until one run completes, then with a write
// failure at each of those points.
void run_every_fault(const Scenario& sc) {
    int points = 0;
    for (int n = 1;; ++n) {
        Scratch s;
        sc.setup(s);
        const RunResult r = run_zol(sc.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(n)}});
        SCOPED_TRACE("kill at " + std::to_string(n));
        sc.check(s, !r.killed);
        if (!r.killed) {
            EXPECT_EQ(r.status, 0) << r.out;
            points = n - 1;
            break;
        }
        ASSERT_LT(n, 500) << "the run never completes";
    }
    ASSERT_GT(points, 0);
    for (int n = 1; n <= points; ++n) {
        Scratch s;
        sc.setup(s);
        const RunResult r = run_zol(sc.args, s.path(), {{"ZOL_FAULT", "write:" + std::to_string(n)}});
        SCOPED_TRACE("write failure at " + std::to_string(n));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_FALSE(has_working_copy(s));
        sc.check(s, false);
    }
}

// Output with the scratch folder's DOS path left out, so that runs in different folders compare.
std::string without_folder(std::string out, const Scratch& s) {
    const std::string dir = s.dos();
    for (std::size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at))
        out.erase(at, dir.size());
    return out;
}

std::string prefix(const std::vector<std::string>& lines, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n && i < lines.size(); ++i) text += lines[i];
    return text;
}
std::size_t prefix_length(const std::vector<std::string>& lines, std::size_t n) {
    return prefix(lines, n).size();
}

Record rec(const std::string& name, const std::string& data) {
    Record r;
    r.name = name;
    r.data = data;
    return r;
}

const Locks old_locks = {{"old1.txt", std::string(3000, 'o')}, {"old2.txt", "second old"}};

void write_old_archive(const Scratch& s) {
    std::vector<Record> records;
    for (const auto& [name, data] : old_locks) records.push_back(rec(name, data));
    write_archive(s.host("lock.zol"), "kej", records);
}

TEST(Failsafe, AddKeepsOldOrNewArchive) {
    SKIP_WITHOUT_TEST_HOOKS();
    Locks added = old_locks;
    added["n1.dat"] = std::string(2500, '1');
    added["n2.dat"] = std::string(700, '2');
    Scenario sc;
    sc.setup = [&](const Scratch& s) {
        write_old_archive(s);
        s.write("n1.dat", added["n1.dat"]);
        s.write("n2.dat", added["n2.dat"]);
    };
    sc.args = {"-p", "kej", "-a", "lock.zol", "n*.dat"};
    sc.check = [&](const Scratch& s, bool finished) {
        const int which = holds(s, old_locks, added);
        if (finished) {
            EXPECT_EQ(which, 1);
        }
    };
    run_every_fault(sc);
}

TEST(Failsafe, LockOverExistingArchiveKeepsItUntilComplete) {
    SKIP_WITHOUT_TEST_HOOKS();
    const Locks made = {{"n1.dat", std::string(2000, 'a')}, {"n2.dat", std::string(1500, 'b')}};
    Scenario sc;
    sc.setup = [&](const Scratch& s) {
        write_old_archive(s);
        for (const auto& [name, data] : made) s.write(name, data);
    };
    sc.args = {"-p", "kej", "-o", "-l", "lock.zol", "n*.dat"};
    sc.check = [&](const Scratch& s, bool finished) {
        const int which = holds(s, old_locks, made);
        if (finished) {
            EXPECT_EQ(which, 1);
        }
    };
    run_every_fault(sc);
}

TEST(Failsafe, FreeLeavesExistingTargetWholeOrNew) {
    SKIP_WITHOUT_TEST_HOOKS();
    Scenario sc;
    sc.setup = [](const Scratch& s) {
        write_old_archive(s);
        s.write("old1.txt", "the file on disk");
        s.write("old2.txt", "another file on disk");
    };
    sc.args = {"-p", "kej", "-O", "-f", "lock.zol"};
    sc.check = [](const Scratch& s, bool finished) {
        for (const char* name : {"old1.txt", "old2.txt"}) {
            const std::string now = s.read(name);
            const std::string before =
                name == std::string("old1.txt") ? "the file on disk" : "another file on disk";
            if (finished) {
                EXPECT_EQ(now, old_locks.at(name));
            } else {
                EXPECT_TRUE(now == before || now == old_locks.at(name)) << name;
            }
        }
        EXPECT_EQ(holds(s, old_locks, old_locks), 0);
    };
    run_every_fault(sc);
}

// Freed files are put in place in groups, yet a failure at any write, sync or rename shows as a
// run that put each file in place at once: the output is the clean run's up to the progress line
// of the lock that failed, then its error and nothing more; the locks before it are freed whole,
// those after it are not there at all, and it is not there either unless only the sync of its
// folder failed (then it is whole).
// The archive lock.zol holding locks, and the empty folder "out" that free_args frees them into.
const std::vector<std::string> free_args = {"-p", "kej", "-f", "../lock.zol"};
void set_up_free(const Scratch& s, const Locks& locks) {
    std::vector<Record> records;
    for (const auto& [name, data] : locks) records.push_back(rec(name, data));
    write_archive(s.host("lock.zol"), "kej", records);
    s.make_folder("out");
}

// What a run that frees them all prints, without the scratch folder's path.
std::string clean_free_output(const Locks& locks) {
    Scratch clean;
    set_up_free(clean, locks);
    const RunResult r = run_zol(free_args, clean.host("out"));
    EXPECT_EQ(r.status, 0) << r.out;
    return without_folder(r.out, clean);
}

void free_stops_at_the_lock_that_failed(const Locks& locks) {
    auto setup = [&](const Scratch& s) { set_up_free(s, locks); };
    const std::vector<std::string>& args = free_args;
    const std::string expected = clean_free_output(locks);
    std::vector<std::string> lines;  // the clean run's progress lines, one per lock
    for (std::size_t at = 0, end; (end = expected.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(expected.substr(at, end - at + 1));
    ASSERT_EQ(lines.size(), locks.size());
    int failures = 0;
    for (int n = 1; n < 400; ++n) {
        Scratch s;
        setup(s);
        RunResult r = run_zol(args, s.host("out"), {{"ZOL_FAULT", "write:" + std::to_string(n)}});
        if (r.status == 0) {
            // Past the last fault point: killed there, the run would not complete either.
            Scratch again;
            setup(again);
            const RunResult k =
                run_zol(args, again.host("out"), {{"ZOL_FAULT", "kill:" + std::to_string(n)}});
            EXPECT_FALSE(k.killed) << "a failure at " << n << " went unnoticed";
            break;
        }
        r.out = without_folder(r.out, s);
        SCOPED_TRACE("write failure at " + std::to_string(n));
        ++failures;
        std::size_t shown = 0;  // progress lines before the error
        while (shown < lines.size() &&
               r.out.compare(0, prefix_length(lines, shown + 1), prefix(lines, shown + 1)) == 0)
            ++shown;
        ASSERT_GE(shown, 1u) << r.out;
        const std::string rest = r.out.substr(prefix_length(lines, shown));
        EXPECT_FALSE(rest.empty());
        EXPECT_EQ(rest.find(utf8(u8"処理中")), std::string::npos) << r.out;
        std::size_t i = 0;
        for (const auto& [name, data] : locks) {
            // The lock that failed is not there, or whole when only the sync of its folder failed.
            if (i + 1 < shown || (i + 1 == shown && s.exists("out/" + name)))
                EXPECT_EQ(s.read("out/" + name), data) << name;
            else
                EXPECT_FALSE(s.exists("out/" + name)) << name;
            ++i;
        }
        EXPECT_FALSE(has_working_copy(s));
    }
    EXPECT_GT(failures, 6);
}

// A few files are synced one by one.
TEST(Failsafe, FreeStopsAtTheLockThatFailed) {
    SKIP_WITHOUT_TEST_HOOKS();
    free_stops_at_the_lock_that_failed(
        {{"a.txt", std::string(5000, 'a')}, {"b.txt", "bee"}, {"c.txt", std::string(20000, 'c')}});
}

// Many are put on disk by one sync of their file system, which fails for all of them at once.
TEST(Failsafe, FreeOfManyStopsAtTheLockThatFailed) {
    SKIP_WITHOUT_TEST_HOOKS();
    Locks locks;
    for (int i = 0; i < 20; ++i)
        locks["m" + std::to_string(10 + i) + ".txt"] = std::string(100 + 37 * i, static_cast<char>('a' + i));
    free_stops_at_the_lock_that_failed(locks);
}

// 200 descriptors: groups of 27 files, so a group's sync runs while the next group is written and
// fails (or the run is killed) at every step of that too.
Locks locks_in_groups() {
    Locks locks;
    for (int i = 0; i < 70; ++i)
        locks["g" + std::to_string(100 + i) + ".txt"] =
            std::string(50 + 13 * i, static_cast<char>('A' + i % 26));
    return locks;
}

TEST(Failsafe, FreeOfGroupsStopsAtTheLockThatFailed) {
    SKIP_WITHOUT_TEST_HOOKS();
    FileLimit few(200);
    ASSERT_EQ(store::work_files_at_once() / 2, 27u);  // the group size a run has with that limit
    free_stops_at_the_lock_that_failed(locks_in_groups());
}

TEST(Failsafe, FreeOfGroupsKilledLeavesOnlyWholeFiles) {
    SKIP_WITHOUT_TEST_HOOKS();
    FileLimit few(200);
    ASSERT_EQ(store::work_files_at_once() / 2, 27u);
    const Locks locks = locks_in_groups();
    int runs = 0;
    for (int n = 1;; ++n) {
        Scratch s;
        set_up_free(s, locks);
        const RunResult r = run_zol(free_args, s.host("out"), {{"ZOL_FAULT", "kill:" + std::to_string(n)}});
        SCOPED_TRACE("kill at " + std::to_string(n));
        std::size_t present = 0;
        for (const auto& entry : std::filesystem::directory_iterator(s.host("out"))) {
            const std::string name = entry.path().filename().string();
            ASSERT_EQ(locks.count(name), 1u) << name;
            EXPECT_EQ(s.read("out/" + name), locks.at(name)) << name;
            ++present;
        }
        ++runs;
        if (!r.killed) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(present, locks.size());
            break;
        }
        ASSERT_LT(n, 400) << "the run never completes";
    }
    EXPECT_GT(runs, 20);
}

// The programs started meanwhile may write files of at most `bytes` bytes; a write past that
// fails (EFBIG) instead of ending the program.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
};

// A write that really fails (here: the first lock larger than the file size limit) shows as the
// injected one does, wherever the failing file lies among the groups: the clean run's output up to
// that lock's progress line, the write error naming it, nothing after; the locks before it whole,
// it and those after it not there, no working file left.
TEST(Failsafe, AFreeWriteThatFailsStopsAtItsLock) {
    const Locks locks = locks_in_groups();  // 50 + 13 i bytes: g100.txt 50, g101.txt 63, ...
    struct Row {
        const char* label;
        rlim_t descriptors;  // 200: groups of 27
        rlim_t largest;
        std::size_t failing;  // index of the first lock larger than that
    };
    const Row rows[] = {
        {"the second lock, one group", 0, 60, 1},
        {"the last lock of the first group", 200, 380, 26},
        {"the first lock of a group while the one before syncs", 200, 400, 27},
        {"a lock of the last group, never full", 200, 800, 58},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string clean_out = clean_free_output(locks);
        const std::string failing = std::next(locks.begin(), static_cast<std::ptrdiff_t>(row.failing))->first;
        const std::size_t line_end = clean_out.find('\n', clean_out.find(failing)) + 1;

        Scratch s;
        set_up_free(s, locks);
        RunResult r;
        {
            std::optional<FileLimit> few;
            if (row.descriptors) few.emplace(row.descriptors);
            FileSizeLimit limit(row.largest);
            r = run_zol(free_args, s.host("out"));
        }
        EXPECT_NE(r.status, 0);
        const std::string out = without_folder(r.out, s);
        EXPECT_EQ(out.substr(0, line_end), clean_out.substr(0, line_end)) << out;
        const std::string rest = out.substr(line_end);
        EXPECT_EQ(rest, utf8(u8"--- フリーファイルへの書き込み時にエラーが発生しました ---\n")) << out;
        EXPECT_NE(r.err.find(failing + ": File too large"), std::string::npos) << r.err;
        std::size_t i = 0;
        for (const auto& [name, data] : locks) {
            if (i < row.failing)
                EXPECT_EQ(s.read("out/" + name), data) << name;
            else
                EXPECT_FALSE(s.exists("out/" + name)) << name;
            ++i;
        }
        EXPECT_FALSE(has_working_copy(s));
    }
}

// Killed at the rename, the working copy is complete but was never put in place: it had no name,
// so nothing is left behind, and a file under the name working copies once had (another user's,
// or a killed old run's) is neither taken nor removed by the next change. An add or a delete,
// which change the archive in place, take the working copy when a file of their rollback record's
// name is there.
TEST(Failsafe, AKilledRunLeavesNoWorkingCopy) {
    SKIP_WITHOUT_TEST_HOOKS();
    struct Row {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> strays;
        Locks changed;
    };
    Locks added = old_locks;
    added["n.dat"] = std::string(4000, 'n');
    const Row rows[] = {
        {"delete",
         {"-p", "kej", "-d", "lock.zol", "old1.txt"},
         {".lock.zol.zol-new", ".lock.zol.zol-undo"},
         {*std::next(old_locks.begin())}},
        {"delete last",
         {"-p", "kej", "-d", "lock.zol", "old2.txt"},
         {".lock.zol.zol-undo"},
         {*old_locks.begin()}},
        {"add", {"-p", "kej", "-a", "lock.zol", "n.dat"}, {".lock.zol.zol-undo"}, added},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto set_up = [&row](const Scratch& s) {
            write_old_archive(s);
            s.write("n.dat", std::string(4000, 'n'));
            for (const std::string& stray : row.strays) s.write(stray, "not a working file of this run");
        };
        Scratch s;
        set_up(s);
        int n = 1;
        for (;; ++n) {
            Scratch probe;
            set_up(probe);
            if (!run_zol(row.args, probe.path(), {{"ZOL_FAULT", "kill:" + std::to_string(n)}}).killed) break;
        }
        ASSERT_GT(n, 1);
        const std::vector<std::string> entries = s.entries();
        EXPECT_TRUE(run_zol(row.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(n - 1)}}).killed);
        EXPECT_EQ(s.entries(), entries);
        EXPECT_EQ(listed_names(s), names_of(old_locks));
        const RunResult r = run_zol(row.args, s.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(s.entries(), entries);
        for (const std::string& stray : row.strays)
            EXPECT_EQ(s.read(stray), "not a working file of this run");
        EXPECT_EQ(holds(s, old_locks, row.changed), 1);
    }
}

}  // namespace
