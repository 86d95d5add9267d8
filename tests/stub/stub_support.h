// Helpers of the self-free tests: file modes and times, and self-free archives made with the built
// zol. Scratch folders, program runs and engine-made archives are the shared ones; runs of zol
// come from the operation tests' helpers.
#pragma once
#include <string>
#include <vector>

#include "ops_support.h"

namespace stubtest {

using zoltest::file_bytes;
using zoltest::run_program;
using zoltest::RunOptions;
using zoltest::RunResult;
using zoltest::Scratch;

// Permission bits (mode & 07777) and last-write time of a host file.
int file_mode(const std::string& host_path);
long long file_mtime(const std::string& host_path);
// 0777 less the umask of this process.
int executable_mode();

// Builds name (".exe" added by zol) in s from the archive with zol -x and password "kej";
// returns zol's run.
RunResult build_self_free(const Scratch& s, const std::string& archive = "lock.zol",
                          const std::string& name = "sample", const std::vector<std::string>& options = {});

// Writes name in s as the stub with the test hooks (sfzol_test_hooks) followed by the archive, as
// WINZOL lays out a self-free archive: for the tests that make the stub fail at a step, since the
// stub zol appends never takes a fault. False when either file cannot be read or written.
bool build_hooked_self_free(const Scratch& s, const std::string& archive = "lock.zol",
                            const std::string& name = "sample.exe");

// The lines of a listing that name locks, in order.
std::vector<std::string> lock_lines(const std::string& listing);

}  // namespace stubtest
