#include <string>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/rename.h"
#include "engine/names.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

namespace {

// The rename's own write error: no archive name in the text, the system error line after it.
constexpr const char* write_error = "--- ロックファイルへの書き込み中にエラーが発生しました ---\n";
constexpr const char* name_exists = "* 変更後のロック名 ( %s ) は既に存在しています：無視します *\n";
constexpr const char* renamed_note = "* ロック名 ( %s ) を ( %s ) に変更しました *\n";
constexpr const char* no_data = "* ロック名 ( %s ) に該当するデータはありません *\n";
constexpr const char* renamed_total = "* 合計 %d 個のロック名が変更されました *\n";

bool name_taken_by_other(const Catalogue& catalogue, const CatalogueEntry& self, const std::string& name) {
    for (const CatalogueEntry& entry : catalogue)
        if (&entry != &self && names_equal(entry.name, name)) return true;
    return false;
}

// The lines of the run in their order; a rename's own line is only true once the archive is
// changed for good (the change committed), so all wait for that, and a change that fails shows
// only the notes.
class RenameLines : public RenameObserver {
  public:
    bool new_name(const Catalogue& catalogue, const CatalogueEntry& lock, std::string& new_name) override {
        if (!name_taken_by_other(catalogue, lock, new_name)) return true;
        add(false, name_exists, dos::display_name(new_name).c_str());
        return false;
    }
    // Any layout but the writers' is refused with the read error rather than overwritten.
    bool refused(const RecordHeader&, RewriteRefusal) override { return false; }
    void renamed(const std::string& old_name, const std::string& new_name, int) override {
        add(true, renamed_note, dos::display_name(old_name).c_str(), dos::display_name(new_name).c_str());
    }
    void unmatched(const RenameSelection::Pattern& pattern) override {
        add(false, no_data, dos::display_name(pattern.pattern).c_str());
    }
    void print(bool committed) const {
        for (const Line& line : lines_)
            if (committed || !line.renamed) dos::out_text(line.text);
    }

  private:
    struct Line {
        bool renamed;
        std::string text;
    };
    template <typename... Args>
    void add(bool renamed, const char* format, Args... args) {
        cmdline::add_message(text_, format, args...);
        lines_.push_back({renamed, text_.back()});
    }
    cmdline::Messages text_;
    std::vector<Line> lines_;
};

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
    std::vector<RenameSelection::Pattern> patterns;
    for (const NameArgument& argument : settings.names) patterns.push_back({argument.first, argument.second});
    RenameLines lines;
    RenameResult result;
    if (const Outcome walked = rename_records(*settings.format, change,
                                              RenameSelection::patterns(std::move(patterns)), lines, result);
        !walked) {
        lines.print(false);
        if (walked.failure == Failure::archive_write) {
            dos::out("%s", write_error);
            dos::flush_out();
            dos::system_error_line(walked.name, walked.error);
        } else {
            report(walked);
        }
        return -1;
    }
    const int count = static_cast<int>(result.renamed.size());
    if (count > 0) {
        if (const Outcome committed = change.commit(); !committed) {
            lines.print(false);
            report(committed);
            return -1;
        }
    } else {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
    }
    lines.print(true);
    dos::out(renamed_total, count);
    return 1;
}

}  // namespace zol
