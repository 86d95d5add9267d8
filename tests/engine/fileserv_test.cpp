/*
 * Checks the engine's file services against real files on the host: wildcard and directory search,
 * setting a file's stamp and comparing it with a lock's date, the existence test, and packing
 * dates into DOS words. The file tests put files into a folder through host paths, call the engine
 * with DOS paths, and compare what comes back. Two limits of DOS shape the expected values: names
 * match without regard to case, and times hold only even seconds. Failures are checked by kind,
 * name and host error number together.
 */
#include "engine/fileserv.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "engine_test_util.h"
#include "platform/dos/clock.h"
#include "test_support.h"

namespace {

using engine_test::Folder;

// GoogleTest builds a new fixture for each test, so no test sees the files of another.
class FileServices : public testing::Test {
  protected:
    Folder folder;
};

TEST_F(FileServices, FindFilesListsMatchesInOrder) {
    folder.write("B.TXT", {1});
    folder.write("a.txt", {2});
    // The directory's name matches the pattern too, so a count of two shows that a normal search
    // leaves directories out.
    std::filesystem::create_directory(folder.host_at("sub.txt"));
    zoltest::set_mtime(folder.host_at("a.txt"), 2001, 2, 3, 23, 59, 59);
    const std::vector<zol::FoundFile> found = zol::find_files(zol::attr_normal, "*.txt");
    // Sorted by their bytes as written, B.TXT would come before a.txt; the expected order is that
    // of the lower-case names.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "a.txt");
    EXPECT_EQ(found[0].attribute, 0);
    // 23:59:59 is kept as DOS keeps it, to the even second below.
    EXPECT_EQ(found[0].date, (zol::LockDate{2001, 2, 3, 23, 59, 58, 0}));
    EXPECT_EQ(found[1].name, "b.txt");
    EXPECT_TRUE(zol::find_files(zol::attr_normal, "*.none").empty());
}

TEST_F(FileServices, DirectorySearchReportsTheDirectory) {
    std::filesystem::create_directory(folder.host_at("Out"));
    EXPECT_TRUE(zol::find_files(zol::attr_normal, folder.dos_at("out")).empty());
    const std::vector<zol::FoundFile> found = zol::find_files(zol::attr_directory, folder.dos_at("out"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "out");
    EXPECT_EQ(found[0].attribute, zol::attr_directory);
}

TEST_F(FileServices, StampSetAndComparedToTheEvenSecond) {
    folder.write("f.dat", {1, 2, 3});
    const std::string path = folder.dos_at("f.dat");
    // The second is even on purpose: an odd one could not come back equal from the search below.
    const zol::LockDate lock{2010, 7, 8, 9, 10, 12, 0};
    ASSERT_TRUE(zol::set_file_stamp(path, lock));
    const std::vector<zol::FoundFile> found = zol::find_files(zol::attr_normal, path);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].date, lock);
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
    // The date is the earliest DOS can hold, so the false answer comes from the missing file and
    // not from the comparison.
    EXPECT_FALSE(zol::is_newer_than(folder.dos_at("missing.dat"), {1980, 1, 1, 0, 0, 0, 0}));
}

TEST_F(FileServices, StampOfAMissingFileFails) {
    const zol::Outcome o = zol::set_file_stamp(folder.dos_at("none.dat"), {2000, 1, 1, 0, 0, 0, 0});
    EXPECT_EQ(o.failure, zol::Failure::stamp);
    EXPECT_EQ(o.name, folder.dos_at("none.dat"));
    EXPECT_EQ(o.error, ENOENT);
}

// A file that opens but whose time the host refuses (immutable here) is a failure, not success.
TEST_F(FileServices, StampTheHostRefusesFails) {
    folder.write("fixed.dat", {1});
    // Holds the flag for the test body only. As a local it is destroyed before the fixture's
    // folder, also when the skip below returns early.
    struct Immutable {
        int fd;
        bool set = false;
        explicit Immutable(const std::string& host) : fd(open(host.c_str(), O_RDONLY)) {
            int flags = 0;
            // Returning here leaves set false, which skips the test and keeps the destructor from
            // touching the flags.
            if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
            flags |= FS_IMMUTABLE_FL;
            set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ~Immutable() {  // the folder could not be removed otherwise
            int flags = 0;
            if (set && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) close(fd);
        }
    } immutable(folder.host_at("fixed.dat"));
    // Without the flag the host would accept the new time and the failure expected below would not
    // occur.
    if (!immutable.set) GTEST_SKIP() << "no immutable files here (needs CAP_LINUX_IMMUTABLE)";
    const zol::Outcome o = zol::set_file_stamp(folder.dos_at("fixed.dat"), {2000, 1, 1, 0, 0, 0, 0});
    EXPECT_EQ(o.failure, zol::Failure::stamp);
    EXPECT_EQ(o.name, folder.dos_at("fixed.dat"));
    EXPECT_EQ(o.error, EPERM);
}

TEST_F(FileServices, FileExistsOnlyForReadableFiles) {
    // An empty file counts as existing; its length plays no part.
    folder.write("here.dat", {});
    std::filesystem::create_directory(folder.host_at("dir"));
    EXPECT_TRUE(zol::file_exists(folder.dos_at("here.dat")));
    EXPECT_TRUE(zol::file_exists(folder.dos_at("HERE.DAT")));
    EXPECT_FALSE(zol::file_exists(folder.dos_at("dir")));
    EXPECT_FALSE(zol::file_exists(folder.dos_at("gone.dat")));
}

TEST(DosWords, RoundTrip) {
    const zol::LockDate dates[] = {
        {1980, 1, 1, 0, 0, 0, 0}, {2107, 12, 31, 23, 59, 58, 0}, {2024, 2, 29, 12, 30, 44, 0}};
    // The words have no room for an odd second or the reserved byte, so only dates with an even
    // second and a zero there survive the trip.
    for (const auto& d : dates) EXPECT_EQ(zol::lock_date_of(zol::dos_date_of(d), zol::dos_time_of(d)), d);
    // The year is counted from 1980 in seven bits, so 1980 adds nothing here and 2107, 127 years
    // on, is the last that fits.
    EXPECT_EQ(zol::dos_date_of({1980, 1, 1, 0, 0, 0, 0}), (1 << 5) | 1);
    // Seconds are stored halved: 58 becomes 29, the low five bits.
    EXPECT_EQ(zol::dos_time_of({1980, 1, 1, 23, 59, 58, 0}), (23 << 11) | (59 << 5) | 29);
}

}  // namespace
