#include "engine/archive.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/names.h"
#include "platform/store/rollback.h"

namespace zol {

namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Both layouts share the name field and the date up to the seconds; they differ in the date
// field's length (8 with zol's reserved byte, 7 without) and so in where F starts.
[[nodiscard]] int build_header(std::size_t date_length, std::string_view lock_name, std::uint32_t data_length,
                               const LockDate& date, std::uint8_t* out) {
    if (lock_name.size() > max_lock_name_length) return -1;
    using namespace header_offset;
    out[name_tag] = 'N';
    out[name_width] = 2;
    put_u16(out + name_length, name_field_length);
    const auto field = make_name_field(lock_name);
    std::memcpy(out + name_value, field.data(), field.size());
    out[date_tag] = 'T';
    out[date_width] = 2;
    put_u16(out + header_offset::date_length, static_cast<std::uint16_t>(date_length));
    std::uint8_t* d = out + date_value;
    put_u16(d, date.year);
    d[2] = date.month;
    d[3] = date.day;
    d[4] = date.hour;
    d[5] = date.minute;
    d[6] = date.second;
    if (date_length == 8) d[7] = 0;  // reserved, always written 0
    std::uint8_t* f = d + date_length;
    f[0] = 'F';
    f[1] = 4;
    put_u32(f + 2, data_length);
    return static_cast<int>(f + 6 - out);
}

struct OpenRequest {
    dos::OpenMode mode;
    dos::Share share;
};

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

DataPiece::DataPiece(std::uint64_t length)
    : size_(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, data_piece_length))) {
    store_.resize(size_ + page);
    const auto misalignment = reinterpret_cast<std::uintptr_t>(store_.data()) % page;
    data_ = store_.data() + (misalignment ? page - misalignment : 0);
}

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

std::int64_t LockArchive::length() const {
    const std::int64_t size = file_.size();
    if (size < 0) return -1;
    return size > base_ ? size - base_ : 0;
}

std::int64_t LockArchive::tell() const {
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
    if (ahead_at_ >= 0 && at >= ahead_at_ && at <= ahead_at_ + static_cast<std::int64_t>(ahead_len_)) {
        ahead_pos_ = static_cast<std::size_t>(at - ahead_at_);
        return true;
    }
    ahead_at_ = -1;
    return file_.seek(at);
}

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
    if (length - done >= ahead_length / 2) return done + file_.read(out + done, length - done);
    ahead_.resize(ahead_length);
    const std::int64_t at = file_.tell();
    const std::size_t got = file_.read(ahead_.data(), ahead_.size());
    if (file_.failed() || at < 0) return 0;
    ahead_at_ = at;
    ahead_len_ = got;
    ahead_pos_ = std::min(length - done, got);
    std::memcpy(out + done, ahead_.data(), ahead_pos_);
    return done + ahead_pos_;
}

Outcome ArchiveWriter::append(const void* data, std::size_t length) {
    LockArchive& archive = archive_;
    auto fail = [this, &archive] {
        fill_ = 0;
        return archive.failure(Failure::archive_write);
    };
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        if (fill_ == 0 && length >= write_buffer_length) {
            // Whole blocks straight from the caller: the file gets the bytes it would get block by
            // block, in one system call instead of one per 512 bytes.
            const std::size_t whole = length - length % write_buffer_length;
            if (!archive.write(p, whole)) return fail();
            p += whole;
            length -= whole;
            continue;
        }
        std::size_t n = write_buffer_length - fill_;
        if (n > length) n = length;
        std::memcpy(buffer_.data() + fill_, p, n);
        fill_ += n;
        p += n;
        length -= n;
        if (fill_ == write_buffer_length) {
            fill_ = 0;
            if (!archive.write(buffer_.data(), write_buffer_length)) return fail();
        }
    }
    return {};
}

Outcome ArchiveWriter::flush() {
    if (fill_ == 0) return {};
    const bool ok = archive_.write(buffer_.data(), fill_);
    fill_ = 0;
    if (!ok) return archive_.failure(Failure::archive_write);
    return {};
}

std::uint8_t archive_key_from_clock() { return static_cast<std::uint8_t>(std::time(nullptr) & 0xFF); }

Outcome write_check_block(const Key& key, ArchiveWriter& writer) {
    const auto pattern = key.check_pattern();
    const std::size_t n = pattern.size();
    if (n == 0) return writer.archive().failure(Failure::archive_write);  // callers derive the key first
    const std::uint8_t archive_key = key.archive_key_byte();
    std::array<std::uint8_t, check_pattern_capacity> block{};
    for (std::size_t i = 0; i + 1 < n; ++i) block[i] = pattern[i] ^ archive_key;
    block[n - 1] = archive_key;
    if (!writer.archive().seek(0)) return writer.archive().failure(Failure::archive_write);
    if (Outcome o = writer.append(block.data(), n); !o) return o;
    return writer.flush();
}

