// The delete walk that -d and the delete phase of -u share, on an archive change.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/operations.h"
#include "engine/change.h"

namespace zol {

// Writes the change's working copy (ChangeStart::empty) from its original: the check block, then
// every record that no name argument selects, moved as raw bytes in archive order. The first name
// argument that selects a record gets its matched flag set (all flags are cleared first); the
// names of the records left out are added to deleted, when given, for the notes the caller prints
// once the change is in place. count receives the number of records left out. 1, or -1 after the
// read or write error that ended the walk (the caller then abandons the change).
int delete_records(const Key& key, ArchiveChange& change, std::vector<NameArgument>& names,
                   std::vector<std::string>* deleted, Selection selection, int& count);

// Appends length raw bytes of the change's original, from offset (counted in the lock archive), to
// the end of the working copy: a record carried over unchanged. 1, or -1 after the read or write error.
int copy_raw_bytes(ArchiveChange& change, std::uint32_t offset, std::uint64_t length);

// "* ロック名 ( %s ) に該当するデータはロックされていません *" for every name argument that selected
// nothing.
void report_unmatched(const std::vector<NameArgument>& names);

}  // namespace zol
