#include <string>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/delete_notes.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "engine/change.h"
#include "engine/edit/delete.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

namespace {

// The delete's own write error: no archive name in the text.
constexpr const char* write_error = "--- ロックファイルへの書き込み時にエラーが発生しました ---\n";
constexpr const char* deleted_note = "* ロック名 ( %s ) を削除しました *\n";
constexpr const char* unmatched_note = "* ロック名 ( %s ) に該当するデータはロックされていません *\n";
constexpr const char* deleted_total = "* 合計 %d 個のロックデータが削除されました *\n";

// The notes of what was deleted wait for the archive to be replaced: a change that fails deleted
// nothing.
class KeptNotes : public DeleteObserver {
  public:
    explicit KeptNotes(bool keep) : keep_(keep) {}
    void taken(const std::string& name) override {
        if (keep_) names.push_back(name);
    }
    std::vector<std::string> names;

  private:
    bool keep_;
};

}  // namespace

void tell_delete_failure(const Outcome& failure) {
    if (failure.failure == Failure::archive_read || failure.failure == Failure::archive_open ||
        failure.failure == Failure::archive_damaged) {
        report(failure);
        return;
    }
    dos::out("%s", write_error);
    if (failure.error) {
        dos::flush_out();
        dos::system_error_line(failure.name, failure.error);
    }
}

void tell_unmatched(const std::string& name) { dos::out(unmatched_note, dos::display_name(name).c_str()); }

int delete_locks(Settings& settings, bool messages, Selection selection) {
    ArchiveChange change;
    if (const Outcome begun = change.begin(settings.lock_archive_name, ChangeStart::empty,
                                           linked_file(settings.lock_archive_name));
        !begun) {
        report(begun);
        return -1;
    }
    std::vector<std::string> items;
    for (const NameArgument& name : settings.names) items.push_back(name.first);
    const DeleteSelection chosen = selection == Selection::exact_names
                                       ? DeleteSelection::names(std::move(items))
                                       : DeleteSelection::patterns(std::move(items));
    KeptNotes notes(messages);
    DeleteResult result;
    if (const Outcome deleted = delete_records(*settings.format, change, chosen, notes, result); !deleted) {
        tell_delete_failure(deleted);
        return -1;
    }
    for (std::size_t i = 0; i < settings.names.size(); ++i)
        settings.names[i].matched = result.matched[i] ? 1 : 0;
    // The working copy replaces the archive only when it differs; either way the result is the
    // archive less the selected records.
    if (result.taken > 0) {
        if (const Outcome committed = change.commit(); !committed) {
            report(committed);
            return -1;
        }
    } else {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
    }
    for (const std::string& name : notes.names) dos::out(deleted_note, dos::display_name(name).c_str());
    for (const NameArgument& name : settings.names)
        if (!name.matched) tell_unmatched(name.first);
    if (messages) dos::out(deleted_total, result.taken);
    return 1;
}

}  // namespace zol
