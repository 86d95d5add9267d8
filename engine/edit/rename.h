// Renaming locks: a record header rewritten in place, and the walk over the locks a program chose.
//
// A rewritten header keeps the length and layout it has (zol's 103 bytes, WINZOL's 102), so the
// data behind it stays where it is; the archive's format lays out the new bytes, and only the
// suite's own writers' layouts can be rewritten so.
// The change is begun in place by the caller (ChangeStart::in_place), which commits it: every
// header replaced is kept in the change's rollback record first, so a failure part-way puts every
// lock back under its old name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/delete.h"

namespace zol {

// Why a header is not rewritten in place.
enum class RewriteRefusal : std::uint8_t {
    none,
    layout,         // unreadable, or laid out as only its writer knows: no rewrite keeps its length
    name_too_long,  // the new name does not fit a name field
};

// Rewrites the header of the record at offset in the change's working copy with new_name, its
// data length and date those of header (the header as read there). A refusal is success with
// refused set and nothing written; Failure::archive_write when the bytes could not be written.
[[nodiscard]] Outcome rewrite_record_header(const ArchiveFormat& format, ArchiveChange& change,
                                            std::uint32_t offset, const RecordHeader& header,
                                            std::string_view new_name, RewriteRefusal& refused);

// What a rename walk goes through, in turn.
class RenameSelection {
  public:
    // Each pattern over the catalogue in archive order, every lock it fits taking the pattern's new
    // name; a lock renamed is seen by later patterns under its new name.
    struct Pattern {
        std::string pattern;
        std::string new_name;
    };
    // Records by their offset, each with the header check of a delete by records.
    struct Listed {
        ListedRecord record;
        std::string new_name;
    };
    static RenameSelection patterns(std::vector<Pattern> patterns);
    static RenameSelection records(std::vector<Listed> records);

    bool by_patterns() const { return by_patterns_; }
    const std::vector<Pattern>& pattern_list() const { return patterns_; }
    const std::vector<Listed>& record_list() const { return records_; }

  private:
    bool by_patterns_ = true;
    std::vector<Pattern> patterns_;
    std::vector<Listed> records_;
};

class RenameObserver {
  public:
    virtual ~RenameObserver() = default;
    // The walk turns to the next listed record (before its header is read).
    virtual void next_record() {}
    // The name a lock the walk chose takes; new_name comes with the selection's. False leaves the
    // lock as it is (the observer has said why). catalogue: the locks under their names now (by
    // patterns only; empty otherwise).
    virtual bool new_name(const Catalogue& /*catalogue*/, const CatalogueEntry& /*lock*/,
                          std::string& /*new_name*/) {
        return true;
    }
    // A lock whose header cannot be rewritten in place. True: the walk goes on without it; false:
    // it ends with the failure (Failure::lock_name_too_long naming the new name, else
    // Failure::archive_read).
    virtual bool refused(const RecordHeader& header, RewriteRefusal why) = 0;
    // A lock renamed (the change not yet committed); remaining: listed records not yet turned to.
    virtual void renamed(const std::string& old_name, const std::string& new_name, int remaining) = 0;
    // A pattern that fitted no lock.
    virtual void unmatched(const RenameSelection::Pattern& /*pattern*/) {}
};

struct RenameResult {
    struct Renamed {
        std::uint32_t record_offset;
        std::string name;  // the last name given
    };
    std::vector<Renamed> renamed;           // one per record renamed, in the order first renamed
    DeleteStep stopped = DeleteStep::none;  // records: the catalogue or a listed header; moving: a write
};

// The walk over the change's original (begun in place). By patterns the catalogue is read first.
// A listed record whose header no longer names it ends the walk with Failure::archive_read.
[[nodiscard]] Outcome rename_records(const ArchiveFormat& format, ArchiveChange& change,
                                     const RenameSelection& selection, RenameObserver& observer,
                                     RenameResult& result);

}  // namespace zol
