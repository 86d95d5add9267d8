#include "win/ops/operations.h"

#include <errno.h>

#include <algorithm>
#include <array>
#include <optional>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/delete.h"
#include "engine/edit/free.h"
#include "engine/edit/lock.h"
#include "engine/edit/rename.h"
#include "engine/edit/self_free.h"
#include "engine/fileserv.h"
#include "engine/free_target.h"
#include "platform/dos/clock.h"
#include "platform/dos/display.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"
#include "win/common/file_error.h"
#include "win/common/status.h"
#include "win/ops/archive_open.h"

namespace winzol {

namespace {

constexpr const char* kLockWriteError = "--- データファイルのロック中にエラーが発生しました ---";
constexpr const char* kDataReadError = "--- データファイルの読み込み中にエラーが発生しました ---";
constexpr const char* kLockDataReadError = "--- ロックデータの読み込み中にエラーが発生しました ---";
constexpr const char* kDataWriteError = "--- データファイルへの書き込み中にエラーが発生しました ---";
constexpr const char* kDeleteError = "--- ロックデータの削除中にエラーが発生しました ---";
// Ours: a header rewritten in place had no message of its own.
constexpr const char* kRenameWriteError = "--- ロック名の変更中にエラーが発生しました ---";
constexpr const char* kSelfFreeOpenError =
    "--- 自己解凍ｚｏｌアーカイバファイルのオープン時にエラーが発生しました ---";
constexpr const char* kSelfFreeWriteError =
    "--- 自己解凍ｚｏｌアーカイバファイルへの書き込み中にエラーが発生しました ---";
constexpr const char* kStubReadError =
    "--- 自己解凍用実行コードファイルの読み込み中にエラーが発生しました ---";
constexpr const char* kArchiveFileReadError =
    "--- ロックアーカイバファイルの読み込み中にエラーが発生しました ---";
// Also the title when a file name for the self-free program is refused for its type, or because it
// is the archive or the stub itself.
constexpr const char* kFileExistsTitle = "ファイル既存";

// Data move in large pieces; the percentage still follows each 8192 bytes' worth of them.
constexpr std::size_t kPiece = zol::data_piece_length;

// The cause of a failed outcome; an archive that simply ends too early is the end of the file.
int CauseOf(const zol::Outcome& o) { return o.error ? FileErrorCause(o.error) : cause::end_of_file; }
// A read that returns 0 bytes without an error, as when a file shrank after its size was taken,
// leaves error() at zero and is told as end of file.
int CauseOf(const dos::File& f) { return f.error() ? FileErrorCause(f.error()) : cause::end_of_file; }

// A change's begin failed: the open error, or what stopped the copy.
void TellBeginFailure(OpsHost& host, const std::string& archive, const zol::Outcome& o) {
    if (TellFormatFailure(host, o, archive)) return;
    if (o.failure == zol::Failure::archive_read)
        host.FileError(kReadHeaderError, archive, cause::end_of_file);
    else if (o.failure == zol::Failure::archive_write)
        host.FileError(kLockWriteError, archive, CauseOf(o));
    else
        host.FileError(kOpenArchiveError, archive, CauseOf(o));
}

// The result ends with exactly the separator that callers need, since they append a bare file name
// to it. The backslash is added only when it is missing, so a directory that already ends in one
// does not get a second.
std::string DirectoryPath(const OpsContext& ctx) {
    std::string d = ctx.drives.CurrentDriveName() + ctx.drives.CurrentDirectory();
    if (!EndsWithBackslash(d)) d += '\\';
    return Cased(d, ctx.state.letter_case);
}

// The name in the letter case the user chose. It serves for status lines and for proposed names;
// lookups in the table ignore the case of A to Z, so a re-cased name still finds its entry.
std::string Shown(const OpsContext& ctx, std::string_view name) { return Cased(name, ctx.state.letter_case); }

// The percentage in 114 while a piece of more than 16384 bytes is copied.
class PercentShown {
  public:
    // The host is kept by reference and must outlive this object. The total decides once and for
    // all whether a percentage is shown, so it has to be known before the first piece is copied.
    PercentShown(OpsHost& host, std::uint64_t total) : host_(host), total_(total) {}
    ~PercentShown() {
        // Clearing the line here covers every way out of a copy loop, the early returns after an
        // error included.
        if (ShowsPercent(total_)) host_.SetProgress("");
    }
    // The percentage after every 8192 bytes' worth of the n bytes and after the last of them; the
    // line is set (and repainted) only when its text changes.
    void Add(std::uint64_t n) {
        // With a step of 8192, done_ at 8000 and n = 20000, done_ becomes 28000; the loop shows
        // 8192, 16384 and 24576, and the call after it shows 28000. The loop stops below done_, so
        // a piece that ends exactly on a step is left to that last call.
        const std::uint64_t before = done_;
        done_ += n;
        if (!ShowsPercent(total_)) return;
        const std::uint64_t step = zol::progress_step_length;
        for (std::uint64_t at = (before / step + 1) * step; at < done_; at += step) Show(at);
        Show(done_);
    }

