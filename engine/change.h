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
//
// Free files use the same idea (WorkingFile): the freed data goes to a hidden working file beside
// the target, which replaces the target only once it is complete and stamped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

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

struct ArchiveChange {
    // The archive as it was: open for reading and writing with every other program kept out, and
    // only read. Not open for ChangeStart::create when no file of that name exists.
    LockArchive original;
    // The working copy. Its `name` is the archive's, so write failures name the archive.
    LockArchive work;
    std::string archive_name;  // DOS path of the archive (full, lower-cased), as messages show it
    std::string file_path;     // DOS path of the file replaced: the archive, or the file its link names
    std::string work_path;     // DOS path of the working copy, beside file_path
    int mode = -1;             // permission bits the archive keeps; -1: a new file, default bits
    bool active = false;

    ArchiveChange() = default;
    ArchiveChange(const ArchiveChange&) = delete;
    ArchiveChange& operator=(const ArchiveChange&) = delete;
    ~ArchiveChange();  // an unfinished change is abandoned
};

// ".<name>.zol-new" in the folder of path (DOS path).
std::string working_copy_path(std::string_view path);

// Opens and locks the archive, creates the working copy and, for ChangeStart::copy, copies the
// archive into it. The working copy is left positioned at its end. Messages on failure: the lock
// file open message and the system error line for the archive (also when it is the working copy
// that cannot be made), the lock file read
// message, or the write buffer's message; -1 with nothing left behind.
//
// When archive_name is a symbolic link, `file` names the file it leads to: that file is replaced,
// so the link stays a link and every name of the archive sees the change. Empty: archive_name.
int begin_change(ArchiveChange& change, std::string_view archive_name, ChangeStart start,
                 std::string_view file = {});

// Flushes the write buffer, gives the working copy the archive's permission bits, syncs it and
// renames it over the archive; then releases the archive. On failure prints the write buffer's
// message ("--- ロックファイル ( %s ) への書き込み中にエラーが発生しました ---"), removes the working
// copy and returns -1: the archive is then exactly as it was.
int commit_change(ArchiveChange& change);

// Removes the working copy and releases the archive, which stays as it was.
void abandon_change(ArchiveChange& change);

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
// than the file holds would swallow what is appended, so it is refused with the lock file read
// message before anything is written: -1, else 1.
int check_archive_end(const Catalogue& catalogue, std::int64_t archive_length);

}  // namespace zol
