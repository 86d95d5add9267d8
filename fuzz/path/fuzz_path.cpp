// Fuzz target for the DOS path functions: split, full path, resolution, the confined lookup
// beneath a folder handle, the display form of names.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "fuzz/path/exercise.h"

namespace {

dos::fuzz::PathFixture* fixture = nullptr;
std::string base;

void remove_fixture() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/zol-fuzz-path-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    base = std::filesystem::canonical(pattern).string();
    fixture = new dos::fuzz::PathFixture(base);
    std::atexit(remove_fixture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fixture) LLVMFuzzerInitialize(nullptr, nullptr);
    const dos::fuzz::PathFindings findings = dos::fuzz::ExercisePaths(*fixture, data, size);
    if (findings.broken) {
        std::fprintf(stderr, "broken: %s\n", findings.first);
        std::abort();
    }
    return 0;
}