  private:
    // Many steps of a large file round to the same text, and comparing with the last text sent
    // keeps those from reaching the host.
    void Show(std::uint64_t done) {
        std::string text = PercentText(done, total_);
        if (text == shown_) return;
        host_.SetProgress(text);
        shown_ = std::move(text);
    }

    OpsHost& host_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    // The last text sent to the host; empty until the first one.
    std::string shown_;
};

// The percentage of PercentShown for work that tells how far it has got (zol::Progress).
class PercentOf : public zol::Progress {
  public:
    PercentOf(OpsHost& host, std::uint64_t total) : shown_(host, total) {}
    void advanced(std::uint64_t done, std::uint64_t) override {
        shown_.Add(done - done_);
        done_ = done;
    }

  private:
    PercentShown shown_;
    std::uint64_t done_ = 0;
};

// Gives nothing both for a path that cannot be resolved and for one that resolves to a file not
// there yet, so a result always stands for an existing file.
std::optional<std::string> HostOf(std::string_view dos_path) {
    auto r = dos::resolve(dos_path);
    if (!r || !r->exists) return std::nullopt;
    return r->host;
}

// The header at an entry's offset is that entry's record: same name, same data length.
bool HeaderIs(const zol::RecordHeader& h, const LockEntry& entry) {
    return zol::header_names(h, {entry.name, entry.record_offset, entry.data_length});
}

}  // namespace

FileDate FileDateOf(std::string_view path) {
    dos::File f;
    // A file that cannot be opened gives ok = false and the cause, which the callers show when the
    // overwrite decision turns out as date_unknown.
    if (!f.open(path, dos::OpenMode::read, dos::Share::deny_write)) return FileDate{false, {}, CauseOf(f)};
    auto stamp = dos::file_stamp_fd(f.fd());
    // errno is read straight after the failed call, before another call can change it.
    if (!stamp) return FileDate{false, {}, FileErrorCause(errno)};
    return FileDate{true, zol::lock_date_of(stamp->date, stamp->time), 0};
}

// When both files exist, the files themselves are compared, so two spellings of one path count as
// the same. If either is missing, as a target not yet created is, only the path texts can be
// compared, without regard to case.
bool SameFile(std::string_view a, std::string_view b) {
    auto ha = HostOf(a), hb = HostOf(b);
    if (ha && hb) return dos::same_host_file(*ha, *hb);
    return dos::compare_nocase(a, b) == 0;
}

// ---- Locking ------------------------------------------------------------------------------------

int CreateArchive(OpsContext& ctx, OpsHost& host) {
    if (!ctx.key.given()) {
        host.MessageBox("--- パスワードが指定されていません ---", "パスワード未指定", 1);
        return -1;
    }
    // A format asked for and refused is never replaced by the classic one.
    if (ctx.key.refused_format) {
        host.MessageBox(FormatStatus("--- ロックアーカイバの形式の指定 ( %s ) が正しくありません ---\n"
                                     "( ZOL_FORMAT または /format の値です )",
                                     dos::display_name(*ctx.key.refused_format).c_str()),
                        "形式の指定の誤り", 1);
        return -1;
    }
    const std::string& name = ctx.state.archive_name;
    zol::NewArchiveFormat format{
        ctx.key.new_format ? *ctx.key.new_format : zol::format_module(zol::FormatId::classic),
        ctx.key.password, nullptr};
    if (const zol::LockResult r = zol::create_archive(name, format); !r.ok()) {
        if (!TellFormatFailure(host, r.outcome, name))
            host.FileError(r.step == zol::LockStep::begin ? kOpenArchiveError : kLockWriteError, name,
                           CauseOf(r.outcome));
        return -1;
    }
    ctx.key.format = std::move(format.made);
    dos::wipe(ctx.key.password);
    host.SetStatus(FormatStatus("ロックアーカイバ　( %s ) を新規に作成しました。", name.c_str()));
    if (std::optional<std::string> told = FormatStatusOf(*ctx.key.format, name)) host.SetStatus(*told);
    return 1;
}

namespace {

// The percentage of a record's data, from when they begin to move; its line is cleared when the
// record's work is over, after whatever box that ends it.
class RecordPercent : public zol::RecordProgress {
  public:
    explicit RecordPercent(OpsHost& host) : host_(host) {}
    void data_begins(std::uint64_t total) override { shown_.emplace(host_, total); }
    void advanced(std::uint64_t done, std::uint64_t /*total*/) override {
        if (shown_) shown_->Add(done - done_);
        done_ = done;
    }

