#include "engine/edit/rekey.h"

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/change.h"
#include "engine/edit/self_free.h"
#include "engine/names.h"

namespace zol {

namespace {

KeyResult ended(KeyStep step, Outcome outcome, int locks = 0) {
    KeyResult result;
    result.outcome = std::move(outcome);
    result.step = step;
    result.locks = locks;
    return result;
}

const std::string& file_of(const KeyedArchive& archive) {
    return archive.file.empty() ? archive.name : archive.file;
}

// The new file of a change that is not made in place: a new plain archive (ArchiveChange, which
// may also hold the source it replaces), or a self-free one, its stub first.
class NewArchiveFile {
  public:
    NewArchiveFile() = default;
    NewArchiveFile(const NewArchiveFile&) = delete;
    NewArchiveFile& operator=(const NewArchiveFile&) = delete;
    ~NewArchiveFile() { abandon(); }

    // Failure::archive_open naming the target (its working file could not be made, or the stub
    // not copied into it), or the change's own failure.
    Outcome begin(const KeyedArchive& target, const StubSource& stub) {
        if (!stub.file) {
            plain_ = true;
            return change_.begin(target.name, ChangeStart::create, target.file);
        }
        plain_ = false;
        if (Outcome begun = begin_working_file(working_, file_of(target)); !begun)
            return Outcome::failed(Failure::archive_open, target.name, begun.error);
        working_.target = target.name;
        // A new self-free file is a program, as zol -x makes it; one replaced keeps its bits.
        if (working_.mode < 0) working_.mode = dos::executable_mode();
        if (Outcome copied = copy_file_tail(*stub.file, stub.offset, working_.file, data_piece_length);
            !copied) {
            abandon_working_file(working_);
            return Outcome::failed(
                copied.failure == Failure::file_write ? Failure::archive_write : Failure::archive_open,
                target.name, copied.error);
        }
        const std::int64_t stub_length = working_.file.size();
        if (stub_length < 0 || static_cast<std::uint64_t>(stub_length) > max_archive_length) {
            abandon_working_file(working_);
            return Outcome::failed(Failure::archive_write, target.name, working_.file.error());
        }
        archive_.adopt(std::move(working_.file), target.name, static_cast<std::uint32_t>(stub_length));
        held_ = true;
        return {};
    }

    // The source the change replaces, held by it (a plain archive converted into its own place).
    LockArchive& replaced() { return change_.original(); }
    LockArchive& work() { return plain_ ? change_.work() : archive_; }
    ArchiveWriter& writer() { return plain_ ? change_.writer() : writer_; }

    // Writes what the format seals the new archive with (its state, walked from the file), so
    // that the archive reads back as it will stand. Failure::archive_write naming the target, or
    // the seal's failure.
    Outcome seal(const ArchiveFormat& format) {
        if (Outcome flushed = writer().flush(); !flushed) return flushed;
        const std::int64_t length = work().length();
        if (length < 0) return work().failure(Failure::archive_write);
        std::uint32_t at = 0;
        std::vector<std::uint8_t> bytes;
        if (Outcome sealed = format.seal(work(), static_cast<std::uint64_t>(length), at, bytes); !sealed)
            return sealed;
        if (bytes.empty()) return {};
        if (plain_) return change_.overwrite(at, bytes.data(), bytes.size());
        if (!archive_.seek(at) || !archive_.write(bytes.data(), bytes.size()))
            return archive_.failure(Failure::archive_write);
        return {};
    }

    // Puts the sealed archive in place. Failure::archive_write naming the target.
    Outcome commit() {
        if (plain_) return change_.commit();
        working_.file = archive_.release();
        held_ = false;
        if (Outcome put = finish_working_file(working_); !put)
            return Outcome::failed(Failure::archive_write, working_.target, put.error);
        return {};
    }

    void abandon() {
        if (plain_) {
            if (change_.active()) static_cast<void>(change_.abandon());
            return;
        }
        if (held_) {
            working_.file = archive_.release();
            held_ = false;
        }
        if (working_.active()) abandon_working_file(working_);
    }

