#include "cli/archive_ops.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/change.h"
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
// Freed files are put in place in groups (WorkingFileGroup), and what the run prints meanwhile is
// held: a group put in place releases what came up to its last file's end (its sync may run
// beside the next group's writing, whose output stays held); a file that cannot be put in place
// releases what came before that file's end, then its error, and the files after it are dropped,
// as a run that put each file in place at once would have stopped there. An interrupt writes what
// came up to the end of the last file that has its name, so what was printed is what stays.
struct FreeRun {
    cmdline::RunSettings& settings;
    const ArchiveSource& source;
    LockArchive& archive;  // open, with its shared lock, from the catalogue to the last lock
    bool exists_hint = false;
    bool newer_hint = false;
    std::unordered_set<std::string> restored;  // folded targets written so far (name arguments)
    dos::OutputHold held{};
    WorkingFileGroup group{};
    std::vector<std::size_t> ends{};                          // where the held output of each file held ends
    std::vector<std::string> targets{};                       // and its target, as messages name it
    std::optional<std::optional<std::string>> source_host{};  // the archive's host path, once asked
    std::optional<std::string> cwd{};  // the current directory, once known: it holds for the run
};

// The write error of the file held that could not be put in place (failure): what the run printed
// before that file's end is written, then its error; the rest is dropped. -1.
int tell_put_failure(FreeRun& run, const Outcome& failure, std::size_t failed_at) {
    const int error = failure.error;
    run.held.release(run.ends[failed_at]);
    const std::string target = run.targets[failed_at];
    run.ends.clear();
    run.targets.clear();
    if (failure.failure == Failure::stamp) {
        report(Outcome::failed(Failure::stamp, target, error));
        return -1;
    }
    dos::out("%s", text::free_write_error);
    dos::flush_out();
    dos::system_error_line(on_screen(target), error);
    return -1;
}

// Puts every file held in place; 1, or -1 after the write error of the file that could not be.
int put_group_in_place(FreeRun& run) {
    std::size_t failed_at = 0;
    if (const Outcome put = run.group.commit(failed_at); !put) return tell_put_failure(run, put, failed_at);
    run.held.release_all();
    run.ends.clear();
    run.targets.clear();
    return 1;
}

// A full group: the files synced meanwhile go in place, and their output is written.
int pass_group_on(FreeRun& run) {
    std::size_t put = 0;
    std::size_t failed_at = 0;
    if (const Outcome passed = run.group.pass_on(put, failed_at); !passed)
        return tell_put_failure(run, passed, failed_at);
    if (put == 0) return 1;
    const std::size_t mark = run.ends[put - 1];
    run.held.release_first(mark);
    run.ends.erase(run.ends.begin(), run.ends.begin() + static_cast<std::ptrdiff_t>(put));
    run.targets.erase(run.targets.begin(), run.targets.begin() + static_cast<std::ptrdiff_t>(put));
    for (std::size_t& end : run.ends) end -= mark;
    return 1;
}

// A target that a file of the group is to replace is put in place first, so that the checks for
// the target see the file as a run that put each file in place at once would. linked: the file
// the target leads to (linked_file), asked again when the group went in place (2).
int settle_target(FreeRun& run, const std::string& target, std::string& linked) {
    if (!run.group.replaces(target) && !run.group.replaces(linked)) return 1;
    const int put = put_group_in_place(run);
    if (put < 0) return put;
    linked = linked_file(target);
    return 2;
}

