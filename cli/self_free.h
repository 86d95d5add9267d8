// What the self-free build (zol -x) and the self-free stub share: a program file carries data
// behind its own image (the stub behind zol, the lock archive behind the stub), found at the
// image size the linker wrote. The byte copy is the engine's (engine/edit/self_free.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dos/file.h"

namespace zol {

// Opens the running program's own file for reading (others may read, not change it): the image the
// kernel started, not whatever file has its name by now. program_path (its DOS path, or empty)
// only names it in messages. False with the cause in file.error().
bool open_own_program(dos::File& file, const std::string& program_path);

// The own file's name in messages: program_path, or without one the host path as far as CP932
// can show it.
std::string own_program_name(const std::string& program_path);

// Image size of an open program file; nullopt when it is no program file of a known layout.
std::optional<std::uint32_t> image_size_of_file(const dos::File& file);

}  // namespace zol
