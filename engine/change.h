// Changes to a lock archive, and free files written over existing ones, that survive any failure.
//
// Two ways, chosen by the change. Delete, update and a new archive write a working copy beside the
// archive they change (a delete or update may move the records after it in place, below), in the
// same folder (store::WorkFile: made exclusively, its owner's alone from the first byte, unnamed
// until it is put in place), sync it and rename it over the archive in one step. Until that rename
// the archive is its old self; after it, the new one.
//
// Add and rename change the archive in place, and so may a delete or update (compact_in_place) at
// the cost of what follows the first record it changes: before the archive
// is first touched, a rollback record is made beside it (store::RollbackRecord: the archive's
// identity and length, and before each overwrite or move the bytes it replaces, each synced before
// the archive changes). Commit syncs the archive, then spoils and removes the record; abandoning puts
// the kept bytes back and the length, then removes it. A change cut short by a kill or a crash is
// put back by whichever program of the suite opens the archive next (LockArchive::open), under the
// archive's exclusive lock, when the archive carries the mark of that record. Where no record can
// be made (its name is taken, the folder is not writable, the archive has several names, the file
// system keeps no user attributes) the change takes the working copy instead. A new archive never
// puts back what it replaces: the record of the old file is removed once the new one has its name.
//
// Either way a read or write error, a full disk, the process killed or the power lost at any point
// leaves the old archive or the new one, each complete, and nothing beside it: an unnamed working
// copy vanishes with the process, a named one (a file system without unnamed files) is removed by
// the interrupt cleanup or by the program itself, a rollback record by the next opener.
//
// For the whole change the original is held open with an exclusive sharing lock, so no other
// program of the suite reads a half-made state or changes the archive meanwhile. A new archive
// takes its name only if no file has taken it meanwhile. The replaced archive keeps the original's
// permission bits, set on the working copy before the rename.
//
// The operations keep the visible behaviour of changing in place: the same messages, the same
// results, the same record order. Offsets in the working copy are those the archive will have.
// This is the one way any program changes an existing archive or makes a new one.
//
// Free files use the same idea (WorkingFile): the freed data goes to a working file beside the
// target, which replaces the target only once it is complete and stamped.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/archive.h"
#include "engine/format/format.h"
#include "platform/dos/file.h"
#include "platform/dos/folder.h"
#include "platform/store/group_sync.h"
#include "platform/store/made_ahead.h"
#include "platform/store/rollback.h"
#include "platform/store/work_file.h"
#include "platform/store/write_behind.h"

namespace zol {

// Size of the pieces in which a change copies and moves whole records of the archive.
inline constexpr std::size_t archive_copy_chunk_length = 1 << 20;

// Bytes of the original that a change keeps, counted in the lock archive.
struct ArchiveRun {
    std::uint64_t offset;
    std::uint64_t length;
};

// How a change begins.
enum class ChangeStart {
    in_place,  // the archive itself is written, under a rollback record (add, rename); where none
               // can be made, as copy
    copy,      // working copy starts as a byte copy of the archive
    empty,     // working copy starts empty; the caller writes it from `original` (delete, update)
    create,    // a new archive (lock): working copy starts empty; an existing file of that name is
               // replaced only when the change commits, and is held locked meanwhile
};

// One change of one archive, from begin to commit or abandon. The original is only read (through
// RecordReader or copy_original); everything the new archive holds goes to the working copy,
// through writer() or the raw copies below. In place, the working copy is the archive: original()
// and work() are one and the same, and only overwrite() may write before the archive's end.
class ArchiveChange {
  public:
    ArchiveChange() : writer_(work_) {}
    ArchiveChange(const ArchiveChange&) = delete;
    ArchiveChange& operator=(const ArchiveChange&) = delete;
    ~ArchiveChange();  // an unfinished change is abandoned

    // Opens and locks the archive, creates the working copy and, for ChangeStart::copy, copies the
    // archive into it (progress hears of every piece); in place, makes the rollback record. The
    // working copy is left positioned at its end. Failure::archive_open naming the archive (also when it is
    // the working copy that cannot be made), Failure::archive_read, or Failure::archive_write naming the
    // archive; nothing is left behind then.
    //
    // When archive_name is a symbolic link, `file` names the file it leads to: that file is
    // replaced, so the link stays a link and every name of the archive sees the change. Empty:
    // archive_name.
    Outcome begin(std::string_view archive_name, ChangeStart start, std::string_view file = {},
                  Progress* progress = nullptr);

