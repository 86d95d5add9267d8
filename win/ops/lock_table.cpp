#include "win/ops/lock_table.h"

#include "engine/wildcard.h"
#include "platform/dos/display.h"

namespace winzol {

namespace {

bool NameBelow(std::string_view a, std::string_view b) {
    return std::string_view(a).compare(b) < 0;  // char_traits<char> compares as unsigned char
}

// v in decimal, at least min_digits digits (zeros before), right-aligned in width columns: what
// "%*lu", "%4d" and "%2.2d" print for values that are never negative.
void PutNumber(std::string& out, std::uint32_t v, std::size_t width, std::size_t min_digits) {
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < min_digits) digits[n++] = '0';
    for (std::size_t k = n; k < width; ++k) out += ' ';
    while (n > 0) out += digits[--n];
}

// "%*lu %4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d| " with the length column 7 to 10 wide, put together
// directly: through snprintf it was a third of filling a list of 100,000 locks.
void PutLineHead(std::string& out, const LockEntry& e) {
    std::size_t digits = 1;
    for (std::uint32_t rest = e.data_length; rest >= 10; rest /= 10) ++digits;
    PutNumber(out, e.data_length, digits < 7 ? 7 : digits, 1);
    out += ' ';
    PutNumber(out, e.date.year, 4, 1);
    out += '-';
    PutNumber(out, e.date.month, 2, 2);
    out += '-';
    PutNumber(out, e.date.day, 2, 2);
    out += ' ';
    PutNumber(out, e.date.hour, 2, 2);
    out += ':';
    PutNumber(out, e.date.minute, 2, 2);
    out += ':';
    PutNumber(out, e.date.second, 2, 2);
    out += "| ";
}

}  // namespace

// A to Z fold only; every other byte compares as it is, and a double-byte character is stepped
// over whole, so its second byte is never folded as a letter.
bool SameLockName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Cased(a, LetterCase::lower) == Cased(b, LetterCase::lower);
}

int CompareLockDates(const LockDate& a, const LockDate& b) { return zol::compare_lock_dates(a, b); }

void LockTable::AppendLock(std::string_view name, std::uint32_t record_offset, std::uint32_t data_length,
                           const LockDate& date) {
    entries_.push_back(LockEntry{std::string(name), record_offset, data_length, date});
}

bool LockTable::LockAt(int position, std::string* name, std::uint32_t* record_offset,
                       std::uint32_t* data_length, LockDate* date) const {
    if (position < 0 || static_cast<std::size_t>(position) >= entries_.size()) return false;
    const LockEntry& e = entries_[static_cast<std::size_t>(position)];
    if (name) *name = e.name;
    if (record_offset) *record_offset = e.record_offset;
    if (data_length) *data_length = e.data_length;
    if (date) *date = e.date;
    return true;
}

int LockTable::FindLock(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (SameLockName(entries_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int LockTable::PositionOfOffset(std::uint32_t record_offset) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].record_offset == record_offset) return static_cast<int>(i);
    return -1;
}

int LockTable::RemoveLock(std::string_view name) {
    int i = FindLock(name);
    if (i < 0) return 0;
    entries_.erase(entries_.begin() + i);
    return 1;
}

int LockTable::MoveLock(std::string_view name, std::uint32_t record_offset) {
    int i = FindLock(name);
    if (i < 0) return 0;
    entries_[static_cast<std::size_t>(i)].record_offset = record_offset;
    return 1;
}

int LockTable::RenameLock(std::string_view old_name, std::string_view new_name) {
    int i = FindLock(old_name);
    if (i < 0) return 0;
    entries_[static_cast<std::size_t>(i)].name = std::string(new_name);
    return 1;
}

std::vector<LockListLine> LockListLines(const LockTable& table, std::string_view pattern,
                                        LetterCase letter_case) {
    struct Shown {
        std::string name;
        int position;
        const LockEntry* entry;
    };
    std::string cased_pattern = Cased(pattern, letter_case);
    std::vector<Shown> shown;
    shown.reserve(table.Size());
    int position = 0;
    for (const LockEntry& e : table.Entries()) {
        std::string name = Cased(e.name, letter_case);
        // Only a plain "no match" drops an entry: a bad pattern shows everything.
        if (zol::match_wildcard(name, cased_pattern, '*', '?') != zol::WildcardResult::no_match)
            shown.push_back({std::move(name), position, &e});
        ++position;
    }
    // Shell sort with halving gaps.
    std::size_t n = shown.size();
    for (std::size_t gap = n / 2; gap > 0; gap /= 2)
        for (std::size_t i = gap; i < n; ++i)
            for (std::size_t j = i; j >= gap && NameBelow(shown[j].name, shown[j - gap].name); j -= gap)
                std::swap(shown[j], shown[j - gap]);

    std::vector<LockListLine> lines;
    lines.reserve(shown.size());
    for (const Shown& s : shown) {
        LockListLine& line = lines.emplace_back();
        line.position = s.position;
        line.text.reserve(32 + s.name.size());
        PutLineHead(line.text, *s.entry);
        // A name holding a line feed or an escape would draw a row of its own or worse.
        line.text += dos::display_name(s.name);
    }
    return lines;
}

}  // namespace winzol
