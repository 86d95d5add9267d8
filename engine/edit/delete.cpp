#include "engine/edit/delete.h"

#include <utility>

#include "engine/wildcard.h"
#include "platform/dos/cp932.h"

namespace zol {

namespace {

bool names_listed(const std::string& name, std::uint32_t data_length, const ListedRecord& listed) {
    return name.size() == listed.name.size() && data_length == listed.data_length &&
           dos::ascii_lower(name) == dos::ascii_lower(listed.name);
}

}  // namespace

bool header_names(const RecordHeader& header, const ListedRecord& listed) {
    return names_listed(header.name, header.data_length, listed);
}

DeleteSelection DeleteSelection::patterns(std::vector<std::string> patterns) {
    DeleteSelection s;
    s.by_ = By::patterns;
    s.names_ = std::move(patterns);
    return s;
}

DeleteSelection DeleteSelection::names(std::vector<std::string> names) {
    DeleteSelection s;
    s.by_ = By::names;
    s.names_ = std::move(names);
    return s;
}

DeleteSelection DeleteSelection::records(std::vector<ListedRecord> records) {
    DeleteSelection s;
    s.by_ = By::records;
    s.records_ = std::move(records);
    for (std::size_t i = 0; i < s.records_.size(); ++i) s.by_offset_[s.records_[i].record_offset] = i;
    return s;
}

std::size_t DeleteSelection::taking(std::uint32_t offset, const std::string& name, std::uint32_t data_length,
                                    bool& mismatch) const {
    mismatch = false;
    switch (by_) {
        case By::patterns:
            for (std::size_t i = 0; i < names_.size(); ++i)
                if (match_wildcard(name, names_[i]) == WildcardResult::match) return i;
            return none;
        case By::names:
            for (std::size_t i = 0; i < names_.size(); ++i)
                if (names_[i] == name) return i;
            return none;
        case By::records: {
            const auto listed = by_offset_.find(offset);
            if (listed == by_offset_.end()) return none;
            if (!names_listed(name, data_length, records_[listed->second])) {
                mismatch = true;
                return none;
            }
            return listed->second;
        }
    }
    return none;
}

DeletePlan plan_delete(const Catalogue& catalogue, std::int64_t archive_length,
                       const DeleteSelection& selection) {
    DeletePlan plan;
    plan.matched.assign(selection.size(), false);
    if (archive_length < 0) return plan;
    const auto length = static_cast<std::uint64_t>(archive_length);
    std::uint64_t to = 0;
    for (const CatalogueEntry& e : catalogue) {
        const std::uint64_t size = std::uint64_t{e.header_length} + e.data_length;
        if (e.record_offset + size > length) return plan;
        bool mismatch = false;
        const std::size_t which = selection.taking(e.record_offset, e.name, e.data_length, mismatch);
        if (mismatch) return plan;
        if (which != DeleteSelection::none) {
            if (plan.taken.empty()) plan.first = to = e.record_offset;
            plan.matched[which] = true;
            plan.taken.push_back(e.name);
            continue;
        }
        plan.kept.push_back(e);
        if (plan.taken.empty()) continue;
        plan.kept.back().record_offset = static_cast<std::uint32_t>(to);
        if (!plan.runs.empty() && plan.runs.back().offset + plan.runs.back().length == e.record_offset)
            plan.runs.back().length += size;
        else
            plan.runs.push_back({e.record_offset, size});
        to += size;
    }
    bool all_found = true;
    if (selection.by() == DeleteSelection::By::records)
        for (bool found : plan.matched) all_found = all_found && found;
    plan.usable = all_found && !plan.taken.empty();
    return plan;
}

DeletePlan plan_delete(const Key& key, LockArchive& archive, const DeleteSelection& selection) {
    Catalogue records;
    RecordReader reader(key, archive);
    RecordHeader h;
    for (int r = reader.first_header(h); r != 0; r = reader.next_header(h)) {
        if (r < 0) {
            DeletePlan plan;
            plan.matched.assign(selection.size(), false);
            return plan;
        }
        records.push_back(
            {0, std::move(h.name), reader.record_offset(), h.data_length, h.date, h.header_length});
    }
    return plan_delete(records, archive.length(), selection);
}

Outcome delete_records(const Key& key, ArchiveChange& change, const DeleteSelection& selection,
                       DeleteObserver& observer, DeleteResult& result) {
    // Only a change not yet in place can move its records down in place.
    const DeletePlan plan = change.in_place() ? DeletePlan{} : plan_delete(key, change.original(), selection);
    return delete_records(key, change, selection, plan, observer, result);
}

Outcome delete_records(const Key& key, ArchiveChange& change, const DeleteSelection& selection,
                       const DeletePlan& plan, DeleteObserver& observer, DeleteResult& result) {
    result = DeleteResult{};
    result.matched.assign(selection.size(), false);
    auto stop = [&result](DeleteStep step, Outcome o) {
        result.stopped = step;
        return o;
    };
    // Where it costs less, the records after the first that goes move down in place: the cost is
    // what follows it, not a copy of all that stays.
    if (plan.usable && !change.in_place()) {
        bool made = false;
        if (Outcome o = change.compact_in_place(plan.first, plan.runs, made); !o)
            return stop(DeleteStep::moving, std::move(o));
        if (made) {
            result.matched = plan.matched;
            result.taken = static_cast<int>(plan.taken.size());
            result.kept = plan.kept;
            for (const std::string& name : plan.taken) observer.taken(name);
            return Outcome::success();
        }
    }
    if (Outcome o = change.copy_original(0, key.check_length()); !o)
        return stop(DeleteStep::moving, std::move(o));
    RecordReader reader(key, change.original());
    RecordHeader h;
    for (int r = reader.first_header(h); r != 0; r = reader.next_header(h)) {
        if (r < 0) return stop(DeleteStep::records, reader.read_failure());
        const std::uint32_t offset = reader.record_offset();
        bool mismatch = false;
        const std::size_t which = selection.taking(offset, h.name, h.data_length, mismatch);
        if (mismatch) break;  // the record is not what was listed: told below
        if (which != DeleteSelection::none) {
            result.matched[which] = true;
            ++result.taken;
            // A record whose data runs past the end of the file goes whole: the walk ends there.
            observer.taken(h.name);
            continue;
        }
        const std::int64_t at = change.work().tell();
        // A kept record whose data end early cannot be moved whole.
        if (Outcome o = change.copy_original(offset, reader.record_end() - offset); !o)
            return stop(DeleteStep::moving, std::move(o));
        result.kept.push_back(
            {0, h.name, static_cast<std::uint32_t>(at), h.data_length, h.date, h.header_length});
    }
    if (selection.by() == DeleteSelection::By::records)
        for (bool found : result.matched)
            if (!found)
                return stop(DeleteStep::records,
                            Outcome::failed(Failure::archive_read, change.archive_name()));
    return Outcome::success();
}

Outcome carry_record(ArchiveChange& change, std::uint32_t offset, std::uint64_t length) {
    if (!change.work().seek_end()) return change.work().failure(Failure::archive_write);
    return change.copy_original(offset, length);
}

}  // namespace zol