  private:
    OpsHost& host_;
    std::optional<PercentShown> shown_;
    std::uint64_t done_ = 0;
};

}  // namespace

int AppendRecord(OpsContext& ctx, OpsHost& host, std::string_view file_path, std::string_view lock_name,
                 const LockEntry* replaced) {
    dos::File free;
    if (!free.open(file_path, dos::OpenMode::read, dos::Share::deny_write)) {
        host.FileError(kOpenDataError, file_path, CauseOf(free));
        return -1;
    }
    const std::string& name = ctx.state.archive_name;
    std::optional<zol::ReplacedRecord> old;
    if (replaced) old = zol::ReplacedRecord{replaced->record_offset, replaced->name, replaced->data_length};
    RecordPercent percent(host);
    const zol::AppendResult r =
        zol::append_one_record(name, *ctx.key.format, zol::RecordLayout::winzol, free, file_path,
                               StoredLockName(lock_name), old ? &*old : nullptr, &percent);
    const zol::Outcome& o = r.outcome;
    if (!r.ok() && r.step != zol::AppendStep::begin && TellFormatFailure(host, o, name)) return -1;
    switch (r.step) {
        case zol::AppendStep::none: {
            std::vector<LockEntry> entries;
            entries.reserve(r.entries.size());
            for (const zol::CatalogueEntry& e : r.entries)
                entries.push_back({e.name, e.record_offset, e.data_length, e.date});
            ctx.table.SetEntries(std::move(entries));
            return 1;
        }
        case zol::AppendStep::begin:
            TellBeginFailure(host, name, o);
            break;
        case zol::AppendStep::read:
            host.FileError(kReadHeaderError, name, cause::end_of_file);
            break;
        case zol::AppendStep::move:
            host.FileError(o.failure == zol::Failure::archive_read ? kReadHeaderError : kLockWriteError, name,
                           o.failure == zol::Failure::archive_read ? cause::end_of_file : CauseOf(o));
            break;
        case zol::AppendStep::measure:
            host.FileError(kDataReadError, file_path, CauseOf(o));
            break;
        case zol::AppendStep::fits:
            if (o.failure == zol::Failure::free_too_large)
                host.MessageBox(FormatStatus("ファイル ( %s ) は 4GB 以上あるためロックできません。",
                                             dos::display_name(file_path).c_str()),
                                "ロックの中止", 1);
            else
                host.MessageBox(FormatStatus("ロックアーカイバ ( %s ) が 4GB を超えるためロックできません。",
                                             dos::display_name(name).c_str()),
                                "ロックの中止", 1);
            break;
        case zol::AppendStep::stamp:
            host.FileError(kDataReadError, file_path, FileErrorCause(o.error));
            break;
        case zol::AppendStep::write:
            if (o.failure == zol::Failure::free_read)
                host.FileError(kDataReadError, file_path, CauseOf(o));
            else if (o.failure == zol::Failure::archive_write)
                host.FileError(kLockWriteError, name, CauseOf(o));
            break;  // a name too long for its field never reaches here
        case zol::AppendStep::seek:
        case zol::AppendStep::commit:
            host.FileError(kLockWriteError, name, CauseOf(o));
            break;
    }
    return -1;
}

OpsResult LockFiles(OpsContext& ctx, OpsHost& host, const std::vector<std::string>& file_names) {
    OpsResult result;
    OpsState& s = ctx.state;
    const std::string dir = DirectoryPath(ctx);
    int remaining = static_cast<int>(file_names.size());
    std::vector<PendingFile> pending;
    for (const std::string& file : file_names) {
        std::string path = dir + file;
        if (SameFile(path, s.archive_name)) {
            --remaining;
            host.SetStatus(FormatStatus("( %s ) はロックアーカイバです：無視します。", path.c_str()));
            host.PauseSince(0.4, 0);
        } else if (s.direction != Direction::rename && file.size() > zol::max_lock_name_length) {
            // A name is never cut: a lock under a shorter name would free as another file.
            --remaining;
            host.SetStatus(FormatStatus("( %s ) はロック名に長すぎます：無視します。", path.c_str()));
            host.PauseSince(0.1, 0);
        } else {
            pending.push_back({false, path, file});
        }
    }
    if (pending.empty()) {
        result.deselect = s.unselect_after_do;
        return result;
    }
    if (s.direction == Direction::rename) {
        for (std::size_t i = 0; i < pending.size(); ++i) {
            ItemCheckFn check = [&](std::string_view typed) {
                return CheckLockName(pending, i, typed, ctx.table, s.overwrite, FileDateOf);
            };
            std::string name = pending[i].lock_name;
            if (host.AskLockName(i == 0, pending[i].file_path, name, check) != 1) return result;
            pending[i].lock_name = Cased(name, s.letter_case);
            pending[i].named = true;
        }
    }
    // The replace list, by the record each replacement takes away; a lock that stays is told why.
    std::vector<std::optional<LockEntry>> replaced(pending.size());
    std::vector<Overwriting> kept(pending.size(), Overwriting::write);
    if (s.overwrite != Overwrite::no) {
        for (std::size_t i = 0; i < pending.size(); ++i) {
            ReplaceDecision d =
                DecideReplace(ctx.table, pending[i].lock_name, pending[i].file_path, s.overwrite, FileDateOf);
            if (d.position >= 0) {
                replaced[i] = ctx.table.Entries()[static_cast<std::size_t>(d.position)];
            } else if (d.answer == Overwriting::date_unknown) {
                host.FileError(kOpenDataError, pending[i].file_path, d.cause);
                kept[i] = d.answer;
            }
        }
    }
    host.WaitCursor(true);
    int added = 0, updated = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingFile& p = pending[i];
        if (!replaced[i] && ctx.table.FindLock(p.lock_name) >= 0) {
            if (kept[i] != Overwriting::date_unknown) {  // its box has said why
                if (s.overwrite == Overwrite::no)
                    host.SetStatus(FormatStatus("ロック ( %s ) は既に存在しています。", p.lock_name.c_str()));
                else if (s.overwrite == Overwrite::if_new)
                    host.SetStatus(FormatStatus("ロック ( %s ) は新しい日付です。", p.lock_name.c_str()));
            }
            host.PauseSince(0.1, 0);
            continue;
        }
        if (s.archive == ArchiveState::fresh) {
            if (CreateArchive(ctx, host) != 1) {
                host.WaitCursor(false);
                return result;
            }
            s.archive = ArchiveState::existing;
            result.archive_created = true;
            host.ArchiveCreated();
        }
        const std::uint32_t start = host.Tick();
        --remaining;
        host.SetStatus(FormatStatus("%s ( %s -> %s )：残り %d ...", replaced[i] ? "更新中" : "追加中",
                                    p.file_path.c_str(), p.lock_name.c_str(), remaining));
        // The replaced record's place: later records moved down by its size in the committed file.
        std::optional<LockEntry> old = replaced[i];
        std::uint64_t old_size = 0;
        if (old) {
            int at = ctx.table.PositionOfOffset(old->record_offset);
            int next = at + 1;
            std::uint32_t end = 0;
            if (next < static_cast<int>(ctx.table.Size())) ctx.table.LockAt(next, nullptr, &end);
            old_size = next < static_cast<int>(ctx.table.Size()) ? end - old->record_offset : 0;
        }
        if (AppendRecord(ctx, host, p.file_path, p.lock_name, old ? &*old : nullptr) != 1) break;
        if (old) {
            // Offsets of the locks still to be replaced follow the compaction.
            for (auto& r : replaced)
                if (r && r->record_offset > old->record_offset) {
                    r->record_offset -= static_cast<std::uint32_t>(old_size);
                }
        }
        host.PauseSince(0.1, start);
        (old ? updated : added) += 1;
    }
    if (added + updated == 0)
        host.SetStatus("ファイルはロックされませんでした。");
    else
        host.SetStatus(FormatStatus("追加 %d 更新 %d 合計 %d ファイルがロックされました。", added, updated,
                                    added + updated));
    if (added + updated > 0) {
        result.refill_locks = true;
        result.deselect = s.unselect_after_do;
    }
    host.WaitCursor(false);
    return result;
}

