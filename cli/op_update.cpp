#include <string>
#include <utility>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/delete_records.h"
#include "cli/lock_files.h"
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

constexpr const char* no_such_lock = "* ロック名 ( %s ) は存在しません：無視します *\n";
constexpr const char* already_chosen = "* ( %s%s%s ) は既に更新の対象になっています：無視します *\n";
constexpr const char* no_free_file = "* ( %s ) に該当するフリーファイルは存在しません：無視します *\n";
constexpr const char* updated_total = "* 合計 %d 個のロックデータが更新されました *\n";

// A free file and the lock it replaces (the name as the archive holds it).
struct UpdatePair {
    std::string path;
    std::string lock_name;
};

// Each name argument chooses at most one lock: the first file of its pattern whose lock exists
// and is not chosen yet.
std::vector<UpdatePair> choose_updates(Settings& settings, Catalogue& catalogue) {
    std::vector<UpdatePair> pairs;
    LockIndex locks(catalogue);
    for (const NameArgument& argument : settings.names) {
        const FreeFileList list = expand_free_files(argument.first, argument.second);
        if (list.no_current_directory) cmdline::tell_current_directory(settings);
        for (const std::string& path : list.too_long)
            dos::out(text::free_path_too_long, dos::display_name(path).c_str(),
                     static_cast<int>(max_free_path_length));
        for (const FreeFile& free : list.files) {
            if (names_equal(free.path, settings.lock_archive_name)) {
                dos::out(text::free_file_is_archive, dos::display_name(free.path).c_str());
                continue;
            }
            CatalogueEntry* entry = locks.find(free.lock_name);
            if (!entry) {
                dos::out(no_such_lock, dos::display_name(free.lock_name).c_str());
                continue;
            }
            if (entry->flag) {
                const bool named = !argument.second.empty();
                dos::out(already_chosen, named ? dos::display_name(argument.first).c_str() : "",
                         named ? ";" : "", dos::display_name(free.lock_name).c_str());
                continue;
            }
            entry->flag = 1;
            pairs.push_back({free.path, entry->name});
            break;
        }
        if (list.found == 0) dos::out(no_free_file, dos::display_name(argument.first).c_str());
    }
    return pairs;
}

// Both phases work on one change: the kept records go to the working copy, the new ones are
// appended to it, and only the complete result replaces the archive. A failure in either phase
// leaves the archive as it was; the add phase never runs after a failed delete phase.
//
// The add phase may refuse a pair with a note (its lock name in use in another letter case, a
// file grown past what a record holds, a file gone meanwhile). Such a lock keeps its old record,
// carried over behind the new ones, rather than vanishing. Returns the number of locks replaced,
// or -1.
int replace_locks(Settings& settings, ArchiveChange& change, const Catalogue& catalogue,
                  const std::vector<UpdatePair>& pairs) {
    std::vector<NameArgument> chosen;
    for (const UpdatePair& pair : pairs) chosen.push_back({0, pair.lock_name, ""});
    int deleted = 0;
    if (delete_records(settings.key, change, chosen, nullptr, Selection::exact_names, deleted) < 0) return -1;
    report_unmatched(chosen);

    std::vector<NameArgument> additions;
    for (const UpdatePair& pair : pairs) additions.push_back({0, pair.path, pair.lock_name});
    std::vector<NameArgument> saved = std::exchange(settings.names, std::move(additions));
    int added = 0;
    const int r = append_free_files(settings, change, added);
    settings.names = std::move(saved);
    if (r < 0) return -1;

    int replaced = static_cast<int>(pairs.size());
    if (added < replaced) {
        // The delete phase removed every record of a chosen name, so a chosen name the working copy
        // lacks is one the add phase refused.
        Catalogue now;
        Outcome read = change.writer().flush();
        if (read) read = load_catalogue(settings.key, change.work(), now);
        if (!read) {
            report(read);
            return -1;
        }
        replaced = 0;
        for (const UpdatePair& pair : pairs) {
            bool present = false;
            for (const CatalogueEntry& entry : now) present = present || entry.name == pair.lock_name;
            if (present) {
                ++replaced;
                continue;
            }
            for (const CatalogueEntry& entry : catalogue) {
                if (entry.name != pair.lock_name) continue;
                if (copy_raw_bytes(change, entry.record_offset,
                                   std::uint64_t{entry.header_length} + entry.data_length) < 0)
                    return -1;
            }
        }
    }
    if (replaced == 0) {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
        return 0;
    }
    if (const Outcome committed = change.commit(); !committed) {
        report(committed);
        return -1;
    }
    return replaced;
}

}  // namespace

int update_locks(Settings& settings) {
    ArchiveChange change;
    if (const Outcome begun = change.begin(settings.lock_archive_name, ChangeStart::empty,
                                           linked_file(settings.lock_archive_name));
        !begun) {
        report(begun);
        return -1;
    }
    Catalogue catalogue;
    // New records go behind the last one; one that claims more data than the file holds would
    // swallow them.
    Outcome read = load_catalogue(settings.key, change.original(), catalogue);
    if (read) read = check_archive_end(catalogue, change.original().length());
    if (!read) {
        report(read);
        return -1;
    }
    for (CatalogueEntry& entry : catalogue) entry.flag = 0;

    const std::vector<UpdatePair> pairs = choose_updates(settings, catalogue);
    int replaced = 0;
    if (pairs.empty()) {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
    } else {
        replaced = replace_locks(settings, change, catalogue, pairs);
        if (replaced < 0) return -1;
    }
    dos::out(updated_total, replaced);
    return 1;
}

}  // namespace zol
