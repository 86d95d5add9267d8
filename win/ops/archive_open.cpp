/*
 * Opens a lock archive through the engine and turns each failure into a box for the user.
 * CheckPassword comes first and leaves the format in the key; LoadLockTable then needs that format
 * to read the catalogue into the table. Both report open errors themselves and pass other failures
 * to TellFormatFailure, falling back to a general message when it returns false.
 */
#include "win/ops/archive_open.h"

#include "engine/format/choice.h"
#include "engine/format/strong.h"
#include "platform/dos/display.h"
#include "win/common/file_error.h"
#include "win/common/status.h"

namespace winzol {

// Leaves either new_format or refused_format set, not both, so a later valid choice lifts an
// earlier refusal. The text is dereferenced when no module comes back, which relies on an absent
// text yielding one.
void ChooseNewFormat(ArchiveKey& key, const std::optional<std::string>& text) {
    key.new_format = zol::chosen_format_module(text);
    if (key.new_format)
        key.refused_format.reset();
    else
        key.refused_format = *text;
}

bool TellFormatFailure(Reporter& report, const zol::Outcome& outcome, std::string_view archive_name) {
    const std::string archive = dos::display_name(archive_name);
    switch (outcome.failure) {
        case zol::Failure::archive_damaged:
            report.MessageBox(FormatStatus("--- ロックアーカイバ ( %s ) は壊れているか改変されています ---",
                                           archive.c_str()),
                              "ロックアーカイバの破損", 1);
            return true;
        case zol::Failure::archive_newer:
            report.MessageBox(
                FormatStatus("--- ロックアーカイバ ( %s ) は新しいバージョンで作成されています ---",
                             archive.c_str()),
                "バージョンの不一致", 1);
            return true;
        // Here outcome.done is read as a byte count and rounded up to whole units of 1048576, so
        // the figure is never below the need: 67108865 bytes show as 65.
        case zol::Failure::kdf_memory:
            report.MessageBox(
                FormatStatus(
                    "--- パスワードの鍵の計算に %llu M バイトのメモリが必要です：メモリが足りません ---",
                    static_cast<unsigned long long>((outcome.done + (1 << 20) - 1) >> 20)),
                "メモリ不足", 1);
            return true;
        case zol::Failure::lock_damaged:
            report.MessageBox(
                FormatStatus("--- ロック ( %s ) のデータは壊れているか改変されています：復元しません ---",
                             dos::display_name(outcome.name).c_str()),
                "ロックデータの破損", 1);
            return true;
        // Nothing has been shown at this point, so the caller must choose its own message.
        default:
            return false;
    }
}

std::optional<std::string> FormatStatusOf(const zol::ArchiveFormat& format, std::string_view archive_name) {
    const auto* strong = dynamic_cast<const zol::StrongFormat*>(&format);
    if (!strong) return std::nullopt;
    const std::uint32_t kib = strong->memory_kib();
    // Whole multiples of 1024 KiB are shown in M, others stay exact in K: 65536 gives "64M" and
    // 1000 gives "1000K".
    const std::string memory = kib % 1024 == 0 ? std::to_string(kib / 1024) + "M" : std::to_string(kib) + "K";
    return FormatStatus("ロックアーカイバ ( %s ) は strong 形式です ( m=%s,t=%u )。",
                        std::string(archive_name).c_str(), memory.c_str(),
                        static_cast<unsigned>(strong->passes()));
}

int CheckPassword(ArchiveKey& key, std::string_view password, std::string_view archive_name,
                  Reporter& report) {
    // Clearing first means a failed check does not leave the previous archive's format in use. It
    // also wipes key.password, so password must not be a view of that string.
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
            // The specific failures are tried first; whatever they do not cover is told as a wrong
            // password.
            if (TellFormatFailure(report, checked, archive_name)) return -1;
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
    // The loop variable is not const so that the names can be moved out; the catalogue is not used
    // afterwards.
    for (zol::CatalogueEntry& entry : catalogue)
        entries.push_back(
            LockEntry{std::move(entry.name), entry.record_offset, entry.data_length, entry.date});
    // The table is filled before the result is tested, so the -1 path keeps the partial list as
    // well.
    table.SetEntries(std::move(entries));
    if (read) return 1;
    if (read.failure == zol::Failure::archive_open)
        report.FileError(kOpenArchiveError, archive_name, FileErrorCause(read.error));
    else if (!TellFormatFailure(report, read, archive_name))
        report.FileError(kReadHeaderError, archive_name, cause::end_of_file);
    return -1;
}

}  // namespace winzol
