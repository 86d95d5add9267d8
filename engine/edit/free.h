// Freeing locks into files: the one path of zol -f, SFZOL -f and WINZOL's DO.
//
// A FreeRun holds the archive open for the whole run: its shared lock keeps every change of the
// archive out until the last lock is freed, so record offsets read at the start stay those of the
// file they were read from. Each lock's data go to a working file beside its target, which takes
// the target's place only once complete and stamped, so an existing file is never left half
// overwritten.
//
// Two ways of putting files in place. Grouped (zol, SFZOL): files go in place in groups
// (WorkingFileGroup), small ones written by the group's writers beside the reading of the next,
// and the waits for the disk are shared; the program holds what it prints meanwhile and is told
// which files went in place. One by one (WINZOL): each file is in place before free_lock returns,
// so a status shown after it is true, and a failure is told at once.
//
// Which locks go where, what an existing file means and every message stay with the program: it
// chooses each target (engine/free_target.h holds the rules for a lock name), asks its own
// questions and turns a FreeResult into its texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/source.h"
#include "engine/free_target.h"
#include "platform/dos/path.h"

namespace zol {

enum class FreeGrouping {
    grouped,     // in place in groups, with writers and shared syncs
    one_by_one,  // each file in place before the next is read
};

// What a program hears of a run, and the one question it answers (whether a record is the one it
// listed). Every default does nothing.
class FreeObserver : public Progress {
  public:
    // The record found at a listed offset is still the lock listed there. A program that read the
    // catalogue under the run's own lock need not ask.
    [[nodiscard]] virtual bool is_listed(const RecordHeader&) { return true; }
    // The lock's header is read; its data go to target next.
    virtual void freeing(const RecordHeader&, std::string_view /*target*/) {}
    // The working file is made: the lock's total bytes are written to it now, with advanced()
    // after each piece.
    virtual void writing(std::uint64_t /*total*/) {}
    void advanced(std::uint64_t, std::uint64_t) override {}
    // Grouped: the lock is held for the group (what the program printed for it belongs to it).
    virtual void held() {}
    // Grouped: the first count files held went in place, in the order they were held.
    virtual void went_in_place(std::size_t /*count*/) {}
    // Grouped: the file at this place among those held takes its target's name, with interrupts
    // held, so that a signal handler sees it in place only together with what the program did.
    virtual void taking_name(std::size_t /*held*/) {}
};

// Where one lock goes.
struct FreeTarget {
    std::string_view path;    // DOS path of the target, as messages name it
    std::string_view linked;  // the file replaced: path, or the file its link leads to
    // Where a lock name joined to a folder led (lock_name_target_inside): the file is made in that
    // folder, whose handle the run takes. nullptr for a path the user gave, written where linked leads.
    FreeTargetPlace* place = nullptr;
};

// The step a free failed at.
enum class FreeStep : std::uint8_t {
    none,
    header,      // the header at the offset could not be read, or is not the lock listed
    create,      // the working file could not be made (outcome: Failure::file_create, target, cause)
    data_read,   // reading the lock's data failed (cause), or the archive ends inside them (0)
    data_write,  // writing the working file failed (Failure::file_write, target, cause)
    stamp,       // the working file could not be given the lock's date (Failure::stamp)
    put,         // a file could not take its target's place (Failure::file_write or, for the date
                 // its writer could not give, Failure::stamp; target, cause); failed_at tells which
};

struct [[nodiscard]] FreeResult {
    FreeStep step = FreeStep::none;
    Outcome outcome;            // what failed; a file's target as FreeTarget::path named it
    std::size_t failed_at = 0;  // put: the file held that failed; those before it are in place
    [[nodiscard]] bool ok() const { return step == FreeStep::none; }
    explicit operator bool() const { return ok(); }
};

class FreeRun {
  public:
    FreeRun(const ArchiveFormat& format, FreeGrouping grouping, FreeObserver& observer);
    FreeRun(const FreeRun&) = delete;
    FreeRun& operator=(const FreeRun&) = delete;
    ~FreeRun();  // files not put in place are removed

    // Opens the archive for the run. Failure::archive_open.
    Outcome open(const ArchiveLocation& location);
    [[nodiscard]] bool is_open() const { return archive_.is_open(); }
    // Every record header, read under the run's lock. Failure::archive_read.
    Outcome load_catalogue(Catalogue& catalogue);

    // Whether target is the archive's own file: its shown name, or the same host file once links
    // are followed (freeing over it would destroy it). resolved: the target's resolution, when the
    // caller has just made it. The archive's host path is asked once: it is held open all along.
    [[nodiscard]] bool is_archive(std::string_view target,
                                  const std::optional<dos::Resolved>* resolved = nullptr);

    // Whether a file held is to replace target or linked (compared as lock names are). The checks
    // for such a target must see the file in place: put_in_place first.
    [[nodiscard]] bool holds(std::string_view target, std::string_view linked) const;
    // How many files are held and not yet in place.
    [[nodiscard]] std::size_t held_count() const { return targets_.size(); }

    // Frees the lock whose record begins at record_offset into target. One by one, the file is in
    // place on success; grouped, it is held, and a full group passes on (went_in_place tells what
    // went in place; a failure there is FreeStep::put). A failure leaves the target as it was.
    FreeResult free_lock(std::uint32_t record_offset, const FreeTarget& target);

    // Puts every file held in place (grouped). FreeStep::put on failure.
    FreeResult put_in_place();

  private:
    FreeResult failed(FreeStep step, Outcome outcome, std::size_t failed_at = 0);
    FreeResult put_failure(Outcome outcome, std::size_t failed_at);
    FreeResult pass_on();
    Outcome begin(WorkingFile& working, const FreeTarget& target);

    const ArchiveFormat& format_;
    FreeGrouping grouping_;
    FreeObserver& observer_;
    LockArchive archive_;
    ArchiveLocation location_;
    std::optional<std::optional<std::string>> archive_host_;  // once asked
    WorkingFileGroup group_;
    std::vector<std::string> targets_;  // of the files held, as FreeTarget::path named them
};

}  // namespace zol
