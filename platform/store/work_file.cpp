// Working files made exclusively beside their targets and renamed into place.
#include "platform/store/work_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/dos/interrupts.h"
#include "platform/dos/name_index.h"
#include "platform/store/cleanup.h"
#include "platform/store/made_ahead.h"

namespace store {

using namespace dos;
using zol::Failure;
using zol::Outcome;

namespace {

constexpr int name_tries = 16;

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
[[nodiscard]] bool no_unnamed_files(int error_number) {
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// Links the unnamed file fd as name in the folder dir_fd. By the descriptor itself where the
// kernel lets a file's opener do that (Linux 6.10 on; before, only with CAP_DAC_READ_SEARCH), else
// through /proc, which costs a lookup of its own; a way refused (ENOENT) while the other works is
// tried second for the rest of the run.
[[nodiscard]] int link_unnamed(int fd, int dir_fd, const char* name) {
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

WorkFile::~WorkFile() { discard(); }

Outcome WorkFile::fail(Failure failure, int error_number) {
    Outcome outcome = Outcome::failed(failure, name_, error_number);
    discard();
    return outcome;
}

void WorkFile::forget_name() {
    if (slot_ >= 0) unregister_working_name(slot_);
    slot_ = -1;
    working_.clear();
}

Outcome WorkFile::create_for(std::string_view dos_target, WorkFileKind kind) {
    discard();
    auto host = host_path_of(dos_target);
    if (!host) return Outcome::failed(Failure::file_create, dos_target, errno);
    auto [parent, name] = split_host_parent(*host);
    Folder folder;
    if (!folder.open_host(parent)) return Outcome::failed(Failure::file_create, name, folder.error());
    if (Outcome made = create(folder, name, kind); !made) return made;
    // The target's path as resolution gives it, which is how the folder index knows the folder.
    file_.adopt(file_.fd(), *host);
    return {};
}

Outcome WorkFile::create(const Folder& folder, std::string_view name, WorkFileKind kind) {
    Folder own = folder.duplicate();
    if (!own.is_open()) {
        discard();
        return Outcome::failed(Failure::file_create, name, own.error());
    }
    return create(std::move(own), name, kind);
}

Outcome WorkFile::create(Folder&& folder, std::string_view name, WorkFileKind kind) {
    discard();
    folder_ = std::move(folder);
    name_.assign(name);
    if (!folder_.is_open()) return fail(Failure::file_create, folder_.error() != 0 ? folder_.error() : EBADF);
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
        if (fd < 0 && (kind == WorkFileKind::unnamed || !no_unnamed_files(errno)))
            return fail(Failure::file_create, errno);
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
            return fail(Failure::file_create, e);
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
        return fail(Failure::file_create, e);
    }
    if (!made_ahead) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    if (kind_ == WorkFileKind::named) slot_ = register_working_name(folder_.fd(), working_, device_, inode_);
    file_.adopt(fd, host);
    active_ = true;
    return {};
}

// Gives the unnamed file a fresh name beside the target, registered before it exists so an
// interrupt never leaves it behind. 0, or why it could not.
int WorkFile::link_in_place(int fd) {
    if (inode_ == 0) {
        struct stat st;
        if (fstat(fd, &st) != 0) return errno;
        inode_ = st.st_ino;
    }
    for (int i = 0; i < name_tries; ++i) {
        working_ = fresh_name();
        slot_ = register_working_name(folder_.fd(), working_, device_, inode_);
        if (link_unnamed(fd, folder_.fd(), working_.c_str()) == 0) return 0;
        const int e = errno;
        forget_name();
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

Outcome WorkFile::commit(int mode, bool replace, FolderSync folder_sync, DataSync data, int* descriptor) {
    if (!active_) return fail(Failure::file_write, EBADF);
    if (data == DataSync::now && !file_.sync()) return fail(Failure::file_write, file_.error());
    if (fault_point()) return fail(Failure::file_write, errno);
    const int fd = file_.fd();
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0)
        return fail(Failure::file_write, errno);
    // The name index of the operation follows the folder (name_index.h).
    const std::string target_host = file_.host_path();
    note_changing(target_host);
    // An unnamed file is linked under the target's own name, which fails when it exists: then,
    // when it is to be replaced, under a fresh name renamed over it.
    bool linked = false;
    if (kind_ == WorkFileKind::unnamed) {
        const int rc = link_unnamed(fd, folder_.fd(), name_.c_str());
        if (rc != 0 && (errno != EEXIST || !replace)) return fail(Failure::file_write, errno);
        linked = rc == 0;
    }
    const std::string working_host = linked || working_.empty() ? std::string() : in_folder(working_);
    if (!linked) {
        if (kind_ == WorkFileKind::unnamed)
            if (const int e = link_in_place(fd); e != 0) return fail(Failure::file_write, e);
        const int rc = replace ? renameat(folder_.fd(), working_.c_str(), folder_.fd(), name_.c_str())
                               : renameat2(folder_.fd(), working_.c_str(), folder_.fd(), name_.c_str(),
                                           RENAME_NOREPLACE);
        if (rc != 0) return fail(Failure::file_write, errno);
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
    if (folder_sync == FolderSync::later) return {};
    if (!folder_.sync()) return Outcome::failed(Failure::file_write, name_, errno);
    return {};
}

Outcome WorkFile::sync_folder() {
    if (fault_point() || !folder_.sync()) return Outcome::failed(Failure::file_write, name_, errno);
    return {};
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

}  // namespace store
