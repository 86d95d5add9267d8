// Locking free files into an archive: a new archive with locks (zol -l, WINZOL's new archive), locks
// appended to an existing one (zol -a, the add phase of zol -u) and WINZOL's one record at a time,
// which may replace a lock of the same name in the same change.
//
// Every change goes through an ArchiveChange, so a failure or a kill leaves the old archive or the
// new one. The archive's format is the classic one under the key the program holds (its bytes are
// the format's business, engine/format/format.h). New records are written in the writer's layout; they
// collect in the change's writer in large pieces that reach the file before the run returns, so many small
// files cost a few large writes rather than several per file. Nothing here prints: the program hears of notes
// and progress through its observer, of how far the file has got (LockObserver::reached), and of what ended
// the run through the result. A run ends as one writing each record at once would have: when the file
// cannot take a byte, the record holding it is where the run stopped, and before any other failure ends the
// run the records collected so far are written, so that a write failure among them is what is told.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/cipher.h"
#include "engine/format/format.h"
#include "engine/wildcard.h"
#include "platform/dos/file.h"

namespace zol {

// A name argument of a lock run: a free file pattern (DOS wildcards in its last component) and the
// lock name its files take (empty: each its found name).
struct LockRequest {
    std::string pattern;
    std::string lock_name;
};

// What a lock run tells its program, in the order the work meets it. Each note says a file is
// left out and the run goes on.
class LockObserver {
  public:
    virtual ~LockObserver() = default;
    // A name argument: its pattern is relative and the current directory cannot be used.
    virtual void no_current_directory() = 0;
    virtual void path_too_long(std::string_view path) = 0;       // full path past 256 bytes
    virtual void is_the_archive(std::string_view path) = 0;      // the free file is the archive
    virtual void name_too_long(std::string_view lock_name) = 0;  // past 80 bytes
    virtual void name_in_use(std::string_view lock_name) = 0;    // a lock of that name exists
    virtual void does_not_fit(const Outcome& fits) = 0;          // record_fits' refusal
    virtual void nothing_found(std::string_view pattern) = 0;    // after a name argument's files
    // A file is about to be locked (its record begins), and has been.
    virtual void locking(std::string_view path, std::string_view lock_name) = 0;
    virtual void locked() = 0;
    // Records reach the file in large pieces, some time after they were told. The file now holds
    // every record before `record` whole (counted in locking() calls from 0) and at most a part
    // of that one; `record` is the number told when the file holds all of them. What was told up to
    // that record's locking() is what a run writing each record at once would have shown by now.
    virtual void reached(std::size_t record) { static_cast<void>(record); }
};

// Where a lock run stopped, for a program that says different things at each.
enum class LockStep : std::uint8_t {
    none,
    begin,      // the change could not begin (an existing archive)
    read,       // the archive's records could not be read, or its last one runs past its end
    open_free,  // a free file could not be opened
    measure,    // a free file's size or date could not be taken
    create,     // the new archive could not be made (its change or its check block)
    seek,       // the end of an existing archive could not be found (after the first progress)
    write,      // a record could not be written (outcome: free_read or archive_write)
    commit,     // the change could not be committed
};

struct [[nodiscard]] LockResult {
    Outcome outcome;
    LockStep step = LockStep::none;
    int locked = 0;        // records written
    bool created = false;  // a new archive was begun (create_with_locks)
    // After Failure::archive_write in step write: the record (as LockObserver::reached counts)
    // holding the first byte the file did not take, the one a run writing each record at once
    // would have failed in; what was told after that record's locking() is not to be shown.
    // -1 for any other end.
    int cut_record = -1;
    bool ok() const { return outcome.ok(); }
};

// How a new archive gets its format: the module's, made under the password once the archive is
// about to be begun; `made` holds it from then on (and, for a program that keeps the archive
// open, afterwards).
struct NewArchiveFormat {
    const FormatModule& module;
    std::string_view password;
    std::shared_ptr<const ArchiveFormat> made;
};

// zol -l: a new archive holding one lock per free file of the requests. The archive's format is
// made (for the classic format a new archive key byte taken) only once a file is about to be
// locked, and the archive begun only then, so a run that locks nothing leaves an existing file of
// that name as it was; the change commits at the end. The lock names in use are those of this run.
// archive_name is the full, lower-cased DOS path. A format that cannot be made (step create) ends
// the run before anything is written.
LockResult create_with_locks(std::string_view archive_name, NewArchiveFormat& format, RecordLayout layout,
                             const std::vector<LockRequest>& requests, LockObserver& observer);

// The add phase on a change that holds a whole archive in its working copy (zol -a, zol -u): the
// lock names in use are read from the working copy, and an archive whose last record runs past its
// end is refused before anything is appended. The caller commits or abandons the change; the
// format seals it at commit.
LockResult append_locks(ArchiveChange& change, const ArchiveFormat& format, RecordLayout layout,
                        const std::vector<LockRequest>& requests, LockObserver& observer);

// zol -a: begins the change of an existing archive in place, appends as above and commits.
LockResult add_locks(std::string_view archive_name, const ArchiveFormat& format, RecordLayout layout,
                     const std::vector<LockRequest>& requests, LockObserver& observer);

// A new archive that holds only its leading block (WINZOL's new archive): on success format.made
// is its format. Failure::archive_open (step begin), the format's failure (step create) or
// Failure::archive_write (step create, commit).
LockResult create_archive(std::string_view archive_name, NewArchiveFormat& format);

// WINZOL's append: the record to replace, found at its offset with its name (ASCII case aside) and
// data length.
struct ReplacedRecord {
    std::uint32_t record_offset = 0;
    std::string name;
    std::uint32_t data_length = 0;
};

// Tells when a record's data begin to move (total bytes), and how far they got.
class RecordProgress : public Progress {
  public:
    virtual void data_begins(std::uint64_t total) = 0;
};

// Appends one record through the sink and the writer without flushing the writer: the header in
// the layout, then exactly data_length bytes of the free file read from its current position (a
// file that shrank meanwhile is a read error), then the record's end. Failure::archive_write,
// Failure::free_read naming free_path (done: the data bytes taken before) or
// Failure::lock_name_too_long. Progress, when given, hears when the data begin, of every progress
// step and of the end.
[[nodiscard]] Outcome append_record(RecordSink& sink, ArchiveWriter& writer, RecordLayout layout,
                                    std::string_view lock_name, const LockDate& date, dos::File& free_file,
                                    std::uint32_t data_length, std::string_view free_path,
                                    RecordProgress* progress = nullptr);

enum class AppendStep : std::uint8_t {
    none,
    begin,    // the change could not begin (outcome as ArchiveChange::begin gives it)
    read,     // the archive cannot be read whole, or the record to replace is not where it was
    move,     // the records after the one replaced could not be moved (archive_read or archive_write)
    seek,     // the archive's end could not be found
    measure,  // the free file's size could not be taken (Failure::free_read)
    fits,     // the record would not fit (record_fits' outcome)
    stamp,    // the free file's date could not be taken (Failure::stamp, error set)
    write,    // the record could not be written (free_read or archive_write)
    commit,   // the change could not be committed
};

struct [[nodiscard]] AppendResult {
    Outcome outcome;
    AppendStep step = AppendStep::none;
    // On success, the committed archive's records in order, the new one last.
    Catalogue entries;
    bool ok() const { return outcome.ok(); }
};

// Appends one record for the open free file under stored_name, dated as the file is; with
// `replaced` that record leaves in the same change (the records after it move down where that
// costs less than a copy). Commits on success.
AppendResult append_one_record(std::string_view archive_name, const ArchiveFormat& format,
                               RecordLayout layout, dos::File& free_file, std::string_view free_path,
                               std::string_view stored_name, const ReplacedRecord* replaced,
                               RecordProgress* progress = nullptr);

}  // namespace zol
