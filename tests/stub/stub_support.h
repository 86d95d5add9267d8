// Helpers of the self-free tests: runs of any built program (zol, sfzol, a self-free archive) in a
// scratch folder, and self-free archives made with the built zol. Scratch folders, engine-made
// archives and message formats come from the operation tests' helpers.
#pragma once
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "ops_support.h"

namespace stubtest {

using opstest::RunResult;
using opstest::Scratch;

struct RunOptions {
    RunOptions(std::vector<std::string> arguments = {}, std::map<std::string, std::string> environment = {},
               std::string standard_input = "", bool bare = false)
        : args(std::move(arguments)), env(std::move(environment)), input(std::move(standard_input)), bare_environment(bare) {}
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to LC_ALL=C.UTF-8
    std::string input;                        // standard input, through a pipe
    bool bare_environment = false;            // nothing but LC_ALL and env: no PATH, no HOME
};

// Runs program (a host path) in cwd.
RunResult run_program(const std::string& program, const std::string& cwd, const RunOptions& run);

std::string file_bytes(const std::string& host_path);
// Permission bits (mode & 07777) and last-write time of a host file.
int file_mode(const std::string& host_path);
long long file_mtime(const std::string& host_path);
// 0777 less the umask of this process.
int executable_mode();

// Builds name (".exe" added by zol) in s from the archive with zol -x and password "kej";
// returns zol's run.
RunResult build_self_free(const Scratch& s, const std::string& archive = "lock.zol",
                          const std::string& name = "sample", const std::vector<std::string>& options = {});

// The lines of a listing that name locks, in order.
std::vector<std::string> lock_lines(const std::string& listing);

}  // namespace stubtest
