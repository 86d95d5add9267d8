// Unnamed working files made ahead on a thread of their own.
#include "platform/store/made_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/store/quiet_thread.h"

namespace store {

namespace {
UnnamedAhead* unnamed_ahead = nullptr;
}

UnnamedAhead::UnnamedAhead() : previous_(unnamed_ahead) { unnamed_ahead = this; }

UnnamedAhead::~UnnamedAhead() {
    unnamed_ahead = previous_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    for (const auto& entry : ready_) ::close(entry.first);
    for (int fd : {folder_, next_folder_})
        if (fd >= 0) ::close(fd);
}

UnnamedAhead* UnnamedAhead::in_use() { return unnamed_ahead; }

int UnnamedAhead::take(const dos::Folder& folder, dev_t& device) {
    struct stat st;
    if (fstat(folder.fd(), &st) != 0) return -1;
    device = st.st_dev;
    if (st.st_dev != last_device_ || st.st_ino != last_inode_) {
        last_device_ = st.st_dev;
        last_inode_ = st.st_ino;
        in_a_row_ = 0;
        // Files made for another folder are given up at once: they hold inodes and descriptors.
        std::lock_guard<std::mutex> lock(mutex_);
        if (device_ != 0 || inode_ != 0) {
            ++generation_;
            device_ = 0;
            inode_ = 0;
            failed_ = true;  // the thread rests until a folder is served again
            for (const auto& entry : ready_) ::close(entry.first);
            ready_.clear();
        }
    }
    if (++in_a_row_ < after) return -1;
    std::unique_lock<std::mutex> lock(mutex_);
    if ((device_ != 0 || inode_ != 0) && st.st_dev == device_ && st.st_ino == inode_) {
        while (!ready_.empty()) {
            const auto [fd, generation] = ready_.front();
            ready_.pop_front();
            if (generation != generation_) {
                ::close(fd);  // made in the folder served before
                continue;
            }
            // The thread waits once it has made all it may, and is woken when half are taken.
            const bool refill = ready_.size() == most_ready / 2;
            lock.unlock();
            if (refill) wake_.notify_one();
            return fd;
        }
        return -1;
    }
    // A folder of its own for the thread, which it moves to when it next looks.
    int own;
    do own = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    while (own < 0 && errno == EINTR);
    if (own < 0) return -1;
    if (next_folder_ >= 0) ::close(next_folder_);
    next_folder_ = own;
    ++generation_;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    failed_ = false;
    if (!thread_.joinable() && !thread_tried_) {
        thread_tried_ = true;
        // Without a thread every file is made when asked for.
        static_cast<void>(start_quiet_thread(thread_, [this] { run(); }));
    }
    lock.unlock();
    wake_.notify_one();
    return -1;
}

void UnnamedAhead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        if (next_folder_ >= 0) {
            if (folder_ >= 0) ::close(folder_);
            folder_ = next_folder_;
            next_folder_ = -1;
        }
        if (folder_ < 0 || failed_ || ready_.size() >= most_ready) {
            wake_.wait(lock);
            continue;
        }
        // The folder's handle is the thread's own: it stays open while the file is made.
        const int folder = folder_;
        const unsigned generation = generation_;
        lock.unlock();
        int fd;
        do fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
        lock.lock();
        if (fd < 0)
            failed_ = failed_ || generation == generation_;
        else if (generation != generation_)
            ::close(fd);  // the folder is no longer served
        else
            ready_.emplace_back(fd, generation);
    }
}

}  // namespace store
