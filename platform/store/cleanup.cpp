// The signal handler and its table of named working files.
#include "platform/store/cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/console.h"

namespace store {
namespace {

constexpr std::size_t name_capacity = 256;  // NAME_MAX + 1
constexpr std::size_t message_capacity = 512;

struct Slot {
    std::atomic<int> active{0};  // filled in: the handler may act on it
    int dir_fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    char name[name_capacity] = {};
};

// The table grows in blocks that are never moved or freed, so the handler can walk whatever it
// finds published, whichever thread registers meanwhile. Block b holds first_block << b slots: a
// run's table grows as far as its groups of working files do.
constexpr std::size_t first_block = 64;
constexpr int block_count = 40;
std::atomic<Slot*> blocks[block_count];

[[nodiscard]] constexpr std::size_t block_size(int b) { return first_block << b; }

std::mutex table_mutex;       // among the threads that register
std::vector<int> free_slots;  // slots of the blocks made that are not taken
int slots_made = 0;

Slot* slot_at(int index) {
    std::size_t i = static_cast<std::size_t>(index);
    for (int b = 0; b < block_count; ++b) {
        if (i < block_size(b)) {
            Slot* block = blocks[b].load(std::memory_order_acquire);
            return block ? block + i : nullptr;
        }
        i -= block_size(b);
    }
    return nullptr;
}

// A slot not taken, from a new block when every slot is; -1 when no memory is left.
[[nodiscard]] int take_slot() {
    std::lock_guard<std::mutex> lock(table_mutex);
    if (free_slots.empty()) {
        int b = 0;
        std::size_t made = 0;
        while (b < block_count && blocks[b].load(std::memory_order_relaxed)) made += block_size(b++);
        if (b == block_count) return -1;
        Slot* block = new (std::nothrow) Slot[block_size(b)];
        if (!block) return -1;
        try {
            // Room for every slot at once, so that giving one back never allocates.
            free_slots.reserve(made + block_size(b));
        } catch (const std::bad_alloc&) {
            delete[] block;
            return -1;
        }
        blocks[b].store(block, std::memory_order_release);
        for (std::size_t i = block_size(b); i > 0; --i) free_slots.push_back(static_cast<int>(made + i - 1));
        slots_made = static_cast<int>(made + block_size(b));
    }
    const int index = free_slots.back();
    free_slots.pop_back();
    return index;
}

char message_bytes[message_capacity];
std::atomic<std::size_t> message_length{0};
std::atomic<void (*)(void*)> undo_function{nullptr};
std::atomic<void*> undo_context{nullptr};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<Slot*>::is_always_lock_free,
              "the handler reads these without locks");

extern "C" void remove_and_exit(int) {
    if (void (*undo)(void*) = undo_function.load(std::memory_order_acquire)) undo(undo_context.load());
    for (int b = 0; b < block_count; ++b) {
        Slot* block = blocks[b].load(std::memory_order_acquire);
        if (!block) break;
        for (std::size_t i = 0; i < block_size(b); ++i) {
            const Slot& slot = block[i];
            if (!slot.active.load(std::memory_order_acquire)) continue;
            struct stat st;
            // Only what this process made: the name may since have been taken by someone else's file.
            if (fstatat(slot.dir_fd, slot.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == slot.device &&
                st.st_ino == slot.inode)
                unlinkat(slot.dir_fd, slot.name, 0);
        }
    }
    // What was printed of the files that stay goes before the message.
    dos::write_output_due();
    const std::size_t length = message_length.load(std::memory_order_acquire);
    for (std::size_t done = 0; done < length;) {
        ssize_t n = write(STDOUT_FILENO, message_bytes + done, length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    _exit(1);
}

}  // namespace

void install_interrupt_cleanup(std::string_view message) {
    const std::string text =
        message.empty() ? std::string() : dos::console_text(message, dos::console_encoding());
    message_length.store(0, std::memory_order_release);
    const std::size_t length = text.size() < message_capacity ? text.size() : message_capacity;
    std::memcpy(message_bytes, text.data(), length);
    message_length.store(length, std::memory_order_release);

    struct sigaction action {};
    action.sa_handler = remove_and_exit;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
    // A file size limit (ulimit -f) would end the process at the write that passes it, leaving
    // whatever that write was part of; ignored, the write fails (EFBIG) as a full disk does, and
    // the failure is reported and undone.
    signal(SIGXFSZ, SIG_IGN);
}

int register_working_name(int dir_fd, std::string_view name, dev_t device, ino_t inode) {
    if (name.empty() || name.size() >= name_capacity) return -1;
    const int index = take_slot();
    if (index < 0) return -1;
    Slot& slot = *slot_at(index);
    slot.dir_fd = dir_fd;
    slot.device = device;
    slot.inode = inode;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.active.store(1, std::memory_order_release);
    return index;
}

void unregister_working_name(int index) {
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(table_mutex);
    if (index >= slots_made) return;
    Slot& slot = *slot_at(index);
    if (!slot.active.load(std::memory_order_relaxed)) return;
    slot.active.store(0, std::memory_order_release);
    free_slots.push_back(index);
}

void set_interrupt_undo(void (*undo)(void*), void* context) {
    undo_function.store(nullptr, std::memory_order_release);
    undo_context.store(context, std::memory_order_release);
    undo_function.store(undo, std::memory_order_release);
}

int registered_working_names() {
    std::lock_guard<std::mutex> lock(table_mutex);
    int n = 0;
    for (int i = 0; i < slots_made; ++i) n += slot_at(i)->active.load() ? 1 : 0;
    return n;
}

}  // namespace store