// ---- Freeing ------------------------------------------------------------------------------------

namespace {

// WINZOL's part in a free: the record at a listed offset must still be the lock listed, and the
// percentage in 114 follows the data.
class FreeShown : public zol::FreeObserver {
  public:
    explicit FreeShown(OpsHost& host) : host_(host) {}
    void Listed(const LockEntry& entry) { entry_ = &entry; }
    bool is_listed(const zol::RecordHeader& h) override { return HeaderIs(h, *entry_); }
    void writing(std::uint64_t total) override { percent_.emplace(host_, total); }
    void advanced(std::uint64_t done, std::uint64_t total) override { percent_->advanced(done, total); }
    void Done() { percent_.reset(); }

  private:
    OpsHost& host_;
    const LockEntry* entry_ = nullptr;
    std::optional<PercentOf> percent_;
};

// Opens the archive for a run of frees; false after the open error.
bool OpenForFree(OpsContext& ctx, OpsHost& host, zol::FreeRun& run) {
    zol::ArchiveLocation location;
    location.file = location.shown = ctx.state.archive_name;
    if (const zol::Outcome o = run.open(location); !o) {
        host.FileError(kOpenArchiveError, location.file, CauseOf(o));
        return false;
    }
    return true;
}

// One lock through a run whose archive is open: in place on success, else the error told.
int FreeThrough(OpsContext& ctx, OpsHost& host, zol::FreeRun& run, FreeShown& shown, const LockEntry& entry,
                std::string_view file_path, zol::FreeTargetPlace* place) {
    shown.Listed(entry);
    const std::string linked = place ? std::string() : zol::linked_file(file_path);
    const zol::FreeResult freed = run.free_lock(entry.record_offset, {file_path, linked, place});
    const std::string& name = ctx.state.archive_name;
    if (!freed && TellFormatFailure(host, freed.outcome, name)) {
        shown.Done();
        return -1;
    }
    switch (freed.step) {
        case zol::FreeStep::none:
            break;
        case zol::FreeStep::header:
            host.FileError(kReadHeaderError, name, cause::end_of_file);
            break;
        case zol::FreeStep::create:
            host.FileError(kOpenDataError, file_path,
                           freed.outcome.error ? FileErrorCause(freed.outcome.error) : cause::generic);
            break;
        case zol::FreeStep::data_read:
            host.FileError(kLockDataReadError, name, CauseOf(freed.outcome));
            break;
        case zol::FreeStep::data_write:
            host.FileError(kDataWriteError, file_path, CauseOf(freed.outcome));
            break;
        case zol::FreeStep::stamp:
        case zol::FreeStep::put:
            host.FileError(kDataWriteError, file_path, FileErrorCause(freed.outcome.error));
            break;
    }
    shown.Done();
    return freed ? 1 : -1;
}

}  // namespace

