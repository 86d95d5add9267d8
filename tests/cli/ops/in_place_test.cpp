// Add and rename change the archive in place, and so do delete and update where that costs less. A run killed
// after it changed the archive leaves a rollback record; the next program to open the archive, whatever it
// does, first puts the archive back; one that may not write there refuses with a message; and a second
// program never reads a change that is being made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "faults_support.h"
#include "ops_support.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace opstest;

const std::string record_name = ".lock.zol.zol-undo";

void set_up(const Scratch& s) {
    write_archive(s.host("lock.zol"), "kej",
                  {make_record("a.dat", "alpha"), make_record("b.dat", std::string(9000, 'b')),
                   make_record("c.dat", "gamma"), make_record("d.dat", std::string(3000, 'd'))});
    s.write("n.dat", "new data");
    set_mtime(s.host("n.dat"), 2020, 1, 2, 3, 4, 6);
    s.write("b.dat", "b, updated");
    set_mtime(s.host("b.dat"), 2021, 5, 6, 7, 8, 10);
    s.write("c.dat", "c, updated");
    set_mtime(s.host("c.dat"), 2022, 7, 8, 9, 10, 12);
}

// Output with the scratch folder's path as "{D}", so that runs in different folders compare.
std::string in_template(std::string out, const Scratch& s) {
    const std::string dir = s.dos();
    for (std::size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at + 3))
        out.replace(at, dir.size(), "{D}");
    return out;
}

struct Change {
    const char* label;
    std::vector<std::string> args;
};
const Change changes[] = {
    {"rename", {"-p", "kej", "-r", "lock.zol", "a.dat;x.dat"}},
    {"add", {"-p", "kej", "-a", "lock.zol", "n.dat"}},
    {"delete last", {"-p", "kej", "-d", "lock.zol", "d.dat"}},
    {"delete all", {"-p", "kej", "-d", "lock.zol", "*.*"}},
    {"delete first and third", {"-p", "kej", "-d", "lock.zol", "a.dat", "c.dat"}},
    {"update middle", {"-p", "kej", "-u", "lock.zol", "b.dat"}},
    {"update two", {"-p", "kej", "-u", "lock.zol", "c.dat", "b.dat"}},
};

// The first step at which a run killed there has changed the archive and left its record.
int first_step_with_archive_changed(const Change& change) {
    for (int n = 1; n < 100; ++n) {
        Scratch s;
        set_up(s);
        const std::string before = s.read("lock.zol");
        if (!run_zol(change.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(n)}}).killed) break;
        if (s.exists(record_name) && s.read("lock.zol") != before) return n;
    }
    ADD_FAILURE() << "no step leaves a changed archive";
    return 0;
}

TEST(InPlaceRuns, TheNextProgramPutsBackARunKilledMidChange) {
    SKIP_WITHOUT_TEST_HOOKS();
    struct Opener {
        const char* label;
        std::vector<std::string> args;
    };
    const Opener openers[] = {
        {"table", {"-p", "kej", "-t", "lock.zol"}},
        {"free", {"-p", "kej", "-f", "lock.zol", "a.dat", "-o"}},
        {"self-free", {"-p", "kej", "-x", "lock.zol", "out"}},
        {"add", {"-p", "kej", "-a", "lock.zol", "n.dat"}},
        {"delete", {"-p", "kej", "-d", "lock.zol", "b.dat"}},
    };
    for (const Change& change : changes) {
        const int step = first_step_with_archive_changed(change);
        ASSERT_GT(step, 0);
        for (const Opener& opener : openers) {
            SCOPED_TRACE(std::string(change.label) + " killed, then " + opener.label);
            // What the opener does with the archive as it was.
            Scratch clean;
            set_up(clean);
            const RunResult expected = run_zol(opener.args, clean.path());

            Scratch s;
            set_up(s);
            ASSERT_TRUE(
                run_zol(change.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(step)}}).killed);
            ASSERT_TRUE(s.exists(record_name));
            const RunResult r = run_zol(opener.args, s.path());
            EXPECT_EQ(r.status, expected.status);
            EXPECT_EQ(in_template(r.out, s), in_template(expected.out, clean));
            EXPECT_TRUE(s.read("lock.zol") == clean.read("lock.zol"));
            EXPECT_TRUE(leftovers(s).empty());
        }
    }
}

