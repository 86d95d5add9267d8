// Locking free files into an archive that is being changed: what lock (-l), add (-a) and the add
// phase of update (-u) share. The work is the engine's (engine/edit/lock.h); these say it in zol's
// texts.
#pragma once
#include "cli/settings.h"
#include "engine/change.h"
#include "engine/edit/lock.h"

namespace zol {

// The settings' name arguments as the engine's requests.
std::vector<LockRequest> lock_requests(const Settings& settings);

// zol's notes and progress lines of a lock run.
class ConsoleLockObserver : public LockObserver {
  public:
    explicit ConsoleLockObserver(Settings& settings) : settings_(settings) {}
    void no_current_directory() override;
    void path_too_long(std::string_view path) override;
    void is_the_archive(std::string_view path) override;
    void name_too_long(std::string_view lock_name) override;
    void name_in_use(std::string_view lock_name) override;
    void does_not_fit(const Outcome& fits) override;
    void nothing_found(std::string_view pattern) override;
    void locking(std::string_view path, std::string_view lock_name) override;
    void locked() override;

  private:
    Settings& settings_;
};

// Says what ended a lock run: the progress line that may be open is ended where zol ends it.
// Returns -1.
int tell_lock_failure(const LockResult& result);

}  // namespace zol
