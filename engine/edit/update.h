// Updating locks: each chosen lock's record replaced by a new one from its free file, in one change.
//
// Two phases on one change begun ChangeStart::empty: the delete phase writes the archive less the
// chosen locks (by their exact names), the add phase appends the new records behind. Only the
// complete result replaces the archive; a failure in either phase leaves it as it was, and the add
// phase never runs after a failed delete phase. A lock the add phase refused (its name in use in
// another letter case, a file grown past what a record holds, a file gone meanwhile) keeps its old
// record, carried over behind the new ones, rather than vanishing.
#pragma once
#include <string>
#include <vector>

#include "base/outcome.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/delete.h"
#include "engine/edit/lock.h"
#include "engine/format/format.h"

namespace zol {

// A free file and the lock it replaces (the name as the archive holds it).
struct UpdatePair {
    std::string path;
    std::string lock_name;
};

class UpdateObserver {
  public:
    virtual ~UpdateObserver() = default;
    // A chosen lock the delete phase did not find.
    virtual void unmatched(const std::string& lock_name) = 0;
};

// Where an update stopped.
enum class UpdateStep : std::uint8_t {
    none,
    delete_phase,  // as delete_records fails
    add_phase,     // as append_locks fails: UpdateResult::added says where
    reread,        // the working copy's records could not be read back
    carry,         // an old record could not be carried over
    commit,
};

struct UpdateResult {
    int replaced = 0;  // locks whose record was replaced
    UpdateStep stopped = UpdateStep::none;
    LockResult added;  // the add phase's
};

// Both phases and the commit; catalogue: the original's records. The add phase is append_locks in
// the layout, a request per pair, telling adding what it tells. With nothing replaced the change is
// abandoned. On failure the caller abandons the change.
[[nodiscard]] Outcome update_locks(const ArchiveFormat& format, RecordLayout layout, ArchiveChange& change,
                                   const Catalogue& catalogue, const std::vector<UpdatePair>& pairs,
                                   UpdateObserver& observer, LockObserver& adding, UpdateResult& result);

}  // namespace zol