Outcome check_password(Key& key, LockArchive& archive) {
    const auto pattern = key.check_pattern();
    const std::size_t n = pattern.size();
    std::array<std::uint8_t, check_pattern_capacity> block{};
    std::size_t got = 0;
    if (archive.seek(0)) got = archive.read(block.data(), n);
    if (archive.failed()) return archive.failure(Failure::archive_read);
    bool fits = n > 0 && got == n;
    const std::uint8_t archive_key = fits ? block[n - 1] : 0;
    for (std::size_t i = 0; fits && i + 1 < n; ++i) fits = block[i] == (pattern[i] ^ archive_key);
    if (!fits) return Outcome::failed(Failure::wrong_password, archive.name());
    // Only a fitting block gives the key its archive key byte, so a failed check leaves it as it was.
    key = key.with_archive_key(archive_key);
    return {};
}

Outcome verify_password(Key& key, std::string_view archive_name, std::uint32_t base) {
    LockArchive archive;
    if (Outcome o = archive.open(archive_name, ArchiveAccess::read, base); !o) return o;
    return check_password(key, archive);
}

std::array<std::uint8_t, name_field_length> make_name_field(std::string_view lock_name) {
    std::array<std::uint8_t, name_field_length> field{};
    std::uint32_t acc = 0;
    std::size_t pos = 0;
    for (auto& out : field) {
        const int b = pos < lock_name.size() ? static_cast<signed char>(lock_name[pos]) : 0;
        acc += static_cast<std::uint16_t>(b * cipher_constants::multiplier);
        out = static_cast<std::uint8_t>(acc ^ (acc >> 8) ^ (acc >> 16) ^ (acc >> 24));
        if (++pos >= lock_name.size()) pos = 0;
    }
    const std::size_t n = lock_name.size() < max_lock_name_length ? lock_name.size() : max_lock_name_length;
    std::copy(lock_name.begin(), lock_name.begin() + static_cast<std::ptrdiff_t>(n), field.begin());
    field[n] = 0;
    return field;
}

int build_record_header(std::string_view lock_name, std::uint32_t data_length, const LockDate& date,
                        std::uint8_t* out) {
    return build_header(8, lock_name, data_length, date, out);
}

int build_winzol_record_header(std::string_view lock_name, std::uint32_t data_length, const LockDate& date,
                               std::uint8_t* out) {
    return build_header(7, lock_name, data_length, date, out);
}

int build_record_header_of_length(std::size_t header_length, std::string_view lock_name,
                                  std::uint32_t data_length, const LockDate& date, std::uint8_t* out) {
    if (header_length == zol_header_length) return build_record_header(lock_name, data_length, date, out);
    if (header_length == winzol_header_length)
        return build_winzol_record_header(lock_name, data_length, date, out);
    return -1;
}

bool is_writer_layout(const std::uint8_t* plain, std::size_t length) {
    if (length != zol_header_length && length != winzol_header_length) return false;
    using namespace header_offset;
    const std::size_t date_bytes = length == zol_header_length ? 8 : 7;
    const std::size_t data_tag = date_value + date_bytes;
    return plain[name_tag] == 'N' && plain[name_width] == 2 && plain[name_length] == name_field_length &&
           plain[name_length + 1] == 0 && plain[date_tag] == 'T' && plain[date_width] == 2 &&
           plain[header_offset::date_length] == date_bytes && plain[header_offset::date_length + 1] == 0 &&
           plain[data_tag] == 'F' && plain[data_tag + 1] == 4;
}

int RecordReader::first_header(RecordHeader& header) {
    if (!archive_.seek(key_.check_length())) return -1;
    return read_header(header);
}

int RecordReader::next_header(RecordHeader& header) {
    // The data is skipped by its length, never read; a record cut short still lists in full.
    if (!archive_.seek(record_end_)) return -1;
    return read_header(header);
}

int RecordReader::header_at(std::uint32_t offset, RecordHeader& header) {
    if (!archive_.seek(offset)) return -1;
    return read_header(header);
}

