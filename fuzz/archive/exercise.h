// Drives the archive reader over one fuzz input: the input becomes an archive file, the password
// check, the catalogue and the freeing of every listed lock (into memory) run over it. Shared by
// the fuzz target and the replay of kept inputs.
//
// The first input byte chooses the image: even, a valid check block for the fixed password with
// that byte as the archive key, then the rest, so the records are reached; odd, the rest alone,
// so the check itself is fuzzed too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"

namespace zol::fuzz {

inline constexpr std::string_view archive_password = "kej";

inline Key FuzzKey() { return derive_key(archive_password).value_or(Key{}); }

inline std::vector<std::uint8_t> ArchiveImage(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image;
    if (size == 0) return image;
    if (data[0] % 2 == 0) {
        const Key key = FuzzKey();
        const std::uint8_t archive_key = data[0];
        const auto pattern = key.check_pattern();
        for (std::size_t i = 0; i + 1 < pattern.size(); ++i)
            image.push_back(static_cast<std::uint8_t>(pattern[i] ^ archive_key));
        image.push_back(archive_key);
    }
    image.insert(image.end(), data + 1, data + size);
    return image;
}

inline void WriteImage(const std::string& host_path, const std::vector<std::uint8_t>& image) {
    std::ofstream(host_path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// What one pass over the archive saw, for the replay's checks.
struct ArchivePass {
    int checked = 0;     // verify_password: 1, or -1
    int catalogued = 0;  // load_catalogue: 1, -1, or 0 when the check failed
    Catalogue catalogue;
    int reread = 0;           // records whose header read again at its offset
    std::uint64_t freed = 0;  // data bytes freed, over all records
};

// Frees every listed lock of an archive that passed the check: each record's header is read again
// at its offset and its data deciphered in chunks, stopping where the file ends.
inline ArchivePass ExerciseArchive(std::string_view dos_path) {
    ArchivePass pass;
    Key key = FuzzKey();
    pass.checked = verify_password(key, dos_path) ? 1 : -1;
    if (pass.checked != 1) return pass;
    pass.catalogued = load_catalogue(key, dos_path, pass.catalogue) ? 1 : -1;
    LockArchive archive;
    if (!archive.open(dos_path, ArchiveAccess::read)) return pass;
    RecordReader reader(key, archive);
    std::vector<std::uint8_t> chunk(progress_step_length);
    for (const CatalogueEntry& entry : pass.catalogue) {
        RecordHeader header;
        if (reader.header_at(entry.record_offset, header) != 1) continue;
        ++pass.reread;
        while (const std::size_t got = reader.read_data(chunk.data(), chunk.size())) pass.freed += got;
    }
    return pass;
}

}  // namespace zol::fuzz
