#include "engine/fileserv.h"

#include "engine_test_util.h"
#include "platform/dos/clock.h"
#include "test_support.h"

namespace {

using engine_test::Folder;
using engine_test::printed;

class FileServices : public testing::Test {
  protected:
    Folder folder;
};

TEST_F(FileServices, FindFileWalksMatchesAndEndsWithEmptyResults) {
    folder.write("B.TXT", {1});
    folder.write("a.txt", {2});
    std::filesystem::create_directory(folder.host_at("sub.txt"));
    zoltest::set_mtime(folder.host_at("a.txt"), 2001, 2, 3, 23, 59, 59);
    std::string name;
    std::uint8_t attribute = 0xFF;
    zol::LockDate date;
    date.reserved = 0x77;
    ASSERT_EQ(zol::find_file(zol::attr_normal, 0, "*.txt", name, &attribute, &date), 1);
    EXPECT_EQ(name, "a.txt");
    EXPECT_EQ(attribute, 0);
    // 23:59:59 is kept as DOS keeps it, to the even second below.
    EXPECT_EQ(date, (zol::LockDate{2001, 2, 3, 23, 59, 58, 0x77}));
    ASSERT_EQ(zol::find_file(zol::attr_normal, 1, "*.txt", name, &attribute, &date), 1);
    EXPECT_EQ(name, "b.txt");
    EXPECT_EQ(zol::find_file(zol::attr_normal, 1, "*.txt", name, &attribute, &date), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(attribute, 0);
    EXPECT_EQ(date, (zol::LockDate{0, 0, 0, 0, 0, 0, 0x77}));
}

TEST_F(FileServices, FindFileNothingMatches) {
    std::string name = "stale";
    zol::LockDate date{1999, 1, 1, 1, 1, 2, 0};
    EXPECT_EQ(zol::find_file(zol::attr_normal, 0, "*.none", name, nullptr, &date), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(date, zol::LockDate{});
}

TEST_F(FileServices, DirectorySearchReportsTheDirectory) {
    std::filesystem::create_directory(folder.host_at("Out"));
    std::string name;
    std::uint8_t attribute = 0;
    EXPECT_EQ(zol::find_file(zol::attr_normal, 0, folder.dos_at("out"), name, &attribute), 0);
    ASSERT_EQ(zol::find_file(zol::attr_directory, 0, folder.dos_at("out"), name, &attribute), 1);
    EXPECT_EQ(name, "out");
    EXPECT_EQ(attribute, zol::attr_directory);
}

TEST_F(FileServices, StampSetAndComparedToTheEvenSecond) {
    folder.write("f.dat", {1, 2, 3});
    const std::string path = folder.dos_at("f.dat");
    const zol::LockDate lock{2010, 7, 8, 9, 10, 12, 0};
    ASSERT_EQ(zol::set_file_stamp(path, lock), 1);
    std::string name;
    zol::LockDate found;
    ASSERT_EQ(zol::find_file(zol::attr_normal, 0, path, name, nullptr, &found), 1);
    EXPECT_EQ(found, lock);
    EXPECT_EQ(folder.read_bytes("f.dat"), (std::vector<std::uint8_t>{1, 2, 3}));

    struct Row {
        zol::LockDate date;
        bool newer;
    };
    const Row rows[] = {
        {lock, false},
        {{2010, 7, 8, 9, 10, 10, 0}, true},   // file two seconds later
        {{2010, 7, 8, 9, 10, 14, 0}, false},  // file two seconds earlier
        {{2010, 7, 8, 9, 10, 12, 5}, false},  // the reserved byte takes no part
        {{2011, 1, 1, 0, 0, 0, 0}, false},    // year decides before the rest
        {{2009, 12, 31, 23, 59, 58, 0}, true},
        {{2010, 8, 1, 0, 0, 0, 0}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zol::is_newer_than(path, row.date), row.newer) << int(row.date.second);
    EXPECT_FALSE(zol::is_newer_than(folder.dos_at("missing.dat"), {1980, 1, 1, 0, 0, 0, 0}));
}

TEST_F(FileServices, IsNewerThanLeavesARunningSearchAlone) {
    folder.write("a.dat", {1});
    folder.write("b.dat", {1});
    std::string name;
    ASSERT_EQ(zol::find_file(zol::attr_normal, 0, "*.dat", name), 1);
    zol::is_newer_than(folder.dos_at("b.dat"), {1980, 1, 1, 0, 0, 0, 0});
    ASSERT_EQ(zol::find_file(zol::attr_normal, 1, "*.dat", name), 1);
    EXPECT_EQ(name, "b.dat");
}

TEST_F(FileServices, StampOfAMissingFileFails) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(zol::set_file_stamp(folder.dos_at("none.dat"), {2000, 1, 1, 0, 0, 0, 0}), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed(out, "--- フリーファイル ( " + folder.dos_at("none.dat") +
                                 " ) の日付の設定時にエラーが発生しました ---\n"))
        << out;
    EXPECT_NE(err.find("none.dat: "), std::string::npos) << err;
}

TEST_F(FileServices, FileExistsOnlyForReadableFiles) {
    folder.write("here.dat", {});
    std::filesystem::create_directory(folder.host_at("dir"));
    EXPECT_TRUE(zol::file_exists(folder.dos_at("here.dat")));
    EXPECT_TRUE(zol::file_exists(folder.dos_at("HERE.DAT")));
    EXPECT_FALSE(zol::file_exists(folder.dos_at("dir")));
    EXPECT_FALSE(zol::file_exists(folder.dos_at("gone.dat")));
}

TEST_F(FileServices, TruncateCutsAndCreates) {
    folder.write("lock.zol", std::vector<std::uint8_t>(1000, 7));
    EXPECT_EQ(zol::truncate_archive(folder.dos_at("lock.zol"), 300), 1);
    EXPECT_EQ(folder.read_bytes("lock.zol"), std::vector<std::uint8_t>(300, 7));
    EXPECT_EQ(zol::truncate_archive(folder.dos_at("new.zol"), 0), 1);
    EXPECT_TRUE(std::filesystem::exists(folder.host_at("new.zol")));

    zol::LockArchive held;
    ASSERT_EQ(zol::open_archive(held, folder.dos_at("lock.zol"), zol::ArchiveAccess::change), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zol::truncate_archive(folder.dos_at("lock.zol"), 10), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed(out, "--- ロックファイルのサイズ変更時にエラーが発生しました ---\n")) << out;
    EXPECT_EQ(zol::truncate_archive(held, 10), 1);
    zol::close_archive(held);
    EXPECT_EQ(folder.read_bytes("lock.zol").size(), 10u);
}

TEST(DosWords, RoundTrip) {
    const zol::LockDate dates[] = {
        {1980, 1, 1, 0, 0, 0, 0}, {2107, 12, 31, 23, 59, 58, 0}, {2024, 2, 29, 12, 30, 44, 0}};
    for (const auto& d : dates) EXPECT_EQ(zol::lock_date_of(zol::dos_date_of(d), zol::dos_time_of(d)), d);
    EXPECT_EQ(zol::dos_date_of({1980, 1, 1, 0, 0, 0, 0}), (1 << 5) | 1);
    EXPECT_EQ(zol::dos_time_of({1980, 1, 1, 23, 59, 58, 0}), (23 << 11) | (59 << 5) | 29);
}

}  // namespace
