// Replays the archive fuzz corpus and every input the fuzzer ever found (tests/engine/data/archive/):
// each image goes through the check, the catalogue and the freeing of every listed lock, and what
// the catalogue lists must lie inside the file and read again at its offset.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/archive/exercise.h"
#include "test_folder.h"

namespace {

std::vector<std::filesystem::path> KeptInputs() {
    std::vector<std::filesystem::path> inputs;
    for (const char* folder : {ZOL_ARCHIVE_FINDINGS, ZOL_ARCHIVE_CORPUS}) {
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    return inputs;
}

TEST(ArchiveReplay, ListedRecordsLieInsideTheFileAndReadAgain) {
    const auto inputs = KeptInputs();
    ASSERT_FALSE(inputs.empty());
    const zol::Key key = zol::fuzz::FuzzKey();
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        zoltest::TestFolder folder;
        const auto image = zol::fuzz::ArchiveImage(bytes.data(), bytes.size());
        zol::fuzz::WriteImage(folder.host_at("f.zol"), image);
        const zol::fuzz::ArchivePass pass = zol::fuzz::ExerciseArchive(folder.dos_at("f.zol"));

        // An image made with a check block always passes the check.
        if (!bytes.empty() && bytes[0] % 2 == 0) {
            EXPECT_EQ(pass.checked, 1) << path;
        }
        if (pass.checked != 1) {
            EXPECT_TRUE(pass.catalogue.empty()) << path;
            continue;
        }
        EXPECT_NE(pass.catalogued, 0) << path;
        EXPECT_EQ(pass.reread, static_cast<int>(pass.catalogue.size())) << path;
        std::uint64_t listed_data = 0;
        for (const auto& entry : pass.catalogue) {
            EXPECT_GE(entry.record_offset, key.check_length()) << path;
            EXPECT_LE(std::uint64_t{entry.record_offset} + entry.header_length, image.size()) << path;
            EXPECT_LE(entry.name.size(), zol::max_field_value_length) << path;
            listed_data += entry.data_length;
        }
        EXPECT_LE(pass.freed, image.size()) << path;
        EXPECT_LE(pass.freed, listed_data) << path;
    }
}

// The corpus holds archives zol wrote: they read to their end with every lock freed in full.
TEST(ArchiveReplay, CorpusArchivesReadCompletely) {
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZOL_ARCHIVE_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        zoltest::TestFolder folder;
        const auto image = zol::fuzz::ArchiveImage(bytes.data(), bytes.size());
        zol::fuzz::WriteImage(folder.host_at("f.zol"), image);
        const zol::fuzz::ArchivePass pass = zol::fuzz::ExerciseArchive(folder.dos_at("f.zol"));
        ASSERT_EQ(pass.checked, 1) << entry.path();
        EXPECT_EQ(pass.catalogued, 1) << entry.path();
        std::uint64_t headers = 0, data = 0;
        for (const auto& lock : pass.catalogue) {
            headers += lock.header_length;
            data += lock.data_length;
        }
        const zol::Key key = zol::fuzz::FuzzKey();
        EXPECT_EQ(key.check_length() + headers + data, image.size()) << entry.path();
        EXPECT_EQ(pass.freed, data) << entry.path();
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

// One record whose header is whole and whose data runs past the end of the file, however far:
// the catalogue lists it with the length its header claims and ends there, as for any cut record.
TEST(ArchiveReplay, RecordCutShortEndsTheCatalogueWhateverItsLength) {
    for (const std::uint32_t claimed : {100u, 0x7FFFFFFFu, 0xFFFFFF00u, 0xFFFFFFFFu}) {
        const std::uint8_t archive_key = 0x42;  // even: the image gets a valid check block
        const zol::Key key = zol::fuzz::FuzzKey().with_archive_key(archive_key);
        std::vector<std::uint8_t> input{archive_key};
        std::uint8_t header[zol::max_header_length];
        const int length =
            zol::build_record_header("cut.dat", claimed, zol::LockDate{2024, 1, 2, 3, 4, 6}, header);
        ASSERT_GT(length, 0);
        zol::KeyStream(key).apply(header, static_cast<std::size_t>(length));
        input.insert(input.end(), header, header + length);
        input.insert(input.end(), {1, 2, 3});  // the first data bytes only

        zoltest::TestFolder folder;
        zol::fuzz::WriteImage(folder.host_at("f.zol"), zol::fuzz::ArchiveImage(input.data(), input.size()));
        const zol::fuzz::ArchivePass pass = zol::fuzz::ExerciseArchive(folder.dos_at("f.zol"));
        ASSERT_EQ(pass.checked, 1) << claimed;
        EXPECT_EQ(pass.catalogued, 1) << claimed;
        ASSERT_EQ(pass.catalogue.size(), 1u) << claimed;
        EXPECT_EQ(pass.catalogue[0].name, "cut.dat") << claimed;
        EXPECT_EQ(pass.catalogue[0].data_length, claimed) << claimed;
        EXPECT_EQ(pass.freed, 3u) << claimed;
    }
}

}  // namespace
