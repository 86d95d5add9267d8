// Strong archives for the tests, made and read through the engine's seam only: a change that
// creates, writes records and seals at commit; an open by the first bytes; the catalogue; each
// lock's data read as an operation reads them. Costs are the smallest the format takes, so the
// key schedule stays fast.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/format/format.h"
#include "engine/format/strong.h"
#include "platform/dos/file.h"
#include "tests/engine/engine_test_util.h"

namespace strong_test {

using Bytes = std::vector<std::uint8_t>;
using engine_test::Folder;

inline const std::string password = "kej";
inline const zol::LockDate lock_date{2024, 5, 17, 13, 45, 30, 0};

inline zol::StrongSettings fast_settings(bool pad = true) { return {1, zol::strong::min_memory_kib, pad}; }

struct Lock {
    std::string name;
    Bytes data;
    zol::RecordLayout layout = zol::RecordLayout::zol;
    zol::LockDate date = lock_date;
};

inline std::string describe(const zol::Outcome& o) {
    return "failure " + std::to_string(static_cast<int>(o.failure)) + " (" + o.name + ", errno " +
           std::to_string(o.error) + ")";
}

// Appends each lock through the change's writer (the free file written beside the archive first).
inline zol::Outcome write_locks(const Folder& folder, zol::ArchiveChange& change,
                                const zol::ArchiveFormat& format, const std::vector<Lock>& locks) {
    for (const Lock& lock : locks) {
        folder.write("free.bin", lock.data);
        dos::File free;
        if (!free.open(folder.dos_at("free.bin"), dos::OpenMode::read))
            return zol::Outcome::failed(zol::Failure::free_read, "free.bin");
        if (zol::Outcome o =
                zol::write_record(format, lock.layout, change.writer(), lock.name, lock.date, free,
                                  static_cast<std::uint32_t>(lock.data.size()), "free.bin");
            !o)
            return o;
    }
    return {};
}

// A new archive of the locks under the module's settings, sealed when the change commits.
inline zol::Outcome make_archive(const Folder& folder, const std::string& file,
                                 const zol::FormatModule& module, const std::vector<Lock>& locks,
                                 const std::string& pw = password) {
    std::shared_ptr<const zol::ArchiveFormat> format;
    if (zol::Outcome o = module.create(pw, format); !o) return o;
    zol::ArchiveChange change;
    if (zol::Outcome o = change.begin(folder.dos_at(file), zol::ChangeStart::create); !o) return o;
    if (zol::Outcome o = format->write_leading_block(change.writer()); !o) return o;
    if (zol::Outcome o = write_locks(folder, change, *format, locks); !o) return o;
    change.seal_with(*format);
    return change.commit();
}

// The archive's format from its first bytes, and its catalogue: the first failure of the two.
struct Opened {
    zol::Outcome open;       // of the format
    zol::Outcome catalogue;  // of the walk, once the format opened
    std::shared_ptr<const zol::ArchiveFormat> format;
    zol::Catalogue entries;
};

inline Opened open_and_list(const Folder& folder, const std::string& file, const std::string& pw = password) {
    Opened r;
    zol::LockArchive archive;
    if (r.open = archive.open(folder.dos_at(file), zol::ArchiveAccess::read); !r.open) return r;
    if (r.open = zol::open_archive_format(pw, archive, r.format); !r.open) return r;
    r.catalogue = zol::load_catalogue(*r.format, archive, r.entries);
    return r;
}

// One lock's data as an operation reads them: in pieces, then what follows the data checked.
// Failure::lock_damaged naming the lock when its data fail their check, else the reader's failure.
inline zol::Outcome read_lock(const Folder& folder, const std::string& file, const zol::ArchiveFormat& format,
                              const zol::CatalogueEntry& entry, Bytes& data) {
    zol::LockArchive archive;
    if (zol::Outcome o = archive.open(folder.dos_at(file), zol::ArchiveAccess::read); !o) return o;
    zol::RecordReader reader(format, archive);
    zol::RecordHeader header;
    if (reader.header_at(entry.record_offset, header) != 1) return reader.read_failure();
    data.clear();
    Bytes piece(zol::data_piece_length);
    auto failed = [&] {
        return reader.data_damaged() ? zol::Outcome::failed(zol::Failure::lock_damaged, header.name)
                                     : reader.read_failure();
    };
    while (reader.data_left() > 0) {
        const std::size_t want = std::min<std::size_t>(reader.data_left(), piece.size());
        const std::size_t got = reader.read_data(piece.data(), want);
        data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        if (got != want) return failed();
    }
    if (!reader.finish_data()) return failed();
    return {};
}

// An in-place change of the archive sealed at commit: do() writes through it.
template <typename Do>
zol::Outcome change_in_place(const Folder& folder, const std::string& file, const zol::ArchiveFormat& format,
                             std::shared_ptr<const zol::ArchiveFormat> seal, Do&& work) {
    zol::ArchiveChange change;
    if (zol::Outcome o = change.begin(folder.dos_at(file), zol::ChangeStart::in_place); !o) return o;
    if (zol::Outcome o = work(change, format); !o) return o;
    change.seal_with(*seal);
    return change.commit();
}

// Renames the lock at offset in place, the archive sealed again.
inline zol::Outcome rename_lock(const Folder& folder, const std::string& file,
                                const std::shared_ptr<const zol::ArchiveFormat>& format, std::uint32_t offset,
                                const std::string& new_name) {
    return change_in_place(
        folder, file, *format, format, [&](zol::ArchiveChange& change, const zol::ArchiveFormat& f) {
            zol::RecordReader reader(f, change.original());
            zol::RecordHeader header;
            if (reader.header_at(offset, header) != 1) return reader.read_failure();
            Bytes bytes;
            if (zol::Outcome o = f.rewrite_header(change.original(), offset, header, new_name, bytes); !o)
                return o;
            return change.overwrite(offset, bytes.data(), bytes.size());
        });
}

// Appends the locks in place, the archive sealed again.
inline zol::Outcome add_locks(const Folder& folder, const std::string& file,
                              const std::shared_ptr<const zol::ArchiveFormat>& format,
                              const std::vector<Lock>& locks) {
    return change_in_place(folder, file, *format, format,
                           [&](zol::ArchiveChange& change, const zol::ArchiveFormat& f) {
                               return write_locks(folder, change, f, locks);
                           });
}

// The state the file's superblock holds, opened with the format's state key.
inline bool state_of(const Bytes& archive, const zol::ArchiveFormat& format, zol::strong::State& state) {
    const auto& strong = dynamic_cast<const zol::StrongFormat&>(format);
    return archive.size() >= zol::strong::superblock_length &&
           zol::strong::open_state(strong.keys().state, archive.data(), state);
}

}  // namespace strong_test
