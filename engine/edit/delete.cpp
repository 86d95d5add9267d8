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
    // A lookup per record, not a pass over every name: an update of many files in a large archive.
    for (std::size_t i = 0; i < s.names_.size(); ++i) s.by_name_.try_emplace(s.names_[i], i);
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
        case By::names: {
            const auto given = by_name_.find(name);
            return given == by_name_.end() ? none : given->second;
        }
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

namespace {

// The plan record by record, in archive order.
class Planner {
  public:
    Planner(const DeleteSelection& selection, std::int64_t archive_length) : selection_(selection) {
        plan_.matched.assign(selection.size(), false);
        length_ = archive_length < 0 ? 0 : static_cast<std::uint64_t>(archive_length);
        broken_ = archive_length < 0;
    }
    // False once the plan cannot be carried out.
    bool add(const CatalogueEntry& e) {
        if (broken_) return false;
        const std::uint64_t size = e.stored_length;
        if (e.record_offset + size > length_) return fail();
        bool mismatch = false;
        const std::size_t which = selection_.taking(e.record_offset, e.name, e.data_length, mismatch);
        if (mismatch) return fail();
        if (which != DeleteSelection::none) {
            if (plan_.taken.empty()) plan_.first = to_ = e.record_offset;
            plan_.matched[which] = true;
            plan_.taken.push_back(e.name);
            return true;
        }
        if (selection_.lists_kept()) {
            plan_.kept.push_back(e);
            if (!plan_.taken.empty()) plan_.kept.back().record_offset = static_cast<std::uint32_t>(to_);
        }
        if (plan_.taken.empty()) return true;
        if (!plan_.runs.empty() && plan_.runs.back().offset + plan_.runs.back().length == e.record_offset)
            plan_.runs.back().length += size;
        else
            plan_.runs.push_back({e.record_offset, size});
        to_ += size;
        return true;
    }
    bool fail() {
        broken_ = true;
        return false;
    }
    DeletePlan finish() {
        if (broken_) {
            DeletePlan none;
            none.matched.assign(selection_.size(), false);
            return none;
        }
        bool all_found = true;
        if (selection_.by() == DeleteSelection::By::records)
            for (bool found : plan_.matched) all_found = all_found && found;
        plan_.usable = all_found && !plan_.taken.empty();
        return std::move(plan_);
    }

  private:
    const DeleteSelection& selection_;
    DeletePlan plan_;
    std::uint64_t length_ = 0;
    std::uint64_t to_ = 0;
    bool broken_ = false;
};

}  // namespace

DeletePlan plan_delete(const Catalogue& catalogue, std::int64_t archive_length,
                       const DeleteSelection& selection) {
    Planner planner(selection, archive_length);
    for (const CatalogueEntry& e : catalogue)
        if (!planner.add(e)) break;
    return planner.finish();
}

DeletePlan plan_delete(const ArchiveFormat& format, LockArchive& archive, const DeleteSelection& selection) {
    Planner planner(selection, archive.length());
    RecordReader reader(format, archive);
    RecordHeader h;
    for (int r = reader.first_header(h); r != 0; r = reader.next_header(h)) {
        if (r < 0) {
            (void)planner.fail();
            break;
        }
        if (!planner.add({0, std::move(h.name), reader.record_offset(), h.data_length, h.date,
                          h.header_length, h.stored_length}))
            break;
    }
    return planner.finish();
}

Outcome delete_records(const ArchiveFormat& format, ArchiveChange& change, const DeleteSelection& selection,
                       DeleteObserver& observer, DeleteResult& result) {
    // Only a change not yet in place can move its records down in place.
    DeletePlan plan = change.in_place() ? DeletePlan{} : plan_delete(format, change.original(), selection);
    return delete_records(format, change, selection, std::move(plan), observer, result);
}

Outcome delete_records(const ArchiveFormat& format, ArchiveChange& change, const DeleteSelection& selection,
                       DeletePlan plan, DeleteObserver& observer, DeleteResult& result) {
    change.seal_with(format);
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
            result.matched = std::move(plan.matched);
            result.taken = static_cast<int>(plan.taken.size());
            result.kept = std::move(plan.kept);
            for (const std::string& name : plan.taken) observer.taken(name);
            return Outcome::success();
        }
    }
    plan = DeletePlan{};  // the walk gathers its own
    if (Outcome o = change.copy_original(0, format.records_offset()); !o)
        return stop(DeleteStep::moving, std::move(o));
    RecordReader reader(format, change.original());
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
        if (selection.lists_kept())
            result.kept.push_back({0, h.name, static_cast<std::uint32_t>(at), h.data_length, h.date,
                                   h.header_length, h.stored_length});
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
