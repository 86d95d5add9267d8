// Preloaded into a program under test (LD_PRELOAD), it makes every file system look like one
// without unnamed files: an open with O_TMPFILE fails as such a file system's does (EOPNOTSUPP),
// so the program takes its named fallback (the programs make unnamed files with openat alone).
// Every other open goes to the kernel as it is.
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

namespace {

int open_at(int dir_fd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, dir_fd, path, flags, mode));
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int openat(int dir_fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_at(dir_fd, path, flags, mode);
}

extern "C" int openat64(int dir_fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_at(dir_fd, path, flags, mode);
}
