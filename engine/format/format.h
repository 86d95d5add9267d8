// The format seam: what the engine asks of an archive format.
//
// A format module supplies the three things that make an archive's bytes: the key schedule
// (FormatModule: a password gives the format of a new archive, or, with the leading block of an
// existing one, the format of that archive with its key), the record cipher and the header layout
// (ArchiveFormat: RecordSource reads a record's header and data, RecordSink writes a new record,
// rewrite_header renames one at its place). Everything else (RecordReader, write_record, the
// catalogue, the changes in engine/change.h) walks, copies and moves records through this seam and
// only by what it reports: where the records begin, and each record's size on disk, which need not
// be its header and data length.
//
// Records are moved as raw bytes between archives of the same key (delete, update, a replace), so a
// module's record may depend on the key and on the record itself, never on its offset.
//
// An ArchiveFormat does not change once made: its functions are const, the key it holds is a value,
// and each RecordSource or RecordSink it makes keeps a position of its own. So one format serves
// every reader and writer of its archive, in any number at once. The modules: the classic format
// (engine/format/classic.h) and the strong format (engine/format/strong.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "engine/archive.h"

namespace zol {

enum class FormatId : std::uint8_t {
    classic,  // the password check block and the repeating key ring
    strong,   // a sealed file key under Argon2id, sealed headers and chunks (engine/format/strong.h)
};

// The header layouts of the suite's writers. A module may lay both out alike; a header rewritten in
// place keeps the layout and the length it has.
enum class RecordLayout : std::uint8_t {
    zol,     // as zol and SFZOL write new records
    winzol,  // as WINZOL writes new records
};

// Reads records one after the other: a header, then its data.
class RecordSource {
  public:
    virtual ~RecordSource() = default;

    // The header of the record that begins where the archive stands. 1: header filled in, its
    // header_length and stored_length included, and the archive at the record's first data byte;
    // 0: the archive ends here; -1: damage, or a read error (the archive's failed() tells which).
    [[nodiscard]] virtual int read_header(LockArchive& archive, RecordHeader& header) = 0;
    // Up to length bytes of that record's data, deciphered, read on from where the last call left
    // the archive (never more than the header's data_length in all). Fewer than asked only at the
    // end of the data: else the rest cannot be had, with failed() after a read error, without it
    // when the record is cut short or fails a check of its module.
    [[nodiscard]] virtual std::size_t read_data(LockArchive& archive, void* data, std::size_t length) = 0;
    // Once every data byte is read: checks what the record holds behind them that read_data has not
    // checked yet (a strong record without data still has its sealed chunk). False when that fails,
    // with failed() after a read error.
    [[nodiscard]] virtual bool finish_data(LockArchive& archive) {
        static_cast<void>(archive);
        return true;
    }
    // Whether the last read_data or finish_data fell short because the record's data failed a
    // check of its module (the lock is damaged, the archive may be read on), not because the file
    // ended or a read failed.
    [[nodiscard]] virtual bool data_damaged() const { return false; }
};

// Writes one new record after another through an archive's writer: its header, its data, its end.
class RecordSink {
  public:
    virtual ~RecordSink() = default;

    // Appends the header of a record of data_length bytes in the layout. Failure::lock_name_too_long
    // (nothing written), or the writer's failure.
    virtual Outcome begin(ArchiveWriter& writer, RecordLayout layout, std::string_view lock_name,
                          std::uint32_t data_length, const LockDate& date) = 0;
    // Enciphers the next run of the record's data where it lies (the caller's bytes are spent) and
    // appends it.
    virtual Outcome write_data(ArchiveWriter& writer, std::uint8_t* data, std::size_t length) = 0;
    // Appends whatever follows the last data byte; the record is then stored_length bytes long.
    // The writer is not flushed.
    virtual Outcome end(ArchiveWriter& writer) = 0;
};

// One archive's format, opened with its key.
class ArchiveFormat : public std::enable_shared_from_this<ArchiveFormat> {
  public:
    virtual ~ArchiveFormat() = default;

