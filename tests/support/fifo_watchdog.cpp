#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "not_a_file.h"

namespace zoltest {

namespace {

// Opening either end without waiting lets a reader or a writer that waits in its open go on.
void release_fifos(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
        for (int flags : {O_WRONLY, O_RDONLY}) {
            const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    }
    closedir(d);
}

}  // namespace

FifoWatchdog::FifoWatchdog(std::string folder, std::chrono::milliseconds deadline)
    : folder_(std::move(folder)), thread_([this, deadline] { watch(deadline); }) {}

FifoWatchdog::~FifoWatchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    dismissed_.notify_all();
    thread_.join();
}

void FifoWatchdog::watch(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (dismissed_.wait_for(lock, deadline, [this] { return done_; })) return;
    fired_ = true;
    // The call may open the FIFO again after each release.
    while (!done_) {
        lock.unlock();
        release_fifos(folder_);
        lock.lock();
        dismissed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
    }
}

}  // namespace zoltest
