// Opening a lock archive in WINZOL: the engine's password check against its check block and its
// catalogue read into the LockTable, told to the user through the dialog's Reporter.
#pragma once
#include <string_view>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "win/common/report.h"
#include "win/ops/lock_table.h"

namespace winzol {

inline constexpr const char* kOpenArchiveError = "--- ロックアーカイバのオープン時にエラーが発生しました ---";
inline constexpr const char* kReadCheckError =
    "--- ロックアーカイバからの読み込み中にエラーが発生しました ---";
inline constexpr const char* kReadHeaderError =
    "--- ロックアーカイバからの読み込み時にエラーが発生しました ---";

// 1 when the password fits the archive (key then holds the archive's key byte), -1 after telling
// the user why not.
int CheckPassword(zol::Key& key, std::string_view archive_name, Reporter& report);

// Reads every record header into the table (emptied first): 1 when the end of the file was
// reached, -1 after telling the user (the entries read before the failure stay). A damaged header
// or a failed read is told as the end of the file reached too early (cause 14).
int LoadLockTable(const zol::Key& key, std::string_view archive_name, LockTable& table, Reporter& report);

}  // namespace winzol
