// Attacks on the files the programs write beside others, tried as another user of a shared folder
// would, against every operation that writes one: zol -f, -a, -d, -r, -u, -x and a self-free
// archive's -f and -e. Planted links and files at the names working files once had, the modes a
// working file has while it is written, signals while it is written, a full disk, a folder
// swapped for a link mid-run, hostile lock names on the screen, and a program renamed over while
// it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "stub_support.h"
#include "tests/support/test_hooks.h"

namespace {

using opstest::format;
using opstest::run_zol;
using opstest::utf8;
using zoltest::Record;
using zoltest::write_archive;
using namespace stubtest;

struct Operation {
    const char* label;
    bool self_free;  // run sample.exe, the self-free archive of lock.zol, instead of zol
    std::vector<std::string> args;
    std::string target;  // the file the operation writes, in the scratch folder
};

const Operation operations[] = {
    {"free", false, {"-p", "kej", "-O", "-f", "lock.zol", "x.txt"}, "x.txt"},
    {"add", false, {"-p", "kej", "-a", "lock.zol", "add.txt"}, "lock.zol"},
    {"delete", false, {"-p", "kej", "-d", "lock.zol", "y.txt"}, "lock.zol"},
    {"rename", false, {"-p", "kej", "-r", "lock.zol", "y.txt;z.txt"}, "lock.zol"},
    {"update", false, {"-p", "kej", "-u", "lock.zol", "x.txt"}, "lock.zol"},
    {"self_free_build", false, {"-p", "kej", "-O", "-x", "lock.zol", "out"}, "out.exe"},
    {"self_free_free", true, {"-p", "kej", "-O", "-f", "x.txt"}, "x.txt"},
    {"self_free_extract", true, {"-p", "kej", "-O", "-e", "out.zol"}, "out.zol"},
};

// lock.zol with x.txt and y.txt, the free files add and update take, every target already there
// (so each operation replaces one), and sample.exe made from lock.zol: by zol -x, or with the stub
// that has the fault hooks for a test that makes it fail.
void set_up(const Scratch& s, bool hooked_stub = false) {
    write_archive(s.host("lock.zol"), "kej", {Record{"x.txt", "new data"}, Record{"y.txt", "why"}});
    ASSERT_EQ(build_self_free(s).status, 0);
    if (hooked_stub) {
        ASSERT_TRUE(build_hooked_self_free(s));
    }
    s.write("add.txt", "added");
    s.write("x.txt", "old x");
    zoltest::set_mtime(s.host("x.txt"), 2020, 1, 1, 0, 0, 0);  // newer than the lock: -u takes it
    s.write("out.exe", "old out");
    s.write("out.zol", "old zol");
}

RunResult run_operation(const Scratch& s, const Operation& op,
                        const std::map<std::string, std::string>& env = {}) {
    if (op.self_free) return run_program(s.host("sample.exe"), s.path(), {op.args, env});
    return run_zol(op.args, s.path(), env);
}

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Attack : public ::testing::TestWithParam<Operation> {};

// 1. A link planted at the name working files once had (".<target>.zol-new") leads nowhere: the
// file it names stays as it was, the link stays a link, the target gets the data.
TEST_P(Attack, APlantedLinkIsNeitherFollowedNorReplaced) {
    const Operation& op = GetParam();
    Scratch s;
    set_up(s);
    s.make_folder("outside");
    s.write("outside/victim", "victim");
    const std::string planted = "." + op.target + ".zol-new";
    ASSERT_EQ(symlink(s.host("outside/victim").c_str(), s.host(planted).c_str()), 0);
    const std::string before = s.read(op.target);
    const auto entries = s.entries();

    const RunResult r = run_operation(s, op);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(s.read("outside/victim"), "victim");
    EXPECT_TRUE(std::filesystem::is_symlink(s.host(planted)));
    EXPECT_EQ(std::filesystem::read_symlink(s.host(planted)), s.host("outside/victim"));
    EXPECT_FALSE(std::filesystem::is_symlink(s.host(op.target)));
    EXPECT_NE(s.read(op.target), before);
    EXPECT_EQ(s.entries(), entries);
}

// 1. Another user's file at that name is not used: it keeps its bytes and its owner, and the
// target is the program's own.
TEST_P(Attack, AnotherUsersFileIsNotUsed) {
    const Operation& op = GetParam();
    Scratch s;
    set_up(s);
    const std::string planted = "." + op.target + ".zol-new";
    s.write(planted, "someone else's");
    if (getuid() == 0) {
        ASSERT_EQ(chown(s.host(planted).c_str(), 65534, 65534), 0);
    }
    struct stat planted_before {};
    ASSERT_EQ(stat(s.host(planted).c_str(), &planted_before), 0);

    const RunResult r = run_operation(s, op);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(s.read(planted), "someone else's");
    struct stat planted_after {
    }, target{};
    ASSERT_EQ(stat(s.host(planted).c_str(), &planted_after), 0);
    EXPECT_EQ(planted_after.st_uid, planted_before.st_uid);
    EXPECT_EQ(planted_after.st_ino, planted_before.st_ino);
    ASSERT_EQ(stat(s.host(op.target).c_str(), &target), 0);
    EXPECT_EQ(target.st_uid, getuid());
}

// A run of the operation that stops itself at its first write (ZOL_FAULT=stop:1), its standard
// output kept.
struct StoppedRun {
    pid_t pid = -1;
    int out = -1;
};

StoppedRun start_stopped(const Scratch& s, const Operation& op) {
    std::vector<std::string> words = {op.self_free ? s.host("sample.exe") : std::string(ZOL_PROGRAM)};
    words.insert(words.end(), op.args.begin(), op.args.end());
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    StoppedRun run;
    run.pid = fork();
    if (run.pid == 0) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string locale = "LC_ALL=C.UTF-8", fault = "ZOL_FAULT=stop:1";
        char* envp[] = {locale.data(), fault.data(), nullptr};
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(pipe_fds[1], 1);
        dup2(null, 2);
        close(pipe_fds[0]);
        if (chdir(s.path().c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    close(pipe_fds[1]);
    run.out = pipe_fds[0];
    return run;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

// Modes of the files the stopped process has open in the scratch folder that have no name there
// (working files) or are rollback records, as /proc shows them.
std::vector<int> working_file_modes(pid_t pid, const Scratch& s) {
    std::vector<int> modes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (ec || target.rfind(s.path() + "/", 0) != 0) continue;
        const std::string name = target.substr(s.path().size() + 1);
        if (name.find(" (deleted)") == std::string::npos && name.find(".zol-new-") == std::string::npos &&
            name.find(".zol-undo") == std::string::npos)
            continue;
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0) modes.push_back(static_cast<int>(st.st_mode & 07777));
    }
    return modes;
}

// 3, 4 and 7. While the working file is written it is the owner's alone whatever the umask, the
// process can leave no core file, and SIGINT, SIGTERM or SIGHUP then end the run with status 1
// and the message, leaving nothing behind and every file as it was.
TEST_P(Attack, WhileWrittenOwnerOnlyNoCoreAndASignalLeavesEverythingAsItWas) {
    SKIP_WITHOUT_TEST_HOOKS();
    const Operation& op = GetParam();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Scratch s;
        set_up(s, true);
        const auto entries = s.entries();
        const std::string before = s.read(op.target);
        const mode_t saved_umask = umask(0);
        StoppedRun run = start_stopped(s, op);
        umask(saved_umask);
        ASSERT_GT(run.pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(run.pid, &status, WUNTRACED), run.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the run never wrote";
        const std::vector<int> modes = working_file_modes(run.pid, s);
        EXPECT_EQ(modes, std::vector<int>{0600});
        std::ifstream limits("/proc/" + std::to_string(run.pid) + "/limits");
        std::string line, soft, hard;
        while (std::getline(limits, line))
            if (line.rfind("Max core file size", 0) == 0) std::istringstream(line.substr(18)) >> soft >> hard;
        EXPECT_EQ(soft, "0");
        EXPECT_EQ(hard, "0");

        ASSERT_EQ(kill(run.pid, sig), 0);
        ASSERT_EQ(kill(run.pid, SIGCONT), 0);
        const std::string out = read_all(run.out);
        ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string message = utf8(u8"--- 処理を中断しました ---\n");
        EXPECT_TRUE(out.size() >= message.size() &&
                    out.compare(out.size() - message.size(), message.size(), message) == 0)
            << out;
        EXPECT_EQ(s.entries(), entries);
        EXPECT_EQ(s.read(op.target), before);
    }
}

// 8. A full disk: the write error names its cause, no line tells of a change that did not happen,
// and the target and the folder are as they were.
TEST_P(Attack, AFullDiskIsNamedAndChangesNothing) {
    SKIP_WITHOUT_TEST_HOOKS();
    const Operation& op = GetParam();
    Scratch s;
    set_up(s, true);
    const auto entries = s.entries();
    const std::string before = s.read(op.target);
    const RunResult r = run_operation(s, op, {{"ZOL_FAULT", "full:1"}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.out << r.err;
    for (const char8_t* success : {u8"を削除しました", u8"に変更しました", u8"合計 1 個"})
        EXPECT_EQ(r.out.find(utf8(success)), std::string::npos) << r.out;
    EXPECT_EQ(s.entries(), entries);
    EXPECT_EQ(s.read(op.target), before);
}

INSTANTIATE_TEST_SUITE_P(Operations, Attack, ::testing::ValuesIn(operations),
                         [](const auto& info) { return std::string(info.param.label); });

// 5. A lock named like the working file of another lock is a lock like any other.
TEST(Attacks, ALockNamedLikeAWorkingFileIsALockLikeAnyOther) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej",
                  {Record{".after.txt.zol-new", "first lock"}, Record{"after.txt", "second lock"}});
    s.write(".mine.txt.zol-new", "the user's own");
    const RunResult r = run_zol({"-p", "kej", "-f", "lock.zol"}, s.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.read(".after.txt.zol-new"), "first lock");
    EXPECT_EQ(s.read("after.txt"), "second lock");
    EXPECT_EQ(s.read(".mine.txt.zol-new"), "the user's own");
}

// 2. A folder swapped for a link to the outside again and again while locks are freed into it:
// nothing is ever written outside.
TEST(Attacks, AFolderSwappedForALinkMidFreeNeverLeadsOutside) {
    Scratch s;
    std::vector<Record> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(Record{"sub\\f" + std::to_string(i), std::string(64, 'p')});
    write_archive(s.host("lock.zol"), "kej", records);
    s.make_folder("work/sub");
    s.make_folder("outside");
    s.write("outside/victim", "victim");
    ASSERT_EQ(symlink(s.host("outside").c_str(), s.host("work/swap").c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::string a = s.host("work/sub"), b = s.host("work/swap");
        while (!stop.load())
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    const RunResult r = run_zol({"-p", "kej", "-f", "../lock.zol"}, s.host("work"));
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(entries_of(s.host("outside")), std::vector<std::string>{"victim"}) << r.out;
    EXPECT_EQ(s.read("outside/victim"), "victim");
}

// 6. Control characters in lock names reach the screen as "?": no escape sequence, no fake line.
TEST(Attacks, ControlCharactersInLockNamesAreShownAsPlaceholders) {
    Scratch s;
    Record hostile = Record{"a", "x"};
    hostile.name = "evil\x1b[2J\nfake.txt";
    hostile.raw_name = true;
    write_archive(s.host("lock.zol"), "kej", {hostile});
    const RunResult r = run_zol({"-p", "kej", "-t", "lock.zol"}, s.path());
    EXPECT_EQ(r.status, 0);
    const auto lines = lock_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_NE(lines[0].find(utf8(u8"ロック名： evil?[2J?fake.txt")), std::string::npos) << lines[0];
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// 9. A self-free archive renamed over while it waits for its password lists its own locks, not
// those of the file that now has its name.
TEST(Attacks, ASelfFreeArchiveReadsItsOwnImageNotWhatNowHasItsName) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {Record{"mine.txt", "m"}});
    write_archive(s.host("other.zol"), "kej", {Record{"theirs.txt", "t"}});
    ASSERT_EQ(build_self_free(s).status, 0);
    ASSERT_EQ(build_self_free(s, "other.zol", "other").status, 0);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string program = s.host("sample.exe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        if (chdir(s.path().c_str()) != 0) _exit(126);
        std::string locale = "LC_ALL=C.UTF-8";
        char* envp[] = {locale.data(), nullptr};
        const char* argv[] = {program.c_str(), "-P", "-t", nullptr};
        execve(program.c_str(), const_cast<char**>(argv), envp);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string shown;
    char c;
    while (shown.find("Password:") == std::string::npos && read(out[0], &c, 1) == 1) shown += c;
    ASSERT_NE(shown.find("Password:"), std::string::npos);
    std::filesystem::rename(s.host("other.exe"), program);
    ASSERT_EQ(write(in[1], "kej\r", 4), 4);
    close(in[1]);
    shown += read_all(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("mine.txt"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("theirs.txt"), std::string::npos) << shown;
}

}  // namespace