  private:
    bool plain_ = true;
    bool held_ = false;  // the working file is archive_'s
    ArchiveChange change_;
    WorkingFile working_;
    LockArchive archive_;
    ArchiveWriter writer_{archive_};
};

// A piece of plaintext that is wiped when it goes.
struct WipedPiece {
    DataPiece piece{data_piece_length};
    ~WipedPiece() { sodium_memzero(piece.data(), piece.size()); }
};

// Why a record's data could not be read whole.
Outcome data_failure(const RecordReader& reader, const RecordHeader& header) {
    if (reader.data_damaged()) return Outcome::failed(Failure::lock_damaged, header.name);
    return reader.read_failure();
}

struct Written {
    std::string name;
    std::uint32_t data_length;
    LockDate date;
};

// Every record of the new archive read back: the headers as written, in order, every data byte
// and whatever follows it. Failure: the reader's, or the format's damage naming the archive.
Outcome read_back(const ArchiveFormat& format, LockArchive& archive, const std::vector<Written>& written,
                  WipedPiece& buffer) {
    RecordReader reader(format, archive);
    RecordHeader header;
    const Outcome damaged = Outcome::failed(format.damage(), archive.name());
    int got = reader.first_header(header);
    for (const Written& record : written) {
        if (got != 1) return got < 0 && reader.failed() ? reader.read_failure() : damaged;
        if (header.name != record.name || header.data_length != record.data_length ||
            compare_lock_dates(header.date, record.date) != 0)
            return damaged;
        for (std::uint32_t left = header.data_length; left > 0;) {
            const std::size_t want = std::min<std::size_t>(left, buffer.piece.size());
            if (reader.read_data(buffer.piece.data(), want) != want)
                return reader.failed() ? reader.read_failure() : damaged;
            left -= static_cast<std::uint32_t>(want);
        }
        if (!reader.finish_data()) return reader.failed() ? reader.read_failure() : damaged;
        got = reader.next_header(header);
    }
    if (got != 0) return got < 0 && reader.failed() ? reader.read_failure() : damaged;
    return {};
}

}  // namespace

KeyResult rewrap_archive(const KeyedArchive& archive, const StrongFormat& format,
                         std::string_view new_password, const StrongSettings& cost, const StubSource& stub) {
    std::vector<std::uint8_t> superblock;
    if (!stub.file) {
        ArchiveChange change;
        if (Outcome begun = change.begin(archive.name, ChangeStart::in_place, archive.file); !begun)
            return ended(KeyStep::begin, std::move(begun));
        // Read under the change's lock: the superblock rewritten is the file's, not one kept since
        // the archive was opened.
        if (Outcome made = format.rewrap(change.original(), new_password, cost, superblock); !made)
            return ended(KeyStep::rewrap, std::move(made));
        if (Outcome written = change.overwrite(0, superblock.data(), superblock.size()); !written)
            return ended(KeyStep::write, std::move(written));
        change.seal_with(format);
        if (Outcome committed = change.commit(); !committed)
            return ended(KeyStep::commit, std::move(committed));
        return {};
    }

    // A self-free archive: its lock archive copied behind the current stub, then the superblock.
    LockArchive source;
    if (Outcome opened = source.open(archive.name, ArchiveAccess::read, archive.base, Recovery::skip);
        !opened)
        return ended(KeyStep::begin, std::move(opened));
    if (Outcome made = format.rewrap(source, new_password, cost, superblock); !made)
        return ended(KeyStep::rewrap, std::move(made));
    NewArchiveFile target;
    if (Outcome begun = target.begin(archive, stub); !begun) return ended(KeyStep::begin, std::move(begun));
    if (Outcome copied = copy_file_tail(source.file(), archive.base, target.work().file(), data_piece_length);
        !copied) {
        return ended(copied.failure == Failure::archive_read ? KeyStep::read : KeyStep::write,
                     Outcome::failed(copied.failure == Failure::archive_read ? Failure::archive_read
                                                                             : Failure::archive_write,
                                     archive.name, copied.error));
    }
    if (!target.work().seek(0) || !target.work().write(superblock.data(), superblock.size()))
        return ended(KeyStep::write, target.work().failure(Failure::archive_write));
    if (Outcome sealed = target.seal(format); !sealed) return ended(KeyStep::write, std::move(sealed));
    if (Outcome committed = target.commit(); !committed) return ended(KeyStep::commit, std::move(committed));
    return {};
}

KeyResult convert_archive(const KeyedArchive& source, std::string_view password, const KeyedArchive& target,
                          const FormatModule& target_module, std::string_view new_password,
                          const StubSource& stub) {
    const bool replaces_source = names_equal(target.name, source.name);
    NewArchiveFile out;
    LockArchive held;  // the source, when the change does not hold it
    if (replaces_source && !stub.file && source.base == 0) {
        if (Outcome begun = out.begin(target, stub); !begun) return ended(KeyStep::begin, std::move(begun));
    } else {
        if (Outcome opened = held.open(source.name, ArchiveAccess::read, source.base,
                                       source.base != 0 ? Recovery::skip : Recovery::first);
            !opened)
            return ended(KeyStep::begin, std::move(opened));
        if (Outcome begun = out.begin(target, stub); !begun) return ended(KeyStep::begin, std::move(begun));
    }
    LockArchive& from = held.is_open() ? held : out.replaced();

    // The source as the file holds it now, every check of its format's open made again.
    std::shared_ptr<const ArchiveFormat> source_format;
    if (Outcome opened = open_archive_format(password, from, source_format); !opened)
        return ended(KeyStep::open, std::move(opened));
    std::shared_ptr<const ArchiveFormat> format;
    if (Outcome made = target_module.create(new_password, format); !made) {
        if (made.name.empty()) made.name = target.name;
        return ended(KeyStep::create, std::move(made));
    }
    if (Outcome written = format->write_leading_block(out.writer()); !written)
        return ended(KeyStep::write, std::move(written));

    constexpr RecordLayout layout = RecordLayout::zol;
    WipedPiece buffer;
    std::vector<Written> written;
    std::unique_ptr<RecordSink> sink = format->record_sink();
    std::uint64_t length = format->records_offset();
    RecordReader reader(*source_format, from);
    RecordHeader header;
    int got = reader.first_header(header);
    for (; got == 1; got = reader.next_header(header)) {
        const int count = static_cast<int>(written.size());
        if (Outcome fits = record_fits(*format, layout, length, header.data_length, header.name, target.name);
            !fits)
            return ended(KeyStep::write, std::move(fits), count);
        if (Outcome begun = sink->begin(out.writer(), layout, header.name, header.data_length, header.date);
            !begun)
            return ended(KeyStep::write, std::move(begun), count);
        for (std::uint32_t left = header.data_length; left > 0;) {
            const std::size_t want = std::min<std::size_t>(left, buffer.piece.size());
            if (reader.read_data(buffer.piece.data(), want) != want)
                return ended(KeyStep::read, data_failure(reader, header), count);
            if (Outcome o = sink->write_data(out.writer(), buffer.piece.data(), want); !o)
                return ended(KeyStep::write, std::move(o), count);
            left -= static_cast<std::uint32_t>(want);
        }
        if (!reader.finish_data()) return ended(KeyStep::read, data_failure(reader, header), count);
        if (Outcome o = sink->end(out.writer()); !o) return ended(KeyStep::write, std::move(o), count);
        length += format->stored_length(layout, header.data_length);
        written.push_back({header.name, header.data_length, header.date});
    }
    const int count = static_cast<int>(written.size());
    if (got < 0) return ended(KeyStep::read, reader.read_failure(), count);
    if (Outcome sealed = out.seal(*format); !sealed) return ended(KeyStep::write, std::move(sealed), count);
    // Read back as it will stand, the state's count, length and chain included, before it takes
    // its name.
    if (Outcome checked = read_back(*format, out.work(), written, buffer); !checked)
        return ended(KeyStep::verify, std::move(checked), count);
    if (Outcome committed = out.commit(); !committed)
        return ended(KeyStep::commit, std::move(committed), count);
    return ended(KeyStep::none, {}, count);
}

}  // namespace zol
