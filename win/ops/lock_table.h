// The table of locks of the open archive, in archive order: where each lock's record lies, its
// data length and date. Every operation learns a lock's place from here and keeps it in step with
// the file; the lock list shows a filtered, sorted view of it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "win/common/text.h"

namespace winzol {

using LockDate = zol::LockDate;  // the 7 date bytes; `reserved` of zol's 8-byte field is ignored here

struct LockEntry {
    std::string name;
    std::uint32_t record_offset = 0;  // the tag of the record's N field
    std::uint32_t data_length = 0;
    LockDate date;
};

// Lock names are equal when they differ at most in the case of A to Z (double-byte characters
// compared as they are).
bool SameLockName(std::string_view a, std::string_view b);

// Year, month, day, hour, minute, second in turn: <0, 0, >0.
int CompareLockDates(const LockDate& a, const LockDate& b);

class LockTable {
  public:
    void AppendLock(std::string_view name, std::uint32_t record_offset, std::uint32_t data_length,
                    const LockDate& date);
    // The entry at a 0-based position, or false when there is none; absent out-arguments are skipped.
    bool LockAt(int position, std::string* name = nullptr, std::uint32_t* record_offset = nullptr,
                std::uint32_t* data_length = nullptr, LockDate* date = nullptr) const;
    // Names compare without regard to the case of A to Z; the first match counts.
    int FindLock(std::string_view name) const;
    int RemoveLock(std::string_view name);
    int MoveLock(std::string_view name, std::uint32_t record_offset);
    int RenameLock(std::string_view old_name, std::string_view new_name);
    void ClearLockTable() { entries_.clear(); }
    // The position of the entry whose record starts at the offset, or -1: the operations address
    // the records the user selected by their offsets, since names may repeat.
    int PositionOfOffset(std::uint32_t record_offset) const;
    // The whole table at once, after a change of the archive has been committed.
    void SetEntries(std::vector<LockEntry> entries) { entries_ = std::move(entries); }

    bool Empty() const { return entries_.empty(); }
    std::size_t Size() const { return entries_.size(); }
    const std::vector<LockEntry>& Entries() const { return entries_; }

  private:
    std::vector<LockEntry> entries_;
};

// One line of the lock list and the position in the LockTable of the entry it shows.
struct LockListLine {
    std::string text;
    int position = 0;
};
// The lines of the lock list: entries whose re-cased name the lock pattern (re-cased too) does not
// refuse, sorted by name in byte order, each name in its display form (control characters as "?").
std::vector<LockListLine> LockListLines(const LockTable& table, std::string_view pattern,
                                        LetterCase letter_case);

}  // namespace winzol
