// Preloaded (LD_PRELOAD) into a program under test: just before the N-th open of one file's name it
// puts something that is no regular file in the file's place, as another user of the folder could
// between the program's look at the name and its open.
//   ZOL_SWAP_PATH  host path of the file
//   ZOL_SWAP_AT    N, counted over the opens whose last component is the file's name
//   ZOL_SWAP_KIND  fifo, link_to_fifo, link_to_device or socket
//   ZOL_SWAP_DONE  a file made once the swap is done, so a test knows its open was reached
// <fcntl.h> is left out on purpose: this file defines open and its relatives itself.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "not_a_file.h"

namespace {

// The Linux values, which <fcntl.h> would give.
constexpr int create_flag = 0100, tmpfile_flag = 020000000 | 0200000, write_only = 01, exclusive = 0200,
              close_on_exec = 02000000;

std::atomic<long> opens{0};

const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

using OpenAt = int (*)(int, const char*, int, ...);

OpenAt real_openat() {
    static OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    return real;
}

void before_open(const char* path) {
    const char* target = std::getenv("ZOL_SWAP_PATH");
    const char* at = std::getenv("ZOL_SWAP_AT");
    const char* kind = std::getenv("ZOL_SWAP_KIND");
    if (!target || !at || !kind || !path) return;
    if (std::strcmp(last_component(path), last_component(target)) != 0) return;
    if (++opens != std::atol(at)) return;
    const int saved = errno;
    unlink(target);
    if (zoltest::make_not_a_file(target, zoltest::not_a_file_named(kind))) {
        if (const char* done = std::getenv("ZOL_SWAP_DONE")) {
            const int fd =
                real_openat()(-100, done, write_only | create_flag | exclusive | close_on_exec, 0600);
            if (fd >= 0) close(fd);
        }
    }
    errno = saved;
}

int mode_of(int flags, va_list args) {
    return (flags & create_flag) || (flags & tmpfile_flag) == tmpfile_flag ? va_arg(args, int) : 0;
}

}  // namespace

extern "C" {

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    before_open(path);
    return real_openat()(dir, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    before_open(path);
    return real_openat()(-100, path, flags, mode);  // AT_FDCWD
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    before_open(path);
    return real_openat()(-100, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    before_open(path);
    return real_openat()(dir, path, flags, mode);
}

// What calls become when the C library's fortified headers check them.
int __open_2(const char* path, int flags) {
    before_open(path);
    return real_openat()(-100, path, flags, 0);
}
int __open64_2(const char* path, int flags) { return __open_2(path, flags); }
int __openat_2(int dir, const char* path, int flags) {
    before_open(path);
    return real_openat()(dir, path, flags, 0);
}
int __openat64_2(int dir, const char* path, int flags) { return __openat_2(dir, path, flags); }

}  // extern "C"
