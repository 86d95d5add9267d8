#include <string>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/delete_notes.h"
#include "cli/lock_files.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/update.h"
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

class UpdateNotes : public UpdateObserver {
  public:
    void unmatched(const std::string& lock_name) override { tell_unmatched(lock_name); }
};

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
    Outcome read = load_catalogue(*settings.format, change.original(), catalogue);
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
        UpdateNotes notes;
        ConsoleLockObserver adding(settings);
        UpdateResult result;
        if (const Outcome updated = update_locks(*settings.format, RecordLayout::zol, change, catalogue,
                                                 pairs, notes, adding, result);
            !updated) {
            if (result.stopped == UpdateStep::add_phase) return tell_lock_failure(adding, result.added);
            if (result.stopped == UpdateStep::delete_phase || result.stopped == UpdateStep::carry)
                tell_delete_failure(updated);
            else
                report(updated);
            return -1;
        }
        replaced = result.replaced;
    }
    dos::out(updated_total, replaced);
    return 1;
}

}  // namespace zol
