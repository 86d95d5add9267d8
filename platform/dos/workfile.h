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

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dos/file.h"
#include "platform/dos/folder.h"

namespace dos {

// What every named working file's name begins with.
inline constexpr const char* working_file_prefix = ".zol-new-";

// automatic: unnamed where the file system allows, else named. Tests choose one to cover both.
enum class WorkFileKind { automatic, unnamed, named };

class WorkFile {
  public:
    WorkFile() = default;
    ~WorkFile();  // an unfinished working file is removed
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    // Makes the working file for the entry `name` (host name) of folder, whose handle is
    // duplicated, so folder may go. False with error() set; nothing is left behind.
    [[nodiscard]] bool create(const Folder& folder, std::string_view name,
                              WorkFileKind kind = WorkFileKind::automatic);
    // The same with a folder handle of the caller's that it may keep.
    [[nodiscard]] bool create(Folder&& folder, std::string_view name,
                              WorkFileKind kind = WorkFileKind::automatic);
    // The same for a DOS path: its folder as the path names it (links followed) and its last
    // component. A path that does not resolve fails as File::open would.
    [[nodiscard]] bool create_for(std::string_view dos_target, WorkFileKind kind = WorkFileKind::automatic);

    bool is_active() const { return active_; }
    // The working file, open for reading and writing; host_path() is the target's host path. The
    // folder index in use (name_index.h) hears of the target's name at commit.
    File& file() { return file_; }

    // Gives the file the permission bits mode (& 07777; -1: it has them), syncs it and renames it over `name`
    // (a file of that name is replaced, none is fine), then syncs the folder. The File::sync is a
    // fault point as always; the rename is one more (as replace_file). False with error(): the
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
    [[nodiscard]] bool commit(int mode, bool replace = true, FolderSync folder_sync = FolderSync::now,
                              DataSync data = DataSync::now, int* descriptor = nullptr);
    // Syncs the folder of a committed working file (a fault point, as a sync); false with error().
    [[nodiscard]] bool sync_folder();
    // Removes the working file; the target is as it was.
    void discard();

    int error() const { return error_; }
    const std::string& name() const { return name_; }
    // The working file's own name while it has one (named kind); empty otherwise.
    const std::string& working_name() const { return working_; }
    WorkFileKind kind() const { return kind_; }
    const Folder& folder() const { return folder_; }

    // Host identity of the working file's file system.
    dev_t device() const { return device_; }

  private:
    friend bool sync_work_files(const std::vector<WorkFile*>& files, std::size_t& failed_at);
    friend class BackgroundSync;
    bool fail(int error_number);
    [[nodiscard]] bool link_in_place(int fd);
    std::string in_folder(const std::string& entry) const;  // host path of an entry of the folder
    void forget_name();

    File file_;
    Folder folder_;
    std::string name_;
    std::string working_;
    WorkFileKind kind_ = WorkFileKind::automatic;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int slot_ = -1;
    int error_ = 0;
    bool active_ = false;
};

// Puts the data of working files on disk, before any of them takes its name. For many files
// (16 or more) on a file system whose own sync writes every file on it (syncfs(2) on the local
// disk file systems: ext2/3/4, XFS, Btrfs, F2FS; tmpfs has no disk), one such sync for all of
// them, which shares one wait for the disk among them; otherwise each file is synced. The files are taken in
// order and each sync is a fault point. False with failed_at the first file not known to be on disk and its
// error() set; those before it are on disk.
[[nodiscard]] bool sync_work_files(const std::vector<WorkFile*>& files, std::size_t& failed_at);

// The same sync for many files, run beside the caller's further work (the next files written
// while the disk takes these). Only where one sync of each file system covers every file (16 or
// more on each, on a file system of the kind above); else it does not start and the caller syncs
// them with sync_work_files. The fault points of those syncs are taken when it starts, in the
// order sync_work_files takes them, so a fault shows as the same step whatever runs meanwhile; the
// result is known once finished. The files stay open until then.
class BackgroundSync {
  public:
    BackgroundSync() = default;
    ~BackgroundSync() { wait(); }
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // False, with nothing started, when a file system of the files needs its files synced one by
    // one. Only one sync runs at a time: one still running is finished (its result dropped) first.
    [[nodiscard]] bool start(const std::vector<WorkFile*>& files);
    bool running() const { return !files_.empty(); }
    // Waits for the sync started last. The result as sync_work_files gives it: false with failed_at
    // the first file of the file system whose sync failed, and its error() set.
    [[nodiscard]] bool finish(std::size_t& failed_at);

  private:
    struct Sync {
        int fd;             // a file on the file system
        std::size_t first;  // the first file on it
        int error;          // why its sync failed (a fault taken at the start, or the sync's own)
    };
    void wait();

    std::vector<WorkFile*> files_;
    std::vector<Sync> syncs_;
    std::thread thread_;
};

// Unnamed working files made ahead. Making a new file's inode is a good part of freeing a small
// file into a large folder; while one of these lives, a thread of its own makes them ahead in the
// folder where the last 16 or more working files were made one after another (unnamed kind), and
// WorkFile::create takes one from it instead of waiting for its own. Files not taken are closed
// and vanish, as any unnamed file does. Where none is ready (or none can be made there: the
// thread stops trying) WorkFile::create makes its own, with the failure the system gives.
class UnnamedAhead {
  public:
    static constexpr std::size_t most_ready = 24;
    static constexpr std::size_t after = 16;  // files made in one folder before the thread helps