    virtual FormatId id() const = 0;
    // Bytes from the archive's start to its first record (its leading block).
    [[nodiscard]] virtual std::uint32_t records_offset() const = 0;
    // Writes the leading block of a new archive through the writer, at the archive's start, and
    // flushes it. Failure::archive_write naming the archive.
    virtual Outcome write_leading_block(ArchiveWriter& writer) const = 0;

    // Header bytes of a new record in the layout, and the record's size on disk with data_length
    // bytes of data: what is checked against the 32-bit limit before anything is written.
    [[nodiscard]] virtual std::uint32_t header_length(RecordLayout layout) const = 0;
    [[nodiscard]] virtual std::uint64_t stored_length(RecordLayout layout,
                                                      std::uint64_t data_length) const = 0;

    [[nodiscard]] virtual std::unique_ptr<RecordSource> record_source() const = 0;
    [[nodiscard]] virtual std::unique_ptr<RecordSink> record_sink() const = 0;

    // The bytes that replace the header of the record at offset (header: as read there) so that it
    // names new_name, header.header_length of them, the record's data where they are. Written over
    // the old header they give a record that reads back with new_name and everything else as it
    // was. Failure::archive_read: the header cannot be read again, or its layout is one only its
    // writer knows (no rewrite can keep its length); Failure::lock_name_too_long.
    virtual Outcome rewrite_header(LockArchive& archive, std::uint32_t offset, const RecordHeader& header,
                                   std::string_view new_name, std::vector<std::uint8_t>& bytes) const = 0;

    // What a change writes over the leading block once every record of the archive is in place, so
    // that the leading block vouches for the records the archive now holds: `bytes` to write at
    // offset `at` of the lock archive, none for a format whose leading block never changes. work:
    // the archive as changed, `length` bytes long, read again here (never a catalogue kept between
    // changes). Failure::archive_read naming the archive after a read error, the format's damage()
    // (a record that does not read back).
    virtual Outcome seal(LockArchive& work, std::uint64_t length, std::uint32_t& at,
                         std::vector<std::uint8_t>& bytes) const {
        static_cast<void>(work);
        static_cast<void>(length);
        at = 0;
        bytes.clear();
        return {};
    }

    // What a record that does not read back is (RecordReader::read_failure without a read error):
    // Failure::archive_read in the classic format, where it has always meant damage.
    [[nodiscard]] virtual Failure damage() const { return Failure::archive_read; }
};

// The key schedule of a format.
class FormatModule {
  public:
    virtual ~FormatModule() = default;

    virtual FormatId id() const = 0;
    // Whether an archive whose first bytes are these (as many as it has, up to format_probe_length)
    // is of this format. A module without a mark of its own says yes to anything: it is asked last.
    [[nodiscard]] virtual bool recognises(std::span<const std::uint8_t> first) const = 0;
    // The format of an existing archive under the password, from its leading block.
    // Failure::wrong_password naming the archive (also for a password the schedule cannot take),
    // Failure::archive_read with the host error.
    virtual Outcome open(std::string_view password, LockArchive& archive,
                         std::shared_ptr<const ArchiveFormat>& format) const = 0;
    // The format of a new archive under the password. Failure::wrong_password for a password the
    // schedule cannot take.
    virtual Outcome create(std::string_view password, std::shared_ptr<const ArchiveFormat>& format) const = 0;
};

// Leading bytes of an archive that tell its format.
inline constexpr std::size_t format_probe_length = 16;

// The module of a format.
const FormatModule& format_module(FormatId id);

// The format of an open archive, told by its first bytes, opened with the password (as
// FormatModule::open).
Outcome open_archive_format(std::string_view password, LockArchive& archive,
                            std::shared_ptr<const ArchiveFormat>& format);
// The same for the archive named, opened for reading with its lock archive at base.
// Failure::archive_open naming it, or as above.
Outcome open_archive_format(std::string_view password, std::string_view archive_name,
                            std::shared_ptr<const ArchiveFormat>& format, std::uint32_t base = 0);

}  // namespace zol