    // Flushes the writer, gives the working copy the archive's permission bits, syncs it and
    // renames it over the archive; then releases the archive. In place: syncs the archive, then
    // empties and removes the rollback record. Failure::archive_write naming the archive: the
    // working copy is removed (the archive put back) and the archive is exactly as it was.
    Outcome commit();

    // Removes the working copy (in place: puts the archive back) and releases the archive, which
    // stays as it was. Failure::archive_write naming the archive when putting it back failed: the
    // rollback record stays, and the next opener puts the archive back.
    Outcome abandon();

    // The archive's format: commit first writes what it seals the changed archive with
    // (ArchiveFormat::seal), in place under the rollback record like any overwrite. A format its
    // module made is kept by the change; any other must outlive it.
    void seal_with(const ArchiveFormat& format) {
        kept_format_ = format.weak_from_this().lock();
        format_ = &format;
    }

    // Seals the working copy now, as commit will again: for an operation that reads its own working
    // copy back before the commit, since a format whose leading block vouches for the records (the
    // strong one) reads only what it vouches for. Nothing is written for a format whose leading
    // block never changes, nor by a writer that holds nothing. Failure::archive_write or the
    // format's seal failure; the change must then be abandoned.
    Outcome seal_now() {
        if (Outcome o = writer_.flush(); !o) return o;
        return seal();
    }

    [[nodiscard]] bool active() const { return active_; }
    [[nodiscard]] bool in_place() const { return in_place_; }
    const std::string& archive_name() const { return archive_name_; }

    // The archive as it was: open for reading and writing with every other program kept out, and
    // only read. Not open for ChangeStart::create when no file of that name exists.
    LockArchive& original() { return in_place_ ? work_ : original_; }
    // The working copy (its name is the archive's, so failures name the archive) and its writer.
    LockArchive& work() { return work_; }
    ArchiveWriter& writer() { return writer_; }

    // Appends length raw bytes of the original, from offset (counted in the lock archive), to the
    // working copy: records move as they are, since the key stream depends only on the offset
    // within a record. Failure::archive_read (the original ended early or failed) or
    // Failure::archive_write. The writer must hold nothing.
    Outcome copy_original(std::uint64_t offset, std::uint64_t length);

    // Writes bytes over the working copy at an offset (a header rewritten in place) and flushes
    // them; the working copy is left positioned after them. In place the bytes replaced are kept
    // in the rollback record first. Failure::archive_write.
    Outcome overwrite(std::uint32_t offset, const void* data, std::size_t length);

    // A change whose bytes written in place come to at most this many stays in place even where
    // a working copy would write less.
    static constexpr std::uint64_t most_small_in_place = std::uint64_t{8} << 20;

    // For a change begun ChangeStart::empty whose new archive is the original's bytes before first
    // (counted in the lock archive) followed by the kept runs (ascending, none before first): the
    // archive itself is changed instead, when that writes less than a working copy would (a delete
    // or update costs about twice the bytes from its first changed record on, not a copy of all
    // that stays). Under a rollback record that keeps every byte from first to the end, the runs
    // are moved down in order and the archive cut after the last. Afterwards the change is in
    // place, positioned at the new end, and copy_original still serves the original's bytes from
    // first on. made is false, with a working copy (made again, empty), when the working copy is
    // cheaper or no record can be made there. Failure::archive_read, Failure::archive_open (the
    // working copy could not be made again) or Failure::archive_write, naming the archive: the
    // change must be abandoned.
    Outcome compact_in_place(std::uint64_t first, const std::vector<ArchiveRun>& kept, bool& made);

  private:
    void give_up();
    Outcome work_on_original();
    Outcome copy_archive(Progress* progress);
    Outcome begin_in_place(bool& made, bool may_shorten = false);

    Outcome seal();

