// The classic format: a check block made from the password, then records whose headers and data
// are one run of the repeating key ring, each record starting the ring again. Its key schedule and
// ring are Key and KeyStream (engine/cipher.h). Its bytes are written down in docs/FORMAT.md.
//
// The archive has no mark of its own: the check block is the key's check pattern with the archive
// key byte folded in, so only the password tells a classic archive from noise. A record is its
// header and its data, nothing more: its size on disk is header_length + data_length. Reading is in
// classic_read.cpp, writing in classic_write.cpp.
//
// A header is damage when the file ends anywhere inside it once it has begun (later tags
// included), a width is other than 1, 2 or 4, an N or T value is over 512 bytes, a T value under 7
// bytes, or an unknown field runs past the end of the file. Unknown fields are skipped without
// advancing the ring.
//
// engine/archive.h keeps the names the operations call this format's pieces by (check_password,
// write_check_block, build_record_header..., is_writer_layout); they are defined here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "engine/format/format.h"

namespace zol {

// An archive of the classic format under one key (with the archive's key byte).
class ClassicFormat final : public ArchiveFormat {
  public:
    explicit ClassicFormat(const Key& key) : key_(key) {}

    const Key& key() const { return key_; }

    FormatId id() const override { return FormatId::classic; }
    [[nodiscard]] std::uint32_t records_offset() const override {
        return static_cast<std::uint32_t>(key_.check_length());
    }
    Outcome write_leading_block(ArchiveWriter& writer) const override;
    [[nodiscard]] std::uint32_t header_length(RecordLayout layout) const override;
    [[nodiscard]] std::uint64_t stored_length(RecordLayout layout, std::uint64_t data_length) const override;
    std::unique_ptr<RecordSource> record_source() const override;
    std::unique_ptr<RecordSink> record_sink() const override;
    Outcome rewrite_header(LockArchive& archive, std::uint32_t offset, const RecordHeader& header,
                           std::string_view new_name, std::vector<std::uint8_t>& bytes) const override;

  private:
    const Key key_;
};

// The classic key schedule: derive_key, then the archive key byte from the check block (open) or
// from the clock (create).
class ClassicModule final : public FormatModule {
  public:
    FormatId id() const override { return FormatId::classic; }
    [[nodiscard]] bool recognises(std::span<const std::uint8_t>) const override { return true; }
    Outcome open(std::string_view password, LockArchive& archive,
                 std::shared_ptr<const ArchiveFormat>& format) const override;
    Outcome create(std::string_view password, std::shared_ptr<const ArchiveFormat>& format) const override;
};

const ClassicModule& classic_module();

// The header layout of zol's and WINZOL's writers: the date field's length tells them apart.
[[nodiscard]] inline constexpr std::size_t classic_header_length(RecordLayout layout) {
    return layout == RecordLayout::winzol ? winzol_header_length : zol_header_length;
}

// Lays out the plain header of a new record in out (at least max_header_length bytes) and returns
// its length; -1 when the name is longer than 80 bytes (nothing is written).
[[nodiscard]] int build_classic_header(RecordLayout layout, std::string_view lock_name,
                                       std::uint32_t data_length, const LockDate& date, std::uint8_t* out);

}  // namespace zol
