#include "engine/edit/rename.h"

#include <unordered_map>
#include <utility>

#include "engine/format/classic.h"
#include "engine/wildcard.h"

namespace zol {

Outcome rewrite_record_header(const ArchiveFormat& format, ArchiveChange& change, std::uint32_t offset,
                              const RecordHeader& header, std::string_view new_name,
                              RewriteRefusal& refused) {
    refused = RewriteRefusal::none;
    std::vector<std::uint8_t> bytes;
    const Outcome made = format.rewrite_header(change.work(), offset, header, new_name, bytes);
    if (made.failure == Failure::lock_name_too_long)
        refused = RewriteRefusal::name_too_long;
    else if (!made)
        refused = RewriteRefusal::layout;
    if (!made) return Outcome::success();
    return change.overwrite(offset, bytes.data(), bytes.size());
}

RenameSelection RenameSelection::patterns(std::vector<Pattern> patterns) {
    RenameSelection s;
    s.by_patterns_ = true;
    s.patterns_ = std::move(patterns);
    return s;
}

RenameSelection RenameSelection::records(std::vector<Listed> records) {
    RenameSelection s;
    s.by_patterns_ = false;
    s.records_ = std::move(records);
    return s;
}

namespace {

class Walk {
  public:
    Walk(const ArchiveFormat& format, ArchiveChange& change, RenameObserver& observer, RenameResult& result)
        : format_(format),
          change_(change),
          observer_(observer),
          result_(result),
          reader_(format, change.work()) {}

    // The header at offset; false with the failure when there is none that can be read.
    bool header_at(std::uint32_t offset, RecordHeader& header) {
        if (reader_.header_at(offset, header) == 1) return true;
        failed_ = Outcome::failed(Failure::archive_read);
        result_.stopped = DeleteStep::records;
        return false;
    }

    // 1 renamed, 0 left as it is, -1 failed.
    int rename(std::uint32_t offset, const RecordHeader& header, const std::string& new_name, int remaining) {
        RewriteRefusal refused = RewriteRefusal::none;
        if (Outcome o = rewrite_record_header(format_, change_, offset, header, new_name, refused); !o) {
            failed_ = std::move(o);
            result_.stopped = DeleteStep::moving;
            return -1;
        }
        if (refused != RewriteRefusal::none) {
            if (observer_.refused(header, refused)) return 0;
            failed_ = refused == RewriteRefusal::name_too_long
                          ? Outcome::failed(Failure::lock_name_too_long, new_name)
                          : Outcome::failed(Failure::archive_read);
            result_.stopped = DeleteStep::moving;
            return -1;
        }
        observer_.renamed(header.name, new_name, remaining);
        const auto [at, first] = renamed_at_.try_emplace(offset, result_.renamed.size());
        if (first)
            result_.renamed.push_back({offset, new_name});
        else
            result_.renamed[at->second].name = new_name;
        return 1;
    }

    Outcome take_failure() { return std::move(failed_); }

  private:
    const ArchiveFormat& format_;
    ArchiveChange& change_;
    RenameObserver& observer_;
    RenameResult& result_;
    RecordReader reader_;
    Outcome failed_;
    std::unordered_map<std::uint32_t, std::size_t> renamed_at_;  // offset to its place in the result
};

}  // namespace

Outcome rename_records(const ArchiveFormat& format, ArchiveChange& change, const RenameSelection& selection,
                       RenameObserver& observer, RenameResult& result) {
    result = RenameResult{};
    change.seal_with(format);
    Walk walk(format, change, observer, result);
    if (!selection.by_patterns()) {
        const auto& list = selection.record_list();
        int remaining = static_cast<int>(list.size());
        const Catalogue none;
        for (const RenameSelection::Listed& listed : list) {
            observer.next_record();
            RecordHeader h;
            if (!walk.header_at(listed.record.record_offset, h)) return walk.take_failure();
            if (!header_names(h, listed.record)) {
                result.stopped = DeleteStep::records;
                return Outcome::failed(Failure::archive_read);
            }
            --remaining;
            const CatalogueEntry lock{0,
                                      h.name,
                                      listed.record.record_offset,
                                      h.data_length,
                                      h.date,
                                      h.header_length,
                                      h.stored_length};
            std::string new_name = listed.new_name;
            if (!observer.new_name(none, lock, new_name)) continue;
            if (walk.rename(listed.record.record_offset, h, new_name, remaining) < 0)
                return walk.take_failure();
        }
        return Outcome::success();
    }

    Catalogue catalogue;
    if (Outcome read = load_catalogue(format, change.original(), catalogue); !read) {
        result.stopped = DeleteStep::records;
        return read;
    }
    for (const RenameSelection::Pattern& pattern : selection.pattern_list()) {
        bool any = false;
        for (CatalogueEntry& entry : catalogue) {
            if (match_wildcard(entry.name, pattern.pattern) != WildcardResult::match) continue;
            any = true;
            std::string new_name = pattern.new_name;
            if (!observer.new_name(catalogue, entry, new_name)) continue;
            RecordHeader h;
            if (!walk.header_at(entry.record_offset, h)) return walk.take_failure();
            const int r = walk.rename(entry.record_offset, h, new_name, 0);
            if (r < 0) return walk.take_failure();
            if (r > 0) entry.name = new_name;
        }
        if (!any) observer.unmatched(pattern);
    }
    return Outcome::success();
}

}  // namespace zol
