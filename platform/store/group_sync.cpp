// Working files synced together, now or beside the caller's further work.
#include "platform/store/group_sync.h"

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/file.h"
#include "platform/store/made_ahead.h"
#include "platform/store/quiet_thread.h"

namespace store {

using dos::fault_point;
using zol::Failure;
using zol::Outcome;

namespace {

// File systems whose syncfs(2) writes every file on them, data and metadata, and waits for it.
[[nodiscard]] bool whole_sync_covers(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// A sync of the whole file system also waits for what other programs left unwritten there: worth
// it only for many files at once. A few (large) files are synced one by one.
constexpr std::size_t whole_sync_least = 16;

// The file systems of files whose files are synced by one sync of the whole (whole), and those
// whose files are synced one by one (single).
void plan_syncs(const std::vector<WorkFile*>& files, std::vector<dev_t>& whole, std::vector<dev_t>& single) {
    for (WorkFile* w : files) {
        const dev_t dev = w->device();
        if (std::find(whole.begin(), whole.end(), dev) != whole.end() ||
            std::find(single.begin(), single.end(), dev) != single.end())
            continue;
        const auto on_it =
            std::count_if(files.begin(), files.end(), [dev](WorkFile* f) { return f->device() == dev; });
        const bool many = static_cast<std::size_t>(on_it) >= whole_sync_least;
        (many && whole_sync_covers(w->file().fd()) ? whole : single).push_back(dev);
    }
}

}  // namespace

Outcome sync_work_files(const std::vector<WorkFile*>& files, std::size_t& failed_at) {
    std::vector<dev_t> whole;   // file systems synced whole
    std::vector<dev_t> single;  // file systems whose files are synced one by one
    plan_syncs(files, whole, single);
    // Files synced one by one are written out first, so their syncs find less to wait for.
    for (WorkFile* w : files)
        if (std::find(single.begin(), single.end(), w->device()) != single.end()) w->file().start_writeback();
    std::vector<dev_t> synced;
    for (std::size_t i = 0; i < files.size(); ++i) {
        WorkFile& w = *files[i];
        const dev_t dev = w.device();
        int error = 0;
        if (std::find(single.begin(), single.end(), dev) != single.end()) {
            if (!w.file().sync()) error = w.file().error();
        } else if (std::find(synced.begin(), synced.end(), dev) == synced.end()) {
            if (fault_point() || syncfs(w.file().fd()) != 0) error = errno;
            synced.push_back(dev);
        }
        if (error != 0) {
            failed_at = i;
            return Outcome::failed(Failure::file_write, w.name(), error);
        }
    }
    return {};
}

bool BackgroundSync::start(const std::vector<WorkFile*>& files) {
    wait();
    files_.clear();
    syncs_.clear();
    std::vector<dev_t> whole;
    std::vector<dev_t> single;
    plan_syncs(files, whole, single);
    if (files.empty() || !single.empty()) return false;
    // One sync per file system, through its first file, in the order of the files.
    std::vector<dev_t> devices;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::find(devices.begin(), devices.end(), files[i]->device()) != devices.end()) continue;
        devices.push_back(files[i]->device());
        syncs_.push_back({files[i]->file().fd(), i, 0});
    }
    for (Sync& sync : syncs_)
        if (fault_point()) {
            sync.error = errno;
            break;
        }
    files_ = files;
    auto run = [this] {
        for (Sync& sync : syncs_) {
            if (sync.error != 0) break;
            if (syncfs(sync.fd) != 0) {
                sync.error = errno;
                break;
            }
        }
    };
    if (!start_quiet_thread(thread_, run)) run();  // no thread to be had: the syncs are waited for here
    return true;
}

void BackgroundSync::wait() {
    if (thread_.joinable()) thread_.join();
}

Outcome BackgroundSync::finish(std::size_t& failed_at) {
    wait();
    Outcome outcome;
    for (const Sync& sync : syncs_)
        if (sync.error != 0) {
            failed_at = sync.first;
            outcome = Outcome::failed(Failure::file_write, files_[sync.first]->name(), sync.error);
            break;
        }
    files_.clear();
    syncs_.clear();
    return outcome;
}

std::size_t work_files_at_once() {
    constexpr rlim_t reserve = 64 + UnnamedAhead::most_ready + 2;
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1;
    if (r.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(-1);
    return r.rlim_cur > 2 * reserve ? static_cast<std::size_t>((r.rlim_cur - reserve) / 2) : 1;
}

}  // namespace store
