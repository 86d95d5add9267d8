#include "win/ops/ops_logic.h"

#include "engine/free_target.h"
#include "platform/dos/display.h"
#include "platform/dos/path.h"

namespace winzol {

namespace {

// The one "%s" of a text replaced by an argument ("%" is never the second byte of a character).
std::string Fill(std::string_view format, std::string_view argument) {
    std::string out(format);
    // Only the first "%s" is replaced and the result is not scanned again, so a name that itself
    // contains "%s" appears as it is.
    if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, argument);
    return out;
}

ItemCheck Refuse(std::string_view format, std::string_view argument) {
    ItemCheck c;
    c.ok = false;
    c.message = Fill(format, dos::display_name(argument));  // box texts show "?" for control characters
    return c;
}

// The heading, file and cause stay separate fields instead of one finished text, so the caller can
// report them as a file error.
ItemCheck RefuseWithFileError(std::string_view heading, std::string_view file, int cause) {
    ItemCheck c;
    c.ok = false;
    c.error_heading = std::string(heading);
    c.error_file = std::string(file);
    c.error_cause = cause;
    return c;
}

bool HasBackslash(std::string_view text) { return LastBackslash(text) != std::string::npos; }

bool StartsWithDrive(std::string_view text) {
    if (text.size() < 2 || text[1] != ':') return false;
    char c = text[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const DriveEntry* DriveNamed(const DriveTable& drives, std::string_view name) {
    for (const DriveEntry& e : drives.Entries())
        if (dos::compare_nocase(e.name, name) == 0) return &e;
    return nullptr;
}

}  // namespace

// Truncates rather than rounds: 2 of 3 gives 66, and 199 of 200 gives 99, so 100 appears only when
// done reaches total. An empty total gives 0 instead of dividing by zero.
int ProgressPercent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

std::string PercentText(std::uint64_t done, std::uint64_t total) {
    return std::to_string(ProgressPercent(done, total)) + "%";
}

int SelectionCountOf(SelectMethod method, long selcount_reply, long cursel_reply) {
    // Index 0 is the first line and counts as selected; a negative reply means no selection.
    if (method == SelectMethod::single) return cursel_reply >= 0 ? 1 : 0;
    return selcount_reply > 0 ? static_cast<int>(selcount_reply) : 0;
}

Overwriting DecideOverwrite(Overwrite mode, bool present, const FileDate& incoming,
                            const FileDate& existing) {
    // The modes that need no dates are settled first, so an unreadable date matters only when
    // dates are really compared.
    if (!present || mode == Overwrite::always) return Overwriting::write;
    if (mode == Overwrite::no) return Overwriting::exists;
    if (!incoming.ok || !existing.ok) return Overwriting::date_unknown;
    // Equal dates write; only an incoming date strictly older than the existing one is turned
    // down.
    return CompareLockDates(incoming.date, existing.date) < 0 ? Overwriting::newer : Overwriting::write;
}

std::string StoredLockName(std::string_view name) { return Cased(name, LetterCase::lower); }

ItemCheck CheckLockName(const std::vector<PendingFile>& pending, std::size_t current, std::string_view typed,
                        const LockTable& table, Overwrite mode, const FileDateFn& file_date) {
    // Only items before the current one are compared, so going over an item again does not collide
    // with its own earlier answer.
    for (std::size_t i = 0; i < current && i < pending.size(); ++i)
        if (pending[i].named && SameLockName(pending[i].lock_name, typed))
            return Refuse("ロック名 ( %s ) は既に指定されています。", typed);
    int position = table.FindLock(typed);
    if (position < 0 || mode == Overwrite::always) return {};
    if (mode == Overwrite::no) return Refuse("ロック名 ( %s ) は既にロックされています。", typed);
    const std::string& path = pending.at(current).file_path;
    FileDate file = file_date(path);
    // The date is read only in the mode that compares dates, so an unreadable file is not reported
    // here in the other modes.
    if (!file.ok) return RefuseWithFileError(kOpenDataError, path, file.cause);
    LockDate lock;
    table.LockAt(position, nullptr, nullptr, nullptr, &lock);
    if (CompareLockDates(file.date, lock) < 0) return Refuse("ロック ( %s ) は新しい日付です。", typed);
    return {};
}

// With no lock of that name the default decision is returned. Otherwise position is filled in only
// when the answer is write, so a caller must look at the answer before using it.
ReplaceDecision DecideReplace(const LockTable& table, std::string_view lock_name, std::string_view file_path,
                              Overwrite mode, const FileDateFn& file_date) {
    ReplaceDecision d;
    int position = table.FindLock(lock_name);
    if (position < 0) return d;
    // The lock's date comes from the table and needs no file access, so it is marked ok from the
    // start.
    FileDate file, lock{true, {}, 0};
    table.LockAt(position, nullptr, nullptr, nullptr, &lock.date);
    if (mode == Overwrite::if_new) file = file_date(file_path);
    d.answer = DecideOverwrite(mode, true, file, lock);
    d.cause = file.cause;
    if (d.answer == Overwriting::write) d.position = position;
    return d;
}

// Completes a typed name in three ways. With C: current in \WORK and B: in \DATA, "B:X.TXT"
// becomes "B:\DATA\X.TXT", "SUB\X.TXT" becomes "C:\WORK\SUB\X.TXT" and "\X.TXT" becomes
// "C:\X.TXT", each then passed through full_path. Without a usable drive entry the result is
// nullopt.
std::optional<std::string> CompletePath(std::string_view text, const DriveTable& drives) {
    std::string joined;
    if (!HasBackslash(text)) {
        const DriveEntry* entry = StartsWithDrive(text) ? DriveNamed(drives, text.substr(0, 2)) : nullptr;
        std::string_view rest = text;
        if (StartsWithDrive(text)) rest = text.substr(2);
        if (!entry) entry = drives.Current();
        if (!entry) return std::nullopt;
        joined = entry->name;
        if (!entry->directory.empty()) {
            joined += entry->directory;
            if (!EndsWithBackslash(joined)) joined += '\\';
        }
        joined += rest;
    } else if (StartsWithDrive(text)) {
        joined = std::string(text);  // a path with its own drive is taken as typed
    } else {
        const DriveEntry* entry = drives.Current();
        if (!entry) return std::nullopt;
        joined = entry->name;
        // Reading text[0] is valid because this branch is reached only when text contains a
        // backslash, so it is not empty.
        if (text[0] != '\\') {
            joined += entry->directory;
            if (!EndsWithBackslash(joined)) joined += '\\';
        }
        joined += text;
    }
    return dos::full_path(joined, 511);
}

ItemCheck CheckFileName(const std::vector<PendingLock>& pending, std::size_t current, std::string_view typed,
                        const DriveTable& drives, LetterCase letter_case, Overwrite mode,
                        const ExistsFn& exists, const FileDateFn& file_date, const LinkedFileFn& linked) {
    std::optional<std::string> completed = CompletePath(typed, drives);
    if (!completed) return Refuse("ファイル名 ( %s ) は長すぎます。", typed);
    const std::string& path = *completed;
    // The drive table keeps its directories in lower case; the path is shown as it will be used.
    const std::string shown = Cased(path, letter_case);
    if (zol::is_suite_own_name(path) || zol::is_suite_own_name(linked(path)))
        return Refuse("ファイル名 ( %s ) は作業用に予約されています。", shown);
    for (std::size_t i = 0; i < current && i < pending.size(); ++i)
        if (pending[i].named && dos::compare_nocase(pending[i].file_path, path) == 0)
            return Refuse("ファイル名 ( %s ) は既に指定されています。", shown);
    if (!exists(path) || mode == Overwrite::always) return {};
    if (mode == Overwrite::no) return Refuse("ファイル名 ( %s ) は既に存在しています。", shown);
    FileDate file = file_date(path);
    if (!file.ok) return RefuseWithFileError(kOpenDataError, shown, file.cause);
    if (CompareLockDates(pending.at(current).entry.date, file.date) < 0)
        return Refuse("ファイル ( %s ) は新しい日付です。", shown);
    return {};
}

ItemCheck CheckNewName(const std::vector<PendingChange>& pending, std::size_t current, std::string_view typed,
                       const LockTable& table) {
    for (std::size_t i = 0; i < current && i < pending.size(); ++i)
        if (pending[i].confirmed && SameLockName(pending[i].new_name, typed))
            return Refuse("ロック名 ( %s ) は既に指定されています。", typed);
    // The record offset identifies the entry being renamed, so keeping its own name is not refused
    // as a duplicate.
    const std::uint32_t own = pending.at(current).entry.record_offset;
    for (const LockEntry& e : table.Entries()) {
        if (e.record_offset == own) continue;
        // An entry that an answered change renames or deletes gives its name up.
        bool changing = false;
        // With locks A and B pending, once A is confirmed as C, B may take the name A. Before A is
        // confirmed, the same answer is refused.
        for (std::size_t i = 0; i < pending.size(); ++i)
            changing = changing || (i != current && pending[i].confirmed &&
                                    pending[i].entry.record_offset == e.record_offset);
        if (!changing && SameLockName(e.name, typed))
            return Refuse("ロック名 ( %s ) は既に存在しています。", typed);
    }
    return {};
}

// An empty new name means deletion and goes to DeleteList; a name SameLockName finds equal to the
// old one goes to neither list. Accepted names are stored in lower case.
std::vector<LockRename> RenameList(const std::vector<PendingChange>& pending) {
    std::vector<LockRename> out;
    for (const PendingChange& p : pending)
        if (!p.new_name.empty() && !SameLockName(p.new_name, p.old_name))
            out.push_back({p.entry, StoredLockName(p.new_name)});
    return out;
}

std::vector<LockEntry> DeleteList(const std::vector<PendingChange>& pending) {
    std::vector<LockEntry> out;
    for (const PendingChange& p : pending)
        if (p.new_name.empty()) out.push_back(p.entry);
    return out;
}

Box PlaceItemDialog(const ItemPlacement& memory, bool first, int width, int height, int cursor_x,
                    int cursor_y, int screen_width, int screen_height) {
    // The first dialog of a run is placed at the cursor even when a placement is remembered; later
    // ones reopen where the remembered one was.
    if (memory.remembered && !first) return Box{memory.x, memory.y, memory.width, memory.height};
    Box box{0, 0, width, height};
    PlaceAtCursor(box, cursor_x, cursor_y, screen_width, screen_height);
    return box;
}

}  // namespace winzol
