// DOS stamps over the host's local time, file times, and the millisecond tick.
#include "platform/dos/clock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <string>

#include "platform/dos/file.h"

namespace dos {
namespace {

constexpr int first_year = 1980;
constexpr int last_year = 2107;  // the date word keeps year - 1980 in 7 bits

DosStamp pack(int year, int month, int day, int hour, int minute, int second) {
    DosStamp s;
    s.date = static_cast<std::uint16_t>(((year - first_year) << 9) | (month << 5) | day);
    s.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return s;
}

timespec mtime_spec(DosStamp s) { return timespec{time_from_dos_stamp(s), 0}; }

std::time_t local_time_of(DosStamp s) {
    std::tm tm{};
    tm.tm_year = (s.date >> 9) + first_year - 1900;
    tm.tm_mon = ((s.date >> 5) & 0x0F) - 1;
    tm.tm_mday = s.date & 0x1F;
    tm.tm_hour = s.time >> 11;
    tm.tm_min = (s.time >> 5) & 0x3F;
    tm.tm_sec = (s.time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// mktime reads the zone file again on every call (a changed TZ must take effect), which costs
// more than the conversion when thousands of files are stamped. What it gave for a stamp under
// the TZ setting in force then is kept per thread and given again while that setting holds; a
// changed setting empties the table. An edit of the zone file itself while a program runs is not
// seen, as localtime_r (the other direction) does not see it either.
class StampMemo {
  public:
    std::time_t time_of(DosStamp s) {
        follow_zone_setting();
        const std::uint32_t key = (std::uint32_t{s.date} << 16) | s.time;
        Entry& e = entries_[(key ^ (key >> 11) ^ (key >> 23)) % entries_.size()];
        if (!e.used || e.key != key) {
            e.time = local_time_of(s);
            e.key = key;
            e.used = true;
        }
        return e.time;
    }

  private:
    struct Entry {
        std::uint32_t key = 0;
        bool used = false;
        std::time_t time = 0;
    };

    void follow_zone_setting() {
        const char* tz = getenv("TZ");
        const bool same = tz ? tz_set_ && tz_ == tz : !tz_set_;
        if (same) return;
        tz_set_ = tz != nullptr;
        tz_ = tz ? tz : "";
        entries_.fill(Entry{});
    }

    bool tz_set_ = false;
    std::string tz_;
    std::array<Entry, 64> entries_{};
};

#ifdef ZOL_TEST_HOOKS
TickSource tick_source = nullptr;
#endif

}  // namespace

DosStamp dos_stamp_from_time(std::time_t t) {
    std::tm tm{};
    // localtime_r fails only for years that do not fit in an int: far outside the range either way.
    if (!localtime_r(&t, &tm))
        return t < 0 ? pack(first_year, 1, 1, 0, 0, 0) : pack(last_year, 12, 31, 23, 59, 58);
    int year = tm.tm_year + 1900;
    if (year < first_year) return pack(first_year, 1, 1, 0, 0, 0);
    if (year > last_year) return pack(last_year, 12, 31, 23, 59, 58);
    int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second keeps its minute
    return pack(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, second);
}

std::time_t time_from_dos_stamp(DosStamp s) {
    thread_local StampMemo memo;
    return memo.time_of(s);
}

std::optional<DosStamp> file_stamp(std::string_view dos_path) {
    const std::optional<std::string> host = host_path_of(dos_path);
    if (!host) return std::nullopt;
    struct stat st;
    if (stat(host->c_str(), &st) != 0) return std::nullopt;
    return dos_stamp_from_time(st.st_mtime);
}

std::optional<DosStamp> file_stamp_fd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::nullopt;
    return dos_stamp_from_time(st.st_mtime);
}

bool set_file_stamp_fd(int fd, DosStamp s) {
    timespec times[2] = {{0, UTIME_OMIT}, mtime_spec(s)};
    return futimens(fd, times) == 0;
}

bool set_file_stamp_path(std::string_view dos_path, DosStamp s) {
    const std::optional<std::string> host = host_path_of(dos_path);
    if (!host) return false;
    timespec times[2] = {{0, UTIME_OMIT}, mtime_spec(s)};
    return utimensat(AT_FDCWD, host->c_str(), times, 0) == 0;
}

std::uint32_t tick_count() {
#ifdef ZOL_TEST_HOOKS
    if (tick_source) return tick_source();
#endif
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

#ifdef ZOL_TEST_HOOKS
void set_tick_source(TickSource source) { tick_source = source; }
#endif

}  // namespace dos
