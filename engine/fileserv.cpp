#include "engine/fileserv.h"

#include <cerrno>
#include <vector>

#include "engine/names.h"
#include "platform/dos/clock.h"
#include "platform/dos/file.h"
#include "platform/dos/search.h"

namespace zol {

// Seven bits of year counted from 1980, four of month, five of day: 15 March 1995 gives 7680 + 96
// + 15 = 0x1E6F. Years 1980 to 2107 fit.
std::uint16_t dos_date_of(const LockDate& date) {
    return static_cast<std::uint16_t>(((date.year - 1980) << 9) | ((date.month & 0x0F) << 5) |
                                      (date.day & 0x1F));
}

// Seconds are stored halved to fit five bits, so 59 becomes 29 and reads back as 58.
std::uint16_t dos_time_of(const LockDate& date) {
    return static_cast<std::uint16_t>(((date.hour & 0x1F) << 11) | ((date.minute & 0x3F) << 5) |
                                      ((date.second / 2) & 0x1F));
}

dos::DosStamp dos_stamp_of(const LockDate& date) { return {dos_date_of(date), dos_time_of(date)}; }

// No field is range-checked: two zero words give month 0 and day 0 of 1980 at midnight.
LockDate lock_date_of(std::uint16_t dos_date, std::uint16_t dos_time, std::uint8_t reserved) {
    LockDate d;
    d.year = static_cast<std::uint16_t>((dos_date >> 9) + 1980);
    d.month = static_cast<std::uint8_t>((dos_date >> 5) & 0x0F);
    d.day = static_cast<std::uint8_t>(dos_date & 0x1F);
    d.hour = static_cast<std::uint8_t>(dos_time >> 11);
    d.minute = static_cast<std::uint8_t>((dos_time >> 5) & 0x3F);
    d.second = static_cast<std::uint8_t>((dos_time & 0x1F) * 2);
    d.reserved = reserved;
    return d;
}

std::vector<FoundFile> find_files(std::uint8_t attribute, std::string_view pattern) {
    std::vector<FoundFile> found;
    for (const dos::FoundEntry& entry : dos::search_directory(pattern, attribute)) {
        FoundFile file;
        file.name = entry.name;
        lower_name(file.name);
        file.attribute = entry.attribute;
        file.date = lock_date_of(entry.dos_date, entry.dos_time);
        found.push_back(std::move(file));
    }
    return found;
}

bool file_exists(std::string_view path) { return dos::file_exists(path); }

bool is_newer_than(std::string_view path, const LockDate& date) {
    LockDate file_date;
    const auto found = dos::search_directory(path, attr_normal);
    if (!found.empty()) file_date = lock_date_of(found.front().dos_date, found.front().dos_time);
    return compare_lock_dates(file_date, date) > 0;
}

Outcome set_file_stamp(std::string_view path, const LockDate& date) {
    dos::File file;
    if (!file.open(path, dos::OpenMode::read)) return Outcome::failed(Failure::stamp, path, file.error());
    if (!dos::set_file_stamp_fd(file.fd(), dos_stamp_of(date)))
        return Outcome::failed(Failure::stamp, path, errno);
    return {};
}

}  // namespace zol
