// Folder handles and the confined lookup: the kernel's where it has one, else a walk of our own.
#include "platform/dos/folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "platform/dos/file.h"
#include "platform/dos/path.h"

namespace dos {
namespace {

constexpr int max_links = 40;  // as the kernel allows

std::string join(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// The path the kernel gives for an open descriptor; empty when it does not tell.
std::string path_of_fd(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

bool read_link_at(int dir, const std::string& name, std::string& text) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buf.size()) {
            text.assign(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

int open_readable(int dir_fd) {
    int fd;
    do fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::optional<BeneathTarget> target_in(int parent_fd, std::string name, bool exists, bool regular) {
    int fd = open_readable(parent_fd);
    if (fd < 0) return std::nullopt;
    BeneathTarget target;
    target.folder.adopt(fd, path_of_fd(fd));
    target.name = std::move(name);
    target.exists = exists;
    target.regular = regular;
    return target;
}

// The path with every existing link resolved, for a path whose last components may not exist.
std::optional<std::string> resolved_host(std::string host) {
    std::vector<std::string> missing;
    for (;;) {
        struct stat st;
        if (lstat(host.c_str(), &st) == 0) {
            char buffer[PATH_MAX];
            if (!realpath(host.c_str(), buffer)) return std::nullopt;
            std::string out = buffer;
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) out += (out == "/" ? "" : "/") + *it;
            return out;
        }
        const auto slash = host.find_last_of('/');
        if (slash == std::string::npos || host == "/") return std::nullopt;
        missing.push_back(host.substr(slash + 1));
        host = slash == 0 ? "/" : host.substr(0, slash);
    }
}

// The walk: a stack of the folders entered below root, each opened with O_NOFOLLOW from the one
// above, so every step is taken from a handle and none from a path. ".." leaves the top folder
// rather than asking the file system, which keeps a folder moved meanwhile from leading up and out.
class Walk {
  public:
    explicit Walk(const Folder& root) : root_(root) {}
    ~Walk() { reset(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    std::optional<BeneathTarget> run(std::string_view relative) {
        std::deque<Piece> pending;
        for (auto& c : host_components(relative)) pending.push_back({std::move(c), false});
        int links = 0;
        auto fail = [](int e) -> std::optional<BeneathTarget> {
            errno = e;
            return std::nullopt;
        };
        while (!pending.empty()) {
            Piece piece = std::move(pending.front());
            pending.pop_front();
            if (piece.name == ".") continue;
            if (piece.name == "..") {
                if (levels_.empty()) return fail(EXDEV);
                ::close(levels_.back().fd);
                levels_.pop_back();
                continue;
            }
            if (!pending.empty()) {
                int fd;
                do fd = openat(current(), piece.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                while (fd < 0 && errno == EINTR);
                if (fd >= 0) {
                    levels_.push_back({fd, piece.name});
                    continue;
                }
                // A link's own target is missing: it could be made to lead anywhere.
                if (errno == ENOENT) return fail(piece.from_link ? EXDEV : ENOENT);
                if (errno != ENOTDIR) return fail(errno);
                // O_PATH | O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses.
                std::string text;
                if (!read_link_at(current(), piece.name, text))
                    return fail(errno == EINVAL ? ENOTDIR : errno);
                if (++links > max_links) return fail(ELOOP);
                if (!expand(text, pending)) return std::nullopt;
                continue;
            }
            struct stat st;
            if (fstatat(current(), piece.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return fail(errno);
                if (piece.from_link) return fail(EXDEV);
                return target_in(current(), piece.name, false, false);
            }
            if (S_ISLNK(st.st_mode)) {
                std::string text;
                if (!read_link_at(current(), piece.name, text)) return fail(errno);
                if (++links > max_links) return fail(ELOOP);
                if (!expand(text, pending)) return std::nullopt;
                continue;
            }
            return target_in(current(), piece.name, true, S_ISREG(st.st_mode));
        }
        // The path ended on a folder entered already ("a/b/.." or a link to a folder).
        if (levels_.empty()) return fail(EXDEV);  // root itself is not inside root
        Level top = std::move(levels_.back());
        levels_.pop_back();
        ::close(top.fd);
        return target_in(current(), top.name, true, false);
    }

  private:
    struct Piece {
        std::string name;
        bool from_link;  // taken from a link's text
    };
    struct Level {
        int fd;            // O_PATH handle of a folder below root
        std::string name;  // its name in the folder above
    };

    int current() const { return levels_.empty() ? root_.fd() : levels_.back().fd; }

    void reset() {
        for (const Level& level : levels_) ::close(level.fd);
        levels_.clear();
    }

    // Puts a link's components in front of what is left. An absolute link starts again from
    // root when it leads into root; false with errno = EXDEV when it leads elsewhere.
    bool expand(const std::string& text, std::deque<Piece>& pending) {
        std::vector<std::string> comps = host_components(text);
        if (text.empty()) {
            errno = EXDEV;
            return false;
        }
        if (text[0] == '/') {
            auto rest = below_root(text);
            if (!rest) {
                errno = EXDEV;
                return false;
            }
            reset();
            comps = host_components(*rest);
        }
        for (auto it = comps.rbegin(); it != comps.rend(); ++it) pending.push_front({*it, true});
        return true;
    }

    std::optional<std::string> below_root(const std::string& text) const {
        const std::vector<std::string> root = host_components(root_.real_path());
        if (root_.real_path().empty()) return std::nullopt;
        auto rest_of = [&root](const std::vector<std::string>& comps) -> std::optional<std::string> {
            if (comps.size() < root.size()) return std::nullopt;
            for (std::size_t i = 0; i < root.size(); ++i)
                if (comps[i] != root[i]) return std::nullopt;
            return join(comps, root.size());
        };
        if (auto rest = rest_of(host_components(text))) return rest;
        // Written through another name of the same place (/var/run for /run, say). Only the
        // decision is taken from the path: the walk then goes on from the root handle.
        if (auto resolved = resolved_host(text)) return rest_of(host_components(*resolved));
        return std::nullopt;
    }

    const Folder& root_;
    std::vector<Level> levels_;
};

// The kernel's confined lookup of the folders on the way; nullopt whenever it does not settle
// the question by itself, and the walk then decides.
std::optional<BeneathTarget> kernel_lookup(const Folder& root, std::string_view relative,
                                           const std::uint32_t* known) {
    const std::vector<std::string> comps = host_components(relative);
    if (comps.empty()) return std::nullopt;
    for (const auto& c : comps)
        if (c == "." || c == "..") return std::nullopt;
    const std::string& last = comps.back();
    BeneathTarget target;
    if (comps.size() == 1 && !root.real_path().empty()) {
        // The entry lies in root itself: root's own descriptor, whose path root knows.
        target.folder = root.share();
    } else {
        int parent;
        if (comps.size() == 1) {
            parent = open_readable(root.fd());
        } else {
            const std::string dir = join(std::vector<std::string>(comps.begin(), comps.end() - 1), 0);
            open_how how{};
            how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            do parent = static_cast<int>(syscall(SYS_openat2, root.fd(), dir.c_str(), &how, sizeof how));
            while (parent < 0 && errno == EINTR);
        }
        if (parent < 0) return std::nullopt;
        target.folder.adopt(parent, std::string());
    }
    const int parent = target.folder.fd();
    struct stat st;
    bool there;
    if (known && comps.size() == 1) {
        there = *known != 0;
        st.st_mode = static_cast<mode_t>(*known);
    } else {
        there = fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT) return std::nullopt;
    }
    if (there && S_ISLNK(st.st_mode)) return std::nullopt;  // the walk follows it
    target.exists = there;
    target.regular = there && S_ISREG(st.st_mode);
    if (target.folder.real_path().empty()) target.folder.adopt(parent, path_of_fd(parent));
    target.name = last;
    return target;
}

}  // namespace

Folder::Owner::~Owner() { ::close(fd); }

Folder::~Folder() = default;

Folder::Folder(Folder&& other) noexcept
    : fd_(other.fd_), error_(other.error_), real_(std::move(other.real_)), owner_(std::move(other.owner_)) {
    other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        fd_ = other.fd_;
        error_ = other.error_;
        real_ = std::move(other.real_);
        owner_ = std::move(other.owner_);
        other.fd_ = -1;
    }
    return *this;
}

void Folder::close() {
    owner_.reset();
    fd_ = -1;
}

void Folder::adopt(int fd, std::string real_path) {
    if (fd != fd_) {
        close();
        if (fd >= 0) owner_ = std::make_shared<Owner>(fd);
    }
    fd_ = fd;
    error_ = 0;
    real_ = std::move(real_path);
}

Folder Folder::share() const {
    Folder copy;
    copy.fd_ = fd_;
    copy.error_ = fd_ >= 0 ? 0 : EBADF;
    copy.real_ = real_;
    copy.owner_ = owner_;
    return copy;
}

bool Folder::sync() const {
    int rc;
    do rc = fsync(fd_);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool Folder::open_host(const std::string& host_path) {
    close();
    error_ = 0;
    int fd;
    do fd = ::open(host_path.empty() ? "/" : host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    adopt(fd, path_of_fd(fd));
    return true;
}

bool Folder::open(std::string_view dos_path) {
    close();
    auto host = host_path_of(dos_path);
    if (!host) {
        error_ = errno;
        return false;
    }
    return open_host(*host);
}

Folder Folder::duplicate() const {
    Folder copy;
    int fd = fd_ >= 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        copy.error_ = fd_ >= 0 ? errno : EBADF;
        return copy;
    }
    copy.adopt(fd, real_);
    return copy;
}

std::optional<BeneathTarget> resolve_beneath(const Folder& root, std::string_view relative, BeneathLookup how,
                                             const std::uint32_t* known) {
    if (!root.is_open()) {
        errno = EBADF;
        return std::nullopt;
    }
    if (how == BeneathLookup::automatic)
        if (auto target = kernel_lookup(root, relative, known)) return target;
    return Walk(root).run(relative);
}

std::optional<std::string> host_below(std::string_view folder_host, std::string_view target_host) {
    while (folder_host.size() > 1 && folder_host.back() == '/') folder_host.remove_suffix(1);
    while (target_host.size() > 1 && target_host.back() == '/') target_host.remove_suffix(1);
    std::string prefix(folder_host.empty() || folder_host == "/" ? "/" : std::string(folder_host) + "/");
    if (target_host.size() <= prefix.size() || target_host.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return std::string(target_host.substr(prefix.size()));
}

std::pair<std::string, std::string> split_host_parent(std::string_view host_path) {
    while (host_path.size() > 1 && host_path.back() == '/') host_path.remove_suffix(1);
    const auto slash = host_path.find_last_of('/');
    if (slash == std::string_view::npos) return {".", std::string(host_path)};
    return {slash == 0 ? std::string("/") : std::string(host_path.substr(0, slash)),
            std::string(host_path.substr(slash + 1))};
}

}  // namespace dos
