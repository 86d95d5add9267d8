// The running program's own file and the size of its image (what the linker wrote), behind which
// the suite appends data: the stub behind zol, the lock archive behind a self-free archive.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/file.h"

namespace dos {

// Host path of the executable the kernel started (/proc/self/exe), not argv[0]; empty when the
// kernel does not tell.
std::string program_host_path();

// Opens the image the kernel started, for reading: /proc/self/exe, which leads to the running
// program's own file whatever has been renamed over its name since (a path could name another
// program by then). share as for File::open; host_path() of the file is program_host_path().
// False with the cause in file.error().
[[nodiscard]] bool open_own_image(File& file, Share share);
// The host path that leads to that image ("/proc/self/exe"), for what opens by host path.
inline constexpr const char* own_image_host_path = "/proc/self/exe";

// The same in DOS form (CP932, drive letter, backslashes); empty when it has none (outside every
// drive, or a name that does not round-trip through CP932).
std::string program_path();

// Directory of program_path(), ending in a backslash; empty when program_path() is.
std::string program_directory();

// Image size of a program file. When the file starts with "MZ": bytes 2-3 hold the count of bytes
// in the last 512-byte page, bytes 4-5 the count of pages (little-endian), and the size is
// (pages - 1) * 512 + last, or pages * 512 when last is 0. For ELF (32- or 64-bit, either byte
// order) it is the end of the linker's output: the largest of the end of the section header table
// (e_shoff + e_shnum * e_shentsize, the count taken from section 0's sh_size under extended
// numbering) and the end of every segment (p_offset + p_filesz). nullopt when the file is neither,
// cannot be read, its headers are cut or damaged (a page count of 0, program headers past the end
// of the file), or the size does not fit 32 bits. A size past the end of the file is returned as
// it is: the file was cut, and its callers find nothing appended.
[[nodiscard]] std::optional<std::uint32_t> image_size_of(const std::string& host_path);
// The same over an open file (read with pread, so its position does not move).
[[nodiscard]] std::optional<std::uint32_t> image_size_of_fd(int fd);
// The same over a file's bytes held in memory.
[[nodiscard]] std::optional<std::uint32_t> image_size_of_bytes(std::string_view file);

}  // namespace dos
