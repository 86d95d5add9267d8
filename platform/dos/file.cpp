// Binary files over POSIX descriptors, sharing locks and file services.
#include "platform/dos/file.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/dos/folder.h"
#include "platform/dos/name_index.h"
#include "platform/dos/path.h"

namespace dos {
namespace {

// Folds the resolver's errors into the numbers File keeps in error_, where errno values and the
// suite's own codes share one range. error_text and error_cause read both kinds.
int error_from_resolve(ResolveError e) {
    switch (e) {
        case ResolveError::ambiguous:
            return ambiguous_name;
        case ResolveError::no_drive:
        case ResolveError::not_ready:
            return drive_not_ready;
        case ResolveError::not_convertible:
            return name_not_convertible;
        case ResolveError::bad_name:
            return EINVAL;
        default:
            return ENOENT;
    }
}

// What opening something other than a regular file gives: a folder is EISDIR as the host says it
// for a write, anything else (FIFO, socket, device) is a file that may not be read.
int not_a_file_error(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EACCES; }

// The directory replace_file syncs after a rename: "/a/b" gives "/a", "/b" gives "/", and a bare
// "b" gives ".".
std::string parent_of(const std::string& host) {
    auto slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

}  // namespace

// Failure is reported through errno, also for the suite's own codes, so a caller must read errno
// before another call can change it.
std::optional<std::string> host_path_of(std::string_view dos_path) {
    ResolveError e;
    auto r = resolve(dos_path, &e);
    if (!r) {
        errno = error_from_resolve(e);
        return std::nullopt;
    }
    return r->host;
}

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), error_(other.error_), host_(std::move(other.host_)), unsent_(other.unsent_) {
    // The descriptor has one owner; without this the destructor of the moved-from File would close
    // it under the new one.
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    // Assigning a File to itself must skip close(), which would close the very descriptor being
    // kept.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        error_ = other.error_;
        host_ = std::move(other.host_);
        unsent_ = other.unsent_;
        other.fd_ = -1;
    }
    return *this;
}

// Returns false so that a caller can record the error and leave in one statement.
bool File::fail(int error_number) {
    error_ = error_number;
    return false;
}

bool File::open(std::string_view dos_path, OpenMode mode, Share share) {
    close();
    error_ = 0;
    auto host = host_path_of(dos_path);
    if (!host) return fail(errno);
    return open_host(*host, mode, share);
}

bool File::open_host(const std::string& host_path, OpenMode mode, Share share) {
    close();
    error_ = 0;
    // A FIFO without a writer would block the open, and a device may act on being opened; only a
    // regular file is taken, which O_NONBLOCK and the fstat below find out before any read.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
        case OpenMode::read:
            flags |= O_RDONLY;
            break;
        case OpenMode::read_write:
            flags |= O_RDWR;
            break;
        // No O_TRUNC: a create that meets a lock must leave the file as it was.
        case OpenMode::create:
            flags |= O_RDWR | O_CREAT;
            break;
        case OpenMode::create_new:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
    }
    const bool creates = (flags & O_CREAT) != 0;
    if (creates) note_changing(host_path);
    int fd;
    do fd = ::open(host_path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A socket, or a device without its hardware, refuses the open itself.
        struct stat there;
        if (errno == ENXIO && stat(host_path.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
            return fail(not_a_file_error(there));
        return fail(errno);
    }
    if (creates) note_created(host_path);
    struct stat opened;
    int refused = fstat(fd, &opened) != 0 ? errno : S_ISREG(opened.st_mode) ? 0 : not_a_file_error(opened);
    if (refused == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refused = errno;
    if (refused != 0) {
        ::close(fd);
        return fail(refused);
    }

    if (share != Share::none) {
        int op = (share == Share::deny_read ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int rc;
        do rc = flock(fd, op);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int e = errno == EWOULDBLOCK ? sharing_violation : errno;
            ::close(fd);
            return fail(e);
        }
        // A change renames its finished copy over the file; a lock taken on the old inode just
        // before that would guard nothing, so open again until the lock is on what the name names.
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && stat(host_path.c_str(), &named) == 0 &&
            (held.st_dev != named.st_dev || held.st_ino != named.st_ino) && reopen_tries_ < 8) {
            ::close(fd);
            ++reopen_tries_;
            bool ok = open_host(host_path, mode, share);
            reopen_tries_ = 0;
            return ok;
        }
    }
    if (mode == OpenMode::create && ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    fd_ = fd;
    host_ = host_path;
    return true;
}

bool File::open_beneath(int folder, const std::string& name, Status& status) {
    close();
    error_ = 0;
    int fd;
    do fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        struct stat there;
        if (errno == ENXIO && fstatat(folder, name.c_str(), &there, 0) == 0 && !S_ISREG(there.st_mode))
            return fail(not_a_file_error(there));
        return fail(errno);
    }
    struct stat opened;
    int refused = fstat(fd, &opened) != 0 ? errno : S_ISREG(opened.st_mode) ? 0 : not_a_file_error(opened);
    // The only status flag set at the open is O_NONBLOCK, so it is cleared without asking first.
    if (refused == 0 && fcntl(fd, F_SETFL, 0) != 0) refused = errno;
    if (refused != 0) {
        ::close(fd);
        return fail(refused);
    }
    status.size = opened.st_size;
    status.mtime = opened.st_mtime;
    fd_ = fd;
    host_ = name;
    return true;
}

// Takes ownership of fd. Passing the descriptor already held changes just the recorded path;
// closing it first would leave fd_ naming a closed descriptor.
void File::adopt(int fd, std::string host_path) {
    if (fd != fd_) close();
    error_ = 0;
    fd_ = fd;
    host_ = std::move(host_path);
}

// The copy has its own descriptor but shares the open file description, so a seek or read through
// one moves the position of the other, and a flock lock lasts until both are closed. On failure
// the result is a closed File with its error set.
File File::duplicate() const {
    File copy;
    const int fd = fd_ >= 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        copy.error_ = fd_ >= 0 ? errno : EBADF;
        return copy;
    }
    copy.fd_ = fd;
    copy.host_ = host_;
    return copy;
}