    UnnamedAhead();
    ~UnnamedAhead();
    UnnamedAhead(const UnnamedAhead&) = delete;
    UnnamedAhead& operator=(const UnnamedAhead&) = delete;

    // The one in use, or nullptr.
    static UnnamedAhead* in_use();
    // An unnamed file made ahead in folder, -1 when none is ready; device: the folder's file system.
    [[nodiscard]] int take(const Folder& folder, dev_t& device);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::deque<std::pair<int, unsigned>> ready_;  // (file, generation of the folder it is in)
    int folder_ = -1;                             // the folder the thread makes files in (its own handle)
    int next_folder_ = -1;                        // the folder it moves to next
    unsigned generation_ = 0;
    dev_t device_ = 0;  // the folder served: its identity (0 and 0: none)
    ino_t inode_ = 0;
    dev_t last_device_ = 0;  // the folder of the last files made, and how many in a row
    ino_t last_inode_ = 0;
    std::size_t in_a_row_ = 0;
    bool stop_ = false;
    bool failed_ = false;  // a file could not be made ahead (or no folder is served): none is made
    bool thread_tried_ = false;
    UnnamedAhead* previous_;
};

// Small files' bytes written beside the caller's further work. The caller reads and checks what a
// file is to hold and hands it over; a few threads of this one write the bytes, give the file its
// modification time and (mode >= 0) its permission bits, and the caller asks for each file's
// result before the file is synced. Each hand-over is a ticket, counted from 1; results are kept
// until forget(). What is handed over and not yet written is bounded (most_waiting_bytes,
// most_waiting): hand_over waits for the threads beyond that. Where no thread can be had the
// work is done at once, by the caller. The fault point of a write is the caller's to take when it
// hands the file over, so faults come in the order a write made at once would take them.
class WriteBehind {
  public:
    enum class Step { none, write, stamp, mode };  // the step that failed
    struct Result {
        Step failed = Step::none;
        int error = 0;  // errno of the failed step
    };
    static constexpr std::size_t threads = 3;
    static constexpr std::size_t most_waiting = 512;
    static constexpr std::size_t most_waiting_bytes = std::size_t{4} << 20;
    static constexpr std::size_t wake_batch = 16;
    static constexpr std::size_t take_at_once = 8;

    WriteBehind() = default;
    ~WriteBehind();  // waits for every file handed over
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // fd stays open and the caller's until its result is asked for.
    [[nodiscard]] std::uint64_t hand_over(int fd, std::vector<char> data, std::time_t mtime, int mode);
    // Waits for the file's work; its result.
    [[nodiscard]] Result result(std::uint64_t ticket);
    // Closes fd beside the caller's further work (the last close of a file costs a few
    // microseconds); its ticket is not asked for.
    void close_later(int fd);
    // Waits for every file handed over.
    void wait_all();
    // The results of tickets before `ticket` are not asked for again.
    void forget(std::uint64_t ticket);

  private:
    struct Job {
        int fd;
        std::vector<char> data;
        std::time_t mtime;
        int mode;
        Result result;
        bool done = false;
        bool close_only = false;
    };
    static void work(Job& job);
    void run();
    template <class Ready>
    void wait_for(std::unique_lock<std::mutex>& lock, Ready ready);

    std::mutex mutex_;
    std::condition_variable wake_;  // for the threads: work came, or stop
    std::condition_variable done_;  // for the caller: a job was done
    std::deque<Job> jobs_;          // tickets first_ on
    std::uint64_t first_ = 1;
    std::size_t next_ = 0;  // index in jobs_ of the next job no thread has taken
    std::size_t waiting_bytes_ = 0;
    std::size_t busy_ = 0;  // jobs taken and not done
    std::size_t idle_ = 0;  // threads asleep for want of work
    bool caller_waits_ = false;
    std::vector<std::thread> threads_;
    bool tried_ = false;
    bool stop_ = false;
};

// How many working files may be open at once: each holds two descriptors (the file and its
// folder), and the process keeps a reserve of what it may open for everything else (the files
// made ahead among it).
std::size_t work_files_at_once();

// Permission bits for a new file: 0666 less the umask.
int new_file_mode();

// Permission bits (& 07777) of the entry name in folder, links followed; -1 when there is none.
[[nodiscard]] int mode_at(const Folder& folder, std::string_view name);

// Whether the entry name in folder could be written: 0 when it opens for writing (without being
// emptied, without waiting for a FIFO's reader) or does not exist, else the errno of that open
// (EISDIR for a folder, EACCES for a read-only file, ...). A rename would replace what cannot be
// written, so callers ask first.
[[nodiscard]] int open_error_at(const Folder& folder, std::string_view name);
// The same for a DOS path (an error of the name itself too, as File::open gives it).
[[nodiscard]] int open_error(std::string_view dos_path);

}  // namespace dos
