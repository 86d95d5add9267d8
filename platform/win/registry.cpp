/*
 * Publishes top-level windows as small files in a per-user folder and carries messages between
 * processes over Unix sockets, one fixed-size message per connection. add_window writes a file,
 * list_windows reads them all back and deletes the stale ones, and send consults that list before
 * it connects to the owner's socket, where receive takes the message. The upper 32 bits of a
 * window handle are the owner's process id, which is how send finds the socket. Without a folder
 * nothing is listed or sent, and next_serial falls back to numbers counted locally.
 */
#include "platform/win/registry.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace win::registry {
namespace {

constexpr std::uint32_t wire_magic = 0x5A4F4C57;  // "WLOZ"

// A folder is private when it is a real directory of ours that nobody else can enter.
bool private_folder(const std::string& path) {
    // lstat does not follow a symbolic link, so a link to a directory is refused. Mode 0700
    // passes; 0750 fails, since 0750 & 077 leaves 050.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> make_folder() {
    std::string base;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/' && private_folder(xdg)) {
        base = std::string(xdg) + "/zol-windows";
    } else {
        base = "/tmp/zol-windows-" + std::to_string(getuid());
    }
    // EEXIST is the normal case after the first program has run. Since another user may own that
    // name under /tmp, the folder is checked again below before it is used.
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!private_folder(base)) return std::nullopt;
    return base;
}

// Start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat); it tells a
// process from a later one that was given the same id.
std::optional<std::uint64_t> start_time(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    auto close = line.rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos) return std::nullopt;
    // Skipping the parenthesis and the blank puts field 3 first, so the loop's last read leaves
    // field 22 in the variable.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return std::nullopt;
    return std::strtoull(field.c_str(), nullptr, 10);
}

std::string socket_path(const std::string& dir, int pid) {
    return dir + "/p-" + std::to_string(pid) + ".sock";
}

// The length check rejects the short numbers and trailing text that sscanf alone would accept. The
// counter, the sockets and the temporary files in the same folder do not match the pattern.
bool parse_entry_name(const std::string& name, std::uint64_t& serial, std::uint64_t& hwnd) {
    return std::sscanf(name.c_str(), "w-%16" SCNx64 "-%16" SCNx64, &serial, &hwnd) == 2 &&
           name.size() == 2 + 16 + 1 + 16;
}

// Padding to 16 digits gives the length parse_entry_name demands: serial 5 and handle
// 0x4D200000001 become "w-0000000000000005-000004d200000001".
std::string entry_name(std::uint64_t serial, std::uint64_t hwnd) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "w-%016" PRIx64 "-%016" PRIx64, serial, hwnd);
    return buf;
}

struct Stored {
    std::string file;
    std::uint64_t serial = 0;
    Entry entry;
    std::uint64_t started = 0;
};

// Files that are foreign, not regular or unreadable are skipped, not deleted. readdir promises no
// order, hence the sort by serial.
std::vector<Stored> read_all(const std::string& dir) {
    std::vector<Stored> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        Stored s;
        std::string name = e->d_name;
        if (!parse_entry_name(name, s.serial, s.entry.hwnd)) continue;
        s.file = dir + "/" + name;
        struct stat st {};
        if (lstat(s.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) continue;
        std::ifstream in(s.file);
        unsigned long long started = 0;
        unsigned instance = 0;
        int pid = 0;
        if (!(in >> pid >> started >> instance)) continue;
        s.entry.pid = pid;
        s.entry.instance = instance;
        s.started = started;
        out.push_back(std::move(s));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) { return a.serial < b.serial; });
    return out;
}

}  // namespace

std::optional<std::string> folder() {
    // Decided once per process: a failure is remembered too, so the registry then stays off until
    // the program ends.
    static std::optional<std::string> dir = make_folder();
    return dir;
}