// Killed at each step in turn, then opened by a table: the archive is byte for byte the old one or
// the one a whole run makes, and nothing is left beside it.
TEST(InPlaceRuns, EveryKillLeavesTheOldOrTheNewBytes) {
    SKIP_WITHOUT_TEST_HOOKS();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.label);
        Scratch clean;
        set_up(clean);
        const std::string old_bytes = clean.read("lock.zol");
        ASSERT_EQ(run_zol(change.args, clean.path()).status, 0);
        const std::string new_bytes = clean.read("lock.zol");
        int olds = 0, news = 0, n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 100);
            SCOPED_TRACE("kill:" + std::to_string(n));
            Scratch s;
            set_up(s);
            const bool killed =
                run_zol(change.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(n)}}).killed;
            run_zol({"-p", "kej", "-t", "lock.zol"}, s.path());
            const std::string now = s.read("lock.zol");
            EXPECT_TRUE(now == old_bytes || now == new_bytes);
            olds += now == old_bytes ? 1 : 0;
            news += now == new_bytes ? 1 : 0;
            EXPECT_TRUE(leftovers(s).empty());
            if (!killed) break;
        }
        // Killed before the change stands, and once after (the record emptied, not yet removed).
        EXPECT_GE(olds, 3);
        EXPECT_GE(news, 2);
    }
}

// A write, sync or truncate that fails at any step (an I/O error, a full disk): the run reports it and
// puts the archive back itself, byte for byte, and nothing is left beside it.
TEST(InPlaceRuns, EveryFailureLeavesTheOldBytes) {
    SKIP_WITHOUT_TEST_HOOKS();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.label);
        int points = 0;
        while (true) {
            Scratch s;
            set_up(s);
            if (!run_zol(change.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(points + 1)}}).killed)
                break;
            ASSERT_LT(++points, 100);
        }
        ASSERT_GT(points, 3);
        for (const std::string kind : {"write", "full"}) {
            for (int n = 1; n <= points; ++n) {
                SCOPED_TRACE(kind + ":" + std::to_string(n));
                Scratch s;
                set_up(s);
                const std::string before = s.read("lock.zol");
                const RunResult r =
                    run_zol(change.args, s.path(), {{"ZOL_FAULT", kind + ":" + std::to_string(n)}});
                EXPECT_NE(r.status, 0) << r.out;
                EXPECT_TRUE(s.read("lock.zol") == before);
                EXPECT_TRUE(leftovers(s).empty());
            }
        }
    }
}

// The program that puts a change back may itself be killed, or fail, at any of its steps: the
// record stays until one of them has finished, and the archive ends as it was.
TEST(InPlaceRuns, PuttingBackSurvivesItsOwnKillOrFailure) {
    SKIP_WITHOUT_TEST_HOOKS();
    for (const Change& change : changes) {
        const int step = first_step_with_archive_changed(change);
        ASSERT_GT(step, 0);
        for (const std::string kind : {"kill", "write"}) {
            SCOPED_TRACE(std::string(change.label) + " put back under " + kind);
            int faults = 0;
            for (int n = 1;; ++n) {
                ASSERT_LT(n, 50);
                Scratch clean;
                set_up(clean);
                Scratch s;
                set_up(s);
                ASSERT_TRUE(
                    run_zol(change.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(step)}}).killed);
                const RunResult r = run_zol({"-p", "kej", "-t", "lock.zol"}, s.path(),
                                            {{"ZOL_FAULT", kind + ":" + std::to_string(n)}});
                if (r.status == 0) {
                    EXPECT_TRUE(s.read("lock.zol") == clean.read("lock.zol"));
                    EXPECT_TRUE(leftovers(s).empty());
                    break;
                }
                ++faults;
                EXPECT_TRUE(s.exists(record_name));
                if (!r.killed) {
                    EXPECT_EQ(r.out, utf8(u8"--- ロックファイルのオープン時にエラーが発生しました ---\n"));
                }
                EXPECT_EQ(run_zol({"-p", "kej", "-t", "lock.zol"}, s.path()).status, 0);
                EXPECT_TRUE(s.read("lock.zol") == clean.read("lock.zol"));
                EXPECT_TRUE(leftovers(s).empty());
            }
            EXPECT_GE(faults, 2);
        }
    }
}

// The same kill, then a table by a user who may not write the folder: refused with the open
// error and its cause; the archive is not read, and is put back by the next who may.
TEST(InPlaceRuns, AReaderThatMayNotPutItBackRefuses) {
    SKIP_WITHOUT_TEST_HOOKS();
    const Change& change = changes[0];
    const int step = first_step_with_archive_changed(change);
    ASSERT_GT(step, 0);
    Scratch s;
    set_up(s);
    const std::string before = s.read("lock.zol");
    ASSERT_TRUE(run_zol(change.args, s.path(), {{"ZOL_FAULT", "kill:" + std::to_string(step)}}).killed);
    const std::string half = s.read("lock.zol");
    ASSERT_EQ(chmod(s.path().c_str(), 0555), 0);
    std::vector<std::string> args = {"-p", "kej", "-t", "lock.zol"};
    RunResult r;
    if (geteuid() == 0) {
        std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              ZOL_PROGRAM};
        as_nobody.insert(as_nobody.end(), args.begin(), args.end());
        r = zoltest::run_program("/usr/bin/setpriv", s.path(), {as_nobody});
    } else {
        r = run_zol(args, s.path());
    }
    ASSERT_EQ(chmod(s.path().c_str(), 0700), 0);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, utf8(u8"--- ロックファイルのオープン時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.err,
              in_folder(utf8(u8"{D}\\lock.zol: "
                             u8"前回の変更が途中で終わっています（書き込みできないため元に戻せません）\n"),
                        s));
    EXPECT_TRUE(s.read("lock.zol") == half);
    EXPECT_EQ(listed_names(s), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "d.dat"}));
    EXPECT_TRUE(s.read("lock.zol") == before);
}

