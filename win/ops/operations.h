// WINZOL's archive operations: locking files (LockFiles, CreateArchive, AppendRecord), freeing
// locks (FreeLocks, FreeOneLock), renaming and deleting them (RenameOrDeleteLocks, RenameLocks,
// DeleteLocks) and building a self-free archive (BuildSelfFree).
//
// Every change of the archive goes through the engine's ArchiveChange, the same mechanism zol
// uses: whatever fails or is killed, the archive afterwards is the old one or the new one, whole.
// The LockTable follows the committed file only. Freed files and the self-free file are written
// beside their targets and put in place once complete. Records are addressed by their offsets, and
// the header found there must still carry the expected name and length.
//
// The operations are plain code over OpsHost, which the main dialog implements with its controls,
// boxes and per-item dialogs (and tests with recorders).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cipher.h"
#include "engine/free_target.h"
#include "win/common/panes.h"
#include "win/common/report.h"
#include "win/ops/archive_open.h"
#include "win/ops/lock_table.h"
#include "win/ops/ops_logic.h"
#include "win/ops/ops_state.h"

namespace winzol {

// What the operations need from the main dialog beyond its state.
class OpsHost : public Reporter {
  public:
    // SetStatus and the progress field (114); both show at once, since nothing else repaints
    // while an operation runs.
    virtual void SetStatus(const std::string& message) = 0;
    virtual void SetProgress(const std::string& text) = 0;
    virtual void WaitCursor(bool wait) = 0;  // cursor 1 or cursor 0
    // LockFiles has just made the archive of a new archive state: the main dialog switches its
    // password and lock filter groups now, not when the run ends.
    virtual void ArchiveCreated() = 0;
    virtual std::uint32_t Tick() = 0;  // the millisecond tick count
    // PauseSince: until seconds x 1000 ms have passed since start (0: now), handling no messages.
    virtual void PauseSince(double seconds, std::uint32_t start) = 0;
    virtual int AskLockName(bool first, std::string_view file_path, std::string& lock_name,
                            const ItemCheckFn& check) = 0;
    virtual int AskFreeFileName(bool first, std::string_view lock_name, std::string& file_path,
                                const ItemCheckFn& check) = 0;
    virtual int AskRenameOrDelete(bool first, int remaining, std::string_view old_name, std::string& new_name,
                                  const ItemCheckFn& check) = 0;
    // AskFileName of the file name dialog: 1 with a full name, 0 when cancelled.
    virtual int AskFileName(std::string& name, std::string_view default_extension, std::string_view title,
                            std::string_view filter) = 0;
};

// The main dialog's state the operations read and change.
struct OpsContext {
    OpsState& state;  // archive state and name, direction, overwrite mode, case
    ArchiveKey& key;
    LockTable& table;
    const DriveTable& drives;
    std::string stub_path;  // the self-free stub: SFZOL.EXE in the program directory (or sfzol)
};

// What the main dialog does once an operation has returned.
struct OpsResult {
    bool archive_created = false;  // the archive state went from new to existing
    bool refill_locks = false;     // FillLockList
    bool refill_files = false;     // fill the file list again
    bool deselect = false;         // ALL on the list the operation worked on (unselect after do)
    bool locks_deleted = false;    // UpdateButtons again
};

// DO with files selected: file_names are the selected entries of the visible file list as shown.
OpsResult LockFiles(OpsContext& ctx, OpsHost& host, const std::vector<std::string>& file_names);
// DO with locks selected, direction through or rename: positions in the LockTable of the
// selected lines, in list order.
OpsResult FreeLocks(OpsContext& ctx, OpsHost& host, const std::vector<int>& positions);
// DO with locks selected, direction inside.
OpsResult RenameOrDeleteLocks(OpsContext& ctx, OpsHost& host, const std::vector<int>& positions);
// The self-free button.
OpsResult BuildSelfFree(OpsContext& ctx, OpsHost& host);

// The steps themselves, for tests and for each other. 1 on success, -1 after telling the user.
int CreateArchive(OpsContext& ctx, OpsHost& host);
// Appends one record; when `replaced` is given, that record disappears in the same change.
int AppendRecord(OpsContext& ctx, OpsHost& host, std::string_view file_path, std::string_view lock_name,
                 const LockEntry* replaced = nullptr);
// place: where the confined lookup of a lock name joined to the pane's folder ended (the file is
// made in that folder, whose handle it takes, so a folder swapped for a link meanwhile cannot
// lead outside); nullptr for a path the user typed, written where it leads.
int FreeOneLock(OpsContext& ctx, OpsHost& host, const LockEntry& entry, std::string_view file_path,
                zol::FreeTargetPlace* place = nullptr);
// Renames as listed; `done` counts the renames committed.
int RenameLocks(OpsContext& ctx, OpsHost& host, const std::vector<LockRename>& renames, int& done);
int DeleteLocks(OpsContext& ctx, OpsHost& host, const std::vector<LockEntry>& deletes, bool show_progress);

// The date of a file as the DOS layer gives it (2-second steps); not ok with the cause when the
// file cannot be opened for reading.
FileDate FileDateOf(std::string_view path);

// Whether two DOS paths name one host file (links followed); names that do not resolve compare
// as texts without regard to ASCII case.
bool SameFile(std::string_view a, std::string_view b);

}  // namespace winzol
