// Replays the archive fuzz corpus and its kept findings through WINZOL's check and lock table:
// they must agree with the engine's check and catalogue over the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/archive/exercise.h"
#include "fuzz/archive/lock_table.h"
#include "test_folder.h"

namespace {

// Each image is written once and read twice, first by the engine and then through the lock table,
// so both judge the same bytes. The engine's answer is the reference, and the comparison goes
// deeper only as far as both sides got.
TEST(LockTableReplay, AgreesWithTheEngineCatalogue) {
    int replayed = 0;
    for (const char* dir : {ZOL_ARCHIVE_FINDINGS, ZOL_ARCHIVE_CORPUS}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            // A new folder for each image, so no f.zol of an earlier round can affect this one.
            zoltest::TestFolder folder;
            zol::fuzz::WriteImage(folder.host_at("f.zol"),
                                  zol::fuzz::ArchiveImage(bytes.data(), bytes.size()));
            const auto engine = zol::fuzz::ExerciseArchive(folder.dos_at("f.zol"));
            const auto table = winzol::fuzz::ExerciseLockTable(folder.dos_at("f.zol"));
            ++replayed;

            EXPECT_EQ(table.checked, engine.checked) << entry.path();
            // A failure is told exactly once; a clean read tells nothing.
            EXPECT_EQ(table.reports, table.checked == 1 && table.loaded == 1 ? 0 : 1) << entry.path();
            // An image that did not pass the check has no catalogue to compare, but it still
            // counts as replayed.
            if (table.checked != 1) continue;
            EXPECT_EQ(table.loaded == 1, engine.catalogued == 1) << entry.path();
            // Has to hold after a failed load as well, so it stands before the next continue.
            EXPECT_LE(table.listed, table.table.Size()) << entry.path();
            if (table.loaded != 1 || engine.catalogued != 1) continue;
            // Stops the test on unequal sizes, because the loop below indexes both sequences with
            // the same i.
            ASSERT_EQ(table.table.Size(), engine.catalogue.size()) << entry.path();
            for (std::size_t i = 0; i < engine.catalogue.size(); ++i) {
                const auto& lock = table.table.Entries()[i];
                EXPECT_EQ(lock.name, engine.catalogue[i].name) << entry.path();
                EXPECT_EQ(lock.record_offset, engine.catalogue[i].record_offset) << entry.path();
                EXPECT_EQ(lock.data_length, engine.catalogue[i].data_length) << entry.path();
                EXPECT_EQ(lock.date.year, engine.catalogue[i].date.year) << entry.path();
                EXPECT_EQ(lock.date.second, engine.catalogue[i].date.second) << entry.path();
            }
        }
    }
    // Missing directories are skipped above; without this line a run that found neither would pass
    // having compared nothing.
    EXPECT_GT(replayed, 0);
}

}  // namespace
