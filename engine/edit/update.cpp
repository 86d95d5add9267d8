#include "engine/edit/update.h"

#include <unordered_map>
#include <unordered_set>

namespace zol {

Outcome update_locks(const ArchiveFormat& format, RecordLayout layout, ArchiveChange& change,
                     const Catalogue& catalogue, const std::vector<UpdatePair>& pairs,
                     UpdateObserver& observer, LockObserver& adding, UpdateResult& result) {
    result = UpdateResult{};
    auto stop = [&result](UpdateStep step, Outcome o) {
        result.stopped = step;
        return o;
    };
    std::vector<std::string> chosen;
    for (const UpdatePair& pair : pairs) chosen.push_back(pair.lock_name);
    DeleteObserver untold;  // update tells what it replaced, not what it took out
    DeleteResult deleted;
    if (Outcome o = delete_records(format, change, DeleteSelection::names(chosen), untold, deleted); !o)
        return stop(UpdateStep::delete_phase, std::move(o));
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (!deleted.matched[i]) observer.unmatched(chosen[i]);

    // The add phase reads the working copy's records back: they must be what its leading block
    // vouches for.
    if (Outcome o = change.seal_now(); !o) return stop(UpdateStep::delete_phase, std::move(o));
    std::vector<LockRequest> requests;
    for (const UpdatePair& pair : pairs) requests.push_back({pair.path, pair.lock_name});
    result.added = append_locks(change, format, layout, requests, adding);
    if (!result.added.ok()) return stop(UpdateStep::add_phase, result.added.outcome);
    const int added = result.added.locked;

    int replaced = static_cast<int>(pairs.size());
    if (added < replaced) {
        // The delete phase removed every record of a chosen name, so a chosen name the working copy
        // lacks is one the add phase refused.
        Catalogue now;
        Outcome read = change.seal_now();
        if (read) read = load_catalogue(format, change.work(), now);
        if (!read) return stop(UpdateStep::reread, std::move(read));
        std::unordered_set<std::string> present;
        for (const CatalogueEntry& entry : now) present.insert(entry.name);
        std::unordered_map<std::string, std::vector<const CatalogueEntry*>> old_records;
        for (const CatalogueEntry& entry : catalogue) old_records[entry.name].push_back(&entry);
        replaced = 0;
        for (const UpdatePair& pair : pairs) {
            if (present.contains(pair.lock_name)) {
                ++replaced;
                continue;
            }
            const auto old = old_records.find(pair.lock_name);
            if (old == old_records.end()) continue;
            for (const CatalogueEntry* entry : old->second)
                if (Outcome o = carry_record(change, entry->record_offset, entry->stored_length); !o)
                    return stop(UpdateStep::carry, std::move(o));
        }
    }
    result.replaced = replaced;
    if (replaced == 0) {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
        return Outcome::success();
    }
    if (Outcome committed = change.commit(); !committed)
        return stop(UpdateStep::commit, std::move(committed));
    return Outcome::success();
}

}  // namespace zol
