// Binary files addressed by DOS path, with the sharing modes of the suite as advisory locks that
// every program honours, and, in builds with the test hooks, a failure injected at a chosen write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

class Folder;

enum class OpenMode {
    read,        // existing file, reading
    read_write,  // existing file, reading and writing
    create,      // create or truncate, reading and writing
    create_new,  // create, failing when it exists
};
// Sharing as advisory flock(2) locks, taken without waiting and held until close:
// deny_write: others may read but not change it (shared lock); deny_read: nobody else may open it
// (exclusive lock). A conflict fails the open with sharing_violation and leaves the file as it
// was (a create truncates only once the lock is held). Share::none takes no lock and is not
// refused by others' locks.
enum class Share { none, deny_write, deny_read };

constexpr int sharing_violation = -1000;     // error() after a refused lock
constexpr int ambiguous_name = -1001;        // error() when the DOS name matches several host entries
constexpr int drive_not_ready = -1002;       // error() when the drive is not mounted or its folder is missing
constexpr int name_not_convertible = -1003;  // error() when the DOS name has no host (UTF-8) form
constexpr int unfinished_change = -1004;     // a change cut short that this opener may not put back

// Host path of a DOS path; nullopt with errno set as File::error() would be (ENOENT, EINVAL or one
// of the codes above) when there is none.
[[nodiscard]] std::optional<std::string> host_path_of(std::string_view dos_path);
// Both host paths name one existing file (links followed).
[[nodiscard]] bool same_host_file(const std::string& host_a, const std::string& host_b);

class File {
  public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Files are created with mode 0666 less the umask. Opens close a file already open first.
    // Only a regular file (or a link to one) opens, without ever waiting on what it is: a folder
    // fails with EISDIR, a FIFO, socket or device with EACCES, as a file that may not be read.
    [[nodiscard]] bool open(std::string_view dos_path, OpenMode mode, Share share = Share::none);
    [[nodiscard]] bool open_host(const std::string& host_path, OpenMode mode, Share share = Share::none);
    // For reading, without a sharing lock, the entry `name` (host form) of an open folder (its
    // descriptor), as a folder search found it: no walk of its path again, and its size and
    // last-write time from the one status the open takes. Only a regular file opens, as above.
    struct Status {
        std::int64_t size = 0;
        std::time_t mtime = 0;
    };
    [[nodiscard]] bool open_beneath(int folder, const std::string& name, Status& status);
    // Takes over a descriptor opened elsewhere in this layer (a working file, the own image);
    // host_path is what host_path() reports for it. Adopting the open descriptor again only
    // renames it.
    void adopt(int fd, std::string host_path);
    // A second descriptor of the same open file (one position, one lock); closed with error() set
    // when there is none.
    File duplicate() const;
    bool is_open() const { return fd_ >= 0; }
    void close();
    // Gives up the descriptor without closing it: the caller's to close. -1 when none is open.
    [[nodiscard]] int release();

    // Returns the bytes read (short at the end of the file); sets error() on failure and returns 0.
    [[nodiscard]] std::size_t read(void* buffer, std::size_t length);
    // All or nothing reported. After each writeback_piece bytes written the host starts writing
    // them to disk in the background, so a sync at the end waits only for the last piece.
    [[nodiscard]] bool write(const void* buffer, std::size_t length);
    // Bytes the last write put into the file: all of them after a success, after a failure those
    // that went in before it (a full disk or the file size limit takes what fits).
    [[nodiscard]] std::size_t last_written() const { return last_written_; }
    [[nodiscard]] bool seek(std::int64_t offset);  // absolute
    [[nodiscard]] bool seek_end();
    [[nodiscard]] std::int64_t tell() const;
    [[nodiscard]] std::int64_t size() const;
    [[nodiscard]] bool truncate(std::int64_t length);
    [[nodiscard]] bool sync();  // flush to stable storage (fsync)
    // Asks the host to begin writing the file's data to disk now, without waiting; a later sync
    // then waits for less. Only a hint: nothing is reported.
    void start_writeback();
    int fd() const { return fd_; }
    int error() const { return error_; }  // errno of the last failure, or one of the codes above
    bool failed() const { return error_ != 0; }
    const std::string& host_path() const { return host_; }

  private:
    bool fail(int error_number);

