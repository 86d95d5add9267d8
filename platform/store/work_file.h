// Working files: a file written beside its target, in the target's own folder, and put in the
// target's place by one rename once it is complete, so that a failure, a full disk or the process
// killed at any point leaves the target as it was.
//
// A working file is made exclusively and is its owner's alone from the first byte (mode 0600):
// unnamed with O_TMPFILE, and given a name only at the moment it is put in place; where the file
// system has no O_TMPFILE, under a fresh hidden name made with O_CREAT | O_EXCL | O_NOFOLLOW.
// Either way a name that exists already is never used, whoever made it, and nothing is removed by
// name unless it is still the file this process made (same device and inode). Names are
// ".zol-new-" and 16 random hexadecimal digits: hidden, so DOS searches never show them, and not
// to be guessed by another user. Named working files are in the interrupt table (cleanup.h) while
// they exist. The final permission bits are set before the rename.
//
// Creating, linking and renaming are all relative to a Folder handle, so the folder that was
// checked is the folder written (folder.h finds it for names from outside input).
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "platform/dos/file.h"
#include "platform/dos/folder.h"

namespace store {

// What every named working file's name begins with.
inline constexpr const char* working_file_prefix = ".zol-new-";

// automatic: unnamed where the file system allows, else named. Tests choose one to cover both.
enum class WorkFileKind { automatic, unnamed, named };

// Failures are outcomes: Failure::file_create from making the file, Failure::file_write from
// putting it in place, naming the target's entry in its folder, with the cause.
class WorkFile {
  public:
    WorkFile() = default;
    ~WorkFile();  // an unfinished working file is removed
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    // Makes the working file for the entry `name` (host name) of folder, whose handle is
    // duplicated, so folder may go. On failure nothing is left behind.
    zol::Outcome create(const dos::Folder& folder, std::string_view name,
                        WorkFileKind kind = WorkFileKind::automatic);
    // The same with a folder handle of the caller's that it may keep.
    zol::Outcome create(dos::Folder&& folder, std::string_view name,
                        WorkFileKind kind = WorkFileKind::automatic);
    // The same for a DOS path: its folder as the path names it (links followed) and its last
    // component. A path that does not resolve fails as File::open would.
    zol::Outcome create_for(std::string_view dos_target, WorkFileKind kind = WorkFileKind::automatic);

    [[nodiscard]] bool is_active() const { return active_; }
    // The working file, open for reading and writing; host_path() is the target's host path. The
    // folder index in use (name_index.h) hears of the target's name at commit.
    dos::File& file() { return file_; }

    // Gives the file the permission bits mode (& 07777; -1: it has them), syncs it and renames it over `name`
    // (a file of that name is replaced, none is fine), then syncs the folder. The File::sync is a
    // fault point as always; the rename is one more (as replace_file). On failure the
    // working file is gone and the target is as it was, except after a failed sync of the folder,
    // which is reported although the rename was made.
    // replace = false: only when no entry of that name exists by then (RENAME_NOREPLACE, or a
    // link for an unnamed file); EEXIST otherwise, and the entry that appeared stays as it is.
    // folder_sync later: the folder is not synced here; sync_folder() does it, once for the many
    // files a caller puts in place in one folder. data synced: the file's data are on disk
    // already (sync_work_files), so it is not synced again here.
    enum class FolderSync { now, later };
    enum class DataSync { now, synced };
    // descriptor: the committed file's descriptor is handed there instead of being closed.
    zol::Outcome commit(int mode, bool replace = true, FolderSync folder_sync = FolderSync::now,
                        DataSync data = DataSync::now, int* descriptor = nullptr);
    // Syncs the folder of a committed working file (a fault point, as a sync).
    zol::Outcome sync_folder();
    // Removes the working file; the target is as it was.
    void discard();

    const std::string& name() const { return name_; }
    // The working file's own name while it has one (named kind); empty otherwise.
    const std::string& working_name() const { return working_; }
    WorkFileKind kind() const { return kind_; }
    const dos::Folder& folder() const { return folder_; }

    // Host identity of the working file's file system.
    dev_t device() const { return device_; }

  private:
    zol::Outcome fail(zol::Failure failure, int error_number);
    [[nodiscard]] int link_in_place(int fd);
    std::string in_folder(const std::string& entry) const;  // host path of an entry of the folder
    void forget_name();

    dos::File file_;
    dos::Folder folder_;
    std::string name_;
    std::string working_;
    WorkFileKind kind_ = WorkFileKind::automatic;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int slot_ = -1;
    bool active_ = false;
};

}  // namespace store