int FreeOneLock(OpsContext& ctx, OpsHost& host, const LockEntry& entry, std::string_view file_path,
                zol::FreeTargetPlace* place) {
    FreeShown shown(host);
    zol::FreeRun run(*ctx.key.format, zol::FreeGrouping::one_by_one, shown);
    if (!OpenForFree(ctx, host, run)) return -1;
    return FreeThrough(ctx, host, run, shown, entry, file_path, place);
}

OpsResult FreeLocks(OpsContext& ctx, OpsHost& host, const std::vector<int>& positions) {
    OpsResult result;
    OpsState& s = ctx.state;
    const std::string dir = DirectoryPath(ctx);
    int remaining = static_cast<int>(positions.size());
    std::vector<PendingLock> pending;
    std::vector<zol::FreeTargetPlace> places;  // beside pending: where each lock name led
    for (int position : positions) {
        PendingLock p;
        zol::FreeTargetPlace place;
        if (!ctx.table.LockAt(position, &p.entry.name, &p.entry.record_offset, &p.entry.data_length,
                              &p.entry.date))
            continue;
        p.lock_name = Shown(ctx, p.entry.name);
        p.file_path = dir + p.lock_name;
        // A name from the archive must not lead out of the folder: the same check as zol -f, for
        // the name the dialog would propose as well.
        if (!zol::lock_name_target_inside(p.lock_name, dir, p.file_path, &place)) {
            --remaining;
            host.SetStatus(
                FormatStatus("ロック名 ( %s ) はファイル名に使えません：無視します。", p.lock_name.c_str()));
            host.PauseSince(0.1, 0);
            continue;
        }
        pending.push_back(std::move(p));
        places.push_back(std::move(place));
    }
    if (pending.empty()) {
        result.deselect = s.unselect_after_do;
        return result;
    }
    const bool typed_paths = s.direction == Direction::rename;
    if (typed_paths) {
        for (std::size_t i = 0; i < pending.size(); ++i) {
            ItemCheckFn check = [&](std::string_view typed) {
                return CheckFileName(
                    pending, i, typed, ctx.drives, s.letter_case, s.overwrite,
                    [](std::string_view p) { return dos::file_exists(p); }, FileDateOf,
                    [](std::string_view p) { return zol::linked_file(p); });
            };
            std::string typed = pending[i].file_path;
            if (host.AskFreeFileName(i == 0, pending[i].lock_name, typed, check) != 1) return result;
            std::optional<std::string> full = CompletePath(typed, ctx.drives);
            pending[i].file_path = Cased(full ? *full : typed, s.letter_case);
            pending[i].named = true;
        }
    }
    host.WaitCursor(true);
    FreeShown shown(host);
    zol::FreeRun run(*ctx.key.format, zol::FreeGrouping::one_by_one, shown);
    int created = 0, updated = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingLock& p = pending[i];
        if (SameFile(p.file_path, s.archive_name)) {
            --remaining;
            host.SetStatus(FormatStatus("( %s ) はロックアーカイバです：無視します。", p.file_path.c_str()));
            host.PauseSince(0.4, 0);
            continue;
        }
        const bool exists = dos::file_exists(p.file_path);
        FileDate existing = exists && s.overwrite == Overwrite::if_new ? FileDateOf(p.file_path) : FileDate{};
        switch (DecideOverwrite(s.overwrite, exists, FileDate{true, p.entry.date, 0}, existing)) {
            case Overwriting::write:
                break;
            case Overwriting::exists:
                host.SetStatus(FormatStatus("ファイル ( %s ) は既に存在しています。", p.file_path.c_str()));
                --remaining;
                host.PauseSince(0.1, 0);
                continue;
            case Overwriting::newer:
                host.SetStatus(FormatStatus("ファイル ( %s ) は新しい日付です。", p.file_path.c_str()));
                --remaining;
                host.PauseSince(0.1, 0);
                continue;
            case Overwriting::date_unknown:
                host.FileError(kOpenDataError, p.file_path, existing.cause);
                --remaining;
                continue;
        }
        --remaining;
        host.SetStatus(
            FormatStatus("( %s -> %s )：残り %d ...", p.lock_name.c_str(), p.file_path.c_str(), remaining));
        const std::uint32_t start = host.Tick();
        // One open for the run, at its first free, where the open of each free stood before: the
        // listed offsets stay those of the file read until the last lock is out.
        if (!run.is_open() && !OpenForFree(ctx, host, run)) break;
        if (FreeThrough(ctx, host, run, shown, p.entry, p.file_path, typed_paths ? nullptr : &places[i]) != 1)
            break;
        host.PauseSince(0.1, start);
        (exists ? updated : created) += 1;
    }
    if (created + updated == 0) {
        host.SetStatus("ロックは復元されませんでした。");
    } else {
        host.SetStatus(FormatStatus("作成 %d 更新 %d 合計 %d ロックが復元されました。", created, updated,
                                    created + updated));
        result.refill_files = created > 0;
    }
    result.deselect = s.unselect_after_do;
    host.WaitCursor(false);
    return result;
}

