/*
 * Runs a program as a child process and captures its output, and makes throwaway folders for such
 * runs. Three pipes become the child's streams 0, 1 and 2. The parent writes the input, closes
 * that pipe, gathers stdout and stderr side by side until both end, and only then reaps the child
 * for its status.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace clitest {

Scratch::Scratch() {
    static std::atomic<int> counter{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // The process id keeps test processes apart and the counter keeps folders within one process
    // apart. A leftover folder of the same name gives EEXIST, and the next number is tried.
    for (;;) {
        path_ = (base / ("zolcli-" + std::to_string(getpid()) + "-" + std::to_string(counter++))).string();
        if (mkdir(path_.c_str(), 0700) == 0) return;
        if (errno != EEXIST) throw std::runtime_error("cannot make a scratch folder");
    }
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void Scratch::write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
}

bool Scratch::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The originals must go once duplicated: a child still holding in[1] would keep its own
        // stdin open and never see its end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // Status 126 tells that cwd could not be entered, 127 below that execv failed. _exit skips
        // the exit handlers and stream buffers copied from the parent.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held out[1] or err[1], read would never report the end and the loop below
    // would not finish.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A program that stops reading early must not stop the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
        std::size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    close(in[1]);

    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace clitest
