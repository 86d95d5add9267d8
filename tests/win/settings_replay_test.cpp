// Replays the settings fuzz corpus and every input the fuzzer ever found (tests/win/data/settings/):
// whatever the text, the record keeps at least one usable filter in each list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/settings/exercise.h"
#include "platform/dos/cp932.h"

namespace {

TEST(SettingsReplay, FiltersStayUsable) {
    int replayed = 0;
    for (const char* dir : {ZOL_SETTINGS_FINDINGS, ZOL_SETTINGS_CORPUS}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const winzol::Settings settings = winzol::fuzz::ExerciseSettings(
                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
            for (const winzol::FilterList* list : {&settings.file_filters, &settings.lock_filters}) {
                ASSERT_FALSE(list->entries.empty()) << entry.path();
                std::string name, pattern;
                int n = 0;
                for (; winzol::FilterAt(*list, n, name, pattern); ++n) {
                    EXPECT_FALSE(name.empty()) << entry.path();
                    ASSERT_FALSE(pattern.empty()) << entry.path();
                    // A pattern is one word: no blank character anywhere in it.
                    for (std::size_t i = 0; i < pattern.size(); i += dos::char_length(pattern, i))
                        EXPECT_FALSE(winzol::IsSettingsBlank(pattern, i)) << entry.path();
                }
                EXPECT_EQ(static_cast<std::size_t>(n), list->entries.size()) << entry.path();
            }
        }
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
