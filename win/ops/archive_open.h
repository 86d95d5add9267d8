// Opening a lock archive in WINZOL: the engine's password check against its check block and its
// catalogue read into the LockTable, told to the user through the dialog's Reporter.
#pragma once
#include <optional>
#include <string>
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
    std::string password;                                 // a new archive's, until it is made
    std::shared_ptr<const zol::FormatModule> new_format;  // a new archive's format; none: the classic format
    // The choice of format no format fits, as written: no new archive is made while it stands.
    std::optional<std::string> refused_format;

    ArchiveKey() = default;
    ArchiveKey(const ArchiveKey&) = delete;
    ArchiveKey& operator=(const ArchiveKey&) = delete;
    ~ArchiveKey() { clear(); }

    [[nodiscard]] bool given() const { return format || !password.empty(); }
    void clear() {
        format.reset();
        dos::wipe(password);
    }
};

// Where a new archive's format comes from: the text of ZOL_FORMAT or of the settings key (none:
// the classic format). A text the engine refuses leaves no format, and the refusal for CreateArchive.
void ChooseNewFormat(ArchiveKey& key, const std::optional<std::string>& text);

// The box of a failure that only a strong archive has (damaged or altered, made by a newer version,
// not enough memory for its password's key, a lock whose data fail their check); false, nothing
// shown, for any other failure. name: the archive, for the failures that name it.
bool TellFormatFailure(Reporter& report, const zol::Outcome& outcome, std::string_view archive_name);

// What the status line says of an archive just opened or made: which format and at what cost, for a
// strong archive; nothing for a classic one, which shows what it always showed.
std::optional<std::string> FormatStatusOf(const zol::ArchiveFormat& format, std::string_view archive_name);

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
