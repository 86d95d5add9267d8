// The signal handler and its table of named working files.
#include "platform/dos/cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/dos/console.h"

namespace dos {
namespace {

// Ordinary code publishes file identities, a converted message and an optional undo into static
// storage, and the signal handler consumes them. Each is filled in first and its flag, length or
// function pointer stored last with release order, so the handler's acquire load sees finished
// data without a lock. The handler runs the undo, then removes files, then writes the message, and
// ends the process without returning to the interrupted code.
constexpr int slot_count = 16;
constexpr std::size_t name_capacity = 256;  // NAME_MAX + 1
constexpr std::size_t message_capacity = 512;

struct Slot {
    std::atomic<int> taken{0};   // claimed by register_working_name
    std::atomic<int> active{0};  // filled in: the handler may act on it
    int dir_fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    char name[name_capacity] = {};
};

Slot slots[slot_count];
char message_bytes[message_capacity];
std::atomic<std::size_t> message_length{0};
std::atomic<void (*)(void*)> undo_function{nullptr};
std::atomic<void*> undo_context{nullptr};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "the handler reads these without locks");

extern "C" void remove_and_exit(int) {
    if (void (*undo)(void*) = undo_function.load(std::memory_order_acquire)) undo(undo_context.load());
    for (Slot& slot : slots) {
        if (!slot.active.load(std::memory_order_acquire)) continue;
        struct stat st;
        // Only what this process made: the name may since have been taken by someone else's file.
        if (fstatat(slot.dir_fd, slot.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == slot.device &&
            st.st_ino == slot.inode)
            unlinkat(slot.dir_fd, slot.name, 0);
    }
    const std::size_t length = message_length.load(std::memory_order_acquire);
    // write may take only part: of 300 bytes, a first result of 120 leaves 180 to send from offset
    // 120. An error or zero ends the loop.
    for (std::size_t done = 0; done < length;) {
        ssize_t n = write(STDOUT_FILENO, message_bytes + done, length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Skips atexit handlers and stdio flushing, which may not run inside a signal handler.
    _exit(1);
}

}  // namespace

void install_interrupt_cleanup(std::string_view message) {
    const std::string text = message.empty() ? std::string() : console_text(message, console_encoding());
    // On a repeat call the handler may already be installed; length zero hides the buffer while
    // its bytes change.
    message_length.store(0, std::memory_order_release);
    const std::size_t length = text.size() < message_capacity ? text.size() : message_capacity;
    std::memcpy(message_bytes, text.data(), length);
    message_length.store(length, std::memory_order_release);

    struct sigaction action {};
    action.sa_handler = remove_and_exit;
    sigemptyset(&action.sa_mask);
    // Blocks all three during the handler, so a second signal cannot start it again midway.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
}

int register_working_name(int dir_fd, std::string_view name, dev_t device, ino_t inode) {
    // A name of 255 bytes is the longest that leaves room for the terminator.
    if (name.empty() || name.size() >= name_capacity) return -1;
    for (int i = 0; i < slot_count; ++i) {
        int expected = 0;
        // The exchange gives a free slot to one caller only; active is still 0, so the handler
        // skips it while it is filled.
        if (!slots[i].taken.compare_exchange_strong(expected, 1)) continue;
        Slot& slot = slots[i];
        slot.dir_fd = dir_fd;
        slot.device = device;
        slot.inode = inode;
        std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = '\0';
        slot.active.store(1, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister_working_name(int slot) {
    if (slot < 0 || slot >= slot_count) return;
    // Cleared before taken: in the other order a new owner could claim the slot and then have its
    // active flag wiped.
    slots[slot].active.store(0, std::memory_order_release);
    slots[slot].taken.store(0, std::memory_order_release);
}

void set_interrupt_undo(void (*undo)(void*), void* context) {
    // A signal between these stores finds no undo, rather than the old function with the new
    // context.
    undo_function.store(nullptr, std::memory_order_release);
    undo_context.store(context, std::memory_order_release);
    undo_function.store(undo, std::memory_order_release);
}

InterruptsHeld::InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &old_);
}

// Restores the saved mask instead of unblocking, so an inner hold ending leaves an outer one in
// force.
InterruptsHeld::~InterruptsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

int registered_working_names() {
    int n = 0;
    for (const Slot& slot : slots) n += slot.active.load() ? 1 : 0;
    return n;
}

}  // namespace dos