std::uint64_t next_serial() {
    auto dir = folder();
    static std::uint64_t local = 0;
    // The process id above bit 20 keeps the local numbers of different processes apart: process
    // 1000 starts at 1048576001.
    if (!dir) return ++local + (static_cast<std::uint64_t>(getpid()) << 20);
    std::string path = *dir + "/counter";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ++local + (static_cast<std::uint64_t>(getpid()) << 20);
    // The lock spans reading, adding and writing, so two processes cannot take the same value. A
    // new, empty counter file reads as 0 and yields 1.
    flock(fd, LOCK_EX);
    std::uint64_t value = 0;
    if (pread(fd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) value = 0;
    ++value;
    if (pwrite(fd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) value += local++;
    flock(fd, LOCK_UN);
    close(fd);
    return value;
}

std::uint32_t allocate_instance() {
    constexpr std::uint64_t span = 0x7FFFFFFFu - 0x20u;
    // The remainder is at most span - 1, so the largest handle is 0x7FFFFFFE.
    return static_cast<std::uint32_t>(0x20u + next_serial() % span);
}

void add_window(std::uint64_t hwnd, std::uint32_t instance) {
    auto dir = folder();
    if (!dir) return;
    auto started = start_time(getpid()).value_or(0);
    // Written under a temporary name and renamed, so a reader never sees half an entry.
    std::string final_name = *dir + "/" + entry_name(next_serial(), hwnd);
    // The "t-" prefix hides the file from read_all, and staying in the same folder lets rename
    // replace the name in one step.
    std::string temp = *dir + "/t-" + std::to_string(getpid()) + "-" + std::to_string(hwnd & 0xFFFFFFFFu);
    {
        // The block closes the stream, so the line is in the file before the rename publishes it.
        std::ofstream out(temp, std::ios::trunc);
        out << getpid() << ' ' << started << ' ' << instance << '\n';
        if (!out) return;
    }
    if (std::rename(temp.c_str(), final_name.c_str()) != 0) std::remove(temp.c_str());
}

void remove_window(std::uint64_t hwnd) {
    auto dir = folder();
    if (!dir) return;
    // The file name contains a serial that is not kept in memory, so the entry is found by its
    // handle.
    for (const auto& s : read_all(*dir))
        if (s.entry.hwnd == hwnd) unlink(s.file.c_str());
}

void remove_all_of_this_process() {
    auto dir = folder();
    if (!dir) return;
    for (const auto& s : read_all(*dir))
        if (s.entry.pid == getpid()) unlink(s.file.c_str());
}

std::vector<Entry> list_windows() {
    std::vector<Entry> out;
    auto dir = folder();
    if (!dir) return out;
    for (const auto& s : read_all(*dir)) {
        auto now = start_time(s.entry.pid);
        // An entry is stale when its process is gone, when the id now belongs to a process with
        // another start time, or when the handle's upper half is not that id.
        if (!now || *now != s.started || (s.entry.hwnd >> 32) != static_cast<std::uint64_t>(s.entry.pid)) {
            unlink(s.file.c_str());
            continue;
        }
        out.push_back(s.entry);
    }
    return out;
}

int open_endpoint() {
    auto dir = folder();
    if (!dir) return -1;
    std::string path = socket_path(*dir, getpid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero, which the copy below includes.
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    unlink(path.c_str());  // left by an ended process that had our id
    // The socket file takes its permissions from the umask at bind. The umask belongs to the whole
    // process, so it is put back at once.
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void close_endpoint(int fd) {
    if (fd < 0) return;
    close(fd);
    if (auto dir = folder()) unlink(socket_path(*dir, getpid()).c_str());
}

namespace {
// Sent as raw memory in the machine's own byte order, since both ends are on one machine. The
// fields add up to 32 bytes without padding, which the assertion holds fast.
struct Wire {
    std::uint32_t magic;
    std::uint32_t msg;
    std::uint64_t hwnd;
    std::uint64_t wparam;
    std::int64_t lparam;
};
static_assert(sizeof(Wire) == 32);
}  // namespace

std::optional<Posted> receive(int listen_fd) {
    int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return std::nullopt;
    std::optional<Posted> result;
    ucred cred{};
    socklen_t len = sizeof cred;
    Wire w{};
    std::size_t got = 0;
    // Only this user's processes may post to our windows.
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
        while (got < sizeof w) {
            pollfd p{c, POLLIN, 0};
            // A message may arrive in pieces. Each wait is limited to 500 ms, so a silent sender
            // cannot hold up the caller for good.
            if (poll(&p, 1, 500) <= 0) break;
            ssize_t n = read(c, reinterpret_cast<char*>(&w) + got, sizeof w - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A partial message or a wrong first field gives nullopt. The handle is not checked here;
        // the caller compares it with its own process id.
        if (got == sizeof w && w.magic == wire_magic) result = Posted{w.hwnd, w.msg, w.wparam, w.lparam};
    }
    close(c);
    return result;
}

bool send(const Posted& m) {
    auto dir = folder();
    if (!dir) return false;
    int pid = static_cast<int>(m.hwnd >> 32);
    bool registered = false;
    // Listing also drops ended processes, so a match means the owner was alive a moment ago and
    // its id equals the handle's upper half.
    for (const auto& e : list_windows())
        if (e.hwnd == m.hwnd) registered = true;
    if (!registered) return false;
    std::string path = socket_path(*dir, pid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        Wire w{wire_magic, m.msg, m.hwnd, m.wparam, m.lparam};
        // Success means the socket took all 32 bytes, not that the window has handled the message.
        ok = write(fd, &w, sizeof w) == static_cast<ssize_t>(sizeof w);
    }
    close(fd);
    return ok;
}

}  // namespace win::registry
