// Working files made exclusively beside their targets and renamed into place.
#include "platform/dos/workfile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/dos/cleanup.h"
#include "platform/dos/name_index.h"

namespace dos {
namespace {

constexpr int name_tries = 16;

// Starts thread on body with every signal blocked: signals stay with the main thread, whose
// handlers clean up. False when no thread could be had.
template <class Body>
bool start_quiet_thread(std::thread& thread, Body&& body) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

// ".zol-new-" and 64 random bits. Should the system have no random source, the clock and a count
// still make a name unlikely to exist, and O_EXCL keeps one that does from being used.
std::string fresh_name() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::uint64_t count = 0;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
               (static_cast<std::uint64_t>(getpid()) << 40) ^ ++count * 0x9E3779B97F4A7C15ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = working_file_prefix;
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(bits >> shift) & 0xF];
    return name;
}

// A file system without O_TMPFILE says so in one of these ways, depending on its age.
bool no_unnamed_files(int error_number) {
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// Links the unnamed file fd as name in the folder dir_fd. By the descriptor itself where the
// kernel lets a file's opener do that (Linux 6.10 on; before, only with CAP_DAC_READ_SEARCH), else
// through /proc, which costs a lookup of its own; a way refused (ENOENT) while the other works is
// tried second for the rest of the run.
int link_unnamed(int fd, int dir_fd, const char* name) {
    static bool proc_first = false;
    auto by_fd = [&] { return linkat(fd, "", dir_fd, name, AT_EMPTY_PATH); };
    auto by_proc = [&] {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return linkat(AT_FDCWD, self.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW);
    };
    int rc = proc_first ? by_proc() : by_fd();
    if (rc != 0 && errno == ENOENT) {
        rc = proc_first ? by_fd() : by_proc();
        if (rc == 0) proc_first = !proc_first;
    }
    return rc;
}

}  // namespace

int new_file_mode() {
    // umask can only be read by setting it. Files made meanwhile on another thread (UnnamedAhead)
    // are given their bits by fchmod all the same.
    mode_t mask = umask(022);
    umask(mask);
    return static_cast<int>(0666 & ~mask);
}

WorkFile::~WorkFile() { discard(); }

bool WorkFile::fail(int error_number) {
    discard();
    error_ = error_number;
    errno = error_number;
    return false;
}

void WorkFile::forget_name() {
    if (slot_ >= 0) unregister_working_name(slot_);
    slot_ = -1;
    working_.clear();
}

bool WorkFile::create_for(std::string_view dos_target, WorkFileKind kind) {
    discard();
    error_ = 0;
    auto host = host_path_of(dos_target);
    if (!host) {
        error_ = errno;
        return false;
    }
    auto [parent, name] = split_host_parent(*host);
    Folder folder;
    if (!folder.open_host(parent)) {
        error_ = folder.error();
        return false;
    }
    if (!create(folder, name, kind)) return false;
    // The target's path as resolution gives it, which is how the folder index knows the folder.
    file_.adopt(file_.fd(), *host);
    return true;
}

bool WorkFile::create(const Folder& folder, std::string_view name, WorkFileKind kind) {
    Folder own = folder.duplicate();
    if (!own.is_open()) {
        discard();
        return fail(own.error());
    }
    return create(std::move(own), name, kind);
}