// ---- Renaming and deleting --------------------------------------------------------------------------

namespace {

zol::ListedRecord Listed(const LockEntry& entry) {
    return {entry.name, entry.record_offset, entry.data_length};
}

// The rename walk's status lines, each held for 0.1 s from the turn to its lock.
class RenameStatus : public zol::RenameObserver {
  public:
    RenameStatus(OpsContext& ctx, OpsHost& host) : ctx_(ctx), host_(host) {}
    void next_record() override { start_ = host_.Tick(); }
    bool refused(const zol::RecordHeader& header, zol::RewriteRefusal) override {
        host_.SetStatus(FormatStatus("ロック ( %s ) の名前は変更できない形式です：無視します。",
                                     Shown(ctx_, header.name).c_str()));
        host_.PauseSince(0.1, start_);
        return true;
    }
    void renamed(const std::string& old_name, const std::string& new_name, int remaining) override {
        host_.SetStatus(FormatStatus("ロック名を変更しました ( %s -> %s )：残り %d ...",
                                     Shown(ctx_, old_name).c_str(), Shown(ctx_, new_name).c_str(),
                                     remaining));
        host_.PauseSince(0.1, start_);
    }

  private:
    OpsContext& ctx_;
    OpsHost& host_;
    std::uint32_t start_ = 0;
};

// Each lock deleted told with what remains, held for 0.1 s.
class DeleteStatus : public zol::DeleteObserver {
  public:
    DeleteStatus(OpsContext& ctx, OpsHost& host, bool show, int remaining)
        : ctx_(ctx), host_(host), show_(show), remaining_(remaining) {}
    void taken(const std::string& lock_name) override {
        if (!show_) return;
        --remaining_;
        host_.SetStatus(FormatStatus("ロック ( %s ) を削除しました：残り %d ...",
                                     Shown(ctx_, lock_name).c_str(), remaining_));
        host_.PauseSince(0.1, 0);
    }

  private:
    OpsContext& ctx_;
    OpsHost& host_;
    bool show_;
    int remaining_;
};

// Commits the change after a walk that ended with o; false after telling what failed: a record
// not as listed, or the walk's write error.
bool CommitWalk(OpsHost& host, const std::string& name, zol::ArchiveChange& change, zol::Outcome o,
                zol::DeleteStep stopped, const char* write_error) {
    if (!o && TellFormatFailure(host, o, name)) return false;
    if (!o && stopped == zol::DeleteStep::records) {
        host.FileError(kReadHeaderError, name, cause::end_of_file);
        return false;
    }
    if (o) o = change.commit();
    if (!o && !TellFormatFailure(host, o, name)) host.FileError(write_error, name, CauseOf(o));
    return o.ok();
}

std::vector<LockEntry> EntriesOf(const zol::Catalogue& catalogue) {
    std::vector<LockEntry> entries;
    entries.reserve(catalogue.size());
    for (const zol::CatalogueEntry& e : catalogue)
        entries.push_back({e.name, e.record_offset, e.data_length, e.date});
    return entries;
}

}  // namespace

int RenameLocks(OpsContext& ctx, OpsHost& host, const std::vector<LockRename>& renames, int& done) {
    done = 0;
    if (renames.empty()) return 1;
    const std::string& name = ctx.state.archive_name;
    zol::ArchiveChange change;
    if (zol::Outcome o = change.begin(name, zol::ChangeStart::in_place, zol::linked_file(name)); !o) {
        TellBeginFailure(host, name, o);
        return -1;
    }
    std::vector<zol::RenameSelection::Listed> listed;
    for (const LockRename& r : renames) listed.push_back({Listed(r.entry), r.new_name});
    RenameStatus status(ctx, host);
    zol::RenameResult result;
    zol::Outcome o = zol::rename_records(*ctx.key.format, change,
                                         zol::RenameSelection::records(std::move(listed)), status, result);
    if (!CommitWalk(host, name, change, std::move(o), result.stopped, kRenameWriteError)) return -1;
    // By offset: names exchanged in one run never meet in a lookup by name.
    std::vector<LockEntry> entries = ctx.table.Entries();
    for (const zol::RenameResult::Renamed& r : result.renamed)
        for (LockEntry& e : entries)
            if (e.record_offset == r.record_offset) e.name = r.name;
    ctx.table.SetEntries(std::move(entries));
    done = static_cast<int>(result.renamed.size());
    return 1;
}

