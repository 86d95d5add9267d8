// Small files' bytes written by threads beside the caller.
#include "platform/store/write_behind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/store/quiet_thread.h"

namespace store {

// Jobs are drained before stop_ is set, and stop_ is set under the lock so that a thread between
// its check and its wait cannot miss the wake-up. The threads must be joined before the queue they
// use goes away.
WriteBehind::~WriteBehind() {
    wait_all();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WriteBehind::work(Job& job) {
    if (job.close_only) {
        ::close(job.fd);
        return;
    }
    const char* p = job.data.data();
    std::size_t left = job.data.size();
    while (left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(job.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            job.result = {Step::write, errno};
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Writing changes the modification time, so it is set after the last byte; the access time is
    // left alone.
    const timespec times[2] = {{0, UTIME_OMIT}, {job.mtime, 0}};
    if (futimens(job.fd, times) != 0) {
        job.result = {Step::stamp, errno};
        return;
    }
    if (job.mode >= 0 && fchmod(job.fd, static_cast<mode_t>(job.mode & 07777)) != 0)
        job.result = {Step::mode, errno};
}

std::uint64_t WriteBehind::hand_over(int fd, std::vector<char> data, std::time_t mtime, int mode) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Threads are started once, at the first hand-over; if only some start, those do all the work.
    if (!tried_) {
        tried_ = true;
        for (std::size_t i = 0; i < threads; ++i) {
            std::thread t;
            if (!start_quiet_thread(t, [this] { run(); })) break;
            threads_.push_back(std::move(t));
        }
    }
    const std::uint64_t ticket = first_ + jobs_.size();
    const std::size_t bytes = data.size();
    jobs_.push_back(Job{fd, std::move(data), mtime, mode, {}, false});
    // With no thread to contend for the lock, the job is done here and counted as taken, so later
    // waits return at once.
    if (threads_.empty()) {
        work(jobs_.back());
        jobs_.back().done = true;
        jobs_.back().data = {};
        next_ = jobs_.size();
        return ticket;
    }
    waiting_bytes_ += bytes;
    // Waking a thread costs about what writing a small file does: threads are woken for a few
    // files at once, and only those that sleep.
    if (idle_ > 0 && (jobs_.size() - next_) % wake_batch == 0) wake_.notify_one();
    // Bytes leave the count only once written: a 5 MiB file holds the caller here until its own
    // write is over.
    wait_for(lock,
             [this] { return jobs_.size() - next_ < most_waiting && waiting_bytes_ <= most_waiting_bytes; });
    return ticket;
}

void WriteBehind::close_later(int fd) {
    if (fd < 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) {
        lock.unlock();
        ::close(fd);
        return;
    }
    // The job uses up a ticket number nobody is told: after ticket 1 and a close, the next file
    // gets 3.
    jobs_.push_back(Job{fd, {}, 0, -1, {}, false, true});
    if (idle_ > 0 && (jobs_.size() - next_) % wake_batch == 0) wake_.notify_one();
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stop_ && next_ >= jobs_.size()) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
        }
        if (next_ >= jobs_.size()) return;  // stopping, and nothing is left
        // A few files at a time, so the threads and the caller meet at the lock less often. A
        // deque keeps its elements in place as it grows.
        Job* taken[take_at_once];
        std::size_t count = 0;
        while (count < take_at_once && next_ < jobs_.size()) taken[count++] = &jobs_[next_++];
        // next_ has already passed these jobs, so busy_ is what tells wait_all they are
        // unfinished.
        busy_ += count;
        lock.unlock();
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            work(*taken[i]);
            bytes += taken[i]->data.size();
            std::vector<char>().swap(taken[i]->data);
        }
        lock.lock();
        // Once done is set and the lock released, forget() may drop the job, so its pointer is not
        // used after this.
        for (std::size_t i = 0; i < count; ++i) taken[i]->done = true;
        busy_ -= count;
        waiting_bytes_ -= bytes;
        if (caller_waits_) done_.notify_all();
    }
}

template <class Ready>
void WriteBehind::wait_for(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
        // With 5 files queued no batch of 16 has woken a sleeper, and without this the caller
        // could wait forever.
        if (idle_ > 0 && next_ < jobs_.size()) wake_.notify_all();  // files short of a batch
        caller_waits_ = true;
        done_.wait(lock);
        caller_waits_ = false;
    }
}

WriteBehind::Result WriteBehind::result(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A ticket already forgotten or not yet given reads as no failure.
    if (ticket < first_ || ticket >= first_ + jobs_.size()) return {};
    Job& job = jobs_[static_cast<std::size_t>(ticket - first_)];
    wait_for(lock, [&job] { return job.done; });
    return job.result;
}

void WriteBehind::wait_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_for(lock, [this] { return next_ == jobs_.size() && busy_ == 0; });
}

void WriteBehind::forget(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (first_ < ticket && !jobs_.empty()) {
        wait_for(lock, [this] { return jobs_.front().done; });
        jobs_.pop_front();
        ++first_;
        // next_ is an index, so it moves with the front: with first_ 1 and next_ 5, forget(4)
        // leaves 4 and 2.
        if (next_ > 0) --next_;
    }
}

}  // namespace store
