// The classic format, writing: the check block of a new archive, the two header layouts of the
// suite's writers, a record as one run of the ring, and a header rewritten at its own length.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/format/classic.h"

namespace zol {

namespace {

// Low byte first, the order in which the reader puts lengths and the year together again: 0x0150
// becomes 50 01.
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
    // Refused before the first byte is stored, so -1 leaves out untouched; make_name_field would
    // merely cut the name short.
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
    // F follows the date value directly, one byte earlier when date_length is 7. Its tag, width
    // and 32-bit length are the six bytes that end the header and are added to the returned
    // length.
    std::uint8_t* f = d + date_length;
    f[0] = 'F';
    f[1] = 4;
    put_u32(f + 2, data_length);
    return static_cast<int>(f + 6 - out);
}

// A record is its header and data enciphered as one run of the ring, started again for each.
class ClassicSink final : public RecordSink {
  public:
    explicit ClassicSink(const Key& key) : stream_(key) {}
    Outcome begin(ArchiveWriter& writer, RecordLayout layout, std::string_view lock_name,
                  std::uint32_t data_length, const LockDate& date) override;
    Outcome write_data(ArchiveWriter& writer, std::uint8_t* data, std::size_t length) override;
    Outcome end(ArchiveWriter&) override { return {}; }  // a record ends with its data

  private:
    KeyStream stream_;
};

Outcome ClassicSink::begin(ArchiveWriter& writer, RecordLayout layout, std::string_view lock_name,
                           std::uint32_t data_length, const LockDate& date) {
    // The reader restarts its ring at each header, so the writer must too; otherwise a second
    // record would go on where the first one's data stopped and could not be read back.
    stream_.restart();
    std::uint8_t header[max_header_length];
    const int header_length = build_classic_header(layout, lock_name, data_length, date, header);
    if (header_length < 0) return Outcome::failed(Failure::lock_name_too_long, lock_name);
    stream_.apply(header, static_cast<std::size_t>(header_length));
    return writer.append(header, static_cast<std::size_t>(header_length));
}

// Goes on with the ring where begin or the last call left it, so data may come in runs of any
// length, but in order and after begin.
Outcome ClassicSink::write_data(ArchiveWriter& writer, std::uint8_t* data, std::size_t length) {
    stream_.apply(data, length);
    return writer.append(data, length);
}

}  // namespace

// The last byte of the block is the archive key byte itself, and each byte before it is a pattern
// byte XORed with that key byte: with 0x0F, a pattern byte 0x41 is stored as 0x4E. check_password
// takes the last byte and tests the others with it.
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

// Fills the whole field with bytes computed from the name, going through it repeatedly, then lays
// the name and a zero over the start. The reader stops at the first zero, so the filler is not
// taken for part of the name. An empty name adds 0 each time and leaves the field all zero.
std::array<std::uint8_t, name_field_length> make_name_field(std::string_view lock_name) {
    std::array<std::uint8_t, name_field_length> field{};
    std::uint32_t acc = 0;
    std::size_t pos = 0;
    for (auto& out : field) {
        const int b = pos < lock_name.size() ? static_cast<signed char>(lock_name[pos]) : 0;
        acc += static_cast<std::uint16_t>(b * cipher_constants::multiplier);
        // Folds the four bytes of the sum into one: 0x00012345 gives 0x45 ^ 0x23 ^ 0x01 ^ 0x00,
        // which is 0x67.
        out = static_cast<std::uint8_t>(acc ^ (acc >> 8) ^ (acc >> 16) ^ (acc >> 24));
        if (++pos >= lock_name.size()) pos = 0;
    }
    const std::size_t n = lock_name.size() < max_lock_name_length ? lock_name.size() : max_lock_name_length;
    std::copy(lock_name.begin(), lock_name.begin() + static_cast<std::ptrdiff_t>(n), field.begin());
    field[n] = 0;
    return field;
}

int build_classic_header(RecordLayout layout, std::string_view lock_name, std::uint32_t data_length,
                         const LockDate& date, std::uint8_t* out) {
    return build_header(layout == RecordLayout::winzol ? 7 : 8, lock_name, data_length, date, out);
}

int build_record_header(std::string_view lock_name, std::uint32_t data_length, const LockDate& date,
                        std::uint8_t* out) {
    return build_classic_header(RecordLayout::zol, lock_name, data_length, date, out);
}

int build_winzol_record_header(std::string_view lock_name, std::uint32_t data_length, const LockDate& date,
                               std::uint8_t* out) {
    return build_classic_header(RecordLayout::winzol, lock_name, data_length, date, out);
}

// The length alone picks the layout. -1 stands both for a length neither writer uses and for a
// name that is too long, so a caller that must tell them apart checks the length first.
int build_record_header_of_length(std::size_t header_length, std::string_view lock_name,
                                  std::uint32_t data_length, const LockDate& date, std::uint8_t* out) {
    if (header_length == zol_header_length) return build_record_header(lock_name, data_length, date, out);
    if (header_length == winzol_header_length)
        return build_winzol_record_header(lock_name, data_length, date, out);
    return -1;
}

// Expects the header deciphered. Only the tags, widths and field lengths are compared, so the
// name, the date and the data length may hold anything. The total length is tested first because
// the indexes after it rely on it.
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

Outcome ClassicFormat::write_leading_block(ArchiveWriter& writer) const {
    return write_check_block(key_, writer);
}

std::uint32_t ClassicFormat::header_length(RecordLayout layout) const {
    return static_cast<std::uint32_t>(classic_header_length(layout));
}

// Summed in 64 bits, so a data_length near the 32-bit limit gives a sum above that limit instead
// of wrapping to a small one.
std::uint64_t ClassicFormat::stored_length(RecordLayout layout, std::uint64_t data_length) const {
    return classic_header_length(layout) + data_length;
}

std::unique_ptr<RecordSink> ClassicFormat::record_sink() const { return std::make_unique<ClassicSink>(key_); }

// The ring's bytes depend only on the offset in a record, so a header of the length it had
// enciphers to bytes that leave the data behind it readable.
Outcome ClassicFormat::rewrite_header(LockArchive& archive, std::uint32_t offset, const RecordHeader& header,
                                      std::string_view new_name, std::vector<std::uint8_t>& bytes) const {
    const std::size_t length = header.header_length;
    bytes.assign(length, 0);
    if (length > max_header_length || !archive.seek(offset) || archive.read(bytes.data(), length) != length)
        return archive.failure(Failure::archive_read);
    // Applying the ring deciphers as well as enciphers, so the same call serves here and after the
    // rebuild. Each takes a new KeyStream because both must begin at the record's first byte.
    KeyStream(key_).apply(bytes.data(), length);
    if (!is_writer_layout(bytes.data(), length))
        return Outcome::failed(Failure::archive_read, archive.name());
    // The layout check has already settled the length, so -1 here can only mean the name.
    if (build_record_header_of_length(length, new_name, header.data_length, header.date, bytes.data()) < 0)
        return Outcome::failed(Failure::lock_name_too_long, new_name);
    KeyStream(key_).apply(bytes.data(), length);
    return {};
}

// open takes the archive key byte from the check block; a new archive has none yet, so the clock
// supplies it. The check block must be written from this same format, since a later open learns
// the byte from there.
Outcome ClassicModule::create(std::string_view password, std::shared_ptr<const ArchiveFormat>& format) const {
    const std::optional<Key> key = derive_key(password);
    if (!key) return Outcome::failed(Failure::wrong_password);
    format = std::make_shared<const ClassicFormat>(key->with_archive_key(archive_key_from_clock()));
    return {};
}

}  // namespace zol