bool WorkFile::create(Folder&& folder, std::string_view name, WorkFileKind kind) {
    discard();
    error_ = 0;
    folder_ = std::move(folder);
    if (!folder_.is_open()) return fail(folder_.error() != 0 ? folder_.error() : EBADF);
    name_.assign(name);
    const std::string host = folder_.real_path() + (folder_.real_path() == "/" ? "" : "/") + name_;

    int fd = -1;
    bool made_ahead = false;  // then device_ is known already
    if (kind != WorkFileKind::named) {
        if (UnnamedAhead* ahead = UnnamedAhead::in_use()) fd = ahead->take(folder_, device_);
        made_ahead = fd >= 0;
        if (fd < 0) {
            do fd = openat(folder_.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            while (fd < 0 && errno == EINTR);
        }
        if (fd < 0 && (kind == WorkFileKind::unnamed || !no_unnamed_files(errno))) return fail(errno);
        if (fd >= 0) kind_ = WorkFileKind::unnamed;
    }
    // A named file is made and registered as one step for the interrupt handler, which would
    // otherwise miss a file made just before the signal came.
    std::optional<InterruptsHeld> interrupts;
    if (fd < 0) {
        kind_ = WorkFileKind::named;
        interrupts.emplace();
        for (int i = 0; i < name_tries && fd < 0; ++i) {
            working_ = fresh_name();
            note_changing(in_folder(working_));
            do
                fd = openat(folder_.fd(), working_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            const int e = errno;
            working_.clear();
            return fail(e);
        }
        note_created(in_folder(working_));
    }
    // The inode matters for a name the file has: link_in_place asks for it when it gives one.
    inode_ = 0;
    struct stat st;
    if (!made_ahead && fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        if (kind_ == WorkFileKind::named) unlinkat(folder_.fd(), working_.c_str(), 0);
        working_.clear();
        return fail(e);
    }
    if (!made_ahead) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    if (kind_ == WorkFileKind::named) slot_ = register_working_name(folder_.fd(), working_, device_, inode_);
    file_.adopt(fd, host);
    active_ = true;
    return true;
}

// Gives the unnamed file a fresh name beside the target, registered before it exists so an
// interrupt never leaves it behind.
bool WorkFile::link_in_place(int fd) {
    if (inode_ == 0) {
        struct stat st;
        if (fstat(fd, &st) != 0) return false;
        inode_ = st.st_ino;
    }
    for (int i = 0; i < name_tries; ++i) {
        working_ = fresh_name();
        slot_ = register_working_name(folder_.fd(), working_, device_, inode_);
        if (link_unnamed(fd, folder_.fd(), working_.c_str()) == 0) return true;
        const int e = errno;
        forget_name();
        if (e != EEXIST) {
            errno = e;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool WorkFile::commit(int mode, bool replace, FolderSync folder_sync, DataSync data, int* descriptor) {
    if (!active_) return fail(EBADF);
    if (data == DataSync::now && !file_.sync()) return fail(file_.error());
    if (fault_point()) return fail(errno);
    const int fd = file_.fd();
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return fail(errno);
    // The name index of the operation follows the folder (name_index.h).
    const std::string target_host = file_.host_path();
    note_changing(target_host);
    // An unnamed file is linked under the target's own name, which fails when it exists: then,
    // when it is to be replaced, under a fresh name renamed over it.
    bool linked = false;
    if (kind_ == WorkFileKind::unnamed) {
        const int rc = link_unnamed(fd, folder_.fd(), name_.c_str());
        if (rc != 0 && (errno != EEXIST || !replace)) return fail(errno);
        linked = rc == 0;
    }
    const std::string working_host = linked || working_.empty() ? std::string() : in_folder(working_);
    if (!linked) {
        if (kind_ == WorkFileKind::unnamed && !link_in_place(fd)) return fail(errno);
        const int rc = replace ? renameat(folder_.fd(), working_.c_str(), folder_.fd(), name_.c_str())
                               : renameat2(folder_.fd(), working_.c_str(), folder_.fd(), name_.c_str(),
                                           RENAME_NOREPLACE);
        if (rc != 0) return fail(errno);
    }
    if (working_host.empty())
        note_created(target_host);
    else
        note_renamed(working_host, target_host);
    forget_name();
    if (descriptor)
        *descriptor = file_.release();
    else
        file_.close();
    active_ = false;
    if (folder_sync == FolderSync::later) return true;
    if (!folder_.sync()) {
        error_ = errno;
        return false;
    }
    return true;
}

bool WorkFile::sync_folder() {
    if (fault_point() || !folder_.sync()) {
        error_ = errno;
        return false;
    }
    return true;
}

std::string WorkFile::in_folder(const std::string& entry) const {
    return folder_.real_path() + (folder_.real_path() == "/" ? "" : "/") + entry;
}

void WorkFile::discard() {
    if (active_ && !working_.empty()) {
        const int saved = errno;
        struct stat st;
        if (fstatat(folder_.fd(), working_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
            st.st_ino == inode_) {
            note_changing(in_folder(working_));
            if (unlinkat(folder_.fd(), working_.c_str(), 0) == 0) note_removed(in_folder(working_));
        }
        errno = saved;
    }
    forget_name();
    file_.close();
    active_ = false;
}

namespace {

// File systems whose syncfs(2) writes every file on them, data and metadata, and waits for it.
bool whole_sync_covers(int fd) {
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

bool sync_work_files(const std::vector<WorkFile*>& files, std::size_t& failed_at) {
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
        bool ok = true;
        if (std::find(single.begin(), single.end(), dev) != single.end()) {
            ok = w.file().sync();
            if (!ok) errno = w.file().error();
        } else if (std::find(synced.begin(), synced.end(), dev) == synced.end()) {
            ok = !fault_point() && syncfs(w.file().fd()) == 0;
            synced.push_back(dev);
        }
        if (!ok) {
            failed_at = i;
            w.error_ = errno;
            return false;
        }
    }
    return true;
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

bool BackgroundSync::finish(std::size_t& failed_at) {
    wait();
    bool ok = true;
    for (const Sync& sync : syncs_)
        if (sync.error != 0) {
            failed_at = sync.first;
            files_[sync.first]->error_ = sync.error;
            errno = sync.error;
            ok = false;
            break;
        }
    files_.clear();
    syncs_.clear();
    return ok;
}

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

int UnnamedAhead::take(const Folder& folder, dev_t& device) {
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
        start_quiet_thread(thread_, [this] { run(); });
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

WriteBehind::~WriteBehind() {
    wait_all();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WriteBehind::work(Job& job) {
    if (job.close_only) {
        ::close(job.fd);
        return;
    }
    const char* p = job.data.data();
    std::size_t left = job.data.size();
    while (left > 0) {
        const ssize_t n = ::write(job.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            job.result = {Step::write, errno};
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {job.mtime, 0}};
    if (futimens(job.fd, times) != 0) {
        job.result = {Step::stamp, errno};
        return;
    }
    if (job.mode >= 0 && fchmod(job.fd, static_cast<mode_t>(job.mode & 07777)) != 0)
        job.result = {Step::mode, errno};
}

std::uint64_t WriteBehind::hand_over(int fd, std::vector<char> data, std::time_t mtime, int mode) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!tried_) {
        tried_ = true;
        for (std::size_t i = 0; i < threads; ++i) {
            std::thread t;
            if (!start_quiet_thread(t, [this] { run(); })) break;
            threads_.push_back(std::move(t));
        }
    }
    const std::uint64_t ticket = first_ + jobs_.size();
    const std::size_t bytes = data.size();
    jobs_.push_back(Job{fd, std::move(data), mtime, mode, {}, false});
    if (threads_.empty()) {
        work(jobs_.back());
        jobs_.back().done = true;
        jobs_.back().data = {};
        next_ = jobs_.size();
        return ticket;
    }
    waiting_bytes_ += bytes;
    // Waking a thread costs about what writing a small file does: threads are woken for a few
    // files at once, and only those that sleep.
    if (idle_ > 0 && (jobs_.size() - next_) % wake_batch == 0) wake_.notify_one();
    wait_for(lock,
             [this] { return jobs_.size() - next_ < most_waiting && waiting_bytes_ <= most_waiting_bytes; });
    return ticket;
}

void WriteBehind::close_later(int fd) {
    if (fd < 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) {
        lock.unlock();
        ::close(fd);
        return;
    }
    jobs_.push_back(Job{fd, {}, 0, -1, {}, false, true});
    if (idle_ > 0 && (jobs_.size() - next_) % wake_batch == 0) wake_.notify_one();
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stop_ && next_ >= jobs_.size()) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
        }
        if (next_ >= jobs_.size()) return;  // stopping, and nothing is left
        // A few files at a time, so the threads and the caller meet at the lock less often. A
        // deque keeps its elements in place as it grows.
        Job* taken[take_at_once];
        std::size_t count = 0;
        while (count < take_at_once && next_ < jobs_.size()) taken[count++] = &jobs_[next_++];
        busy_ += count;
        lock.unlock();
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            work(*taken[i]);
            bytes += taken[i]->data.size();
            std::vector<char>().swap(taken[i]->data);
        }
        lock.lock();
        for (std::size_t i = 0; i < count; ++i) taken[i]->done = true;
        busy_ -= count;
        waiting_bytes_ -= bytes;
        if (caller_waits_) done_.notify_all();
    }
}

template <class Ready>
void WriteBehind::wait_for(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
        if (idle_ > 0 && next_ < jobs_.size()) wake_.notify_all();  // files short of a batch
        caller_waits_ = true;
        done_.wait(lock);
        caller_waits_ = false;
    }
}

WriteBehind::Result WriteBehind::result(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ticket < first_ || ticket >= first_ + jobs_.size()) return {};
    Job& job = jobs_[static_cast<std::size_t>(ticket - first_)];
    wait_for(lock, [&job] { return job.done; });
    return job.result;
}

void WriteBehind::wait_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_for(lock, [this] { return next_ == jobs_.size() && busy_ == 0; });
}

void WriteBehind::forget(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (first_ < ticket && !jobs_.empty()) {
        wait_for(lock, [this] { return jobs_.front().done; });
        jobs_.pop_front();
        ++first_;
        if (next_ > 0) --next_;
    }
}

std::size_t work_files_at_once() {
    constexpr rlim_t reserve = 64 + UnnamedAhead::most_ready + 2;
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1;
    if (r.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(-1);
    return r.rlim_cur > 2 * reserve ? static_cast<std::size_t>((r.rlim_cur - reserve) / 2) : 1;
}

int mode_at(const Folder& folder, std::string_view name) {
    struct stat st;
    if (fstatat(folder.fd(), std::string(name).c_str(), &st, 0) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

namespace {

int open_error_of(int at, const char* name) {
    int fd;
    do fd = openat(at, name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == ENOENT ? 0 : errno;
}

}  // namespace

int open_error_at(const Folder& folder, std::string_view name) {
    return open_error_of(folder.fd(), std::string(name).c_str());
}

int open_error(std::string_view dos_path) {
    const auto host = host_path_of(dos_path);
    if (!host) return errno == ENOENT ? 0 : errno;
    return open_error_of(AT_FDCWD, host->c_str());
}

}  // namespace dos
