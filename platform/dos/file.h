// Binary files addressed by DOS path, with the sharing modes of the suite as advisory locks that
// every program honours, and hooks that tests use to inject a failure at a chosen write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

enum class OpenMode {
    read,        // existing file, reading
    read_write,  // existing file, reading and writing
    create,      // create or truncate, reading and writing
    create_new,  // create, failing when it exists
};
// deny_write: others may read but not change it (shared lock); deny_read: nobody else may open it
// (exclusive lock). Conflicts fail the open with sharing_violation.
enum class Share { none, deny_write, deny_read };

constexpr int sharing_violation = -1000;  // error() after a refused lock
constexpr int ambiguous_name = -1001;     // error() when the DOS name matches several host entries

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    bool open(std::string_view dos_path, OpenMode mode, Share share = Share::none);
    bool open_host(const std::string& host_path, OpenMode mode, Share share = Share::none);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Returns the bytes read (short at the end of the file); sets error() on failure and returns 0.
    std::size_t read(void* buffer, std::size_t length);
    bool write(const void* buffer, std::size_t length);  // all or nothing reported
    bool seek(std::int64_t offset);                      // absolute
    bool seek_end();
    std::int64_t tell() const;
    std::int64_t size() const;
    bool truncate(std::int64_t length);
    bool sync();  // flush to stable storage (fsync)
    int fd() const { return fd_; }
    int error() const { return error_; }  // errno of the last failure, or one of the codes above
    bool failed() const { return error_ != 0; }
    const std::string& host_path() const { return host_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::int64_t pos_ = 0;
    std::string host_;
};

// Host error text for error(): the C library's for errno values, ours for the codes above (CP932).
std::string error_text(int error_number);

// A regular file (or a link to one) that opens for reading, tested without blocking.
bool file_exists(std::string_view dos_path);
bool directory_exists(std::string_view dos_path);
bool remove_file(std::string_view dos_path);
// Atomically replaces target by source (both DOS paths, same folder), after syncing source;
// syncs the folder. Target keeps source's permission bits.
bool replace_file(std::string_view source, std::string_view target);
// Permission bits of an existing file (host mode & 07777), or -1.
int file_mode(std::string_view dos_path);
bool set_file_mode(std::string_view dos_path, int mode);
// Mode for a new executable file: 0777 less the umask.
int executable_mode();

// Fault injection for tests. With ZOL_FAULT="write:N" the N-th write or sync of the run (counted
// from 1 over all files) fails with EIO; with "kill:N" the process ends by SIGKILL just before it.
// Read once at the first write.
void fault_point();

}  // namespace dos