// May be called repeatedly. error_ and host_ stay, so the reason of a failure can still be read
// after closing.
void File::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unsent_ = 0;
}

// Hands the descriptor to the caller, who must close it from now on; the destructor then finds
// nothing to close.
int File::release() {
    const int fd = fd_;
    fd_ = -1;
    unsent_ = 0;
    return fd;
}

// Repeats short reads, so fewer bytes than asked for mean the end of the file. An error gives 0
// even after some bytes arrived; as 0 is also the result at the end, only the recorded error tells
// them apart.
std::size_t File::read(void* buffer, std::size_t length) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd_, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return 0;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool File::write(const void* buffer, std::size_t length) {
    last_written_ = 0;
    if (fault_point()) return fail(errno);
    const auto* p = static_cast<const char*>(buffer);
    std::size_t& done = last_written_;
    while (done < length) {
        ssize_t n = ::write(fd_, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // A large file written and then synced spent as long waiting for the disk as writing it; started
    // now, the disk works while the next pieces are written. Only a hint: failures do not count.
    unsent_ += length;
    if (unsent_ >= writeback_piece) {
        unsent_ = 0;
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

bool File::seek(std::int64_t offset) {
    if (lseek(fd_, offset, SEEK_SET) < 0) return fail(errno);
    return true;
}

bool File::seek_end() {
    if (lseek(fd_, 0, SEEK_END) < 0) return fail(errno);
    return true;
}

// Being const, tell and size cannot record an error: they return -1 and leave the cause in errno.
std::int64_t File::tell() const { return lseek(fd_, 0, SEEK_CUR); }

std::int64_t File::size() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// Does not move the file position, so a caller that shortens the file must seek before writing, or
// the gap up to the old position reads as zeros.
bool File::truncate(std::int64_t length) {
    if (fault_point()) return fail(errno);
    if (ftruncate(fd_, length) != 0) return fail(errno);
    return true;
}

void File::start_writeback() {
    unsent_ = 0;
    if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool File::sync() {
    if (fault_point()) return fail(errno);
    if (fsync(fd_) != 0) return fail(errno);
    return true;
}

std::string error_text(int error_number) {
    switch (error_number) {
        case sharing_violation:
            return "ほかのプログラムが使用中です";
        case ambiguous_name:
            return "大文字と小文字だけが異なる名前が複数あります";
        case drive_not_ready:
            return "ドライブの準備ができていません";
        case name_not_convertible:
            return "この名前はこの環境では使えません";
        case unfinished_change:
            return "前回の変更が途中で終わっています（書き込みできないため元に戻せません）";
        default:
            break;
    }
    // The C locale's texts are ASCII, so they are CP932 as they stand whatever the user's locale.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // Should newlocale fail, strerror below is used instead, whose language follows the program's
    // current locale.
    if (c_locale) return strerror_l(error_number, c_locale);
    return std::strerror(error_number);
}

// Tests by opening for reading, so a file the user may not read counts as absent, as do
// directories and devices.
bool file_exists(std::string_view dos_path) {
    auto host = host_path_of(dos_path);
    if (!host) return false;
    // O_NONBLOCK: opening a FIFO that has no writer must not hang the test.
    int fd = ::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool directory_exists(std::string_view dos_path) {
    auto host = host_path_of(dos_path);
    if (!host) return false;
    struct stat st;
    return stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_file(std::string_view dos_path) {
    auto host = host_path_of(dos_path);
    if (!host) return false;
    note_changing(*host);
    if (unlink(host->c_str()) != 0) return false;
    note_removed(*host);
    return true;
}

// The order is sync the source, rename, sync the directory, the last so that the new name itself
// survives a crash. False from the directory steps comes after the rename, so the target then
// already holds the new contents.
bool replace_file(std::string_view source, std::string_view target) {
    auto from = host_path_of(source);
    if (!from) return false;
    auto to = host_path_of(target);
    if (!to) return false;
    if (fault_point()) return false;

    // The data must be on disk before the name points at it, or a crash could leave an empty
    // archive under the old name.
    int fd = ::open(from->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (fsync(fd) != 0) {
        // close may overwrite errno, and the caller is to see why fsync failed.
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    ::close(fd);
    note_changing(*from);
    note_changing(*to);
    if (rename(from->c_str(), to->c_str()) != 0) return false;
    note_renamed(*from, *to);
    int dir = ::open(parent_of(*to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    int rc = fsync(dir);
    int e = errno;
    ::close(dir);
    errno = e;
    return rc == 0;
}

int file_mode(std::string_view dos_path) {
    auto host = host_path_of(dos_path);
    if (!host) return -1;
    struct stat st;
    if (stat(host->c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The mask keeps the permission, set-id and sticky bits. A -1 from file_mode must be caught by the
// caller first, since masking would turn it into 07777.
bool set_file_mode(std::string_view dos_path, int mode) {
    auto host = host_path_of(dos_path);
    if (!host) return false;
    return chmod(host->c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

int executable_mode() {
    // umask can only be read by setting it. Files made meanwhile on another thread (files made ahead)
    // are given their bits by fchmod all the same.
    mode_t mask = umask(022);
    umask(mask);
    // A umask of 022 gives 0755, one of 077 gives 0700.
    return static_cast<int>(0777 & ~mask);
}

// Device and inode together identify a file, so hard links and symbolic links to one file compare
// equal. A path that cannot be examined equals nothing, not even itself.
bool same_host_file(const std::string& host_a, const std::string& host_b) {
    struct stat a {
    }, b{};
    return stat(host_a.c_str(), &a) == 0 && stat(host_b.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int error_cause(int e) {
    struct Row {
        int host;
        int cause;
    };
    // Every place that reports a failed file operation goes through this table.
    static constexpr Row table[] = {
        {0, cause::none},
        {ENOENT, cause::file_not_found},
        {ENOTDIR, cause::bad_path},
        {ENAMETOOLONG, cause::bad_path},
        {ELOOP, cause::bad_path},
        {ambiguous_name, cause::bad_path},
        {EMFILE, cause::too_many_open_files},
        {ENFILE, cause::too_many_open_files},
        {EACCES, cause::access_denied},
        {EPERM, cause::access_denied},
        {EROFS, cause::access_denied},
        {EISDIR, cause::access_denied},
        {EEXIST, cause::access_denied},
        {EBADF, cause::invalid_file},
        {ESPIPE, cause::bad_seek},
        {EOVERFLOW, cause::bad_seek},
        {EIO, cause::hard_io},
        {ENXIO, cause::hard_io},
        {ENODEV, cause::hard_io},
        {sharing_violation, cause::sharing_violation},
        {unfinished_change, cause::access_denied},
        {ETXTBSY, cause::sharing_violation},
        {EBUSY, cause::sharing_violation},
        {EDEADLK, cause::lock_violation},
        {ENOLCK, cause::lock_violation},
        {ENOSPC, cause::disk_full},
        {EDQUOT, cause::disk_full},
        {EFBIG, cause::disk_full},
    };
    // The first matching row decides; a number without a row, such as EINVAL, becomes
    // cause::generic.
    for (const Row& r : table)
        if (r.host == e) return r.cause;
    return cause::generic;
}

int new_file_mode() {
    // umask can only be read by setting it. Files made meanwhile on another thread (files made ahead)
    // are given their bits by fchmod all the same.
    mode_t mask = umask(022);
    umask(mask);
    return static_cast<int>(0666 & ~mask);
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
