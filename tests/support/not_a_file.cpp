// Kept free of <fcntl.h>: the open preload (swap_on_open.cpp) is built from this file too and
// defines open itself.
#include "not_a_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zoltest {

const char* name_of(NotAFile kind) {
    switch (kind) {
        case NotAFile::fifo:
            return "fifo";
        case NotAFile::link_to_fifo:
            return "link_to_fifo";
        case NotAFile::link_to_device:
            return "link_to_device";
        case NotAFile::socket:
            return "socket";
    }
    return "?";
}

NotAFile not_a_file_named(const std::string& name) {
    for (NotAFile kind : every_not_a_file)
        if (name == name_of(kind)) return kind;
    throw std::invalid_argument("no such kind: " + name);
}

bool make_not_a_file(const std::string& host_path, NotAFile kind) {
    switch (kind) {
        case NotAFile::fifo:
            return mkfifo(host_path.c_str(), 0600) == 0;
        case NotAFile::link_to_fifo: {
            const std::size_t slash = host_path.rfind('/');
            const std::string fifo = host_path.substr(0, slash + 1) + ".fifo-" + host_path.substr(slash + 1);
            return mkfifo(fifo.c_str(), 0600) == 0 && symlink(fifo.c_str(), host_path.c_str()) == 0;
        }
        case NotAFile::link_to_device:
            return symlink("/dev/null", host_path.c_str()) == 0;
        case NotAFile::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (host_path.size() >= sizeof address.sun_path) {
                errno = ENAMETOOLONG;
                return false;
            }
            std::memcpy(address.sun_path, host_path.c_str(), host_path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            const int e = errno;
            close(fd);  // the socket's entry stays
            errno = e;
            return bound;
        }
    }
    errno = EINVAL;
    return false;
}

}  // namespace zoltest
