// Unnamed working files made ahead. Making a new file's inode is a good part of freeing a small
// file into a large folder; while one of these lives, a thread of its own makes them ahead in the
// folder where the last 16 or more working files were made one after another (unnamed kind), and
// WorkFile::create takes one from it instead of waiting for its own. Files not taken are closed
// and vanish, as any unnamed file does. Where none is ready (or none can be made there: the
// thread stops trying) WorkFile::create makes its own, with the failure the system gives.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dos/folder.h"

namespace store {

class UnnamedAhead {
  public:
    static constexpr std::size_t most_ready = 24;
    static constexpr std::size_t after = 16;  // files made in one folder before the thread helps

    UnnamedAhead();
    ~UnnamedAhead();
    UnnamedAhead(const UnnamedAhead&) = delete;
    UnnamedAhead& operator=(const UnnamedAhead&) = delete;

    // The one in use, or nullptr.
    static UnnamedAhead* in_use();
    // An unnamed file made ahead in folder, -1 when none is ready; device: the folder's file system.
    [[nodiscard]] int take(const dos::Folder& folder, dev_t& device);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::deque<std::pair<int, unsigned>> ready_;  // (file, generation of the folder it is in)
    int folder_ = -1;                             // the folder the thread makes files in (its own handle)
    int next_folder_ = -1;                        // the folder it moves to next
    unsigned generation_ = 0;
    dev_t device_ = 0;  // the folder served: its identity (0 and 0: none)
    ino_t inode_ = 0;
    dev_t last_device_ = 0;  // the folder of the last files made, and how many in a row
    ino_t last_inode_ = 0;
    std::size_t in_a_row_ = 0;
    bool stop_ = false;
    bool failed_ = false;  // a file could not be made ahead (or no folder is served): none is made
    bool thread_tried_ = false;
    UnnamedAhead* previous_;
};

}  // namespace store
