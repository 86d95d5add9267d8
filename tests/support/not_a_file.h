// Entries that are no regular file, put where a program expects one: a FIFO, a link to one, a link
// to a character device and a Unix socket. None of them may make a program wait, and each is
// refused as a file that cannot be read (or passed over where a missing file would be).
#pragma once
// std::chrono comes with <condition_variable>: <chrono> itself does not compile to CP932.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zoltest {

enum class NotAFile { fifo, link_to_fifo, link_to_device, socket };
inline constexpr NotAFile every_not_a_file[] = {NotAFile::fifo, NotAFile::link_to_fifo,
                                                NotAFile::link_to_device, NotAFile::socket};
const char* name_of(NotAFile kind);  // "fifo", "link_to_fifo", ...
NotAFile not_a_file_named(const std::string& name);

// Makes kind at host_path, which must not exist; the FIFO a link leads to is a hidden entry beside
// it. False with errno when the host refused.
bool make_not_a_file(const std::string& host_path, NotAFile kind);

// A call that waits in the open of a FIFO must fail its test, not hang it: once the deadline has
// passed, the watchdog opens the other end of every FIFO in folder (again until it is dismissed),
// so whoever waits goes on, and fired() tells the test that it waited.
class FifoWatchdog {
  public:
    explicit FifoWatchdog(std::string folder, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;
    bool fired() const { return fired_; }

  private:
    void watch(std::chrono::milliseconds deadline);

    std::string folder_;
    std::mutex mutex_;
    std::condition_variable dismissed_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace zoltest
