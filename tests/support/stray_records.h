// Records beside an archive that no change of it made, as an attacker sharing its folder, or a
// user putting an older copy back, would leave them: the rows the stray-record tests of zol, SFZOL
// and WINZOL share. Each plants a record beside target (a host path) and prepares the target.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace zoltest {

struct StrayRecord {
    const char* label;
    // Prepares the file and writes the record beside it.
    std::function<void(const std::string& target)> plant;
    // The record is the file owner's own and unreadable to others: the opener runs as another
    // user (only where the tests run as root).
    bool as_another_user = false;
};

// Host path of the record beside target.
std::string record_beside(const std::string& target);

// The rows: the layout of the suite's earlier programs (no token) naming the file's device and
// inode with a valid check (cut to nothing, 17 bytes at offset 200, the first 64 bytes
// overwritten, old lengths 2^40 and 2^62); a file marked by a real change cut short whose record
// was replaced; a stale record of a change killed midway after an older copy (older, a host path,
// taken away) was put in the file's place on the inode the record names; and a file at the
// record's name that is no record.
std::vector<StrayRecord> stray_records(const std::string& older);

}  // namespace zoltest
