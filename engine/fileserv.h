// File services the archive programs use beyond plain reading and writing, over the DOS layer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/archive.h"

namespace zol {

inline constexpr std::uint8_t attr_normal = 0;
inline constexpr std::uint8_t attr_directory = 0x10;

// First (next == 0) or next (next != 0) file matching pattern. 1 with the lower-cased name, its
// attribute and its date (the reserved byte keeps the caller's value); 0 when there is none (more):
// name empty, attribute 0, the seven date bytes 0. One search runs at a time.
int find_file(std::uint8_t attribute, int next, std::string_view pattern, std::string& name,
              std::uint8_t* found_attribute = nullptr, LockDate* found_date = nullptr);

// The file can be opened for reading (a regular file).
bool file_exists(std::string_view path);

// The file's date and time is later than the lock date (seconds resolution, reserved byte ignored).
// A missing file counts as dated all zero.
bool is_newer_than(std::string_view path, const LockDate& date);

// Sets the file's last-write time to the lock date. Prints
// "--- フリーファイル ( %s ) の日付の設定時にエラーが発生しました ---" and the system error line when
// the file cannot be opened; -1.
int set_file_stamp(std::string_view path, const LockDate& date);

// Cuts the lock archive to length bytes (counted from base), creating it when missing. Prints
// "--- ロックファイルのサイズ変更時にエラーが発生しました ---" on failure; -1.
int truncate_archive(std::string_view archive_name, std::uint32_t length, std::uint32_t base = 0);
// The same through an archive the caller holds open for changing (a second open of it would meet
// the caller's own sharing lock); the size change is tested here.
int truncate_archive(LockArchive& archive, std::uint32_t length);

// DOS date and time words of a lock date, and back.
std::uint16_t dos_date_of(const LockDate& date);
std::uint16_t dos_time_of(const LockDate& date);
LockDate lock_date_of(std::uint16_t dos_date, std::uint16_t dos_time, std::uint8_t reserved = 0);

}  // namespace zol
