// The listing of zol -t and SFZOL -t: every lock sorted by name, and, for name arguments, the
// locks each pattern shows. The program prints it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/edit/source.h"
#include "engine/format/format.h"

namespace zol {

// The locks one pattern shows: those it matches that no pattern before it showed, sorted.
struct TableGroup {
    std::string pattern;
    std::vector<const CatalogueEntry*> entries;  // empty: the pattern matched no lock not yet shown
};

struct LockListing {
    Catalogue catalogue;
    std::vector<const CatalogueEntry*> sorted;  // every lock, by name
    std::vector<TableGroup> groups;             // one per pattern, in the order given
    std::size_t shown = 0;                      // locks in all groups

    LockListing() = default;
    LockListing(const LockListing&) = delete;  // the rows point into the catalogue
    LockListing& operator=(const LockListing&) = delete;
};

// Reads the catalogue of the archive at location and lays out its listing for the patterns
// (DOS wildcards; none for the whole listing). Failure::archive_open or Failure::archive_read.
Outcome read_listing(const ArchiveFormat& format, const ArchiveLocation& location,
                     const std::vector<std::string>& patterns, LockListing& listing);

// The listing of a catalogue already read.
void lay_out_listing(const std::vector<std::string>& patterns, LockListing& listing);

}  // namespace zol
