#include <array>
#include <cstdint>
#include <string>

#include "cli/archive_ops.h"
#include "cli/operations.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/names.h"
#include "engine/wildcard.h"
#include "platform/dos/console.h"

namespace zol {

namespace {

constexpr const char* read_error = "--- ロックファイルからの読み込み時にエラーが発生しました ---\n";
constexpr const char* write_error = "--- ロックファイルへの書き込み中にエラーが発生しました ---\n";
constexpr const char* name_exists = "* 変更後のロック名 ( %s ) は既に存在しています：無視します *\n";
constexpr const char* renamed = "* ロック名 ( %s ) を ( %s ) に変更しました *\n";
constexpr const char* no_data = "* ロック名 ( %s ) に該当するデータはありません *\n";
constexpr const char* renamed_total = "* 合計 %d 個のロック名が変更されました *\n";

int read_failed() {
    dos::out("%s", read_error);
    return -1;
}

// Whether the plain header bytes are laid out as one of the suite's writers lays them out: N of
// 81 bytes, T of 8 (zol, 103 bytes) or 7 (WINZOL, 102 bytes), then F with a 4-byte length. Only
// such a header can be rewritten without moving the data behind it.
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

// Rewrites the header of the record at offset in the archive with a new lock name, keeping the
// length and layout the header has: a WINZOL record keeps its 102 bytes, so its data stays where
// it is. Any other layout is refused with the read error rather than overwritten.
int rewrite_record_header(KeyState& state, LockArchive& archive, std::uint32_t offset,
                          const std::string& lock_name, std::uint32_t data_length, const LockDate& date) {
    if (seek_archive(archive, offset) < 0) return read_failed();
    RecordHeader old;
    if (read_record_header(state, archive, old) != 1) return read_failed();
    std::array<std::uint8_t, max_header_length> bytes{};
    if (old.header_length > bytes.size()) return read_failed();
    const std::size_t length = old.header_length;
    if (seek_archive(archive, offset) < 0 || archive.file.read(bytes.data(), length) != length)
        return read_failed();
    reset_key_ring(state);
    cipher_bytes(state, bytes.data(), length);
    if (!is_writer_layout(bytes.data(), length)) return read_failed();

    if (build_record_header_of_length(length, lock_name, data_length, date, bytes.data()) < 0) return -1;
    reset_key_ring(state);
    cipher_bytes(state, bytes.data(), length);
    const bool written = seek_archive(archive, offset) > 0 &&
                         write_archive_bytes(archive, WriteMode::append, bytes.data(), length) > 0 &&
                         write_archive_bytes(archive, WriteMode::flush, nullptr, 0) > 0;
    if (!written) {
        dos::out("%s", write_error);
        dos::flush_out();
        dos::system_error_line(archive.name, archive.file.error());
        return -1;
    }
    return 1;
}

bool name_taken_by_other(const Catalogue& catalogue, const CatalogueEntry& self, const std::string& name) {
    for (const CatalogueEntry& entry : catalogue)
        if (&entry != &self && names_equal(entry.name, name)) return true;
    return false;
}

}  // namespace

int rename_locks(Settings& settings) {
    // The headers are rewritten in a copy of the archive, which replaces it once every rename is
    // done: a failure part-way leaves every lock under its old name.
    ArchiveChange change;
    if (begin_change(change, settings.lock_archive_name, ChangeStart::copy,
                     linked_file(settings.lock_archive_name)) < 0)
        return -1;
    Catalogue catalogue;
    if (load_catalogue(settings.key, change.original, catalogue) < 0) return -1;
    for (CatalogueEntry& entry : catalogue) entry.flag = 0;

    for (const NameArgument& argument : settings.names) {
        bool any = false;
        for (CatalogueEntry& entry : catalogue) {
            if (match_wildcard(entry.name, argument.first) != WildcardResult::match) continue;
            any = true;
            if (name_taken_by_other(catalogue, entry, argument.second)) {
                dos::out(name_exists, argument.second.c_str());
                continue;
            }
            if (rewrite_record_header(settings.key, change.work, entry.record_offset, argument.second,
                                      entry.data_length, entry.date) < 0)
                return -1;
            dos::out(renamed, entry.name.c_str(), argument.second.c_str());
            entry.name = argument.second;
            entry.flag = 1;
        }
        if (!any) dos::out(no_data, argument.first.c_str());
    }

    int count = 0;
    for (const CatalogueEntry& entry : catalogue) count += entry.flag ? 1 : 0;
    if (count > 0) {
        if (commit_change(change) < 0) return -1;
    } else {
        abandon_change(change);
    }
    dos::out(renamed_total, count);
    return 1;
}

}  // namespace zol