    const ArchiveFormat* format_ = nullptr;  // what seals the archive at commit
    std::shared_ptr<const ArchiveFormat> kept_format_;
    LockArchive original_;
    LockArchive work_;
    ArchiveWriter writer_;
    std::vector<std::uint8_t> chunk_;
    std::uint64_t kept_from_ = ~std::uint64_t{0};  // in place: the record keeps the original from here
    std::string archive_name_;  // DOS path of the archive (full, lower-cased), as messages show it
    std::string file_path_;     // DOS path of the file replaced: the archive, or the file its link names
    store::WorkFile working_;   // the working copy's file while the work holds it, until commit
    store::RollbackRecord rollback_;  // in place: how to put the archive back
    int mode_ = -1;                   // permission bits the archive keeps; -1: a new file, default bits
    bool has_original_ = false;
    bool replaces_ = false;  // a new archive: whatever had its name is replaced, never read
    bool active_ = false;
    bool in_place_ = false;
};

// A file written beside its target and put in its place only once complete.
struct WorkingFile {
    store::WorkFile work;
    dos::File& file = work.file();  // the working file, open for writing
    std::string target;             // DOS path of the file it will replace or create
    int mode = -1;                  // permission bits of the existing target; -1 when there is none
    std::uint64_t ticket = 0;       // its bytes handed to WorkingFileGroup's writers, not yet asked for
    bool mode_given = false;        // the writers give it its mode
    store::WriteBehind::Result written{};  // how writing them went, once asked

    WorkingFile() = default;
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;
    [[nodiscard]] bool active() const { return work.is_active(); }
};

// Creates the working file for target (DOS path). No message: Failure::file_create with target
// and the cause (the caller names the target in its own message). A target that exists but could
// not be written (a folder, a read-only file) is refused with the cause its open gives.
Outcome begin_working_file(WorkingFile& working, std::string_view target);
// The same in a folder found by a confined lookup: target is the DOS path for messages, `where`
// the folder and name the file is made in.
Outcome begin_working_file(WorkingFile& working, std::string_view target, const dos::BeneathTarget& where);
// The same, the working file keeping where's folder handle.
Outcome begin_working_file(WorkingFile& working, std::string_view target, dos::BeneathTarget&& where);

// Syncs and closes the working file, gives it the target's permission bits (a new target the
// creation default) and renames it over the target. Failure::file_write with the target and the
// cause; the working file is removed and the target is as it was.
Outcome finish_working_file(WorkingFile& working);

// Removes the working file; the target is as it was.
void abandon_working_file(WorkingFile& working);

// Freed files put in place in groups. Each is still complete on disk before it takes its target's
// name, so a crash never leaves a target empty or half written under its final name; but the
// waits for the disk are shared: every file of the group is written, then all are put on disk at
// once (store::sync_work_files: one sync of the file system where that covers every file, else a
// sync per file after asking the host to write them all), then each is given its mode and its
// target's name, and each folder is synced once. With a sync wait of its own per file, freeing
// 4,000 small files waited for 12,000 syncs. A full group's sync runs beside the writing of the
// next group where one sync of the file system covers it (store::BackgroundSync); its files go in
// place when the next group is full, or at commit, and a whole sync started after they took their
// names stands for the sync of their folders.
class WorkingFileGroup {
  public:
    // Large groups matter on a large folder: each sync writes the folder's blocks changed since
    // the last, and a few hundred new names spread over most of them. A group holds two
    // descriptors per file until it is put in place, and two groups may be held at once
    // (store::work_files_at_once).
    static constexpr std::size_t most_files = 4096;
    static constexpr std::uint64_t max_bytes = std::uint64_t{16} << 20;
    [[nodiscard]] static std::size_t max_files();

    WorkingFileGroup() = default;
    WorkingFileGroup(const WorkingFileGroup&) = delete;
    WorkingFileGroup& operator=(const WorkingFileGroup&) = delete;
    ~WorkingFileGroup() { abandon(); }  // files not put in place are removed

