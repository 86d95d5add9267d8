// The classic format, reading: the password check against the check block, record headers as a
// list of fields, and the data deciphered by the ring that ran over the header.
#include <array>
#include <cstring>
#include <memory>

#include "engine/format/classic.h"

namespace zol {

namespace {

// Field tags of a header; any other tag is a field of a writer outside the suite.
constexpr std::uint8_t name_tag = 'N';
constexpr std::uint8_t date_tag = 'T';
constexpr std::uint8_t data_tag = 'F';

class ClassicSource final : public RecordSource {
  public:
    explicit ClassicSource(const Key& key) : stream_(key) {}
    [[nodiscard]] int read_header(LockArchive& archive, RecordHeader& header) override;
    [[nodiscard]] std::size_t read_data(LockArchive& archive, void* data, std::size_t length) override;

  private:
    KeyStream stream_;  // at the record's next byte
};

int ClassicSource::read_header(LockArchive& archive, RecordHeader& header) {
    stream_.restart();
    const std::int64_t start = archive.tell();
    if (start < 0) return -1;
    std::array<std::uint8_t, max_field_value_length> value{};
    for (bool first = true;; first = false) {
        std::uint8_t tag = 0;
        const std::size_t got = archive.read(&tag, 1);
        if (archive.failed()) return -1;
        // The archive may end where a record would begin; a header that has begun must be whole.
        if (got == 0) return first ? 0 : -1;
        stream_.apply(&tag, 1);

        std::uint8_t width = 0;
        if (archive.read(&width, 1) != 1) return -1;
        stream_.apply(&width, 1);
        if (width != 1 && width != 2 && width != 4) return -1;
        std::uint8_t raw[4] = {};
        if (archive.read(raw, width) != width) return -1;
        stream_.apply(raw, width);
        std::uint32_t length = 0;
        for (std::size_t i = width; i-- > 0;) length = (length << 8) | raw[i];

        if (tag == data_tag) {
            const std::int64_t at = archive.tell();
            header.data_length = length;
            header.header_length = static_cast<std::uint32_t>(at - start);
            header.stored_length = std::uint64_t{header.header_length} + length;
            return 1;
        }
        if (tag == name_tag || tag == date_tag) {
            if (length > max_field_value_length) return -1;
            if (tag == date_tag && length < min_date_field_length) return -1;
            if (archive.read(value.data(), length) != length) return -1;
            stream_.apply(value.data(), length);
            if (tag == name_tag) {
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
        const std::int64_t at = archive.tell();
        const std::int64_t size = archive.length();
        if (at < 0 || size < 0 || at + length > size) return -1;
        if (!archive.seek(static_cast<std::uint64_t>(at) + length)) return -1;
    }
}

std::size_t ClassicSource::read_data(LockArchive& archive, void* data, std::size_t length) {
    const std::size_t got = archive.read(data, length);
    stream_.apply(data, got);
    return got;
}

}  // namespace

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

std::unique_ptr<RecordSource> ClassicFormat::record_source() const {
    return std::make_unique<ClassicSource>(key_);
}

Outcome ClassicModule::open(std::string_view password, LockArchive& archive,
                            std::shared_ptr<const ArchiveFormat>& format) const {
    std::optional<Key> key = derive_key(password);
    if (!key) return Outcome::failed(Failure::wrong_password, archive.name());
    if (Outcome o = check_password(*key, archive); !o) return o;
    format = std::make_shared<const ClassicFormat>(*key);
    return {};
}

const ClassicModule& classic_module() {
    static const ClassicModule module;
    return module;
}

}  // namespace zol
