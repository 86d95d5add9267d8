// Opening a lock archive in WINZOL: the engine's password check against its check block and its
// catalogue read into the LockTable, told to the user through the dialog's Reporter.
#pragma once
#include <string_view>

#include "engine/archive.h"
#include "engine/format/format.h"
#include "platform/dos/secure.h"
#include "win/common/report.h"
#include "win/ops/lock_table.h"

namespace winzol {

inline constexpr const char* kOpenArchiveError = "--- ロックアーカイバのオープン時にエラーが発生しました ---";
inline constexpr const char* kReadCheckError =
    "--- ロックアーカイバからの読み込み中にエラーが発生しました ---";
inline constexpr const char* kReadHeaderError =
    "--- ロックアーカイバからの読み込み時にエラーが発生しました ---";

// The key of the archive the main dialog has chosen: its format once the archive is opened or made.
// A new archive not yet made keeps the password it will be made under until then.
struct ArchiveKey {
    std::shared_ptr<const zol::ArchiveFormat> format;
    std::string password;                           // a new archive's, until it is made
    const zol::FormatModule* new_format = nullptr;  // a new archive's format; none: the classic format

    ArchiveKey() = default;
    ArchiveKey(const ArchiveKey&) = delete;
    ArchiveKey& operator=(const ArchiveKey&) = delete;
    ~ArchiveKey() { clear(); }

    [[nodiscard]] bool given() const { return format || !password.empty(); }
    void clear() {
        format.reset();
        dos::wipe(password);
        password.clear();
    }
};

// 1 when the password fits the archive (key then holds its format), -1 after telling the user why
// not.
int CheckPassword(ArchiveKey& key, std::string_view password, std::string_view archive_name,
                  Reporter& report);

// Reads every record header into the table (emptied first): 1 when the end of the file was
// reached, -1 after telling the user (the entries read before the failure stay). A damaged header
// or a failed read is told as the end of the file reached too early (cause 14).
int LoadLockTable(const zol::ArchiveFormat& format, std::string_view archive_name, LockTable& table,
                  Reporter& report);

}  // namespace winzol
