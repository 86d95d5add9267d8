#include <cstdint>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/delete_records.h"
#include "cli/operations.h"
#include "engine/archive.h"
#include "engine/wildcard.h"
#include "platform/dos/console.h"

namespace zol {

namespace {

constexpr const char* read_error = "--- ロックファイルからの読み込み時にエラーが発生しました ---\n";
constexpr const char* write_error = "--- ロックファイルへの書き込み時にエラーが発生しました ---\n";
constexpr const char* deleted_note = "* ロック名 ( %s ) を削除しました *\n";
constexpr const char* unmatched_note = "* ロック名 ( %s ) に該当するデータはロックされていません *\n";
constexpr const char* deleted_total = "* 合計 %d 個のロックデータが削除されました *\n";

int read_failed() {
    dos::out("%s", read_error);
    return -1;
}

// Copies length raw bytes of the original from offset to the end of the working copy. Records move
// as they are: the key stream depends only on the offset within a record.
int move_bytes(ArchiveChange& change, std::int64_t offset, std::uint64_t length,
               std::vector<std::uint8_t>& chunk) {
    dos::File& from = change.original.file;
    dos::File& to = change.work.file;
    if (!from.seek(offset)) return read_failed();
    while (length > 0) {
        const std::size_t want = length < chunk.size() ? static_cast<std::size_t>(length) : chunk.size();
        const std::size_t got = from.read(chunk.data(), want);
        if (from.failed() || got != want) return read_failed();
        if (!to.write(chunk.data(), got)) {
            dos::out("%s", write_error);
            return -1;
        }
        length -= got;
    }
    return 1;
}

NameArgument* selecting_argument(std::vector<NameArgument>& names, const std::string& lock_name,
                                 Selection selection) {
    for (NameArgument& name : names) {
        const bool selects = selection == Selection::exact_names
                                 ? name.first == lock_name
                                 : match_wildcard(lock_name, name.first) == WildcardResult::match;
        if (selects) return &name;
    }
    return nullptr;
}

}  // namespace

int delete_records(KeyState& state, ArchiveChange& change, std::vector<NameArgument>& names, bool messages,
                   Selection selection, int& count) {
    count = 0;
    for (NameArgument& name : names) name.matched = 0;
    // The kept records go to a working copy, not over themselves, so the pieces may be large.
    std::vector<std::uint8_t> chunk(archive_copy_chunk_length);
    LockArchive& original = change.original;
    if (move_bytes(change, original.base, state.check_length, chunk) < 0) return -1;
    if (seek_archive(original, static_cast<std::uint32_t>(state.check_length)) < 0) return read_failed();
    for (;;) {
        const std::int64_t read_position = original.file.tell();
        if (read_position < 0) return read_failed();
        RecordHeader header;
        const int r = read_record_header(state, original, header);
        if (r < 0) return read_failed();
        if (r == 0) return 1;
        const std::int64_t next = read_position + header.header_length + std::int64_t{header.data_length};
        if (NameArgument* name = selecting_argument(names, header.name, selection)) {
            name->matched = 1;
            if (messages) dos::out(deleted_note, header.name.c_str());
            ++count;
            // A record whose data runs past the end of the file goes whole: the walk ends there.
            if (!original.file.seek(next)) return read_failed();
            continue;
        }
        if (move_bytes(change, read_position, std::uint64_t{header.header_length} + header.data_length,
                       chunk) < 0)
            return -1;
    }
}

int copy_raw_bytes(ArchiveChange& change, std::uint32_t offset, std::uint64_t length) {
    std::vector<std::uint8_t> chunk(archive_copy_chunk_length);
    if (!change.work.file.seek_end()) {
        dos::out("%s", write_error);
        return -1;
    }
    return move_bytes(change, std::int64_t{change.original.base} + offset, length, chunk);
}

void report_unmatched(const std::vector<NameArgument>& names) {
    for (const NameArgument& name : names)
        if (!name.matched) dos::out(unmatched_note, name.first.c_str());
}

int delete_locks(Settings& settings, bool messages, Selection selection) {
    ArchiveChange change;
    if (begin_change(change, settings.lock_archive_name, ChangeStart::empty,
                     linked_file(settings.lock_archive_name)) < 0)
        return -1;
    int count = 0;
    if (delete_records(settings.key, change, settings.names, messages, selection, count) < 0) return -1;
    // The working copy replaces the archive only when it differs; either way the result is the
    // archive less the selected records.
    if (count > 0) {
        if (commit_change(change) < 0) return -1;
    } else {
        abandon_change(change);
    }
    report_unmatched(settings.names);
    if (messages) dos::out(deleted_total, count);
    return 1;
}

}  // namespace zol
