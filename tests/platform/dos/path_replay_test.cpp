// Replays the DOS path fuzz corpus and every input the fuzzer found (tests/platform/dos/data/path/):
// no rule of the path functions breaks on any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/path/exercise.h"
#include "tests/support/scoped_env.h"

namespace {

TEST(PathReplay, NoRuleBreaks) {
    zol_test::TestFolder folder;
    zol_test::ScopedEnv drives("ZOL_DRIVES", "d=" + folder.host_at("root"));
    const dos::fuzz::PathFixture fixture(folder.host);
    int replayed = 0;
    for (const char* dir : {ZOL_TEST_DATA "/path", ZOL_PATH_CORPUS}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            const auto findings = dos::fuzz::ExercisePaths(fixture, bytes.data(), bytes.size());
            EXPECT_EQ(findings.broken, 0) << entry.path() << ": " << (findings.first ? findings.first : "");
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 10);
}

}  // namespace
