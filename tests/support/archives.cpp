/*
 * Builds lock archives straight from engine calls and formats the listing line a test expects for
 * a record. write_archive turns the password into a key, lays down a check block, then appends one
 * enciphered run per Record and writes the result to the host file. table_line prints from the
 * same Record type, so a test can derive its input and its expected listing from one value.
 */
#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "engine/cipher.h"
#include "platform/dos/cp932.h"
#include "test_support.h"

namespace zoltest {

zol::LockDate lock_date(int year, int month, int day, int hour, int minute, int second) {
    zol::LockDate d;
    d.year = static_cast<std::uint16_t>(year);
    d.month = static_cast<std::uint8_t>(month);
    d.day = static_cast<std::uint8_t>(day);
    d.hour = static_cast<std::uint8_t>(hour);
    d.minute = static_cast<std::uint8_t>(minute);
    d.second = static_cast<std::uint8_t>(second);
    return d;
}

void write_archive(const std::string& host_path, const std::string& password,
                   const std::vector<Record>& records, std::size_t cut_data) {
    const std::optional<zol::Key> derived = zol::derive_key(password);
    if (!derived) throw std::runtime_error("password");
    const std::uint8_t archive_key = 0x5A;
    const zol::Key key = derived->with_archive_key(archive_key);
    std::string bytes;
    const auto pattern = key.check_pattern();
    // The pattern's last byte is left out and the plain archive key byte takes its place, so the
    // block keeps the pattern's length.
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) bytes += static_cast<char>(pattern[i] ^ archive_key);
    bytes += static_cast<char>(archive_key);
    for (const Record& r : records) {
        std::string name = r.name;
        if (!r.raw_name) {
            auto converted = dos::cp932_from_utf8(r.name);
            if (!converted) throw std::runtime_error("name has no CP932 form");
            name = *converted;
        }
        std::uint8_t header[zol::max_header_length];
        const int n = zol::build_record_header_of_length(
            r.header_length, name, static_cast<std::uint32_t>(r.data.size()), r.date, header);
        if (n < 0) throw std::runtime_error("header");
        std::string record(reinterpret_cast<const char*>(header), static_cast<std::size_t>(n));
        record += r.data;
        // Header and data pass through one new key stream: the data continues where the header
        // stopped, and no record depends on the one before it.
        zol::KeyStream(key).apply(record.data(), record.size());
        bytes += record;
    }
    // The headers keep their full lengths: cutting 600 bytes from a last record with 1000 data
    // bytes leaves 400 that still claim 1000.
    bytes.resize(bytes.size() - cut_data);
    std::ofstream(host_path, std::ios::binary) << bytes;
}

std::string table_line(const Record& r) {
    const zol::LockDate& d = r.date;
    return format(u8" 日付：%d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d サイズ： %8lu ロック名： %s\n", d.year, d.month,
                  d.day, d.hour, d.minute, d.second, static_cast<unsigned long>(r.data.size()),
                  r.name.c_str());
}

}  // namespace zoltest
