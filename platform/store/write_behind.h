// Small files' bytes written beside the caller's further work. The caller reads and checks what a
// file is to hold and hands it over; a few threads of this one write the bytes, give the file its
// modification time and (mode >= 0) its permission bits, and the caller asks for each file's
// result before the file is synced. Each hand-over is a ticket, counted from 1; results are kept
// until forget(). What is handed over and not yet written is bounded (most_waiting_bytes,
// most_waiting): hand_over waits for the threads beyond that. Where no thread can be had the
// work is done at once, by the caller. The fault point of a write is the caller's to take when it
// hands the file over, so faults come in the order a write made at once would take them.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace store {

class WriteBehind {
  public:
    enum class Step { none, write, stamp, mode };  // the step that failed
    struct Result {
        Step failed = Step::none;
        int error = 0;  // errno of the failed step
    };
    static constexpr std::size_t threads = 3;
    static constexpr std::size_t most_waiting = 512;
    static constexpr std::size_t most_waiting_bytes = std::size_t{4} << 20;
    static constexpr std::size_t wake_batch = 16;
    static constexpr std::size_t take_at_once = 8;

    WriteBehind() = default;
    ~WriteBehind();  // waits for every file handed over
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // fd stays open and the caller's until its result is asked for.
    [[nodiscard]] std::uint64_t hand_over(int fd, std::vector<char> data, std::time_t mtime, int mode);
    // Waits for the file's work; its result.
    [[nodiscard]] Result result(std::uint64_t ticket);
    // Closes fd beside the caller's further work (the last close of a file costs a few
    // microseconds); its ticket is not asked for.
    void close_later(int fd);
    // Waits for every file handed over.
    void wait_all();
    // The results of tickets before `ticket` are not asked for again.
    void forget(std::uint64_t ticket);

  private:
    struct Job {
        int fd;
        std::vector<char> data;
        std::time_t mtime;
        int mode;
        Result result;
        bool done = false;
        bool close_only = false;
    };
    static void work(Job& job);
    void run();
    template <class Ready>
    void wait_for(std::unique_lock<std::mutex>& lock, Ready ready);

    std::mutex mutex_;
    std::condition_variable wake_;  // for the threads: work came, or stop
    std::condition_variable done_;  // for the caller: a job was done
    std::deque<Job> jobs_;          // tickets first_ on
    std::uint64_t first_ = 1;
    std::size_t next_ = 0;  // index in jobs_ of the next job no thread has taken
    std::size_t waiting_bytes_ = 0;
    std::size_t busy_ = 0;  // jobs taken and not done
    std::size_t idle_ = 0;  // threads asleep for want of work
    bool caller_waits_ = false;
    std::vector<std::thread> threads_;
    bool tried_ = false;
    bool stop_ = false;
};

}  // namespace store
