/*
 * Checks the conversion between time_t and the packed DOS date and time, the calls that stamp
 * files, and the tick counter. Expected values are plain calendar fields: unpack and pack do the
 * bit layout here, apart from the code under test, and local turns fields into a time_t through
 * mktime. Both mktime and the conversions depend on TZ, so a test sets the zone with ScopedEnv
 * before it converts.
 */
#include "platform/dos/clock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <limits>

#include "platform/dos/file.h"
#include "tests/support/scoped_env.h"

namespace {

using zol_test::ScopedEnv;
using zol_test::TestFolder;

struct Fields {
    int year, month, day, hour, minute, second;
    bool operator==(const Fields&) const = default;
};

// It has to stay in the namespace of Fields, where googletest finds it by argument-dependent
// lookup; a mismatch then prints as 2001-2-3 23:59:58 and not as raw bytes.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':'
              << f.second;
}

// The date holds the year since 1980 above bit 9, the month in four bits and the day in five; the
// time holds seconds halved in its low five bits. 0x2A43 gives 21 + 1980 = 2001, month 2, day 3.
Fields unpack(dos::DosStamp s) {
    return {(s.date >> 9) + 1980, (s.date >> 5) & 0x0F, s.date & 0x1F,
            s.time >> 11,         (s.time >> 5) & 0x3F, (s.time & 0x1F) * 2};
}

