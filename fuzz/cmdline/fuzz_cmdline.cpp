// Fuzz target for the command-line scans of zol and SFZOL: options, names, passwords and the
// checks that follow them.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fuzz/cmdline/exercise.h"

namespace {

std::string cwd;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cwd = std::filesystem::current_path().string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (cwd.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    const zol::fuzz::CommandLineFindings findings = zol::fuzz::ExerciseCommandLine(data, size, cwd);
    if (findings.broken) {
        std::fprintf(stderr, "broken: %s\n", findings.first);
        std::abort();
    }
    return 0;
}
