#include "cli/archive_ops.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/edit/table.h"
#include "engine/fileserv.h"
#include "engine/names.h"
#include "engine/wildcard.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/path.h"

namespace zol {

using cmdline::NameArgument;

namespace {

constexpr std::size_t target_path_limit = 512;

constexpr const char* exists_note = "* フリーファイル ( %s ) は既に存在しています：無視します *\n";
constexpr const char* newer_note = "* 既存のフリーファイル ( %s ) は新しい日付です：無視します *\n";
constexpr const char* created_note = "* フリーファイル ( %s ) は既に作成されています\n";
constexpr const char* created_note_2 = "                         ：ロック名 ( %s ) の復元は無視します *\n";
constexpr const char* unmatched_note = "* ( %s ) に該当するロック名はありません：無視します *\n";
constexpr const char* free_progress = "処理中 ( ロック名：%s  ファイル名：%s ) ...\n";
constexpr const char* refused_name = "* ロック名 ( %s ) はフリーファイル名に使えません：無視します *\n";

constexpr const char* table_line = " 日付：%d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d サイズ： %8lu ロック名： %s\n";
constexpr const char* table_total = "\n 合計 %d 個のファイルがロックされています。\n";
constexpr const char* table_shown = "\n 合計 %d 個の内容を表示しました。\n";
constexpr const char* table_total_after_shown = " 合計 %d 個のファイルがロックされています。\n";
constexpr const char* table_unmatched = "* ロック名 ( %s ) に該当するデータは含まれていません *\n";

// A name from the archive (or a path made from one) as console lines show it.
std::string on_screen(std::string_view name) { return dos::display_name(name); }

// Full, lower-cased path of a target; nullopt when it would not fit.
std::optional<std::string> full_target(std::string_view path, dos::PathError* error) {
    auto full = dos::full_path(path, target_path_limit, error);
    if (full) lower_name(*full);
    return full;
}

// The note for a target that has no full path: one too long says so, naming the text that grew
// too long (the lock name is not at fault); any other cause refuses the lock name.
void refuse_target(std::string_view text, dos::PathError error, const std::string& lock_name) {
    if (error == dos::PathError::too_long)
        dos::out(text::free_path_too_long, on_screen(text).c_str(), static_cast<int>(target_path_limit));
    else
        dos::out(refused_name, on_screen(lock_name).c_str());
}

// How a run of the free operation stands: the hints for its closing notes and the targets
// written so far (only kept when name arguments choose the locks).
//
// Freed files are put in place in groups (FreeGrouping::grouped), and what the run prints
// meanwhile is held: a group put in place releases what came up to its last file's end (its sync
// may run beside the next group's writing, whose output stays held); a file that cannot be put in
// place releases what came before that file's end, then its error, and the files after it are
// dropped, as a run that put each file in place at once would have stopped there. An interrupt
// writes what came up to the end of the last file that has its name, so what was printed is what
// stays.
struct FreeTelling : FreeObserver {
    cmdline::RunSettings& settings;
    const ArchiveSource& source;
    std::optional<dos::OutputHold> output{};  // from the catalogue on; it outlives the files held
    FreeRun free;
    bool exists_hint = false;
    bool newer_hint = false;
    std::unordered_set<std::string> restored{};  // folded targets written so far (name arguments)
    std::vector<std::size_t> ends{};             // where the held output of each file held ends
    std::optional<std::string> cwd{};            // the current directory, once known: it holds for the run

    FreeTelling(cmdline::RunSettings& run_settings, const ArchiveSource& archive_source)
        : settings(run_settings),
          source(archive_source),
          free(*run_settings.format, FreeGrouping::grouped, *this) {}