std::time_t local(const Fields& f) {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A negative value lets mktime decide whether summer time applies; 0 would put summer stamps
    // an hour off in the US zone used below.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct StampCase {
    const char* name;
    Fields host;
    Fields dos;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class DosStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(DosStamp, LocalTimeToTheEvenSecondWithinTheDosRange) {
    // A POSIX zone string with a fixed nine hours and no summer time, so that a local time in the
    // table names exactly one instant.
    ScopedEnv tz("TZ", "JST-9");
    const auto& c = GetParam();
    EXPECT_EQ(unpack(dos::dos_stamp_from_time(local(c.host))), c.dos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosStamp,
    ::testing::Values(StampCase{"odd_second_down", {2001, 2, 3, 23, 59, 59}, {2001, 2, 3, 23, 59, 58}},
                      StampCase{"even_second_kept", {2040, 6, 15, 12, 34, 56}, {2040, 6, 15, 12, 34, 56}},
                      StampCase{"first_dos_second", {1980, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},
                      StampCase{"before_1980_clamped", {1979, 12, 31, 23, 59, 59}, {1980, 1, 1, 0, 0, 0}},
                      StampCase{"epoch_clamped", {1970, 1, 1, 9, 0, 0}, {1980, 1, 1, 0, 0, 0}},
                      StampCase{"last_dos_second", {2107, 12, 31, 23, 59, 59}, {2107, 12, 31, 23, 59, 58}},
                      StampCase{"after_2107_clamped", {2108, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}},
                      StampCase{"far_future_clamped", {2300, 5, 5, 5, 5, 5}, {2107, 12, 31, 23, 59, 58}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits of a 64-bit time_t give a year that does not fit in tm_year, so there are no local
// fields to clamp; the nearest end of the DOS range is still expected.
TEST(DosStampExtremes, TimesLocalTimeCannotHoldClampToo) {
    ScopedEnv tz("TZ", "JST-9");
    EXPECT_EQ(unpack(dos::dos_stamp_from_time(std::numeric_limits<std::time_t>::max())),
              (Fields{2107, 12, 31, 23, 59, 58}));
    EXPECT_EQ(unpack(dos::dos_stamp_from_time(std::numeric_limits<std::time_t>::min())),
              (Fields{1980, 1, 1, 0, 0, 0}));
}

TEST(DosStampBack, GivesTheLocalTimeOfTheStamp) {
    ScopedEnv tz("TZ", "JST-9");
    for (Fields f :
         {Fields{1980, 1, 1, 0, 0, 0}, Fields{1999, 12, 31, 23, 59, 58}, Fields{2107, 12, 31, 23, 59, 58}}) {
        std::time_t t = local(f);
        auto stamp = dos::dos_stamp_from_time(t);
        EXPECT_EQ(dos::time_from_dos_stamp(stamp), t) << f;
        // The seconds in the list are even, so one second more falls into the same two-second
        // unit: 59 / 2 = 29, which reads back as 58.
        EXPECT_EQ(dos::time_from_dos_stamp(dos::dos_stamp_from_time(t + 1)), t) << f;
    }
}

// Inverse of unpack for years 1980 to 2107, without a range check; an odd second loses its last
// bit. It bypasses mktime, so it can build a stamp for a local time that the zone skips.
dos::DosStamp pack(const Fields& f) {
    return {static_cast<std::uint16_t>(((f.year - 1980) << 9) | (f.month << 5) | f.day),
            static_cast<std::uint16_t>((f.hour << 11) | (f.minute << 5) | (f.second / 2))};
}

// Stamps are converted many times in a run; each answer is mktime's for the zone in force at that
// call, also when TZ changes between calls and around the changes to and from summer time.
TEST(DosStampBack, FollowsTheZoneInForceAtEachCall) {
    const Fields stamps[] = {
        {2021, 3, 14, 2, 30, 0},    // a summer-time gap in the US rule
        {2021, 11, 7, 1, 30, 0},    // an hour that comes twice there
        {2021, 7, 1, 12, 0, 0},     // summer
        {2021, 1, 15, 23, 59, 58},  // winter
        {1980, 1, 1, 0, 0, 0},
    };
    const char* zones[] = {"EST5EDT,M3.2.0,M11.1.0", "JST-9", "EST5EDT,M3.2.0,M11.1.0", "UTC0"};
    std::time_t first_zone[std::size(stamps)] = {};
    for (std::size_t z = 0; z < std::size(zones); ++z) {
        ScopedEnv tz("TZ", zones[z]);
        for (std::size_t i = 0; i < std::size(stamps); ++i) {
            const std::time_t got = dos::time_from_dos_stamp(pack(stamps[i]));
            EXPECT_EQ(got, local(stamps[i])) << zones[z] << " " << stamps[i];
            // Asking again must give the same answer, whether it is computed anew or remembered.
            EXPECT_EQ(dos::time_from_dos_stamp(pack(stamps[i])), got) << zones[z] << " " << stamps[i];
            if (z == 0) first_zone[i] = got;
            if (z == 1) {
                EXPECT_NE(got, first_zone[i]) << stamps[i];
            }
            // The first zone comes back after another one, so an answer remembered for JST-9 would
            // show up here.
            if (z == 2) {
                EXPECT_EQ(got, first_zone[i]) << stamps[i];
            }
        }
    }
    // TZ changed without tzset: mktime follows it, and so does the conversion.
    ScopedEnv tz("TZ", "JST-9");
    const std::time_t tokyo = dos::time_from_dos_stamp(pack(stamps[2]));
    setenv("TZ", "UTC0", 1);
    // Noon in UTC+9 is 03:00 UTC, so the same stamp read as UTC lies 32400 seconds later.
    EXPECT_EQ(dos::time_from_dos_stamp(pack(stamps[2])), tokyo + 9 * 3600);
}

TEST(FileStamp, SetAndReadBack) {
    ScopedEnv tz("TZ", "JST-9");
    TestFolder folder;
    folder.file("Stamped.txt");
    dos::DosStamp want = dos::dos_stamp_from_time(local({1995, 7, 14, 8, 30, 20}));
    // The file was created as Stamped.txt; the upper-case and lower-case names used here have to
    // reach that same file.
    ASSERT_TRUE(dos::set_file_stamp_path("STAMPED.TXT", want));
    auto got = dos::file_stamp("stamped.txt");
    ASSERT_TRUE(got);
    EXPECT_EQ(unpack(*got), unpack(want));
    struct stat st;
    ASSERT_EQ(stat(folder.host_at("Stamped.txt").c_str(), &st), 0);
    // Second 20 is even, so the host's time matches exactly and not just to the unit.
    EXPECT_EQ(st.st_mtime, local({1995, 7, 14, 8, 30, 20}));

    // Through an open handle, read-only as the DOS services do it.
    dos::File f;
    ASSERT_TRUE(f.open("stamped.txt", dos::OpenMode::read));
    dos::DosStamp other = dos::dos_stamp_from_time(local({2024, 2, 29, 23, 59, 58}));
    ASSERT_TRUE(dos::set_file_stamp_fd(f.fd(), other));
    ASSERT_TRUE(dos::file_stamp_fd(f.fd()));
    EXPECT_EQ(unpack(*dos::file_stamp_fd(f.fd())), (Fields{2024, 2, 29, 23, 59, 58}));
    f.close();
    // Once closed, the handle must yield no stamp, while the path below still shows the one set
    // through it.
    EXPECT_FALSE(dos::file_stamp_fd(f.fd()));
    EXPECT_EQ(unpack(*dos::file_stamp("stamped.txt")), (Fields{2024, 2, 29, 23, 59, 58}));

    EXPECT_FALSE(dos::file_stamp("missing.txt"));
    EXPECT_FALSE(dos::set_file_stamp_path("missing.txt", want));
}

TEST(FileStamp, WrittenAt235959ReadsAs235958) {
    ScopedEnv tz("TZ", "JST-9");
    TestFolder folder;
    folder.file("late.txt");
    zoltest::set_mtime(folder.host_at("late.txt"), 2010, 10, 10, 23, 59, 59);
    EXPECT_EQ(unpack(*dos::file_stamp("late.txt")), (Fields{2010, 10, 10, 23, 59, 58}));
}

#ifdef ZOL_TEST_HOOKS
std::uint32_t fixed_tick() { return 4242; }
#endif

TEST(TickCount, MonotonicAndReplaceable) {
    std::uint32_t a = dos::tick_count();
    std::uint32_t b = dos::tick_count();
    // Unsigned subtraction also holds across a wrap of the counter: from 0xFFFFFFFF to 1 is 2.
    EXPECT_LE(static_cast<std::uint32_t>(b - a), 1000u);  // no step backwards (that would wrap huge)
#ifdef ZOL_TEST_HOOKS
    dos::set_tick_source(fixed_tick);
    EXPECT_EQ(dos::tick_count(), 4242u);
    // A null source puts the built-in counter back, so later tests do not see the fixed value.
    dos::set_tick_source(nullptr);
    EXPECT_NE(dos::tick_count(), 4242u);
#else
    GTEST_SKIP() << "replacing the tick needs the test hooks (configure with -DZOL_TEST_HOOKS=ON)";
#endif
}

}  // namespace
