#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/archive_ops.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/names.h"
#include "engine/wildcard.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

namespace {

// The rename's own write error: no archive name in the text, the system error line after it.
constexpr const char* write_error = "--- ロックファイルへの書き込み中にエラーが発生しました ---\n";
constexpr const char* name_exists = "* 変更後のロック名 ( %s ) は既に存在しています：無視します *\n";
constexpr const char* renamed = "* ロック名 ( %s ) を ( %s ) に変更しました *\n";
constexpr const char* no_data = "* ロック名 ( %s ) に該当するデータはありません *\n";
constexpr const char* renamed_total = "* 合計 %d 個のロック名が変更されました *\n";

int read_failed() {
    report(Outcome::failed(Failure::archive_read));
    return -1;
}

// Rewrites the header of the record at offset in the change's work with a new lock name, keeping
// the length and layout the header has: a WINZOL record keeps its 102 bytes, so its data stays
// where it is. Any other layout is refused with the read error rather than overwritten.
// before_error prints what the run has kept back, ahead of an error.
int rewrite_record_header(const Key& key, ArchiveChange& change, std::uint32_t offset,
                          const std::string& lock_name, std::uint32_t data_length, const LockDate& date,
                          const std::function<void()>& before_error) {
    auto read_failed = [&before_error] {
        before_error();
        return zol::read_failed();
    };
    LockArchive& work = change.work();
    RecordReader reader(key, work);
    RecordHeader old;
    if (reader.header_at(offset, old) != 1) return read_failed();
    std::array<std::uint8_t, max_header_length> bytes{};
    if (old.header_length > bytes.size()) return read_failed();
    const std::size_t length = old.header_length;
    if (!work.seek(offset) || work.read(bytes.data(), length) != length) return read_failed();
    KeyStream(key).apply(bytes.data(), length);
    if (!is_writer_layout(bytes.data(), length)) return read_failed();

    if (build_record_header_of_length(length, lock_name, data_length, date, bytes.data()) < 0) {
        before_error();
        report(Outcome::failed(Failure::lock_name_too_long, lock_name));
        return -1;
    }
    KeyStream(key).apply(bytes.data(), length);
    if (const Outcome written = change.overwrite(offset, bytes.data(), length); !written) {
        before_error();
        dos::out("%s", write_error);
        dos::flush_out();
        dos::system_error_line(written.name, written.error);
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
    // The headers are rewritten in place, each kept in the change's rollback record first: a
    // failure part-way puts every lock back under its old name.
    ArchiveChange change;
    if (const Outcome begun = change.begin(settings.lock_archive_name, ChangeStart::in_place,
                                           linked_file(settings.lock_archive_name));
        !begun) {
        report(begun);
        return -1;
    }
    Catalogue catalogue;
    if (const Outcome read = load_catalogue(settings.key, change.original(), catalogue); !read) {
        report(read);
        return -1;
    }
    for (CatalogueEntry& entry : catalogue) entry.flag = 0;

    // The lines of the run in their order; a rename's own line is only true once the archive is
    // changed for good (the change committed), so all wait for that, and a change that fails shows only
    // the notes.
    struct Line {
        bool renamed;
        std::string text;
    };
    std::vector<Line> lines;
    auto print_lines = [&lines](bool committed) {
        for (const Line& line : lines)
            if (committed || !line.renamed) dos::out_text(line.text);
    };
    cmdline::Messages text;
    for (const NameArgument& argument : settings.names) {
        bool any = false;
        for (CatalogueEntry& entry : catalogue) {
            if (match_wildcard(entry.name, argument.first) != WildcardResult::match) continue;
            any = true;
            if (name_taken_by_other(catalogue, entry, argument.second)) {
                cmdline::add_message(text, name_exists, dos::display_name(argument.second).c_str());
                lines.push_back({false, text.back()});
                continue;
            }
            if (rewrite_record_header(settings.key, change, entry.record_offset, argument.second,
                                      entry.data_length, entry.date, [&] { print_lines(false); }) < 0)
                return -1;
            cmdline::add_message(text, renamed, dos::display_name(entry.name).c_str(),
                                 dos::display_name(argument.second).c_str());
            lines.push_back({true, text.back()});
            entry.name = argument.second;
            entry.flag = 1;
        }
        if (!any) {
            cmdline::add_message(text, no_data, dos::display_name(argument.first).c_str());
            lines.push_back({false, text.back()});
        }
    }

    int count = 0;
    for (const CatalogueEntry& entry : catalogue) count += entry.flag ? 1 : 0;
    if (count > 0) {
        if (const Outcome committed = change.commit(); !committed) {
            print_lines(false);
            report(committed);
            return -1;
        }
    } else {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
    }
    print_lines(true);
    dos::out(renamed_total, count);
    return 1;
}

}  // namespace zol