    void freeing(const RecordHeader& header, std::string_view target) override {
        dos::out(free_progress, on_screen(header.name).c_str(), on_screen(target).c_str());
    }
    void held() override { ends.push_back(output->mark()); }
    void went_in_place(std::size_t put) override {
        const std::size_t mark = ends[put - 1];
        output->release_first(mark);
        ends.erase(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(put));
        for (std::size_t& end : ends) end -= mark;
    }
    // A file that has its name stays after an interrupt: so does its progress line, which the
    // handler writes before its message.
    void taking_name(std::size_t held) override {
        if (held < ends.size()) output->show_on_interrupt(ends[held]);
    }
};

// What a failed free means, in zol's texts. A file held that could not be put in place: what the
// run printed before that file's end is written, then its error; the rest is dropped. -1.
int tell_free_failure(FreeTelling& run, const FreeResult& failure) {
    const Outcome& outcome = failure.outcome;
    const ArchiveTexts& texts = *run.source.texts;
    if (failure.step == FreeStep::put) {
        run.output->release(run.ends[failure.failed_at]);
        run.ends.clear();
    }
    switch (failure.step) {
        case FreeStep::header:
        case FreeStep::data_read:
            // A strong archive's own checks name what failed; the run ends as after a read error.
            if (outcome.failure == Failure::lock_damaged || outcome.failure == Failure::archive_damaged) {
                report(outcome, texts);
                return -1;
            }
            dos::out("%s", texts.read_error);
            if (texts.free_read_error_system_line) {
                dos::flush_out();
                dos::system_error_line(run.source.file, outcome.error ? outcome.error : EIO);
            }
            return -1;
        case FreeStep::create:
            dos::out("%s", text::free_open_error);
            break;
        case FreeStep::stamp:
            report(outcome);
            return -1;
        case FreeStep::put:
            if (outcome.failure == Failure::stamp) {
                report(outcome);
                return -1;
            }
            dos::out("%s", text::free_write_error);
            break;
        default:
            dos::out("%s", text::free_write_error);
            break;
    }
    dos::flush_out();
    dos::system_error_line(on_screen(outcome.name), outcome.error);
    return -1;
}

// Puts every file held in place; 1, or -1 after the write error of the file that could not be.
int put_group_in_place(FreeTelling& run) {
    if (const FreeResult put = run.free.put_in_place(); !put) return tell_free_failure(run, put);
    run.output->release_all();
    run.ends.clear();
    return 1;
}

// A target that a file of the group is to replace is put in place first, so that the checks for
// the target see the file as a run that put each file in place at once would. linked: the file
// the target leads to (linked_file), asked again when the group went in place (2).
int settle_target(FreeTelling& run, const std::string& target, std::string& linked) {
    if (!run.free.holds(target, linked)) return 1;
    const int put = put_group_in_place(run);
    if (put < 0) return put;
    linked = linked_file(target);
    return 2;
}

// The overwrite test: true when the lock may be written to target. absent: as overwrite_check.
bool may_overwrite(FreeTelling& run, const std::string& target, const CatalogueEntry& entry,
                   bool absent = false) {
    switch (overwrite_check(run.settings, target, entry.date, absent)) {
        case Overwrite::exists:
            dos::out(exists_note, on_screen(target).c_str());
            run.exists_hint = true;
            return false;
        case Overwrite::newer:
            dos::out(newer_note, on_screen(target).c_str());
            run.newer_hint = true;
            return false;
        default:
            return true;
    }
}

// place: where a lock name joined to a directory is written (lock_name_target_allowed; its folder
// handle goes to the working file); nullptr for a target the user named, which is written where
// its path leads.
int free_one_lock(FreeTelling& run, std::uint32_t record_offset, const std::string& target,
                  const std::string& linked, FreeTargetPlace* place) {
    if (const FreeResult freed = run.free.free_lock(record_offset, {target, linked, place}); !freed)
        return tell_free_failure(run, freed);
    return 1;
}

bool is_own_file(FreeTelling& run, const std::string& target,
                 const std::optional<dos::Resolved>* resolved = nullptr) {
    return run.free.is_archive(target, resolved);
}

// -f without name arguments: every lock into the current directory under its own name.
int free_all(FreeTelling& run, const Catalogue& catalogue) {
    const auto cwd = dos::current_directory();
    if (!cwd) {
        cmdline::tell_current_directory(run.settings);
        return -1;
    }
    for (const CatalogueEntry& entry : catalogue) {
        if (!lock_name_usable_as_path(entry.name)) {
            dos::out(refused_name, on_screen(entry.name).c_str());
            continue;
        }
        dos::PathError error = dos::PathError::none;
        // Joined to the current directory here, which holds for the whole run.
        const auto target = full_target(*cwd + "\\" + entry.name, &error);
        if (!target) {
            if (error == dos::PathError::no_current_directory) {
                cmdline::tell_current_directory(run.settings);
                return -1;
            }
            refuse_target(entry.name, error, entry.name);
            continue;
        }
        ResolvedTarget there;  // what the target names now
        there.resolved = dos::resolve(*target, &there.error);
        if (is_own_file(run, *target, &there.resolved)) {
            dos::out(run.source.texts->self_refusal, on_screen(*target).c_str());
            continue;
        }
        std::string linked = linked_file(*target, there.resolved);
        const int settled = settle_target(run, *target, linked);
        if (settled < 0) return -1;
        if (settled == 2) there.resolved = dos::resolve(*target, &there.error);
        FreeTargetPlace place;
        if (!lock_name_target_allowed(entry.name, *cwd, *target, &place, &there)) continue;
        // The check that guards an overwrite asks the file system; it has just said what is there.
        const bool absent = there.resolved && !there.resolved->exists;
        if (!may_overwrite(run, *target, entry, absent)) continue;
        if (free_one_lock(run, entry.record_offset, *target, linked, &place) < 0) return -1;
    }
    return 1;
}

// The target of one lock under one name argument, after the directory rules: a second part that
// ends in "\" or names a directory receives the lock under its own name. Returns 0 when the lock
// is refused (the note is printed), -1 when the run cannot go on, 1 with target set; confined
// tells whether place holds where a lock name joined to a directory goes; there is what the
// target names now.
int choose_target(FreeTelling& run, const NameArgument& argument, const CatalogueEntry& entry,
                  std::string& target, FreeTargetPlace& place, bool& confined, ResolvedTarget& there) {
    const std::string& lock_name = entry.name;
    auto refuse = [&lock_name] {
        dos::out(refused_name, on_screen(lock_name).c_str());
        return 0;
    };
    // The directory the lock name was first joined to; empty while the second part is the user's
    // own file name.
    std::string joined_to;
    if (argument.second.empty()) {
        if (!lock_name_usable_as_path(lock_name)) return refuse();
        if (!run.cwd) run.cwd = dos::current_directory();
        if (!run.cwd) {
            cmdline::tell_current_directory(run.settings);
            return -1;
        }
        joined_to = *run.cwd;
    }
    dos::PathError error = dos::PathError::none;
    const std::string& named = argument.second.empty() ? lock_name : argument.second;
    // A lock name (no drive, no leading "\") is joined to the current directory here, as the full
    // path would join it.
    auto full = full_target(argument.second.empty() ? joined_to + "\\" + lock_name : named, &error);
    if (!full) {
        if (error == dos::PathError::no_current_directory) {
            cmdline::tell_current_directory(run.settings);
            return -1;
        }
        refuse_target(named, error, lock_name);
        return 0;
    }
    const std::string first = *full;
    there = ResolvedTarget{};
    there.resolved = dos::resolve(first, &there.error);
    if (is_own_file(run, *full, &there.resolved)) {
        dos::out(run.source.texts->self_refusal, on_screen(*full).c_str());
        return 0;
    }

    auto join_lock_name = [&](const std::string& directory) -> bool {
        if (!lock_name_usable_as_path(lock_name)) return false;
        if (joined_to.empty()) {
            auto dir = full_target(directory, nullptr);
            joined_to = dir ? *dir : directory;
        }
        return true;
    };
    std::string candidate = *full;
    dos::PathParts parts = dos::split_path(candidate);
    // A target without a base name (one ending in "\", or a bare extension such as ".txt", which
    // is no DOS file name) means the folder: the lock goes there under its own name.
    if (parts.base.empty()) {
        if (!join_lock_name(parts.drive + parts.dir)) return refuse();
        candidate = parts.drive + parts.dir + lock_name;
        parts = dos::split_path(candidate);
    }
    // Where the resolution has just found nothing under that name, a search finds nothing either.
    const bool nothing_there = candidate == first && there.resolved && !there.resolved->exists;
    const std::vector<FoundFile> found =
        nothing_there ? std::vector<FoundFile>{} : find_files(attr_directory, candidate);
    if (!found.empty()) {
        candidate = parts.drive + parts.dir + found.front().name;
        if (found.front().attribute & attr_directory) {
            if (!join_lock_name(candidate)) return refuse();
            candidate += "\\" + lock_name;
        }
    }
    full = full_target(candidate, &error);
    if (!full) {
        refuse_target(candidate, error, lock_name);
        return 0;
    }
    if (*full != first) {
        there = ResolvedTarget{};
        there.resolved = dos::resolve(*full, &there.error);
        // The directory rules can lead back to the archive too (a lock named like it, freed into
        // its folder); it is never written over.
        if (is_own_file(run, *full, &there.resolved)) {
            dos::out(run.source.texts->self_refusal, on_screen(*full).c_str());
            return 0;
        }
    }
    confined = !joined_to.empty();
    if (confined && !lock_name_target_allowed(lock_name, joined_to, *full, &place, &there)) return 0;
    target = std::move(*full);
    return 1;
}

int free_chosen(FreeTelling& run, const Catalogue& catalogue) {
    for (NameArgument& argument : run.settings.names) {
        bool any = false;
        for (const CatalogueEntry& entry : catalogue) {
            if (match_wildcard(entry.name, argument.first) != WildcardResult::match) continue;
            any = true;
            std::string target;
            FreeTargetPlace place;
            bool confined = false;
            ResolvedTarget there;
            const int chosen = choose_target(run, argument, entry, target, place, confined, there);
            if (chosen < 0) return -1;
            if (chosen == 0) continue;
            std::string linked = linked_file(target, there.resolved);
            const int settled = settle_target(run, target, linked);
            if (settled < 0) return -1;
            if (settled == 2) there.resolved = dos::resolve(target, &there.error);
            // A file name the user gave joins no lock name, so the shared check never saw it:
            // what is written is the target itself or the file its link leads to (a lock name
            // joined to a folder had that checked with its place).
            if (!confined && is_suite_own_name(linked)) {
                dos::out(refused_name, on_screen(entry.name).c_str());
                continue;
            }
            // The check that guards an overwrite asks the file system; it has just said what is there.
            const bool absent = there.resolved && !there.resolved->exists;
            if (!may_overwrite(run, target, entry, absent)) continue;
            std::string folded = fold_name(target);
            if (run.restored.count(folded)) {
                dos::out(created_note, on_screen(target).c_str());
                dos::out(created_note_2, on_screen(entry.name).c_str());
                continue;
            }
            if (free_one_lock(run, entry.record_offset, target, linked, confined ? &place : nullptr) < 0)
                return -1;
            run.restored.insert(std::move(folded));
        }
        if (!any) dos::out(unmatched_note, on_screen(argument.first).c_str());
    }
    return 1;
}

void print_table_line(const CatalogueEntry& entry) {
    const LockDate& d = entry.date;
    dos::out(table_line, d.year, d.month, d.day, d.hour, d.minute, d.second,
             static_cast<unsigned long>(entry.data_length), on_screen(entry.name).c_str());
}

}  // namespace

ArchiveSource lock_file_source(const cmdline::RunSettings& settings) {
    ArchiveSource source;
    source.file = settings.lock_archive_name;
    source.shown = settings.lock_archive_name;
    return source;
}

int free_locks(cmdline::RunSettings& settings, const ArchiveSource& source) {
    // One open for the whole run (FreeRun): opened anew for each lock, another run could replace
    // the archive in between and a lock would be freed from whatever record now lies at its old
    // offset.
    FreeTelling run(settings, source);
    if (const Outcome opened = run.free.open(source); !opened) {
        report(opened, *source.texts);
        return -1;
    }
    Catalogue catalogue;
    if (const Outcome read = run.free.load_catalogue(catalogue); !read) {
        report(read, *source.texts);
        return -1;
    }
    run.output.emplace();
    const int result = settings.names.empty() ? free_all(run, catalogue) : free_chosen(run, catalogue);
    // After a failure the files before it still go in place (its message is held behind theirs).
    if (put_group_in_place(run) < 0 || result < 0) return -1;
    run.output->release_all();
    if (run.exists_hint) dos::out("%s", text::overwrite_hint);
    if (run.newer_hint) dos::out("%s", text::date_hint);
    return 1;
}

int list_locks(cmdline::RunSettings& settings, const ArchiveSource& source) {
    std::vector<std::string> patterns;
    for (const NameArgument& argument : settings.names) patterns.push_back(argument.first);
    LockListing listing;
    if (const Outcome read = read_listing(*settings.format, source, patterns, listing); !read) {
        report(read, *source.texts);
        return -1;
    }
    const int n = static_cast<int>(listing.sorted.size());
    const ArchiveTexts& texts = *source.texts;
    if (settings.names.empty()) {
        dos::out(texts.full_heading, on_screen(source.shown).c_str());
        for (const CatalogueEntry* entry : listing.sorted) print_table_line(*entry);
        dos::out(table_total, n);
    } else {
        dos::out(texts.selected_heading, on_screen(source.shown).c_str());
        for (const TableGroup& group : listing.groups) {
            for (const CatalogueEntry* entry : group.entries) print_table_line(*entry);
            if (group.entries.empty()) dos::out(table_unmatched, on_screen(group.pattern).c_str());
        }
        dos::out(table_shown, static_cast<int>(listing.shown));
        dos::out(table_total_after_shown, n);
    }
    if (texts.closing) dos::out("%s", texts.closing);
    return 1;
}

Overwrite overwrite_check(const cmdline::RunSettings& settings, const std::string& target,
                          const LockDate& date, bool absent) {
    if (absent) return Overwrite::allowed;
    if (!settings.overwrite) return file_exists(target) ? Overwrite::exists : Overwrite::allowed;
    if (!settings.ignore_date && file_exists(target) && is_newer_than(target, date)) return Overwrite::newer;
    return Overwrite::allowed;
}

bool lock_name_target_allowed(std::string_view lock_name, std::string_view directory, std::string_view target,
                              FreeTargetPlace* place, const ResolvedTarget* target_now) {
    if (lock_name_target_inside(lock_name, directory, target, place, target_now)) return true;
    dos::out(refused_name, on_screen(lock_name).c_str());
    return false;
}

}  // namespace zol
