#include "engine/fileserv.h"

#include <cerrno>
#include <vector>

#include "engine/names.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/file.h"
#include "platform/dos/search.h"

namespace zol {

namespace {

// The one search of the process, as DOS keeps it in the disk transfer area.
struct Search {
    std::vector<dos::FoundEntry> entries;
    std::size_t next = 0;
};
Search& current_search() {
    static Search search;
    return search;
}

void clear_date(LockDate* date) {
    if (!date) return;
    const std::uint8_t reserved = date->reserved;
    *date = LockDate{};
    date->reserved = reserved;
}

}  // namespace

std::uint16_t dos_date_of(const LockDate& date) {
    return static_cast<std::uint16_t>(((date.year - 1980) << 9) | ((date.month & 0x0F) << 5) |
                                      (date.day & 0x1F));
}

std::uint16_t dos_time_of(const LockDate& date) {
    return static_cast<std::uint16_t>(((date.hour & 0x1F) << 11) | ((date.minute & 0x3F) << 5) |
                                      ((date.second / 2) & 0x1F));
}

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

int find_file(std::uint8_t attribute, int next, std::string_view pattern, std::string& name,
              std::uint8_t* found_attribute, LockDate* found_date) {
    Search& search = current_search();
    if (next == 0) {
        search.entries = dos::search_directory(pattern, attribute);
        search.next = 0;
    }
    if (search.next >= search.entries.size()) {
        name.clear();
        if (found_attribute) *found_attribute = 0;
        clear_date(found_date);
        return 0;
    }
    const dos::FoundEntry& entry = search.entries[search.next++];
    name = entry.name;
    lower_name(name);
    if (found_attribute) *found_attribute = entry.attribute;
    if (found_date) *found_date = lock_date_of(entry.dos_date, entry.dos_time, found_date->reserved);
    return 1;
}

bool file_exists(std::string_view path) { return dos::file_exists(path); }

bool is_newer_than(std::string_view path, const LockDate& date) {
    // A search of its own, so that a caller's find_file loop is not disturbed.
    LockDate file_date;
    const auto found = dos::search_directory(path, attr_normal);
    if (!found.empty()) file_date = lock_date_of(found.front().dos_date, found.front().dos_time);
    const int a[6] = {file_date.year, file_date.month,  file_date.day,
                      file_date.hour, file_date.minute, file_date.second};
    const int b[6] = {date.year, date.month, date.day, date.hour, date.minute, date.second};
    for (int i = 0; i < 6; ++i) {
        if (a[i] > b[i]) return true;
        if (a[i] < b[i]) return false;
    }
    return false;
}

int set_file_stamp(std::string_view path, const LockDate& date) {
    dos::File file;
    if (!file.open(path, dos::OpenMode::read)) {
        dos::out("--- フリーファイル ( %s ) の日付の設定時にエラーが発生しました ---\n",
                 std::string(path).c_str());
        dos::flush_out();
        dos::system_error_line(path, file.error());
        return -1;
    }
    dos::set_file_stamp_fd(file.fd(), dos::DosStamp{dos_date_of(date), dos_time_of(date)});
    file.close();
    return 1;
}

int truncate_archive(std::string_view archive_name, std::uint32_t length, std::uint32_t base) {
    dos::File file;
    bool opened = file.open(archive_name, dos::OpenMode::read_write, dos::Share::deny_read);
    if (!opened && file.error() == ENOENT)
        opened = file.open(archive_name, dos::OpenMode::create_new, dos::Share::deny_read);
    if (!opened) {
        dos::out("--- ロックファイルのサイズ変更時にエラーが発生しました ---\n");
        return -1;
    }
    file.truncate(static_cast<std::int64_t>(base) + length);
    file.close();
    return 1;
}

int truncate_archive(LockArchive& archive, std::uint32_t length) {
    if (!archive.file.truncate(static_cast<std::int64_t>(archive.base) + length)) {
        dos::out("--- ロックファイルのサイズ変更時にエラーが発生しました ---\n");
        return -1;
    }
    return 1;
}

}  // namespace zol
