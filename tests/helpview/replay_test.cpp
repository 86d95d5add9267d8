// Replays the fuzz corpus and every input the fuzzer ever found (tests/helpview/data/): each is
// driven through loads, pages and moves, and a load reports exactly once when it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/helpview/exercise.h"
#include "tests/helpview/fixtures.h"

namespace helpview::test {
namespace {

TEST(Replay, KeptInputsAndCorpus) {
    int replayed = 0;
    for (const char* folder : {ZOL_HELP_DATA, ZOL_FUZZ_CORPUS}) {
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            fuzz::ExerciseLibrary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

            MemoryFiles files;
            files.Put("c:\\work\\f.hlb", bytes);
            RecordingWindow window;
            HelpViewer viewer(window, files, "c:\\prog\\");
            const bool loaded = viewer.LoadLibrary("f.hlb", LoadMode::open);
            EXPECT_EQ(window.Reports().size(), loaded ? 0u : 1u) << entry.path();
            EXPECT_EQ(viewer.CurrentTopic() != nullptr, loaded) << entry.path();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace helpview::test