int DeleteLocks(OpsContext& ctx, OpsHost& host, const std::vector<LockEntry>& deletes, bool show_progress) {
    if (deletes.empty()) return 1;
    const std::string& name = ctx.state.archive_name;
    zol::ArchiveChange change;
    if (zol::Outcome o = change.begin(name, zol::ChangeStart::empty, zol::linked_file(name)); !o) {
        TellBeginFailure(host, name, o);
        return -1;
    }
    std::vector<zol::ListedRecord> listed;
    for (const LockEntry& e : deletes) listed.push_back(Listed(e));
    DeleteStatus status(ctx, host, show_progress, static_cast<int>(deletes.size()));
    zol::DeleteResult result;
    zol::Outcome o =
        zol::delete_records(*ctx.key.format, change,
                            zol::DeleteSelection::records(std::move(listed)).listing_kept(), status, result);
    if (!CommitWalk(host, name, change, std::move(o), result.stopped, kDeleteError)) return -1;
    ctx.table.SetEntries(EntriesOf(result.kept));
    return 1;
}

OpsResult RenameOrDeleteLocks(OpsContext& ctx, OpsHost& host, const std::vector<int>& positions) {
    OpsResult result;
    OpsState& s = ctx.state;
    int remaining = static_cast<int>(positions.size());
    std::vector<PendingChange> pending;
    for (int position : positions) {
        PendingChange p;
        if (!ctx.table.LockAt(position, &p.entry.name, &p.entry.record_offset, &p.entry.data_length,
                              &p.entry.date))
            continue;
        p.old_name = p.new_name = Shown(ctx, p.entry.name);
        pending.push_back(std::move(p));
    }
    enum class Mode { first, later, all } mode = Mode::first;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        PendingChange& p = pending[i];
        if (mode != Mode::all) {
            --remaining;
            ItemCheckFn check = [&](std::string_view typed) {
                return CheckNewName(pending, i, typed, ctx.table);
            };
            std::string typed = p.new_name;
            int answer = host.AskRenameOrDelete(mode == Mode::first, remaining, p.old_name, typed, check);
            if (answer == -1) return result;
            if (answer == 1) {
                p.new_name = Cased(typed, s.letter_case);
                p.confirmed = true;
            }
            if (answer == 2) mode = Mode::all;
        }
        if (mode == Mode::all)
            p.new_name.clear();
        else
            mode = Mode::later;
    }
    host.WaitCursor(true);
    int renamed = 0;
    RenameLocks(ctx, host, RenameList(pending), renamed);
    const std::vector<LockEntry> deletes = DeleteList(pending);
    const int deleted = DeleteLocks(ctx, host, deletes, true) == 1 ? static_cast<int>(deletes.size()) : 0;
    // What was done, not what was planned.
    if (renamed == 0 && deleted == 0)
        host.SetStatus("ロックの名称変更も削除もされませんでした。");
    else
        host.SetStatus(FormatStatus("ロックの名称変更 %d 削除 %d が行われました。", renamed, deleted));
    if (renamed > 0 || deleted > 0)
        result.refill_locks = true;
    else
        result.deselect = s.unselect_after_do;
    result.locks_deleted = deleted > 0;
    host.WaitCursor(false);
    return result;
}

// ---- Self-free build ---------------------------------------------------------------------------------

namespace {

// Copies a whole source file into the build; false after telling the user.
bool CopyInto(OpsHost& host, zol::SelfFreeBuild& build, dos::File& source, std::string_view source_name,
              const char* read_error, std::string_view out_name) {
    const std::int64_t total = source.size();
    PercentOf percent(host, total > 0 ? static_cast<std::uint64_t>(total) : 0);
    const zol::Outcome copied = build.append(source, 0, kPiece, &percent);
    if (copied.failure == zol::Failure::archive_read)
        host.FileError(read_error, source_name, CauseOf(copied));
    else if (!copied)
        host.FileError(kSelfFreeWriteError, out_name, CauseOf(copied));
    return copied.ok();
}

}  // namespace

