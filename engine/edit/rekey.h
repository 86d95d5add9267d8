// zolkey's work: a strong archive's password or cost changed, and an archive converted into a new
// strong one under a new file key.
//
// A password or cost change rewrites only the superblock (StrongFormat::rewrap, then the change's
// seal), in place under the rollback record: a kill or a full disk at any step leaves the old
// password valid or the new one. The file key stays, so a copy of the archive kept from before
// still opens with the old password; only a conversion gives a new file key.
//
// A conversion streams every lock of the source through memory into a new archive (no plaintext
// ever reaches the disk), written beside its target and put in its place only once complete and
// read back whole: every record's header and every chunk of its data. Records keep their names,
// dates and order, and take zol's layout.
//
// A self-free archive (a stub's image in front of its lock archive) is never changed in place: its
// new file is written beside it, the current stub first, then the lock archive, and takes its name
// only when complete.
//
// Nothing here prints; a failure comes back with the step it ended.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "engine/archive.h"
#include "engine/format/format.h"
#include "engine/format/strong.h"
#include "platform/dos/file.h"

namespace zol {

// An archive as the key operations take it.
struct KeyedArchive {
    std::string name;        // full, lower-cased DOS path, as outcomes name it
    std::string file;        // the file replaced: name, or the file a link there leads to; empty: name
    std::uint32_t base = 0;  // where its lock archive begins: 0, or a self-free archive's stub size
};

// The stub a self-free archive's new file takes in front: file's bytes from offset to its end (the
// stub a program carries behind its own image). No file: the new file is a plain archive.
struct StubSource {
    dos::File* file = nullptr;
    std::uint64_t offset = 0;
};

enum class KeyStep : std::uint8_t {
    none,
    begin,   // the archive, or the new file beside its target, could not be opened or made
    open,    // the source did not open again under its password while held (conversion)
    rewrap,  // the new superblock could not be made (its cost, the memory for it, or damage)
    create,  // the new archive's format could not be made
    read,    // a record of the source could not be read (archive_read, damage, lock_damaged)
    write,   // the new bytes could not be written, or a record would pass 4 GiB
    verify,  // the new archive does not read back as it was written
    commit,  // the change could not be put in place
};

struct [[nodiscard]] KeyResult {
    Outcome outcome;
    KeyStep step = KeyStep::none;
    int locks = 0;  // records the new archive holds (conversion)
    bool ok() const { return outcome.ok(); }
};

// The password and cost of a strong archive opened as format: the superblock under new_password
// and cost, everything else kept. With stub.file (a self-free archive, archive.base its stub's
// size) through a working copy that takes the stub in front.
KeyResult rewrap_archive(const KeyedArchive& archive, const StrongFormat& format,
                         std::string_view new_password, const StrongSettings& cost,
                         const StubSource& stub = {});

// Every lock of source (any format, opened again under password while the conversion holds it)
// into a new archive of target_module under new_password, named target: the source itself (its
// name equal to the source's) or another file, which is replaced only when the new one is complete.
// With stub.file the new file is self-free: the stub, then the lock archive.
KeyResult convert_archive(const KeyedArchive& source, std::string_view password, const KeyedArchive& target,
                          const FormatModule& target_module, std::string_view new_password,
                          const StubSource& stub = {});

}  // namespace zol
