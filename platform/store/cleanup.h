// Working files removed when a signal ends the run. SIGINT, SIGTERM and SIGHUP, once
// install_interrupt_cleanup has run, remove every working file registered here that is still the
// file this process made (same device and inode), write what the console still owes (console.h,
// write_output_due) and the program's message to standard output and end the process with exit
// status 1. The handler does nothing that is not async-signal-safe: fstatat, unlinkat, write and
// _exit over a table filled in beforehand. The table has no fixed size: it grows in blocks that
// are never moved or freed while the process lives, so a group of thousands of named working
// files is in it whole.
//
// Working files made with O_TMPFILE have no name until they are put in place and vanish with the
// process by themselves; only named ones (the fallback where the file system has no O_TMPFILE, and
// the moment between linking and renaming) are registered.
//
// A change made in place (rollback.h) registers how to put the file back; the handler does that
// first, so an interrupted change leaves the file as it was, as a working copy does.
#pragma once
#include <sys/types.h>

#include <string_view>

namespace store {

// Installs the handlers. message (CP932, may be empty for none) is converted for the console now,
// so that the handler only writes bytes. A signal the process ignores (nohup) stays ignored. Call
// again to change the message. SIGXFSZ is ignored from then on: a write past the file size limit
// fails with EFBIG, which the programs report and undo as any failed write.
void install_interrupt_cleanup(std::string_view message);

// Takes a named working file into the table: dir_fd (kept open by the caller until it unregisters)
// and name, and the identity of the file made. Returns the slot, or -1 when the name is too long
// or no memory is left for the table (the file is then only removed by its owner's own cleanup).
[[nodiscard]] int register_working_name(int dir_fd, std::string_view name, dev_t device, ino_t inode);
void unregister_working_name(int slot);

// The undo the handler runs before anything else (nullptr: none). It may only do what a signal
// handler may, and what it reads is changed only with interrupts held (dos::InterruptsHeld,
// platform/dos/interrupts.h). One at a time.
void set_interrupt_undo(void (*undo)(void*), void* context);

// For tests: how many slots are taken.
[[nodiscard]] int registered_working_names();

}  // namespace store
