// Changes to a lock archive, and free files written over existing ones, that survive any failure.
//
// A change never touches the archive it changes. It writes a working copy beside the archive, a
// hidden file ".<name>.zol-new" in the same folder (hidden host names are invisible to DOS
// searches), syncs it and renames it over the archive in one step (dos::replace_file). Until that
// rename the archive is its old self; after it, the new one. A read or write error, a full disk,
// the process killed or the power lost at any point leaves one of the two, each complete.
//
// For the whole change the original is held open with an exclusive sharing lock, so no other
// program of the suite reads a half-made state or changes the archive meanwhile; the working copy
// is locked the same way. A working copy left behind by a killed run is emptied and reused by the
// next change of that archive (and removed when that change ends without committing). The
// replaced archive keeps the original's permission bits.
//
// The operations keep the visible behaviour of changing in place: the same messages, the same
// results, the same record order. Offsets in the working copy are those the archive will have.
// This is the one way any program changes an existing archive or makes a new one.
//
// Free files use the same idea (WorkingFile): the freed data goes to a hidden working file beside
// the target, which replaces the target only once it is complete and stamped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "platform/dos/file.h"

namespace zol {

// Size of the pieces in which a change copies and moves whole records of the archive.
inline constexpr std::size_t archive_copy_chunk_length = 1 << 20;

// How a change begins.
enum class ChangeStart {
    copy,    // working copy starts as a byte copy of the archive (add, rename)
    empty,   // working copy starts empty; the caller writes it from `original` (delete, update)
    create,  // a new archive (lock): working copy starts empty; an existing file of that name is
             // replaced only when the change commits, and is held locked meanwhile
};

// One change of one archive, from begin to commit or abandon. The original is only read (through
// RecordReader or copy_original); everything the new archive holds goes to the working copy,
// through writer() or the raw copies below.
class ArchiveChange {
  public:
    ArchiveChange() : writer_(work_) {}
    ArchiveChange(const ArchiveChange&) = delete;
    ArchiveChange& operator=(const ArchiveChange&) = delete;
    ~ArchiveChange();  // an unfinished change is abandoned

    // Opens and locks the archive, creates the working copy and, for ChangeStart::copy, copies the
    // archive into it (progress hears of every piece). The working copy is left positioned at its
    // end. Failure::archive_open naming the archive (also when it is the working copy that cannot
    // be made), Failure::archive_read, or Failure::archive_write naming the archive; nothing is
    // left behind then.
    //
    // When archive_name is a symbolic link, `file` names the file it leads to: that file is
    // replaced, so the link stays a link and every name of the archive sees the change. Empty:
    // archive_name.
    Outcome begin(std::string_view archive_name, ChangeStart start, std::string_view file = {},
                  Progress* progress = nullptr);

    // Flushes the writer, gives the working copy the archive's permission bits, syncs it and
    // renames it over the archive; then releases the archive. Failure::archive_write naming the
    // archive: the working copy is removed and the archive is exactly as it was.
    Outcome commit();

    // Removes the working copy and releases the archive, which stays as it was.
    void abandon();

    bool active() const { return active_; }
    const std::string& archive_name() const { return archive_name_; }

    // The archive as it was: open for reading and writing with every other program kept out, and
    // only read. Not open for ChangeStart::create when no file of that name exists.
    LockArchive& original() { return original_; }
    // The working copy (its name is the archive's, so failures name the archive) and its writer.
    LockArchive& work() { return work_; }
    ArchiveWriter& writer() { return writer_; }

    // Appends length raw bytes of the original, from offset (counted in the lock archive), to the
    // working copy: records move as they are, since the key stream depends only on the offset
    // within a record. Failure::archive_read (the original ended early or failed) or
    // Failure::archive_write. The writer must hold nothing.
    Outcome copy_original(std::uint64_t offset, std::uint64_t length);

    // Writes bytes over the working copy at an offset (a header rewritten in place) and flushes
    // them; the working copy is left positioned after them. Failure::archive_write.
    Outcome overwrite(std::uint32_t offset, const void* data, std::size_t length);

  private:
    Outcome copy_archive(Progress* progress);

    LockArchive original_;
    LockArchive work_;
    ArchiveWriter writer_;
    std::vector<std::uint8_t> chunk_;
    std::string archive_name_;  // DOS path of the archive (full, lower-cased), as messages show it
    std::string file_path_;     // DOS path of the file replaced: the archive, or the file its link names
    std::string work_path_;     // DOS path of the working copy, beside file_path
    int mode_ = -1;             // permission bits the archive keeps; -1: a new file, default bits
    bool active_ = false;
};

// ".<name>.zol-new" in the folder of path (DOS path).
std::string working_copy_path(std::string_view path);

// A file written beside its target and put in its place only once complete.
struct WorkingFile {
    dos::File file;      // the working file, open for writing
    std::string target;  // DOS path of the file it will replace or create
    std::string path;    // DOS path of the working file
    int mode = -1;       // permission bits of the existing target; -1 when there is none
    bool active = false;

    WorkingFile() = default;
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;
    ~WorkingFile();  // an unfinished file is removed
};

// Creates the working file for target. No message: false with the cause in file.error() (the
// caller names the target in its own message).
bool begin_working_file(WorkingFile& working, std::string_view target);

// Syncs and closes the working file, gives it the target's permission bits (a new target keeps
// the creation default) and renames it over the target. False with errno telling why; the working
// file is removed and the target is as it was.
bool finish_working_file(WorkingFile& working);

// Removes the working file; the target is as it was.
void abandon_working_file(WorkingFile& working);

// Add and update append behind the last record. An archive whose last record claims more data
// than the file holds would swallow what is appended, so it is refused (Failure::archive_read)
// before anything is written.
Outcome check_archive_end(const Catalogue& catalogue, std::int64_t archive_length);

}  // namespace zol