    // A working file whose data are written (and stamped), with their length and the names its
    // target goes by (as given, the file a link leads to).
    void add(std::unique_ptr<WorkingFile> file, std::uint64_t bytes, std::vector<std::string> names);
    // The same for a working file nothing is written to yet: data are written, the file stamped
    // with mtime and given its mode beside the caller's further work (store::WriteBehind), after the
    // fault point of its write was taken. A failure shows when the group goes in place, as the
    // failure of that file (Failure::stamp for its date, else Failure::file_write).
    void add_written_behind(std::unique_ptr<WorkingFile> file, std::vector<char> data, std::time_t mtime,
                            std::vector<std::string> names);
    // Files whose data are worth handing to the writers: small ones (a large one is written in
    // pieces by the caller, each piece at once).
    static constexpr std::uint32_t most_written_behind = 64 * 1024;
    // Files held: those of the group being filled and of the one whose sync runs beside.
    [[nodiscard]] bool empty() const { return files_.empty() && syncing_.empty(); }
    [[nodiscard]] std::size_t size() const { return files_.size() + syncing_.size(); }
    // Whether the group being filled is full.
    [[nodiscard]] bool full() const { return files_.size() >= max_files() || bytes_ >= max_bytes; }
    // Whether a file held is to replace target (compared as lock names are).
    [[nodiscard]] bool replaces(std::string_view target) const;

    // For a full group: the files whose sync ran meanwhile go in place, and this group's sync
    // starts beside the caller's further work (where one sync of each file system covers it; else
    // the group goes in place now, as commit puts it). put: how many files went in place, the first
    // ones held. Fails as commit, failed_at counted from the first file held.
    Outcome pass_on(std::size_t& put, std::size_t& failed_at);
    // Puts every file held in place in the order they were added. When a step failed, the failed
    // file's target and the cause: Failure::stamp when the writers could not give it its date, else
    // Failure::file_write. failed_at is the file whose write, sync, mode or rename failed (a sync of
    // a whole file system counts as the failure of the first file it was for); those before it are
    // in place, it and those after it are removed and their targets are as they were. A folder sync
    // that fails counts as the failure of the last file of its group (every file of it is in place
    // then). Nothing is held afterwards.
    Outcome commit(std::size_t& failed_at);
    // Removes every file held; their targets are as they were.
    void abandon();
    // Told of each file as it takes its target's name (its place among the files held, counted
    // as failed_at is), with interrupts held (dos::InterruptsHeld) from before the name is given:
    // a signal handler sees the file in place only together with what the observer did for it.
    void on_in_place(std::function<void(std::size_t held)> observer) { in_place_ = std::move(observer); }

  private:
    using Files = std::vector<std::unique_ptr<WorkingFile>>;
    // held: the place of files' first among the files held, for the observer.
    Outcome link_files(Files& files, std::size_t held, std::size_t on_disk, int sync_error,
                       std::size_t& failed_at);
    Outcome sync_folders(Files& files, const std::vector<dev_t>& covered, std::size_t& failed_at);
    Outcome put_in_place(Files& files, std::size_t held, std::size_t on_disk, int sync_error,
                         std::size_t& failed_at);
    Outcome finish_syncing(std::size_t& put, std::size_t& failed_at);
    Outcome put_filled_in_place(std::size_t put, std::size_t& failed_at);
    [[nodiscard]] std::size_t written(Files& files);
    [[nodiscard]] int final_mode(const WorkingFile& file);  // the target's mode, or a new file's

    Files files_;                              // the group being filled
    std::unordered_set<std::string> targets_;  // folded
    std::uint64_t bytes_ = 0;
    Files syncing_;  // the group whose sync runs beside
    std::unordered_set<std::string> syncing_targets_;
    store::BackgroundSync sync_;
    store::UnnamedAhead ahead_;  // while the group lives, many files in one folder are made ahead
    store::WriteBehind writers_;
    std::uint64_t last_ticket_ = 0;
    int new_mode_ = -1;  // a new file's mode, once asked
    std::function<void(std::size_t)> in_place_;
};

// Add and update append behind the last record. An archive whose last record claims more data
// than the file holds would swallow what is appended, so it is refused (Failure::archive_read)
// before anything is written.
Outcome check_archive_end(const Catalogue& catalogue, std::int64_t archive_length);

}  // namespace zol