int RecordReader::read_header(RecordHeader& header) {
    stream_.restart();
    header = RecordHeader{};
    data_left_ = 0;
    const std::int64_t start = archive_.tell();
    if (start < 0) return -1;
    if (static_cast<std::uint64_t>(start) > max_archive_length) {
        // Only a data length running past the end of the file gets here (archives stay inside
        // 32 bits): that record is cut short, and the archive ends after it as after any other.
        const std::int64_t length = archive_.length();
        return length >= 0 && start >= length ? 0 : -1;
    }
    record_offset_ = static_cast<std::uint32_t>(start);
    std::array<std::uint8_t, max_field_value_length> value{};
    for (bool first = true;; first = false) {
        std::uint8_t tag = 0;
        const std::size_t got = archive_.read(&tag, 1);
        if (archive_.failed()) return -1;
        // The archive may end where a record would begin; a header that has begun must be whole.
        if (got == 0) return first ? 0 : -1;
        stream_.apply(&tag, 1);

        std::uint8_t width = 0;
        if (archive_.read(&width, 1) != 1) return -1;
        stream_.apply(&width, 1);
        if (width != 1 && width != 2 && width != 4) return -1;
        std::uint8_t raw[4] = {};
        if (archive_.read(raw, width) != width) return -1;
        stream_.apply(raw, width);
        std::uint32_t length = 0;
        for (std::size_t i = width; i-- > 0;) length = (length << 8) | raw[i];

        if (tag == 'F') {
            const std::int64_t at = archive_.tell();
            header.data_length = length;
            header.header_length = static_cast<std::uint32_t>(at - start);
            data_left_ = length;
            record_end_ = static_cast<std::uint64_t>(at) + length;
            return 1;
        }
        if (tag == 'N' || tag == 'T') {
            if (length > max_field_value_length) return -1;
            if (tag == 'T' && length < min_date_field_length) return -1;
            if (archive_.read(value.data(), length) != length) return -1;
            stream_.apply(value.data(), length);
            if (tag == 'N') {
                const void* zero = std::memchr(value.data(), 0, length);
                const std::size_t n = zero ? static_cast<const std::uint8_t*>(zero) - value.data() : length;
                header.name.assign(reinterpret_cast<const char*>(value.data()), n);
            } else {
                LockDate& d = header.date;
                d = LockDate{};
                d.year = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
                d.month = value[2];
                d.day = value[3];
                d.hour = value[4];
                d.minute = value[5];
                d.second = value[6];
                d.reserved = length >= 8 ? value[7] : 0;
                header.date_field_length = length;
            }
            continue;
        }
        // Unknown field: skipped unread, the key stream does not move over it. The file's size is
        // asked only here: the suite's own records have no such field.
        const std::int64_t at = archive_.tell();
        const std::int64_t size = archive_.length();
        if (at < 0 || size < 0 || at + length > size) return -1;
        if (!archive_.seek(static_cast<std::uint64_t>(at) + length)) return -1;
    }
}

std::size_t RecordReader::read_data(void* data, std::size_t length) {
    if (length > data_left_) length = data_left_;
    if (length == 0) return 0;
    const std::size_t got = archive_.read(data, length);
    stream_.apply(data, got);
    data_left_ -= static_cast<std::uint32_t>(got);
    return got;
}

Outcome load_catalogue(const Key& key, LockArchive& archive, Catalogue& catalogue) {
    catalogue.clear();
    RecordReader reader(key, archive);
    RecordHeader header;
    for (int r = reader.first_header(header); r != 0; r = reader.next_header(header)) {
        if (r < 0) return reader.read_failure();
        CatalogueEntry entry;
        entry.name = std::move(header.name);
        entry.record_offset = reader.record_offset();
        entry.data_length = header.data_length;
        entry.date = header.date;
        entry.header_length = header.header_length;
        catalogue.push_back(std::move(entry));
    }
    return {};
}

Outcome load_catalogue(const Key& key, std::string_view archive_name, Catalogue& catalogue,
                       std::uint32_t base) {
    catalogue.clear();
    LockArchive archive;
    if (Outcome o = archive.open(archive_name, ArchiveAccess::read, base); !o) return o;
    return load_catalogue(key, archive, catalogue);
}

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
    for (; indexed_ < catalogue_.size(); ++indexed_)
        first_.try_emplace(fold_name(catalogue_[indexed_].name), indexed_);
    const auto it = first_.find(fold_name(name));
    return it == first_.end() ? nullptr : &catalogue_[it->second];
}

void LockIndex::rebuild() {
    first_.clear();
    indexed_ = 0;
}

Outcome record_fits(std::uint64_t archive_length, std::size_t header_length, std::uint64_t data_length,
                    std::string_view free_path, std::string_view archive_name) {
    if (data_length > max_archive_length) return Outcome::failed(Failure::free_too_large, free_path);
    if (archive_length + header_length + data_length > max_archive_length) {
        Outcome o = Outcome::failed(Failure::archive_too_large, archive_name);
        o.other.assign(free_path);
        return o;
    }
    return {};
}

Outcome write_record(const Key& key, ArchiveWriter& writer, std::string_view lock_name, const LockDate& date,
                     dos::File& free_file, std::uint32_t data_length, std::string_view free_path,
                     Progress* progress) {
    KeyStream stream(key);
    std::uint8_t header[max_header_length];
    const int header_length = build_record_header(lock_name, data_length, date, header);
    if (header_length < 0) return Outcome::failed(Failure::lock_name_too_long, lock_name);
    stream.apply(header, static_cast<std::size_t>(header_length));
    if (Outcome o = writer.append(header, static_cast<std::size_t>(header_length)); !o) return o;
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
        stream.apply(chunk.data(), got);
        if (Outcome o = writer.append(chunk.data(), got); !o) {
            o.done = data_length - left;
            return o;
        }
        const std::uint32_t before = data_length - left;
        left -= static_cast<std::uint32_t>(got);
        tell_progress(progress, before, data_length - left, data_length);
    }
    return writer.flush();
}

void tell_progress(Progress* progress, std::uint64_t done_before, std::uint64_t done_now,
                   std::uint64_t total) {
    if (!progress) return;
    for (std::uint64_t step = (done_before / progress_step_length + 1) * progress_step_length;
         step < done_now; step += progress_step_length)
        progress->advanced(step, total);
    progress->advanced(done_now, total);
}

}  // namespace zol
