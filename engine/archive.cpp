#include "engine/archive.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/format/classic.h"
#include "engine/format/format.h"
#include "engine/names.h"
#include "platform/store/rollback.h"

namespace zol {

namespace {

struct OpenRequest {
    dos::OpenMode mode;
    dos::Share share;
};

// open_checked relies on this pairing: a request with deny_read is also one that may write, so it
// can undo an unfinished change through its own file.
OpenRequest request_of(ArchiveAccess access) {
    switch (access) {
        case ArchiveAccess::change:
            return {dos::OpenMode::read_write, dos::Share::deny_read};
        case ArchiveAccess::create:
            return {dos::OpenMode::create, dos::Share::deny_read};
        default:
            return {dos::OpenMode::read, dos::Share::deny_write};
    }
}

}  // namespace

// A length of 0 still gives a piece of one byte, and a large one is held to data_piece_length. The
// extra page in the store leaves room to move the start up to a page boundary: were a page 4096
// bytes and the store at 0x1010, the data would start 4080 bytes in.
DataPiece::DataPiece(std::uint64_t length)
    : size_(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, data_piece_length))) {
    store_.resize(size_ + page);
    const auto misalignment = reinterpret_cast<std::uintptr_t>(store_.data()) % page;
    data_ = store_.data() + (misalignment ? page - misalignment : 0);
}

