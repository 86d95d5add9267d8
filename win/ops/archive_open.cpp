#include "win/ops/archive_open.h"

#include "win/common/file_error.h"

namespace winzol {

int CheckPassword(ArchiveKey& key, std::string_view password, std::string_view archive_name,
                  Reporter& report) {
    key.clear();
    const zol::Outcome checked = zol::open_archive_format(password, archive_name, key.format);
    switch (checked.failure) {
        case zol::Failure::none:
            return 1;
        case zol::Failure::archive_open:
            report.FileError(kOpenArchiveError, archive_name, FileErrorCause(checked.error));
            return -1;
        case zol::Failure::archive_read:
            report.FileError(kReadCheckError, archive_name, FileErrorCause(checked.error));
            return -1;
        default:
            report.MessageBox("--- パスワードが違います ---", "パスワードの不一致", 1);
            return -1;
    }
}

int LoadLockTable(const zol::ArchiveFormat& format, std::string_view archive_name, LockTable& table,
                  Reporter& report) {
    table.ClearLockTable();
    zol::Catalogue catalogue;
    const zol::Outcome read = zol::load_catalogue(format, archive_name, catalogue);
    // The entries read before a failure are listed too.
    std::vector<LockEntry> entries;
    entries.reserve(catalogue.size());
    for (zol::CatalogueEntry& entry : catalogue)
        entries.push_back(
            LockEntry{std::move(entry.name), entry.record_offset, entry.data_length, entry.date});
    table.SetEntries(std::move(entries));
    if (read) return 1;
    if (read.failure == zol::Failure::archive_open)
        report.FileError(kOpenArchiveError, archive_name, FileErrorCause(read.error));
    else
        report.FileError(kReadHeaderError, archive_name, cause::end_of_file);
    return -1;
}

}  // namespace winzol
