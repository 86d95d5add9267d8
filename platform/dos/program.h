// The running program's own file and the size of its image (what the linker wrote), behind which
// the suite appends data: the stub behind zol, the lock archive behind a self-free archive.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace dos {

// Host path of the executable the kernel started (/proc/self/exe), not argv[0].
std::string program_host_path();

// The same in DOS form (CP932, drive letter, backslashes); empty when it has none.
std::string program_path();

// Directory of program_path(), ending in a backslash.
std::string program_directory();

// Image size of a program file: the MZ rule when the file starts with "MZ" (bytes 2-5: last page
// count and page count of 512; last page count 0 means a full page), for ELF the largest of the end
// of the section header table and the end of every segment. nullopt when the file is neither or
// cannot be read. host_path is a host path.
std::optional<std::uint32_t> image_size_of(const std::string& host_path);

}  // namespace dos
