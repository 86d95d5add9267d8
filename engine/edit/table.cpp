#include "engine/edit/table.h"

#include <utility>

#include "engine/wildcard.h"

namespace zol {

void lay_out_listing(const std::vector<std::string>& patterns, LockListing& listing) {
    std::vector<const CatalogueEntry*>& rows = listing.sorted;
    rows.clear();
    rows.reserve(listing.catalogue.size());
    for (const CatalogueEntry& entry : listing.catalogue) rows.push_back(&entry);
    // Shell sort with halving gaps, as the listing has always been ordered: byte-wise unsigned
    // comparison, equal names never swapped.
    const long n = static_cast<long>(rows.size());
    for (long gap = n / 2; gap > 0; gap /= 2)
        for (long j = gap; j < n; ++j)
            for (long k = j - gap; k >= 0 && rows[k]->name.compare(rows[k + gap]->name) > 0; k -= gap)
                std::swap(rows[k], rows[k + gap]);

    listing.groups.clear();
    listing.shown = 0;
    std::vector<bool> shown(rows.size(), false);
    for (const std::string& pattern : patterns) {
        TableGroup group{pattern, {}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (shown[i] || match_wildcard(rows[i]->name, pattern) != WildcardResult::match) continue;
            group.entries.push_back(rows[i]);
            shown[i] = true;
        }
        listing.shown += group.entries.size();
        listing.groups.push_back(std::move(group));
    }
}

Outcome read_listing(const ArchiveFormat& format, const ArchiveLocation& location,
                     const std::vector<std::string>& patterns, LockListing& listing) {
    listing.catalogue.clear();
    LockArchive archive;
    if (Outcome opened = open_for_reading(archive, location); !opened) return opened;
    if (Outcome read = load_catalogue(format, archive, listing.catalogue); !read) return read;
    lay_out_listing(patterns, listing);
    return {};
}

}  // namespace zol
