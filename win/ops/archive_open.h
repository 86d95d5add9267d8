// Opening a lock archive: the password check against its check block, the reading of every record
// header into the LockTable, and the record header reader the later operations share.
#pragma once
#include <cstdint>
#include <string>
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

// 1 when the password fits the archive (the archive key byte is then in the check pattern's
// slot), -1 after telling the user why not.
int CheckPassword(zol::KeyState& key, std::string_view archive_name, Reporter& report);

// Reads every record header into the table (emptied first): 1 when the end of the file was
// reached, -1 after telling the user (the entries read before the failure stay).
int LoadLockTable(zol::KeyState& key, std::string_view archive_name, LockTable& table, Reporter& report);

// One record header at the archive's current position: 1 with the file at the first data byte and
// the key ring running on into the data, -1 after telling the user.
int ReadRecordHeader(zol::KeyState& key, zol::LockArchive& archive, std::string_view archive_name,
                     std::string& name, std::uint32_t& data_length, LockDate& date, Reporter& report);

}  // namespace winzol
