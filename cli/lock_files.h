// Locking free files into an archive that is being changed: what lock (-l), add (-a) and the add
// phase of update (-u) share. The work is the engine's (engine/edit/lock.h); these say it in zol's
// texts.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>

#include "cli/settings.h"
#include "engine/change.h"
#include "engine/edit/lock.h"
#include "platform/dos/console.h"

namespace zol {

// The settings' name arguments as the engine's requests.
std::vector<LockRequest> lock_requests(const Settings& settings);

// zol's notes and progress lines of a lock run.
//
// From the first progress line on, what the run prints is held (dos::OutputHold) and written as
// the records reach the archive's file: up to the progress line of the record the file has reached.
// So a run that stops at a byte the file would not take shows what a run writing each record at once
// shows: the lines up to that record's, then its error. Output went out with each progress line;
// what follows the last one is handed on as unflushed output at the end, and an interrupt writes what
// came up to the last one, so a kill or an interrupt shows what it showed with records written at once.
class ConsoleLockObserver : public LockObserver {
  public:
    explicit ConsoleLockObserver(Settings& settings) : settings_(settings) {}
    ConsoleLockObserver(const ConsoleLockObserver&) = delete;
    ConsoleLockObserver& operator=(const ConsoleLockObserver&) = delete;
    ~ConsoleLockObserver() override;
    void no_current_directory() override;
    void path_too_long(std::string_view path) override;
    void is_the_archive(std::string_view path) override;
    void name_too_long(std::string_view lock_name) override;
    void name_in_use(std::string_view lock_name) override;
    void does_not_fit(const Outcome& fits) override;
    void nothing_found(std::string_view pattern) override;
    void locking(std::string_view path, std::string_view lock_name) override;
    void locked() override;
    void reached(std::size_t record) override;

    // Writes what is held (after a cut, only what came up to that record's progress line) and
    // holds nothing more.
    void settle(const LockResult& result);

  private:
    Settings& settings_;
    std::optional<dos::OutputHold> output_;
    // The hold's mark after each progress line from record first_ on, and what was released.
    std::deque<std::size_t> lines_;
    std::size_t first_ = 0;
    std::size_t released_ = 0;
};

// Says what ended a lock run (settling the observer's output first): the progress line that may be
// open is ended where zol ends it. Returns -1.
int tell_lock_failure(ConsoleLockObserver& observer, const LockResult& result);

}  // namespace zol
