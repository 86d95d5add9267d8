// The registry of top-level windows shared by this user's programs, and the per-process endpoint
// that receives messages posted from other processes. Plain POSIX; the layer wires it to Qt.
//
// Everything lives in one private folder: $XDG_RUNTIME_DIR/zol-windows, or /tmp/zol-windows-<uid>
// when there is no runtime folder. The folder must belong to the user and allow nobody else in;
// otherwise the registry stays off (nothing is listed, nothing can be posted).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win::registry {

// The private folder, made on first use; nullopt when it cannot be made safe.
std::optional<std::string> folder();

// A number that no other process of this user has been given: for instance handles and the
// order of registration. Never 0.
std::uint64_t next_serial();

// Instance handle for a new program: >= 0x20, below 0x7FFFFFFF.
std::uint32_t allocate_instance();

// Entries are named by registration order, so a listing is oldest first.
void add_window(std::uint64_t hwnd, std::uint32_t instance);
void remove_window(std::uint64_t hwnd);
void remove_all_of_this_process();

struct Entry {
    std::uint64_t hwnd = 0;
    std::uint32_t instance = 0;
    int pid = 0;
};
// Live entries, oldest first; entries of ended processes are deleted on the way.
std::vector<Entry> list_windows();

// A posted message as it travels between processes.
struct Posted {
    std::uint64_t hwnd = 0;
    std::uint32_t msg = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
};

// Opens this process's endpoint; returns the listening descriptor, or -1.
int open_endpoint();
void close_endpoint(int fd);
// Takes one message from a connection waiting on the endpoint; nullopt when it was not a well-formed
// message from a process of this user.
std::optional<Posted> receive(int listen_fd);
// Sends to the process that owns m.hwnd; false when that window is not registered or unreachable.
bool send(const Posted& m);

}  // namespace win::registry
