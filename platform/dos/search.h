// Directory search with DOS wildcards, as Windows applies them to long names.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/folder.h"

namespace dos {

// DOS wildcard match of a name (CP932) against a pattern, ASCII case ignored: "*" any run, "?" one
// character or none at a dot or the end, "*.*" and "*" everything, a trailing "." names without a
// dot. Double-byte characters are one character.
[[nodiscard]] bool dos_wildcard_match(std::string_view pattern, std::string_view name);

constexpr std::uint8_t attr_directory = 0x10;
// With attr_directory: directories only (a folder of many files is not looked at file by file).
constexpr std::uint8_t attr_only_directories = 0x80;

struct FoundEntry {
    std::string name;            // lower-cased CP932 name
    std::uint8_t attribute = 0;  // 0 or attr_directory
    std::uint32_t size = 0;      // clamped to 32 bits
    std::uint16_t dos_date = 0;  // DOS date word (local time)
    std::uint16_t dos_time = 0;  // DOS time word (local time, even seconds)
};

// All entries matching the wildcard pattern in the last component of pattern (a DOS path):
// attribute 0 regular files only, attr_directory files and directories, attr_directory |
// attr_only_directories directories only. Hidden host entries (names
// beginning with "."), names that do not round-trip through CP932 or that hold characters DOS names
// cannot hold, dangling links and ambiguous names are never reported, nor "." and "..". Of several
// entries equal without regard to case only the one spelt in lower case is reported (the found
// name resolves to it); without one, none. Links count as their targets; FIFOs, sockets and devices
// are not reported. Sorted by the lower-cased CP932 name, ties by the host name's bytes.
std::vector<FoundEntry> search_directory(std::string_view pattern, std::uint8_t attribute);

// The same search for a caller that opens what it finds: the entries in the same order, each with
// the host name it was found under, and the folder they were listed in, held open, so that each is
// opened beneath it without walking its path again. With stat_regular false an entry the listing
// itself calls a regular file is not asked about (size and date stay 0: the caller takes them from
// the file it opens); without that one status per entry, locking many small files asked twice.
struct FolderSearch {
    Folder folder;  // closed when the folder could not be opened or nothing matched
    std::vector<FoundEntry> entries;
    std::vector<std::string> host_names;
};
FolderSearch search_folder(std::string_view pattern, std::uint8_t attribute, bool stat_regular = true);

}  // namespace dos
