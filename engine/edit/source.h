// Where an archive that an operation only reads lies: a plain lock archive, or one behind a
// program image (a self-free archive's own file).
#pragma once
#include <cstdint>
#include <string>

#include "engine/archive.h"

namespace zol {

struct ArchiveLocation {
    std::string file;        // DOS path of the file that holds the archive; its name in outcomes
    std::string host;        // host path of that file, opened instead when set (a file with no DOS name)
    std::string shown;       // name in headings, and the name no free file may take (full DOS path)
    std::uint32_t base = 0;  // offset of the archive in its file
    Recovery recovery = Recovery::first;  // skip for a program's own image, which nothing changes
};

// Opens the archive for reading (others may read, not change it). Failure::archive_open.
Outcome open_for_reading(LockArchive& archive, const ArchiveLocation& location);

}  // namespace zol