// A table run while a change is stopped half-way is refused as any use of an archive in use is,
// without touching it; once the change goes on it ends well, and the table shows its result.
TEST(InPlaceRuns, AnotherProgramNeverSeesAChangeBeingMade) {
    SKIP_WITHOUT_TEST_HOOKS();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.label);
        const int step = first_step_with_archive_changed(change);
        ASSERT_GT(step, 0);
        Scratch clean;
        set_up(clean);
        ASSERT_EQ(run_zol(change.args, clean.path()).status, 0);
        const std::vector<std::string> changed = listed_names(clean);

        Scratch s;
        set_up(s);
        std::vector<std::string> words = {ZOL_PROGRAM};
        words.insert(words.end(), change.args.begin(), change.args.end());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            std::string locale = "LC_ALL=C.UTF-8", fault = "ZOL_FAULT=stop:" + std::to_string(step);
            char* envp[] = {locale.data(), fault.data(), nullptr};
            const int null = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2}) dup2(null, fd);
            if (chdir(s.path().c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        const std::string half = s.read("lock.zol");
        const RunResult r = run_zol({"-p", "kej", "-t", "lock.zol"}, s.path());
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, utf8(u8"--- ロックファイルのオープン時にエラーが発生しました ---\n"));
        EXPECT_NE(r.err.find(utf8(u8"ほかのプログラムが使用中です")), std::string::npos) << r.err;
        EXPECT_TRUE(s.read("lock.zol") == half);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(listed_names(s), changed);
        EXPECT_TRUE(s.read("lock.zol") == clean.read("lock.zol"));
        EXPECT_TRUE(leftovers(s).empty());
    }
}

// Delete and update move the records after the first they change down in place (the archive keeps
// its inode) unless a working copy writes less, or no record can be made. Either way the output
// and every byte of the result are the same.
TEST(InPlaceRuns, MovingInPlaceGivesWhatTheWorkingCopyGives) {
    // First a lock larger than what always stays in place: deleting it moves little but keeps it all.
    auto large_first = [](const Scratch& s) {
        write_archive(s.host("lock.zol"), "kej",
                      {make_record("a.dat", std::string((9 << 20) + 5, 'a')), make_record("b.dat", "beta"),
                       make_record("c.dat", std::string(70000, 'c'))});
        s.write("b.dat", "b, updated");
        set_mtime(s.host("b.dat"), 2021, 5, 6, 7, 8, 10);
    };
    struct Case {
        const char* label;
        std::function<void(const Scratch&)> fixture;
        std::vector<std::string> args;
        bool in_place;
    };
    const Case cases[] = {
        {"delete last", set_up, {"-p", "kej", "-d", "lock.zol", "d.dat"}, true},
        {"delete all", set_up, {"-p", "kej", "-d", "lock.zol", "*.*"}, true},
        {"delete first", set_up, {"-p", "kej", "-d", "lock.zol", "a.dat"}, true},
        {"delete second and last", set_up, {"-p", "kej", "-d", "lock.zol", "b.dat", "d.dat"}, true},
        {"delete none", set_up, {"-p", "kej", "-d", "lock.zol", "z.dat"}, true},
        {"update middle", set_up, {"-p", "kej", "-u", "lock.zol", "c.dat"}, true},
        {"update and an unknown name", set_up, {"-p", "kej", "-u", "lock.zol", "b.dat", "n.dat"}, true},
        {"delete the large first", large_first, {"-p", "kej", "-d", "lock.zol", "a.dat"}, false},
        {"delete after the large first", large_first, {"-p", "kej", "-d", "lock.zol", "b.dat"}, true},
        {"update after the large first", large_first, {"-p", "kej", "-u", "lock.zol", "b.dat"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch copied;  // a foreign file in the record's place: the working copy is taken
        c.fixture(copied);
        copied.write(record_name, "not ours");
        const RunResult expected = run_zol(c.args, copied.path());
        EXPECT_EQ(copied.read(record_name), "not ours");

        Scratch s;
        c.fixture(s);
        struct stat before, after;
        ASSERT_EQ(stat(s.host("lock.zol").c_str(), &before), 0);
        const RunResult r = run_zol(c.args, s.path());
        ASSERT_EQ(stat(s.host("lock.zol").c_str(), &after), 0);
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(in_template(r.out, s), in_template(expected.out, copied));
        EXPECT_EQ(r.err, expected.err);
        EXPECT_TRUE(s.read("lock.zol") == copied.read("lock.zol"));
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
        EXPECT_TRUE(leftovers(s).empty());
    }
}

}  // namespace
