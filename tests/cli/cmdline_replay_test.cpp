// Replays the command-line fuzz corpus and every input the fuzzer found (tests/cli/data/cmdline/):
// no rule of the scans breaks on any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/cmdline/exercise.h"
#include "test_folder.h"

namespace {

TEST(CommandLineReplay, NoRuleBreaks) {
    zoltest::TestFolder folder;
    int replayed = 0;
    for (const char* dir : {ZOL_CMDLINE_FINDINGS, ZOL_CMDLINE_CORPUS}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            const auto findings = zol::fuzz::ExerciseCommandLine(bytes.data(), bytes.size(), folder.host);
            EXPECT_EQ(findings.broken, 0) << entry.path() << ": " << (findings.first ? findings.first : "");
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 8);
}

}  // namespace
