#include <cstdint>
#include <string>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/delete_records.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "engine/archive.h"
#include "engine/wildcard.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

namespace {

// The delete's own write error: no archive name in the text.
constexpr const char* write_error = "--- ロックファイルへの書き込み時にエラーが発生しました ---\n";
constexpr const char* deleted_note = "* ロック名 ( %s ) を削除しました *\n";
constexpr const char* unmatched_note = "* ロック名 ( %s ) に該当するデータはロックされていません *\n";
constexpr const char* deleted_total = "* 合計 %d 個のロックデータが削除されました *\n";

int read_failed() {
    report(Outcome::failed(Failure::archive_read));
    return -1;
}

// A raw copy of the original into the working copy, its failure told in the delete's words.
int move_bytes(ArchiveChange& change, std::uint64_t offset, std::uint64_t length) {
    const Outcome moved = change.copy_original(offset, length);
    if (moved) return 1;
    if (moved.failure == Failure::archive_read) return read_failed();
    dos::out("%s", write_error);
    if (moved.error) {
        dos::flush_out();
        dos::system_error_line(moved.name, moved.error);
    }
    return -1;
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

// The delete walk without moving anything. True when it selects some records and every record is
// whole: first is where the first of them begins, kept the records after it that stay. The walk's
// results (matched flags, the names left out, their count) are then those delete_records gives;
// anything else (a read error, a record that runs past the end) is left to the walk that writes
// the working copy, which tells it as before.
bool plan_delete(const Key& key, LockArchive& archive, std::vector<NameArgument>& names, Selection selection,
                 std::vector<std::string>& deleted, int& count, std::uint64_t& first,
                 std::vector<ArchiveRun>& kept) {
    count = 0;
    first = 0;
    for (NameArgument& name : names) name.matched = 0;
    const std::int64_t length = archive.length();
    if (length < 0) return false;
    RecordReader reader(key, archive);
    RecordHeader header;
    for (int r = reader.first_header(header); r != 0; r = reader.next_header(header)) {
        if (r < 0 || reader.record_end() > static_cast<std::uint64_t>(length)) return false;
        if (NameArgument* name = selecting_argument(names, header.name, selection)) {
            if (count == 0) first = reader.record_offset();
            name->matched = 1;
            deleted.push_back(header.name);
            ++count;
            continue;
        }
        if (count == 0) continue;
        const std::uint64_t offset = reader.record_offset(), end = reader.record_end();
        if (!kept.empty() && kept.back().offset + kept.back().length == offset)
            kept.back().length += end - offset;
        else
            kept.push_back({offset, end - offset});
    }
    return count > 0;
}

}  // namespace

int delete_records(const Key& key, ArchiveChange& change, std::vector<NameArgument>& names,
                   std::vector<std::string>* deleted, Selection selection, int& count) {
    // Where it costs less, the records after the first that goes move down in place: the cost is
    // what follows it, not a copy of all that stays.
    if (!change.in_place()) {
        std::vector<std::string> gone;
        std::uint64_t first = 0;
        std::vector<ArchiveRun> kept;
        if (plan_delete(key, change.original(), names, selection, gone, count, first, kept)) {
            bool made = false;
            if (const Outcome o = change.compact_in_place(first, kept, made); !o) {
                if (o.failure == Failure::archive_read) return read_failed();
                if (o.failure == Failure::archive_open) {
                    report(o);
                    return -1;
                }
                dos::out("%s", write_error);
                if (o.error) {
                    dos::flush_out();
                    dos::system_error_line(o.name, o.error);
                }
                return -1;
            }
            if (made) {
                if (deleted) deleted->insert(deleted->end(), gone.begin(), gone.end());
                return 1;
            }
        }
    }
    count = 0;
    for (NameArgument& name : names) name.matched = 0;
    if (move_bytes(change, 0, key.check_length()) < 0) return -1;
    RecordReader reader(key, change.original());
    RecordHeader header;
    for (int r = reader.first_header(header); r != 0; r = reader.next_header(header)) {
        if (r < 0) return read_failed();
        if (NameArgument* name = selecting_argument(names, header.name, selection)) {
            name->matched = 1;
            if (deleted) deleted->push_back(header.name);
            ++count;
            // A record whose data runs past the end of the file goes whole: the walk ends there.
            continue;
        }
        const std::uint64_t offset = reader.record_offset();
        if (move_bytes(change, offset, reader.record_end() - offset) < 0) return -1;
    }
    return 1;
}

int copy_raw_bytes(ArchiveChange& change, std::uint32_t offset, std::uint64_t length) {
    if (!change.work().seek_end()) {
        dos::out("%s", write_error);
        dos::flush_out();
        dos::system_error_line(change.archive_name(), change.work().error());
        return -1;
    }
    return move_bytes(change, offset, length);
}

void report_unmatched(const std::vector<NameArgument>& names) {
    for (const NameArgument& name : names)
        if (!name.matched) dos::out(unmatched_note, dos::display_name(name.first).c_str());
}

int delete_locks(Settings& settings, bool messages, Selection selection) {
    ArchiveChange change;
    if (const Outcome begun = change.begin(settings.lock_archive_name, ChangeStart::empty,
                                           linked_file(settings.lock_archive_name));
        !begun) {
        report(begun);
        return -1;
    }
    int count = 0;
    // The notes of what was deleted wait for the archive to be replaced: a change that fails
    // deleted nothing.
    std::vector<std::string> deleted;
    if (delete_records(settings.key, change, settings.names, messages ? &deleted : nullptr, selection,
                       count) < 0)
        return -1;
    // The working copy replaces the archive only when it differs; either way the result is the
    // archive less the selected records.
    if (count > 0) {
        if (const Outcome committed = change.commit(); !committed) {
            report(committed);
            return -1;
        }
    } else {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
    }
    for (const std::string& name : deleted) dos::out(deleted_note, dos::display_name(name).c_str());
    report_unmatched(settings.names);
    if (messages) dos::out(deleted_total, count);
    return 1;
}

}  // namespace zol
