// A run of zol ended from outside: SIGINT, SIGTERM or SIGHUP in the middle of a free of thousands
// of files, and a file size limit (ulimit -f) met by a write. What the run printed must be what it
// left, and nothing it made for itself may stay.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ops_support.h"

namespace {

using namespace opstest;
using Locks = std::map<std::string, std::string>;  // lock name -> data
using Environment = std::map<std::string, std::string>;

constexpr const char* working_prefix = ".zol-new-";

// zol with every file system looking as if it had no unnamed files: its working files are named.
Environment named_working_files() {
    Environment env{{"LD_PRELOAD", ZOL_NO_UNNAMED_FILES}};
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's runtime wants to be the first library; the preloaded one is.
    const char* options = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] =
        std::string(options ? options : "") + (options && *options ? ":" : "") + "verify_asan_link_order=0";
#endif
    return env;
}

// zol started in cwd under LC_ALL=C.UTF-8 and env, nothing on standard input, standard output and
// error into files (a long run's output would fill a pipe that nobody reads meanwhile). file_size:
// the largest file it may write, with SIGXFSZ as a program starts with it (not ignored).
pid_t start_zol(const std::vector<std::string>& args, const std::string& cwd, const Environment& env,
                const std::string& out_file, const std::string& err_file, rlim_t file_size = RLIM_INFINITY) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (key != "LC_ALL" && key != "ZOL_FAULT" && !env.count(key)) env_strings.push_back(entry);
    }
    env_strings.push_back("LC_ALL=C.UTF-8");
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(ZOL_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{file_size, file_size};
        if (file_size != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(ZOL_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The run's end: its exit status, -1 when a signal ended it.
int exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Entries {
    std::size_t files = 0;    // under names of their own
    std::size_t working = 0;  // working files with names
};

Entries entries_in(const std::string& folder) {
    Entries n;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            ++(name.rfind(working_prefix, 0) == 0 ? n.working : n.files);
        }
        closedir(dir);
    }
    return n;
}

// How many files the process has open. Listing the folder it writes instead would hold off every
// name it makes there while the listing runs.
std::size_t open_files(pid_t pid) {
    std::size_t n = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Waits until the condition holds while the run goes on (nothing reaped, so its pid stays its
// own); false when the run ended first or at the deadline.
bool wait_while_running(pid_t pid, const std::function<bool()>& condition) {
    const std::time_t deadline = std::time(nullptr) + 120;  // a loaded machine is slow, never this slow
    while (std::time(nullptr) < deadline) {
        if (condition()) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return false;
        sched_yield();
    }
    ADD_FAILURE() << "the condition never held";
    return false;
}

// 5,000 small locks: more than one group of the largest size (4,096 files).
const Locks& many_locks() {
    static const Locks locks = [] {
        Locks made;
        for (int i = 0; i < 5000; ++i) {
            const std::string name = "f" + std::to_string(10000 + i) + ".txt";
            made[name] =
                name + std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
        }
        return made;
    }();
    return locks;
}

// The archive of many_locks, written once and copied for each run.
const std::string& many_locks_archive() {
    static Scratch keep;
    static const std::string path = [] {
        std::vector<Record> records;
        for (const auto& [name, data] : many_locks()) {
            Record r;
            r.name = name;
            r.data = data;
            records.push_back(std::move(r));
        }
        write_archive(keep.host("lock.zol"), "kej", records);
        return keep.host("lock.zol");
    }();
    return path;
}

// The lock names of the progress lines of a free, in order.
std::vector<std::string> progress_names(const std::string& out) {
    std::vector<std::string> names;
    const std::string start = utf8(u8"処理中 ( ロック名：");
    const std::string end = utf8(u8"  ファイル名：");
    for (std::size_t at = out.find(start); at != std::string::npos; at = out.find(start, at)) {
        at += start.size();
        names.push_back(out.substr(at, out.find(end, at) - at));
    }
    return names;
}

struct InterruptRow {
    const char* label;
    int signal;
    bool named;           // the working files have names (no unnamed files)
    rlim_t descriptors;   // 0: as the test runs; 200: groups of 27 files
    std::size_t working;  // the signal comes once the run has this many working files open
    std::size_t files;    // and this many freed files have their names
};
void PrintTo(const InterruptRow& row, std::ostream* os) { *os << row.label; }

class Interrupted : public ::testing::TestWithParam<InterruptRow> {};

// 4 and 8. Whenever the signal comes, the run ends with its message after the progress lines of
// exactly the files that stay, each of them whole, and no working file of it stays.
TEST_P(Interrupted, AFreeOfManyFilesLeavesWhatItPrintedAndNoWorkingFile) {
    const InterruptRow& row = GetParam();
    const Locks& locks = many_locks();
    // The files take their names in the order of the locks.
    std::vector<std::string> order;
    for (const auto& [name, data] : locks) order.push_back(name);
    ASSERT_LE(row.files, order.size());
    // A run that ends before the signal shows nothing: it is tried again.
    int interrupted = 0;
    for (int attempt = 0; attempt < 3 && interrupted == 0; ++attempt) {
        Scratch s;
        std::filesystem::copy_file(many_locks_archive(), s.host("lock.zol"));
        s.make_folder("out");
        pid_t pid;
        {
            std::optional<FileLimit> few;
            if (row.descriptors) few.emplace(row.descriptors);
            pid = start_zol({"-p", "kej", "-f", "../lock.zol"}, s.host("out"),
                            row.named ? named_working_files() : Environment{}, s.host("stdout"),
                            s.host("stderr"));
        }
        ASSERT_GT(pid, 0);
        const bool reached = wait_while_running(pid, [&] {
            return (row.working == 0 || open_files(pid) >= row.working) &&
                   (row.files == 0 || s.exists("out/" + order[row.files - 1]));
        });
        if (reached) kill(pid, row.signal);
        const int status = exit_status(pid);
        if (!reached || status == 0) {
            EXPECT_EQ(status, 0);
            continue;
        }
        ++interrupted;
        EXPECT_EQ(status, 1);
        const std::string out = s.read("stdout");
        const std::string message = utf8(u8"--- 処理を中断しました ---\n");
        ASSERT_GE(out.size(), message.size()) << s.read("stderr");
        EXPECT_EQ(out.substr(out.size() - message.size()), message);
        EXPECT_EQ(out.find(message), out.size() - message.size());

        const std::vector<std::string> printed = progress_names(out);
        const std::set<std::string> printed_set(printed.begin(), printed.end());
        EXPECT_EQ(printed_set.size(), printed.size()) << "a line printed twice";
        std::set<std::string> left;
        std::size_t working = 0;
        for (const auto& e : std::filesystem::directory_iterator(s.host("out"))) {
            const std::string name = e.path().filename().string();
            if (name.rfind(working_prefix, 0) == 0) {
                ++working;
                continue;
            }
            left.insert(name);
            ASSERT_EQ(locks.count(name), 1u) << name;
            EXPECT_EQ(s.read("out/" + name), locks.at(name)) << name;
        }
        EXPECT_EQ(working, 0u) << "named working files left";
        EXPECT_EQ(left.size(), printed_set.size());
        EXPECT_TRUE(left == printed_set) << "printed " << printed.size() << ", left " << left.size();
        EXPECT_GE(left.size(), row.files);
    }
    EXPECT_EQ(interrupted, 1) << "no run was interrupted";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Interrupted,
    ::testing::Values(InterruptRow{"named_while_the_first_group_is_written", SIGINT, true, 0, 200, 0},
                      InterruptRow{"named_a_full_group_written", SIGTERM, true, 0, 4000, 0},
                      InterruptRow{"named_the_first_files_in_place", SIGHUP, true, 0, 0, 1},
                      InterruptRow{"named_small_groups_half_in_place", SIGINT, true, 200, 0, 2500},
                      InterruptRow{"unnamed_the_first_files_in_place", SIGINT, false, 0, 0, 1},
                      InterruptRow{"unnamed_most_of_the_first_group_in_place", SIGTERM, false, 0, 0, 3000},
                      InterruptRow{"unnamed_small_groups_a_few_in_place", SIGHUP, false, 200, 0, 300},
                      InterruptRow{"unnamed_small_groups_most_in_place", SIGINT, false, 200, 0, 4500}),
    [](const auto& info) { return std::string(info.param.label); });

struct LimitRow {
    const char* label;
    std::function<void(const Scratch&)> setup;
    std::vector<std::string> args;
    std::string folder;  // where zol runs and writes
    Environment env;
    std::function<rlim_t(const Scratch&)> limit;
    const char8_t* error;  // the write error text on standard output
};

// 5. A write past the file size limit fails as any write does: the write error with its cause,
// and whatever was changed is put back (the archive as it was, no working file, no record).
TEST(FileSizeLimit, AWritePastItIsAWriteErrorAndChangesNothing) {
    const Locks old = {{"old1.txt", std::string(3000, 'o')}, {"old2.txt", "second old"}};
    auto write_locks = [](const Scratch& s, const Locks& locks) {
        std::vector<Record> records;
        for (const auto& [name, data] : locks) {
            Record r;
            r.name = name;
            r.data = data;
            records.push_back(std::move(r));
        }
        write_archive(s.host("lock.zol"), "kej", records);
    };
    const std::string large(300000, 'L');
    const LimitRow rows[] = {
        {"-a appends to the archive in place",
         [&](const Scratch& s) {
             write_locks(s, old);
             s.write("n.dat", std::string(20000, 'n'));
         },
         {"-p", "kej", "-a", "lock.zol", "n.dat"},
         "",
         {},
         [](const Scratch& s) { return static_cast<rlim_t>(s.read("lock.zol").size() + 5000); },
         u8"への書き込み中にエラーが発生しました ---\n"},
        {"-f of a large lock into a named working file",
         [&](const Scratch& s) {
             write_locks(s, {{"big.dat", large}});
             s.make_folder("out");
         },
         {"-p", "kej", "-f", "../lock.zol"},
         "out",
         named_working_files(),
         [](const Scratch&) { return rlim_t{100000}; },
         u8"--- フリーファイルへの書き込み時にエラーが発生しました ---\n"},
        {"-f of a large lock into an unnamed working file",
         [&](const Scratch& s) {
             write_locks(s, {{"big.dat", large}});
             s.make_folder("out");
         },
         {"-p", "kej", "-f", "../lock.zol"},
         "out",
         {},
         [](const Scratch&) { return rlim_t{100000}; },
         u8"--- フリーファイルへの書き込み時にエラーが発生しました ---\n"},
    };
    for (const LimitRow& row : rows) {
        SCOPED_TRACE(row.label);
        Scratch s;
        row.setup(s);
        s.make_folder("run");  // the output files, beside
        const std::string archive = s.read("lock.zol");
        const std::string folder = row.folder.empty() ? s.path() : s.host(row.folder);
        const std::vector<std::string> before = s.entries();
        const std::size_t in_folder_before = entries_in(folder).files;
        const pid_t pid =
            start_zol(row.args, folder, row.env, s.host("run/stdout"), s.host("run/stderr"), row.limit(s));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exit_status(pid), 1) << "-1: ended by a signal";
        const std::string out = s.read("run/stdout");
        const std::string error = utf8(row.error);
        EXPECT_NE(out.find(error), std::string::npos) << out;
        EXPECT_NE(s.read("run/stderr").find(": File too large\n"), std::string::npos) << s.read("run/stderr");
        EXPECT_EQ(s.entries(), before);
        EXPECT_TRUE(s.read("lock.zol") == archive) << "the archive changed";
        const Entries now = entries_in(folder);
        EXPECT_EQ(now.working, 0u);
        EXPECT_EQ(now.files, in_folder_before);
        // Nothing is left to put back: the next run sees the archive as it was.
        EXPECT_EQ(run_zol({"-p", "kej", "-t", s.host("lock.zol")}, s.path()).status, 0);
        EXPECT_TRUE(s.read("lock.zol") == archive) << "the archive changed";
    }
}

}  // namespace