    int fd_ = -1;
    int error_ = 0;
    std::string host_;
    int reopen_tries_ = 0;
    std::size_t unsent_ = 0;  // bytes written since the last background writeback began
    std::size_t last_written_ = 0;
};

// Bytes a file is written in before the host is asked to start writing them back.
inline constexpr std::size_t writeback_piece = std::size_t{4} << 20;

// DOS's numbers for the cause of a failed file operation, as the desktop programs' file error
// boxes name them; 0 means no error.
namespace cause {
constexpr int none = 0, generic = 1, file_not_found = 2, bad_path = 3, too_many_open_files = 4,
              access_denied = 5, invalid_file = 6, remove_current_dir = 7, directory_full = 8, bad_seek = 9,
              hard_io = 10, sharing_violation = 11, lock_violation = 12, disk_full = 13, end_of_file = 14;
}
// The cause for a host error number (errno, or this layer's own codes above); generic for any
// other.
int error_cause(int host_error);

// Host error text for error(): the C library's for errno values, ours for the codes above (CP932).
std::string error_text(int error_number);

// The functions below return false (or -1) on failure with errno telling why (one of the codes
// above for names that do not resolve).

// A regular file (or a link to one) that opens for reading, tested without blocking: directories,
// FIFOs and devices do not exist in this sense.
[[nodiscard]] bool file_exists(std::string_view dos_path);
[[nodiscard]] bool directory_exists(std::string_view dos_path);
[[nodiscard]] bool remove_file(std::string_view dos_path);
// Atomically replaces target by source (both DOS paths, same folder): source is synced, renamed
// over target, then the folder is synced. Target ends with source's permission bits, so callers
// set the mode they want on source first.
[[nodiscard]] bool replace_file(std::string_view source, std::string_view target);
// Permission bits of an existing file (host mode & 07777), or -1.
[[nodiscard]] int file_mode(std::string_view dos_path);
[[nodiscard]] bool set_file_mode(std::string_view dos_path, int mode);
// Mode for a new executable file: 0777 less the umask.
int executable_mode();
// Permission bits for a new file: 0666 less the umask.
int new_file_mode();

// Permission bits (& 07777) of the entry name in folder, links followed; -1 when there is none.
[[nodiscard]] int mode_at(const Folder& folder, std::string_view name);

// Whether the entry name in folder could be written: 0 when it opens for writing (without being
// emptied, without waiting for a FIFO's reader) or does not exist, else the errno of that open
// (EISDIR for a folder, EACCES for a read-only file, ...). A rename would replace what cannot be
// written, so callers ask first.
[[nodiscard]] int open_error_at(const Folder& folder, std::string_view name);
// The same for a DOS path (an error of the name itself too, as File::open gives it).
[[nodiscard]] int open_error(std::string_view dos_path);

// Fault injection, so that tests can prove that a failure at any step of an archive change leaves
// the archive intact. Every File::write, File::sync, File::truncate and replace_file calls
// fault_point() once before it acts; the calls are counted from 1 over the whole process.
// ZOL_FAULT="write:N": the N-th call returns true with errno = EIO and the operation fails with
// EIO without doing anything (only that one; later calls succeed again).
// ZOL_FAULT="full:N": the same with ENOSPC, as a full disk gives it.
// ZOL_FAULT="kill:N": the N-th call sends SIGKILL to the process, so the operation never happens.
// ZOL_FAULT="stop:N": the N-th call stops the process (SIGSTOP) and, once it is continued, lets the
// operation go ahead: a test can run another program at exactly that point.
// Unset or malformed: never a fault. ZOL_FAULT is read at the first call.
// Only a build with the test hooks (ZOL_TEST_HOOKS) has them: what users run has no switch that
// makes it fail on purpose, so there fault_point() is false at compile time. The self-free stub
// never has them, even in such a build (stub/no_test_hooks.cpp).
#ifdef ZOL_TEST_HOOKS
inline constexpr bool test_hooks = true;
bool fault_point();
// For tests: forget the count and read ZOL_FAULT again at the next call.
void reset_fault_injection();
#else
inline constexpr bool test_hooks = false;
constexpr bool fault_point() { return false; }
constexpr void reset_fault_injection() {}
#endif

}  // namespace dos
