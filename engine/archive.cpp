#include "engine/archive.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/names.h"
#include "platform/dos/console.h"

namespace zol {

namespace {

constexpr const char* open_error = "--- ロックファイルのオープン時にエラーが発生しました ---\n";
constexpr const char* read_error = "--- ロックファイルからの読み込み時にエラーが発生しました ---\n";
constexpr const char* write_error = "--- ロックファイル ( %s ) への書き込み中にエラーが発生しました ---\n";
constexpr const char* name_too_long = "--- ロック名 ( %s ) の長さが %d 文字を越えています ---\n";
constexpr const char* free_read_error =
    "--- フリーファイル ( %s ) からの読み込み中にエラーが発生しました ---\n";
constexpr const char* free_too_large =
    "* フリーファイル ( %s ) は 4G バイト以上あるためロックできません：無視します *\n";
constexpr const char* archive_too_large =
    "* ロックファイル ( %s ) が 4G バイトを越えるためフリーファイル ( %s ) はロックできません：無視します *\n";

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Both layouts share the name field and the date up to the seconds; they differ in the date
// field's length (8 with zol's reserved byte, 7 without) and so in where F starts.
int build_header(std::size_t date_length, std::string_view lock_name, std::uint32_t data_length,
                 const LockDate& date, std::uint8_t* out) {
    if (lock_name.size() > max_lock_name_length) {
        dos::out(name_too_long, std::string(lock_name).c_str(), static_cast<int>(max_lock_name_length));
        return -1;
    }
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

}  // namespace

std::int64_t LockArchive::length() const {
    const std::int64_t size = file.size();
    if (size < 0) return -1;
    return size > base ? size - base : 0;
}

int open_archive(LockArchive& archive, std::string_view name, ArchiveAccess access, std::uint32_t base) {
    archive.name.assign(name);
    archive.base = base;
    archive.fill = 0;
    dos::OpenMode mode = dos::OpenMode::read;
    dos::Share share = dos::Share::deny_write;
    if (access == ArchiveAccess::change) {
        mode = dos::OpenMode::read_write;
        share = dos::Share::deny_read;
    } else if (access == ArchiveAccess::create) {
        mode = dos::OpenMode::create;
        share = dos::Share::deny_read;
    }
    if (!archive.file.open(name, mode, share)) {
        dos::out("%s", open_error);
        dos::flush_out();
        dos::system_error_line(name, archive.file.error());
        return -1;
    }
    return 1;
}

void close_archive(LockArchive& archive) {
    archive.file.close();
    archive.fill = 0;
}

int seek_archive(LockArchive& archive, std::uint32_t offset) {
    return archive.file.seek(static_cast<std::int64_t>(archive.base) + offset) ? 1 : -1;
}

int seek_archive_end(LockArchive& archive) { return archive.file.seek_end() ? 1 : -1; }

int write_archive_bytes(LockArchive& archive, WriteMode mode, const void* data, std::size_t length) {
    auto fail = [&archive] {
        archive.fill = 0;
        dos::out(write_error, archive.name.c_str());
        return -1;
    };
    if (mode == WriteMode::flush) {
        if (archive.fill > 0) {
            const bool ok = archive.file.write(archive.buffer.data(), archive.fill);
            archive.fill = 0;
            if (!ok) return fail();
        }
        return 1;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        if (archive.fill == 0 && length >= write_buffer_length) {
            // Whole blocks straight from the caller: the file gets the bytes it would get block by
            // block, in one system call instead of one per 512 bytes.
            const std::size_t whole = length - length % write_buffer_length;
            if (!archive.file.write(p, whole)) return fail();
            p += whole;
            length -= whole;
            continue;
        }
        std::size_t n = write_buffer_length - archive.fill;
        if (n > length) n = length;
        std::memcpy(archive.buffer.data() + archive.fill, p, n);
        archive.fill += n;
        p += n;
        length -= n;
        if (archive.fill == write_buffer_length) {
            archive.fill = 0;
            if (!archive.file.write(archive.buffer.data(), write_buffer_length)) return fail();
        }
    }
    return 1;
}

std::uint8_t archive_key_from_clock() { return static_cast<std::uint8_t>(std::time(nullptr) & 0xFF); }

int write_check_block(KeyState& state, LockArchive& archive) {
    return write_check_block(state, archive, archive_key_from_clock());
}

int write_check_block(KeyState& state, LockArchive& archive, std::uint8_t archive_key) {
    const std::size_t n = state.check_length;
    if (n == 0 || n > check_pattern_capacity) return -1;  // callers derive the key first
    state.set_archive_key_byte(archive_key);
    std::array<std::uint8_t, check_pattern_capacity> block{};
    for (std::size_t i = 0; i + 1 < n; ++i) block[i] = state.check[i] ^ archive_key;
    block[n - 1] = archive_key;
    if (seek_archive(archive, 0) < 0) {
        dos::out(write_error, archive.name.c_str());
        return -1;
    }
    if (write_archive_bytes(archive, WriteMode::append, block.data(), n) < 0) return -1;
    return write_archive_bytes(archive, WriteMode::flush, nullptr, 0);
}

const PasswordCheckTexts lock_file_check_texts = {read_error, "--- パスワードが違います ---\n"};

int check_password_block(KeyState& state, dos::File& file, std::uint32_t base,
                         const PasswordCheckTexts& texts) {
    const std::size_t n = state.check_length;
    std::array<std::uint8_t, check_pattern_capacity> block{};
    std::size_t got = 0;
    if (n <= check_pattern_capacity && file.seek(base)) got = file.read(block.data(), n);
    if (file.failed()) {
        dos::out("%s", texts.read_error);
        return -1;
    }
    bool fits = n > 0 && got == n;
    const std::uint8_t key = fits ? block[n - 1] : 0;
    for (std::size_t i = 0; fits && i + 1 < n; ++i) fits = block[i] == (state.check[i] ^ key);
    if (!fits) {
        dos::out("%s", texts.wrong_password);
        return -1;
    }
    // Only a fitting block gives the slot its key byte, so a failed check leaves the state as it was.
    state.set_archive_key_byte(key);
    return 1;
}

int verify_password(KeyState& state, std::string_view archive_name, std::uint32_t base) {
    LockArchive archive;
    if (open_archive(archive, archive_name, ArchiveAccess::read, base) < 0) return -1;
    const int checked = check_password_block(state, archive.file, base, lock_file_check_texts);
    close_archive(archive);
    return checked;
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

int read_record_header(KeyState& state, LockArchive& archive, RecordHeader& header) {
    reset_key_ring(state);
    header = RecordHeader{};
    dos::File& file = archive.file;
    const std::int64_t start = file.tell();
    const std::int64_t size = file.size();
    if (start < 0 || size < 0) return -1;
    std::array<std::uint8_t, max_field_value_length> value{};
    for (bool first = true;; first = false) {
        std::uint8_t tag = 0;
        const std::size_t got = file.read(&tag, 1);
        if (file.failed()) return -1;
        // The archive may end where a record would begin; a header that has begun must be whole.
        if (got == 0) return first ? 0 : -1;
        cipher_bytes(state, &tag, 1);

        std::uint8_t width = 0;
        if (file.read(&width, 1) != 1) return -1;
        cipher_bytes(state, &width, 1);
        if (width != 1 && width != 2 && width != 4) return -1;
        std::uint8_t raw[4] = {};
        if (file.read(raw, width) != width) return -1;
        cipher_bytes(state, raw, width);
        std::uint32_t length = 0;
        for (std::size_t i = width; i-- > 0;) length = (length << 8) | raw[i];

        if (tag == 'F') {
            const std::int64_t at = file.tell();
            header.data_length = length;
            header.header_length = static_cast<std::uint32_t>(at - start);
            return 1;
        }
        if (tag == 'N' || tag == 'T') {
            if (length > max_field_value_length) return -1;
            if (tag == 'T' && length < min_date_field_length) return -1;
            if (file.read(value.data(), length) != length) return -1;
            cipher_bytes(state, value.data(), length);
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
        // Unknown field: skipped unread, the key stream does not move over it.
        const std::int64_t at = file.tell();
        if (at < 0 || at + length > size) return -1;
        if (!file.seek(at + length)) return -1;
    }
}

int load_catalogue(KeyState& state, LockArchive& archive, Catalogue& catalogue, const char* read_error_text) {
    catalogue.clear();
    auto failed = [read_error_text] {
        dos::out("%s", read_error_text ? read_error_text : read_error);
        return -1;
    };
    if (seek_archive(archive, static_cast<std::uint32_t>(state.check_length)) < 0) return failed();
    for (;;) {
        const std::int64_t at = archive.file.tell() - archive.base;
        if (at < 0) return failed();
        if (static_cast<std::uint64_t>(at) > max_archive_length) {
            // Only a data length running past the end of the file gets here (archives stay inside
            // 32 bits): that record is cut short, and the archive ends after it as after any other.
            const std::int64_t length = archive.length();
            if (length >= 0 && at >= length) return 1;
            return failed();
        }
        RecordHeader header;
        const int r = read_record_header(state, archive, header);
        if (r < 0) return failed();
        if (r == 0) return 1;
        CatalogueEntry entry;
        entry.name = std::move(header.name);
        entry.record_offset = static_cast<std::uint32_t>(at);
        entry.data_length = header.data_length;
        entry.date = header.date;
        entry.header_length = header.header_length;
        catalogue.push_back(std::move(entry));
        // The data is skipped by its length, never read; a record cut short still lists in full.
        if (!archive.file.seek(archive.file.tell() + header.data_length)) return failed();
    }
}

int load_catalogue(KeyState& state, std::string_view archive_name, Catalogue& catalogue, std::uint32_t base) {
    catalogue.clear();
    LockArchive archive;
    if (open_archive(archive, archive_name, ArchiveAccess::read, base) < 0) return -1;
    const int r = load_catalogue(state, archive, catalogue);
    close_archive(archive);
    return r;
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

int record_fits(std::uint64_t archive_length, std::size_t header_length, std::uint64_t data_length,
                std::string_view free_path, std::string_view archive_name) {
    const std::string path(free_path);
    if (data_length > max_archive_length) {
        dos::out(free_too_large, path.c_str());
        return -1;
    }
    if (archive_length + header_length + data_length > max_archive_length) {
        dos::out(archive_too_large, std::string(archive_name).c_str(), path.c_str());
        return -1;
    }
    return 1;
}

int write_record(KeyState& state, LockArchive& archive, std::string_view lock_name, const LockDate& date,
                 dos::File& free_file, std::uint32_t data_length, std::string_view free_path) {
    reset_key_ring(state);
    std::uint8_t header[max_header_length];
    const int header_length = build_record_header(lock_name, data_length, date, header);
    if (header_length < 0) return -1;
    cipher_bytes(state, header, static_cast<std::size_t>(header_length));
    if (write_archive_bytes(archive, WriteMode::append, header, static_cast<std::size_t>(header_length)) <
        0) {
        dos::out("\n");
        return -1;
    }
    auto read_failed = [&] {
        dos::out("\n");
        dos::out(free_read_error, std::string(free_path).c_str());
        return -1;
    };
    if (!free_file.seek(0)) return read_failed();
    std::vector<std::uint8_t> chunk(copy_chunk_length);
    // Exactly data_length bytes follow the header, whatever the file does meanwhile: a file that
    // shrank since its size was taken is a read error, growth beyond it is not taken.
    std::uint32_t left = data_length;
    while (left > 0) {
        const std::size_t want = left < copy_chunk_length ? left : copy_chunk_length;
        const std::size_t got = free_file.read(chunk.data(), want);
        if (free_file.failed() || got == 0) return read_failed();
        cipher_bytes(state, chunk.data(), got);
        if (write_archive_bytes(archive, WriteMode::append, chunk.data(), got) < 0) {
            dos::out("\n");
            return -1;
        }
        left -= static_cast<std::uint32_t>(got);
    }
    if (write_archive_bytes(archive, WriteMode::flush, nullptr, 0) < 0) {
        dos::out("\n");
        return -1;
    }
    return 1;
}

}  // namespace zol
