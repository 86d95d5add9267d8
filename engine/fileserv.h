// File services the archive programs use beyond plain reading and writing, over the DOS layer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "platform/dos/clock.h"

namespace zol {

inline constexpr std::uint8_t attr_normal = 0;
inline constexpr std::uint8_t attr_directory = 0x10;

// A file found by a directory search.
struct FoundFile {
    std::string name;  // lower-cased, without drive or directory
    std::uint8_t attribute = 0;
    LockDate date;  // last-write time (reserved byte 0)
};

// Every file matching pattern (DOS wildcards in its last component) in directory order;
// attr_directory finds directories too.
std::vector<FoundFile> find_files(std::uint8_t attribute, std::string_view pattern);

// The file can be opened for reading (a regular file).
[[nodiscard]] bool file_exists(std::string_view path);

// The file's date and time is later than the lock date (seconds resolution, reserved byte ignored).
// A missing file counts as dated all zero.
[[nodiscard]] bool is_newer_than(std::string_view path, const LockDate& date);

// Sets the file's last-write time to the lock date. Failure::stamp naming the file, with the host
// error, when it cannot be opened or the host refuses the time.
Outcome set_file_stamp(std::string_view path, const LockDate& date);

// DOS date and time words of a lock date, and back.
[[nodiscard]] std::uint16_t dos_date_of(const LockDate& date);
[[nodiscard]] std::uint16_t dos_time_of(const LockDate& date);
LockDate lock_date_of(std::uint16_t dos_date, std::uint16_t dos_time, std::uint8_t reserved = 0);
// Both words as one stamp.
dos::DosStamp dos_stamp_of(const LockDate& date);

}  // namespace zol