OpsResult BuildSelfFree(OpsContext& ctx, OpsHost& host) {
    OpsResult result;
    OpsState& s = ctx.state;
    const std::string& archive = s.archive_name;
    const FileDate archive_date = FileDateOf(archive);
    if (!archive_date.ok) {
        // Nothing can be built from an archive that cannot be read.
        host.FileError(kOpenDataError, archive, archive_date.cause);
        return result;
    }
    std::string output;
    for (bool chosen = false; !chosen;) {
        std::string name;
        if (host.AskFileName(name, ".exe", "自己解凍アーカイバ名の指定",
                             "Exe Files (*.exe)|*.exe|All Files (*.*)|*.*|") != 1)
            return result;
        ApplyCase(name, s.letter_case);
        PathSplit split = SplitPath(name);
        output = split.drive + split.dir + split.name + ".exe";
        int answer = 1;
        if (split.ext != ".exe" && split.ext != ".EXE") {
            answer =
                host.MessageBox("自己解凍用ｚｏｌアーカイバのファイルタイプは\n( .exe ) 以外は指定できません",
                                kFileExistsTitle, 3);
        } else if (SameFile(output, archive) || SameFile(output, ctx.stub_path)) {
            // Written over while it is read, either would be lost.
            answer =
                host.MessageBox(FormatStatus("ファイル ( %s ) はロックアーカイバか自己解凍用実行コードです。",
                                             dos::display_name(output).c_str()),
                                kFileExistsTitle, 3);
        } else {
            const bool present = s.overwrite != Overwrite::always && dos::file_exists(output);
            FileDate existing = present && s.overwrite == Overwrite::if_new ? FileDateOf(output) : FileDate{};
            switch (DecideOverwrite(s.overwrite, present, archive_date, existing)) {
                case Overwriting::write:
                    chosen = true;
                    break;
                case Overwriting::exists:
                    answer = host.MessageBox(FormatStatus("ファイル ( %s ) は既に存在しています。",
                                                          dos::display_name(output).c_str()),
                                             kFileExistsTitle, 3);
                    break;
                case Overwriting::newer:
                    answer = host.MessageBox(FormatStatus("既存のファイル ( %s ) は新しい日付です。",
                                                          dos::display_name(output).c_str()),
                                             "オーバーライトの確認", 3);
                    break;
                case Overwriting::date_unknown:
                    host.FileError(kOpenDataError, output, existing.cause);
                    break;
            }
        }
        if (!chosen && answer == 2) return result;  // CANCEL; OK asks for another name
    }

    host.WaitCursor(true);
    result.refill_files = true;
    // The stub first: when it is missing, nothing is written and an existing file stays whole.
    dos::File stub;
    if (!dos::file_exists(ctx.stub_path)) {
        host.MessageBox(FormatStatus("--- 自己解凍用実行コードファイルがありません ---\n%s",
                                     dos::display_name(ctx.stub_path).c_str()),
                        "実行ファイルがありません", 1);
    } else if (!stub.open(ctx.stub_path, dos::OpenMode::read, dos::Share::deny_write)) {
        host.FileError(kStubReadError, ctx.stub_path, CauseOf(stub));
    } else {
        zol::SelfFreeBuild build;
        // Opened as an archive, so that a change cut short is put back before its bytes are taken.
        zol::LockArchive source_archive;
        dos::File& source = source_archive.file();
        const std::int64_t stub_size = stub.size();
        zol::Outcome opened;
        if (const zol::Outcome begun = build.begin(output, zol::linked_file(output)); !begun) {
            host.FileError(kSelfFreeOpenError, output,
                           begun.error ? FileErrorCause(begun.error) : cause::generic);
        } else if (opened = source_archive.open(archive, zol::ArchiveAccess::read); !opened) {
            host.FileError(kOpenArchiveError, archive, CauseOf(opened));
        } else if (stub_size < 0 || source.size() < 0 ||
                   static_cast<std::uint64_t>(stub_size) + static_cast<std::uint64_t>(source.size()) >
                       zol::max_archive_length) {
            // The stub finds the archive by 32-bit offsets.
            host.MessageBox(
                FormatStatus("自己解凍ｚｏｌアーカイバ ( %s ) が 4GB を超えるため作成できません。",
                             dos::display_name(output).c_str()),
                "作成の中止", 1);
        } else {
            host.SetStatus(FormatStatus("自己解凍コードを(%s)に書き込み中...", output.c_str()));
            bool ok = CopyInto(host, build, stub, ctx.stub_path, kStubReadError, output);
            stub.close();
            if (ok) {
                host.SetStatus(
                    FormatStatus("(%s)の内容を(%s)に書き込み中...", archive.c_str(), output.c_str()));
                ok = CopyInto(host, build, source, archive, kArchiveFileReadError, output);
            }
            source.close();
            // The self-free file runs here (SelfFreeBuild makes it executable); it keeps the time
            // it was written at.
            if (ok) {
                if (const zol::Outcome put = build.finish(); !put)
                    host.FileError(kSelfFreeWriteError, output, FileErrorCause(put.error));
            }
        }
    }
    host.WaitCursor(false);
    return result;
}

}  // namespace winzol
