// Taking records out of a lock archive: which records go (the selection, as a value), the plan of
// what stays and where it moves, and the delete itself inside an archive change.
//
// Three ways of choosing, one planner: wildcard patterns (the first that fits a record takes it,
// and is marked as having matched), exact names compared byte for byte, and records by their offset
// with the header check (the header found there must still carry the expected name, A to Z
// folded, and data length: what a program saw may be stale). The records that stay move as raw
// bytes, since the key stream depends only on the offset within a record. Where it costs less,
// those after the first that goes move down in the archive itself (ArchiveChange::compact_in_place);
// otherwise the working copy is written record by record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/outcome.h"
#include "engine/archive.h"
#include "engine/change.h"

namespace zol {

// A record as a program listed it, found again by its offset.
struct ListedRecord {
    std::string name;
    std::uint32_t record_offset = 0;
    std::uint32_t data_length = 0;
};

// Whether the header of a listed record still names it: the same name but for the case of A to Z
// (double-byte characters compared as they are) and the same data length.
[[nodiscard]] bool header_names(const RecordHeader& header, const ListedRecord& listed);

class DeleteSelection {
  public:
    enum class By : std::uint8_t { patterns, names, records };

    static DeleteSelection patterns(std::vector<std::string> patterns);
    static DeleteSelection names(std::vector<std::string> names);
    static DeleteSelection records(std::vector<ListedRecord> records);

    // The same selection, the delete also listing the records that stay at their new offsets (for
    // a program that keeps a table of them; a plain delete holds nothing per record that stays).
    [[nodiscard]] DeleteSelection listing_kept() && {
        lists_kept_ = true;
        return std::move(*this);
    }
    bool lists_kept() const { return lists_kept_; }

    By by() const { return by_; }
    // Patterns, names or records given.
    std::size_t size() const { return by_ == By::records ? records_.size() : names_.size(); }
    static constexpr std::size_t none = ~std::size_t{0};
    // The item that takes the record at offset with this name and data length, or none. A listed
    // record whose header no longer names it is not taken: mismatch is set.
    [[nodiscard]] std::size_t taking(std::uint32_t offset, const std::string& name, std::uint32_t data_length,
                                     bool& mismatch) const;

  private:
    By by_ = By::patterns;
    bool lists_kept_ = false;
    std::vector<std::string> names_;
    std::vector<ListedRecord> records_;
    std::unordered_map<std::uint32_t, std::size_t> by_offset_;  // the last listed for an offset
    std::unordered_map<std::string, std::size_t> by_name_;      // the first given of each name
};

// What a delete does, worked out before anything is written.
struct DeletePlan {
    // The plan can be carried out in place: every record is whole, some go, and every listed
    // record was found as listed.
    bool usable = false;
    std::uint64_t first = 0;         // where the first record that goes begins
    std::vector<ArchiveRun> runs;    // the records after it that stay, adjacent ones joined
    Catalogue kept;                  // listing_kept: every record that stays, at its offset afterwards
    std::vector<std::string> taken;  // names of the records that go, in archive order
    std::vector<bool> matched;       // per item of the selection: it took some record
};

// The plan over the archive's records as read there. Damage, a read error or a record that runs
// past the end of the archive makes it unusable (the walk that writes tells those).
[[nodiscard]] DeletePlan plan_delete(const ArchiveFormat& format, LockArchive& archive,
                                     const DeleteSelection& selection);
// The plan over a catalogue already read from an archive of archive_length bytes.
[[nodiscard]] DeletePlan plan_delete(const Catalogue& catalogue, std::int64_t archive_length,
                                     const DeleteSelection& selection);

class DeleteObserver {
  public:
    virtual ~DeleteObserver() = default;
    // A record left out of the new archive, in archive order; the change is not committed yet.
    virtual void taken(const std::string& /*name*/) {}
};

// Where a delete stopped.
enum class DeleteStep : std::uint8_t {
    none,
    records,  // a header is damaged or unreadable, or a listed record is not there as listed
    moving,   // the bytes that stay could not be read or written, or the change not made in place
};

struct DeleteResult {
    std::vector<bool> matched;  // per item of the selection: it took some record
    int taken = 0;              // records left out
    Catalogue kept;             // listing_kept: the records that stay, at their offsets in the new archive
    DeleteStep stopped = DeleteStep::none;
};

// Writes the change's working copy (begun ChangeStart::empty, not yet written) from its original:
// the check block, then every record the selection does not take. A record that is taken and runs
// past the end of the file goes whole: the walk ends there. Failure::archive_read,
// Failure::archive_open (compact_in_place could not make the working copy again) or
// Failure::archive_write; the caller then abandons the change, and commits it otherwise.
[[nodiscard]] Outcome delete_records(const ArchiveFormat& format, ArchiveChange& change,
                                     const DeleteSelection& selection, DeleteObserver& observer,
                                     DeleteResult& result);
// The same after the plan was made (from the change's original): a usable plan is tried in place
// first.
[[nodiscard]] Outcome delete_records(const ArchiveFormat& format, ArchiveChange& change,
                                     const DeleteSelection& selection, DeletePlan plan,
                                     DeleteObserver& observer, DeleteResult& result);

// Appends a record of the change's original, as it is, behind the end of the working copy (a record
// kept after others were appended). Failure::archive_read or Failure::archive_write.
[[nodiscard]] Outcome carry_record(ArchiveChange& change, std::uint32_t offset, std::uint64_t length);

}  // namespace zol
