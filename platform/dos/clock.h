// File times in DOS form (local time, 2-second resolution, 1980-01-01 to 2107-12-31 23:59:58).
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace dos {

struct DosStamp {
    std::uint16_t date = 0;  // bits 15-9 year-1980, 8-5 month, 4-0 day
    std::uint16_t time = 0;  // bits 15-11 hour, 10-5 minute, 4-0 second/2
};

// Host time to DOS stamp in local time, rounded down to the even second, clamped to the DOS range.
DosStamp dos_stamp_from_time(std::time_t t);
std::time_t time_from_dos_stamp(DosStamp s);  // local time

// Last-write time of a file (a link counts as its target), or nullopt with errno set.
[[nodiscard]] std::optional<DosStamp> file_stamp(std::string_view dos_path);
// The same for an open file, which need not have a DOS name.
[[nodiscard]] std::optional<DosStamp> file_stamp_fd(int fd);
// Sets the last-write time of an open file (fd) or of a DOS path; the access time is left alone.
[[nodiscard]] bool set_file_stamp_fd(int fd, DosStamp s);
[[nodiscard]] bool set_file_stamp_path(std::string_view dos_path, DosStamp s);

// Milliseconds since an arbitrary start, monotonic (wraps after 49 days, as the DOS tick did).
std::uint32_t tick_count();
#ifdef ZOL_TEST_HOOKS
// For tests: a replacement tick source; nullptr restores the clock. Only with the test hooks.
using TickSource = std::uint32_t (*)();
void set_tick_source(TickSource source);
#endif

}  // namespace dos
