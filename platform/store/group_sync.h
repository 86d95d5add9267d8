// Working files put on disk together: many syncs cost one wait for the disk where the file system
// allows, and that wait may run beside the caller's next files.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "base/outcome.h"
#include "platform/store/work_file.h"

namespace store {

// Puts the data of working files on disk, before any of them takes its name. For many files
// (16 or more) on a file system whose own sync writes every file on it (syncfs(2) on the local
// disk file systems: ext2/3/4, XFS, Btrfs, F2FS; tmpfs has no disk), one such sync for all of
// them, which shares one wait for the disk among them; otherwise each file is synced. The files are taken in
// order and each sync is a fault point. A failure (Failure::file_write, naming that file's target)
// with failed_at the first file not known to be on disk; those before it are on disk.
zol::Outcome sync_work_files(const std::vector<WorkFile*>& files, std::size_t& failed_at);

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
    [[nodiscard]] bool running() const { return !files_.empty(); }
    // Waits for the sync started last. The result as sync_work_files gives it: a failure with
    // failed_at the first file of the file system whose sync failed.
    zol::Outcome finish(std::size_t& failed_at);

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

// How many working files may be open at once: each holds two descriptors (the file and its
// folder), and the process keeps a reserve of what it may open for everything else (the files
// made ahead among it).
[[nodiscard]] std::size_t work_files_at_once();

}  // namespace store