// Goes from the year down, and the first difference decides: 1999-12-31 is before 2000-01-01 by
// the year alone. The reserved byte takes no part.
int compare_lock_dates(const LockDate& a, const LockDate& b) {
    const int x[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int y[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

Outcome LockArchive::open(std::string_view name, ArchiveAccess access, std::uint32_t base,
                          Recovery recovery) {
    name_.assign(name);
    base_ = base;
    ahead_at_ = -1;
    file_.close();
    const auto host = dos::host_path_of(name);
    if (!host) return Outcome::failed(Failure::archive_open, name_, errno);
    return open_checked(*host, access, recovery);
}

Outcome LockArchive::open_host(const std::string& host_path, std::string_view name, ArchiveAccess access,
                               std::uint32_t base, Recovery recovery) {
    name_.assign(name);
    base_ = base;
    ahead_at_ = -1;
    return open_checked(host_path, access, recovery);
}

// A change cut short leaves a rollback record beside the archive; whoever opens the archive next
// puts it back before reading a byte. The record is looked for only once this open's lock is held:
// a change holds the archive exclusively from before its record exists until after it is gone, so
// a record seen then is one whose change has ended without finishing. No change ever made the file
// longer than its base and the 32-bit archive.
Outcome LockArchive::open_checked(const std::string& host, ArchiveAccess access, Recovery recovery) {
    const OpenRequest r = request_of(access);
    const std::uint64_t max_length = base_ + max_archive_length;
    for (int round = 0;; ++round) {
        if (!file_.open_host(host, r.mode, r.share)) return failure(Failure::archive_open);
        if (recovery == Recovery::skip || store::find_rollback(file_, max_length) == store::Rollback::none)
            return {};
        if (r.share == dos::Share::deny_read) {
            // Held exclusively already, for reading and writing.
            const Outcome restored = store::restore_from_rollback(file_, max_length);
            if (restored && file_.seek(0)) return {};
            const int cause = restored ? errno : restored.error;  // the seek's, or the putting back's
            const int error =
                cause == EACCES || cause == EROFS || cause == EPERM ? dos::unfinished_change : cause;
            file_.close();
            return Outcome::failed(Failure::archive_open, name_, error);
        }
        // A reader puts it back under an exclusive lock of its own, then opens as it was asked.
        file_.close();
        dos::File fixer;
        int error = 0;
        if (!fixer.open_host(host, dos::OpenMode::read_write, dos::Share::deny_read))
            error = fixer.error();
        else if (const Outcome restored = store::restore_from_rollback(fixer, max_length); !restored)
            error = restored.error;
        fixer.close();
        if (error == EACCES || error == EROFS || error == EPERM) error = dos::unfinished_change;
        if (error != 0 || round == 3)
            return Outcome::failed(Failure::archive_open, name_, error ? error : EIO);
    }
}

// Counted from the base: with a base of 1000, a file of 1500 bytes has a length of 500. A file
// that ends before the base counts as empty, and -1 is kept for an unknown size.
std::int64_t LockArchive::length() const {
    const std::int64_t size = file_.size();
    if (size < 0) return -1;
    return size > base_ ? size - base_ : 0;
}

std::int64_t LockArchive::tell() const {
    // While a piece is held the file stands at the end of it, so the reader's position is the
    // start of the piece plus what was used.
    const std::int64_t at = ahead_at_ >= 0 ? ahead_at_ + static_cast<std::int64_t>(ahead_pos_) : file_.tell();
    return at < 0 ? -1 : at - base_;
}

bool LockArchive::drop_ahead() {
    if (ahead_at_ < 0) return true;
    const std::int64_t at = ahead_at_ + static_cast<std::int64_t>(ahead_pos_);
    ahead_at_ = -1;
    return file_.seek(at);
}

bool LockArchive::seek(std::uint64_t offset) {
    const std::int64_t at = static_cast<std::int64_t>(base_ + offset);
    // A target inside the piece just moves the position: with base 0 and a piece from 512,
    // seek(600) sets it to 88. The end of the piece counts as inside, because the file stands
    // there and the next read goes on from it.
    if (ahead_at_ >= 0 && at >= ahead_at_ && at <= ahead_at_ + static_cast<std::int64_t>(ahead_len_)) {
        ahead_pos_ = static_cast<std::size_t>(at - ahead_at_);
        return true;
    }
    ahead_at_ = -1;
    return file_.seek(at);
}

// Serves what the piece still holds, then reads the rest directly or through a new piece. A result
// shorter than the request means the end of the file or an error, which failed() tells apart.
std::size_t LockArchive::read(void* data, std::size_t length) {
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    if (ahead_at_ >= 0) {
        done = std::min(length, ahead_len_ - ahead_pos_);
        std::memcpy(out, ahead_.data() + ahead_pos_, done);
        ahead_pos_ += done;
        if (done == length) return done;
        // The piece is used up; the file stands at its end.
        ahead_at_ = -1;
    }
    // A large request goes straight to the caller's memory; reading it through the piece would add
    // a copy for little gain.
    if (length - done >= ahead_length / 2) return done + file_.read(out + done, length - done);
    ahead_.resize(ahead_length);
    // The start has to be noted before the read moves the file, since tell and seek reckon from
    // it.
    const std::int64_t at = file_.tell();
    const std::size_t got = file_.read(ahead_.data(), ahead_.size());
    if (file_.failed() || at < 0) return 0;
    ahead_at_ = at;
    ahead_len_ = got;
    // At the end of the file the piece can be shorter than the request, or empty.
    ahead_pos_ = std::min(length - done, got);
    std::memcpy(out + done, ahead_.data(), ahead_pos_);
    return done + ahead_pos_;
}

bool ArchiveWriter::send(const std::uint8_t* data, std::size_t length) {
    if (watch_) watch_->reached(sent_);
    const bool ok = archive_.write(data, length);
    sent_ += ok ? length : archive_.last_written();
    if (ok && watch_) watch_->reached(sent_);
    return ok;
}

Outcome ArchiveWriter::append(const void* data, std::size_t length) {
    LockArchive& archive = archive_;
    auto fail = [this, &archive] {
        fill_ = 0;
        return archive.failure(Failure::archive_write);
    };
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (capacity_ > write_buffer_length && length >= capacity_) {
        // A large piece goes straight to the file, behind what is held.
        if (fill_ > 0 && !send(buffer_, fill_)) return fail();
        fill_ = 0;
        if (!send(p, length)) return fail();
        return {};
    }
    while (length > 0) {
        if (fill_ == 0 && length >= capacity_) {
            // Whole blocks straight from the caller: the file gets the bytes it would get block by
            // block, in one system call instead of one per 512 bytes.
            const std::size_t whole = length - length % capacity_;
            if (!send(p, whole)) return fail();
            p += whole;
            length -= whole;
            continue;
        }
        std::size_t n = capacity_ - fill_;
        if (n > length) n = length;
        std::memcpy(buffer_ + fill_, p, n);
        fill_ += n;
        p += n;
        length -= n;
        if (fill_ == capacity_) {
            fill_ = 0;
            if (!send(buffer_, capacity_)) return fail();
        }
    }
    return {};
}

Outcome ArchiveWriter::flush() {
    if (fill_ == 0) return {};
    const std::size_t length = fill_;
    fill_ = 0;
    if (!send(buffer_, length)) return archive_.failure(Failure::archive_write);
    return {};
}

void ArchiveWriter::collect() {
    if (capacity_ == collect_length) return;
    large_.resize(collect_length);
    std::memcpy(large_.data(), buffer_, fill_);
    buffer_ = large_.data();
    capacity_ = collect_length;
}

// The low byte of the time in seconds: a time of 1000 gives 232.
std::uint8_t archive_key_from_clock() { return static_cast<std::uint8_t>(std::time(nullptr) & 0xFF); }

// Works on an archive object of its own that ends with the call; what the caller keeps is the
// archive key byte in the key.
Outcome verify_password(Key& key, std::string_view archive_name, std::uint32_t base) {
    LockArchive archive;
    if (Outcome o = archive.open(archive_name, ArchiveAccess::read, base); !o) return o;
    return check_password(key, archive);
}

RecordReader::RecordReader(const Key& key, LockArchive& archive)
    : owned_(std::make_unique<const ClassicFormat>(key)),
      format_(*owned_),
      archive_(archive),
      source_(format_.record_source()) {}

RecordReader::RecordReader(const ArchiveFormat& format, LockArchive& archive)
    : format_(format), archive_(archive), source_(format.record_source()) {}

RecordReader::~RecordReader() = default;

int RecordReader::first_header(RecordHeader& header) {
    if (!archive_.seek(format_.records_offset())) return -1;
    return read_header(header);
}

int RecordReader::next_header(RecordHeader& header) {
    // The data is skipped by its size, never read; a record cut short still lists in full.
    if (!archive_.seek(record_end_)) return -1;
    return read_header(header);
}

// The offset must be the start of a record, since the key stream restarts there. next_header then
// goes on from this record.
int RecordReader::header_at(std::uint32_t offset, RecordHeader& header) {
    if (!archive_.seek(offset)) return -1;
    return read_header(header);
}

int RecordReader::read_header(RecordHeader& header) {
    header = RecordHeader{};
    data_left_ = 0;
    const std::int64_t start = archive_.tell();
    if (start < 0) return -1;
    if (static_cast<std::uint64_t>(start) > max_archive_length) {
        // Only a record running past the end of the file gets here (archives stay inside 32 bits):
        // that record is cut short, and the archive ends after it as after any other.
        const std::int64_t length = archive_.length();
        return length >= 0 && start >= length ? 0 : -1;
    }
    record_offset_ = static_cast<std::uint32_t>(start);
    const int r = source_->read_header(archive_, header);
    if (r != 1) return r;
    data_left_ = header.data_length;
    record_end_ = record_offset_ + header.stored_length;
    return 1;
}

std::size_t RecordReader::read_data(void* data, std::size_t length) {
    if (length > data_left_) length = data_left_;
    if (length == 0) return 0;
    const std::size_t got = source_->read_data(archive_, data, length);
    data_left_ -= static_cast<std::uint32_t>(got);
    return got;
}

bool RecordReader::finish_data() { return data_left_ == 0 && source_->finish_data(archive_); }

bool RecordReader::data_damaged() const { return source_->data_damaged(); }

Outcome RecordReader::read_failure() const {
    return archive_.failure(archive_.failed() ? Failure::archive_read : format_.damage());
}

Outcome load_catalogue(const ArchiveFormat& format, LockArchive& archive, Catalogue& catalogue) {
    catalogue.clear();
    RecordReader reader(format, archive);
    RecordHeader header;
    for (int r = reader.first_header(header); r != 0; r = reader.next_header(header)) {
        if (r < 0) return reader.read_failure();
        CatalogueEntry entry;
        entry.name = std::move(header.name);
        entry.record_offset = reader.record_offset();
        entry.data_length = header.data_length;
        entry.date = header.date;
        entry.header_length = header.header_length;
        entry.stored_length = header.stored_length;
        catalogue.push_back(std::move(entry));
    }
    return {};
}

Outcome load_catalogue(const Key& key, LockArchive& archive, Catalogue& catalogue) {
    return load_catalogue(ClassicFormat(key), archive, catalogue);
}

Outcome load_catalogue(const ArchiveFormat& format, std::string_view archive_name, Catalogue& catalogue,
                       std::uint32_t base) {
    catalogue.clear();
    LockArchive archive;
    if (Outcome o = archive.open(archive_name, ArchiveAccess::read, base); !o) return o;
    return load_catalogue(format, archive, catalogue);
}

Outcome load_catalogue(const Key& key, std::string_view archive_name, Catalogue& catalogue,
                       std::uint32_t base) {
    return load_catalogue(ClassicFormat(key), archive_name, catalogue, base);
}

// With several locks of an equal name the first in archive order is found. The pointer leads into
// the catalogue and is good only until its entries move.
const CatalogueEntry* find_lock(const Catalogue& catalogue, std::string_view name) {
    for (const auto& entry : catalogue)
        if (names_equal(entry.name, name)) return &entry;
    return nullptr;
}

CatalogueEntry* find_lock(Catalogue& catalogue, std::string_view name) {
    for (auto& entry : catalogue)
        if (names_equal(entry.name, name)) return &entry;
    return nullptr;
}

CatalogueEntry* LockIndex::find(std::string_view name) {
    // Indexes just what was added since the last call: with three entries known and a fourth
    // appended, one is looked at. try_emplace keeps the first of equal names, which gives the same
    // answer as find_lock.
    for (; indexed_ < catalogue_.size(); ++indexed_)
        first_.try_emplace(fold_name(catalogue_[indexed_].name), indexed_);
    const auto it = first_.find(fold_name(name));
    return it == first_.end() ? nullptr : &catalogue_[it->second];
}

// Needed once entries have been removed, moved or renamed: find looks only at entries beyond
// indexed_, so the old names and positions would stay in use.
void LockIndex::rebuild() {
    first_.clear();
    indexed_ = 0;
}

Outcome record_fits(std::uint64_t archive_length, std::size_t header_length, std::uint64_t data_length,
                    std::string_view free_path, std::string_view archive_name) {
    // A file too large for any archive is told apart from one that no longer fits into this one.
    // It also keeps the sum below small; a total of exactly max_archive_length still fits.
    if (data_length > max_archive_length) return Outcome::failed(Failure::free_too_large, free_path);
    if (archive_length + header_length + data_length > max_archive_length) {
        Outcome o = Outcome::failed(Failure::archive_too_large, archive_name);
        o.other.assign(free_path);
        return o;
    }
    return {};
}

Outcome record_fits(const ArchiveFormat& format, RecordLayout layout, std::uint64_t archive_length,
                    std::uint64_t data_length, std::string_view free_path, std::string_view archive_name) {
    if (data_length > max_archive_length) return Outcome::failed(Failure::free_too_large, free_path);
    if (archive_length + format.stored_length(layout, data_length) > max_archive_length) {
        Outcome o = Outcome::failed(Failure::archive_too_large, archive_name);
        o.other.assign(free_path);
        return o;
    }
    return {};
}

Outcome write_record(const ArchiveFormat& format, RecordLayout layout, ArchiveWriter& writer,
                     std::string_view lock_name, const LockDate& date, dos::File& free_file,
                     std::uint32_t data_length, std::string_view free_path, Progress* progress) {
    const std::unique_ptr<RecordSink> sink = format.record_sink();
    if (Outcome o = sink->begin(writer, layout, lock_name, data_length, date); !o) return o;
    std::uint32_t left = data_length;
    auto read_failed = [&] {
        Outcome o = Outcome::failed(Failure::free_read, free_path, free_file.error());
        o.done = data_length - left;
        return o;
    };
    if (!free_file.seek(0)) return read_failed();
    // Large pieces: with 8192-byte ones a 256 MiB file took 32,768 reads and twice as many writes.
    DataPiece chunk(data_length);
    // Exactly data_length bytes follow the header, whatever the file does meanwhile: a file that
    // shrank since its size was taken is a read error, growth beyond it is not taken.
    while (left > 0) {
        const std::size_t want = left < chunk.size() ? left : chunk.size();
        const std::size_t got = free_file.read(chunk.data(), want);
        if (free_file.failed() || got == 0) return read_failed();
        if (Outcome o = sink->write_data(writer, chunk.data(), got); !o) {
            o.done = data_length - left;
            return o;
        }
        const std::uint32_t before = data_length - left;
        left -= static_cast<std::uint32_t>(got);
        tell_progress(progress, before, data_length - left, data_length);
    }
    if (Outcome o = sink->end(writer); !o) {
        o.done = data_length;
        return o;
    }
    return writer.flush();
}

Outcome write_record(const Key& key, ArchiveWriter& writer, std::string_view lock_name, const LockDate& date,
                     dos::File& free_file, std::uint32_t data_length, std::string_view free_path,
                     Progress* progress) {
    return write_record(ClassicFormat(key), RecordLayout::zol, writer, lock_name, date, free_file,
                        data_length, free_path, progress);
}

// Reports each multiple of the step length passed on the way and then the position reached. With a
// step of 100, going from 150 to 420 reports 200, 300, 400 and 420; going to 400 reports 400 once,
// because the loop stops below it.
void tell_progress(Progress* progress, std::uint64_t done_before, std::uint64_t done_now,
                   std::uint64_t total) {
    if (!progress) return;
    for (std::uint64_t step = (done_before / progress_step_length + 1) * progress_step_length;
         step < done_now; step += progress_step_length)
        progress->advanced(step, total);
    progress->advanced(done_now, total);
}

}  // namespace zol