// The overwrite test: true when the lock may be written to target. absent: as overwrite_check.
bool may_overwrite(FreeRun& run, const std::string& target, const CatalogueEntry& entry,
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
// handle goes to the working file); nullptr
// for a target the user named, which is written where its path leads.
int free_one_lock(FreeRun& run, std::uint32_t record_offset, const std::string& target,
                  const std::string& linked, FreeTargetPlace* place) {
    const ArchiveSource& source = run.source;
    const ArchiveTexts& texts = *source.texts;
    RecordReader reader(run.settings.key, run.archive);
    auto read_failed = [&] {
        dos::out("%s", texts.read_error);
        if (texts.free_read_error_system_line) {
            const Outcome failure = reader.read_failure();
            dos::flush_out();
            dos::system_error_line(source.file, failure.error ? failure.error : EIO);
        }
        return -1;
    };
    RecordHeader header;
    if (reader.header_at(record_offset, header) != 1) return read_failed();
    dos::out(free_progress, on_screen(header.name).c_str(), on_screen(target).c_str());

    // The data goes beside the target and takes its place only when complete, so an existing
    // file is never left half overwritten.
    auto made = std::make_unique<WorkingFile>();
    WorkingFile& working = *made;
    Outcome begun;
    if (!place)
        begun = begin_working_file(working, linked);
    else if (place->where)
        begun = begin_working_file(working, target, std::move(*place->where));
    else
        begun = Outcome::failed(Failure::file_create, target, place->open_error);
    if (!begun) {
        dos::out("%s", text::free_open_error);
        dos::flush_out();
        dos::system_error_line(on_screen(target), begun.error);
        return -1;
    }
    auto write_failed = [&](int error) {
        dos::out("%s", text::free_write_error);
        dos::flush_out();
        dos::system_error_line(on_screen(target), error);
        return -1;
    };
    const std::uint32_t data_length = reader.data_left();
    // A cut archive delivers fewer bytes than its header claims: that is damage, not the end.
    if (data_length <= WorkingFileGroup::most_written_behind) {
        // Read and checked here, written beside the next files' reading; its write's fault point
        // is taken now, where writing at once would take it.
        std::vector<char> data(data_length);
        if (data_length > 0) {
            if (reader.read_data(data.data(), data_length) != data_length) return read_failed();
            if (dos::fault_point()) return write_failed(errno);
        }
        run.group.add_written_behind(std::move(made), std::move(data),
                                     dos::time_from_dos_stamp(dos_stamp_of(header.date)), {target, linked});
    } else {
        DataPiece chunk(data_length);
        while (reader.data_left() > 0) {
            const std::size_t want = reader.data_left() < chunk.size() ? reader.data_left() : chunk.size();
            if (reader.read_data(chunk.data(), want) != want) return read_failed();
            if (!working.file.write(chunk.data(), want)) return write_failed(working.file.error());
        }
        if (!stamp_working_file(working, target, header.date)) return -1;
        run.group.add(std::move(made), data_length, {target, linked});
    }
    run.ends.push_back(run.held.mark());
    run.targets.push_back(target);
    return run.group.full() ? pass_group_on(run) : 1;
}

// The same host file, links followed: a target reached through a symbolic link (or an archive
// reached through one) is the archive all the same, and freeing over it would destroy it.
// The archive's host path is asked once for the run: the archive is held open all along.
bool same_host_file(const std::optional<dos::Resolved>& target_host, FreeRun& run) {
    if (!target_host || !target_host->exists) return false;  // nothing there is the archive
    if (!run.source_host)
        run.source_host =
            run.source.host.empty() ? dos::host_path_of(run.source.file) : std::optional(run.source.host);
    return *run.source_host && dos::same_host_file(target_host->host, **run.source_host);
}

// resolved: the target's resolution, when the caller has just made it.
bool is_own_file(FreeRun& run, const std::string& target,
                 const std::optional<dos::Resolved>* resolved = nullptr) {
    if (names_equal(target, run.source.shown)) return true;
    return resolved ? same_host_file(*resolved, run) : same_host_file(dos::resolve(target), run);
}

// -f without name arguments: every lock into the current directory under its own name.
int free_all(FreeRun& run, const Catalogue& catalogue) {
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
int choose_target(FreeRun& run, const NameArgument& argument, const CatalogueEntry& entry,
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

int free_chosen(FreeRun& run, const Catalogue& catalogue) {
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

int open_source(LockArchive& archive, const ArchiveSource& source) {
    const Outcome opened =
        source.host.empty()
            ? archive.open(source.file, ArchiveAccess::read, source.base, source.recovery)
            : archive.open_host(source.host, source.file, ArchiveAccess::read, source.base, source.recovery);
    if (!opened) {
        report(opened, *source.texts);
        return -1;
    }
    return 1;
}

int load_catalogue(const Key& key, const ArchiveSource& source, Catalogue& catalogue) {
    catalogue.clear();
    LockArchive archive;
    if (open_source(archive, source) < 0) return -1;
    if (const Outcome read = zol::load_catalogue(key, archive, catalogue); !read) {
        report(read, *source.texts);
        return -1;
    }
    return 1;
}

int free_locks(cmdline::RunSettings& settings, const ArchiveSource& source) {
    // One open for the whole run. Its shared lock keeps every change of the archive out until the
    // last lock is freed, so the catalogue's record offsets stay those of the file they were read
    // from; opened anew for each lock, another run could replace the archive in between and a
    // lock would be freed from whatever record now lies at its old offset.
    LockArchive archive;
    if (open_source(archive, source) < 0) return -1;
    Catalogue catalogue;
    if (const Outcome read = zol::load_catalogue(settings.key, archive, catalogue); !read) {
        report(read, *source.texts);
        return -1;
    }
    FreeRun run{settings, source, archive, false, false, {}, {}, {}, {}, {}, {}, {}};
    // A file that has its name stays after an interrupt: so does its progress line, which the
    // handler writes before its message.
    run.group.on_in_place([&run](std::size_t held) {
        if (held < run.ends.size()) run.held.show_on_interrupt(run.ends[held]);
    });
    const int result = settings.names.empty() ? free_all(run, catalogue) : free_chosen(run, catalogue);
    // After a failure the files before it still go in place (its message is held behind theirs).
    if (put_group_in_place(run) < 0 || result < 0) return -1;
    run.held.release_all();
    if (run.exists_hint) dos::out("%s", text::overwrite_hint);
    if (run.newer_hint) dos::out("%s", text::date_hint);
    return 1;
}

int list_locks(cmdline::RunSettings& settings, const ArchiveSource& source) {
    Catalogue catalogue;
    if (load_catalogue(settings.key, source, catalogue) < 0) return -1;

    struct Row {
        std::uint16_t shown = 0;
        const CatalogueEntry* entry;
    };
    std::vector<Row> rows;
    rows.reserve(catalogue.size());
    for (const auto& entry : catalogue) rows.push_back(Row{0, &entry});
    // Shell sort with halving gaps, as the listing has always been ordered: byte-wise unsigned
    // comparison, equal names never swapped.
    const long n = static_cast<long>(rows.size());
    for (long gap = n / 2; gap > 0; gap /= 2)
        for (long j = gap; j < n; ++j)
            for (long k = j - gap; k >= 0 && rows[k].entry->name.compare(rows[k + gap].entry->name) > 0;
                 k -= gap)
                std::swap(rows[k], rows[k + gap]);

    const ArchiveTexts& texts = *source.texts;
    if (settings.names.empty()) {
        dos::out(texts.full_heading, on_screen(source.shown).c_str());
        for (const Row& row : rows) print_table_line(*row.entry);
        dos::out(table_total, static_cast<int>(n));
    } else {
        dos::out(texts.selected_heading, on_screen(source.shown).c_str());
        int shown = 0;
        for (const NameArgument& argument : settings.names) {
            bool any = false;
            for (Row& row : rows) {
                if (row.shown || match_wildcard(row.entry->name, argument.first) != WildcardResult::match)
                    continue;
                print_table_line(*row.entry);
                row.shown = 1;
                any = true;
                ++shown;
            }
            if (!any) dos::out(table_unmatched, on_screen(argument.first).c_str());
        }
        dos::out(table_shown, shown);
        dos::out(table_total_after_shown, static_cast<int>(n));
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

bool stamp_working_file(WorkingFile& working, const std::string& target, const LockDate& date) {
    if (dos::set_file_stamp_fd(working.file.fd(), dos_stamp_of(date))) return true;
    report(Outcome::failed(Failure::stamp, target, errno));
    return false;
}

}  // namespace zol
