#include "win/ops/archive_open.h"

#include <vector>

#include "platform/dos/file.h"
#include "win/common/file_error.h"

namespace winzol {

int CheckPassword(zol::KeyState& key, std::string_view archive_name, Reporter& report) {
    const std::size_t n = key.check_length;
    std::vector<std::uint8_t> expected(key.check.begin(), key.check.begin() + static_cast<std::ptrdiff_t>(n));
    dos::File f;
    if (!f.open(archive_name, dos::OpenMode::read, dos::Share::deny_write)) {
        report.FileError(kOpenArchiveError, archive_name, FileErrorCause(f.error()));
        return -1;
    }
    std::vector<std::uint8_t> block(n);
    std::size_t got = n ? f.read(block.data(), n) : 0;
    if (f.failed()) {
        int c = FileErrorCause(f.error());
        f.close();
        report.FileError(kReadCheckError, archive_name, c);
        return -1;
    }
    f.close();
    bool fits = n > 0 && got == n;
    if (fits) {
        std::uint8_t k = block[n - 1];
        expected[n - 1] = k;
        for (std::size_t i = 0; fits && i + 1 < n; ++i)
            fits = static_cast<std::uint8_t>(expected[i] ^ k) == block[i];
        if (fits) {
            key.set_archive_key_byte(k);
            return 1;
        }
    }
    report.MessageBox("--- パスワードが違います ---", "パスワードの不一致", 1);
    return -1;
}

int ReadRecordHeader(zol::KeyState& key, zol::LockArchive& archive, std::string_view archive_name,
                     std::string& name, std::uint32_t& data_length, LockDate& date, Reporter& report) {
    // The engine's reader resets the key ring and takes each field's length from the file; an end
    // of file, damage and a read error are all an unreadable header here.
    zol::RecordHeader header;
    if (zol::read_record_header(key, archive, header) != 1) {
        report.FileError(kReadHeaderError, archive_name, cause::end_of_file);
        return -1;
    }
    name = header.name;
    data_length = header.data_length;
    date = header.date;
    return 1;
}

int LoadLockTable(zol::KeyState& key, std::string_view archive_name, LockTable& table, Reporter& report) {
    table.ClearLockTable();
    zol::LockArchive archive;
    archive.name = std::string(archive_name);
    if (!archive.file.open(archive_name, dos::OpenMode::read, dos::Share::deny_write)) {
        report.FileError(kOpenArchiveError, archive_name, FileErrorCause(archive.file.error()));
        return -1;
    }
    const std::int64_t size = archive.file.size();
    std::uint64_t skip = key.check_length;
    std::uint64_t position = 0;
    int result = 1;
    while (true) {
        // Offsets are 32-bit in the format; the sum is taken wide so a huge data length ends the
        // walk instead of wrapping back into the file.
        position += skip;
        if (size < 0 || position >= static_cast<std::uint64_t>(size) || position > zol::max_archive_length)
            break;
        if (zol::seek_archive(archive, static_cast<std::uint32_t>(position)) < 0) {
            report.FileError(kReadHeaderError, archive_name, cause::end_of_file);
            result = -1;
            break;
        }
        std::string name;
        std::uint32_t length = 0;
        LockDate date;
        if (ReadRecordHeader(key, archive, archive_name, name, length, date, report) != 1) {
            result = -1;
            break;
        }
        table.AppendLock(name, static_cast<std::uint32_t>(position), length, date);
        skip = static_cast<std::uint64_t>(archive.file.tell()) - position + length;
    }
    archive.file.close();
    return result;
}

}  // namespace winzol
