// WINZOL's side of the archive fuzzing: the same image read into the LockTable and listed.
#pragma once
#include <string>
#include <string_view>

#include "fuzz/archive/exercise.h"
#include "win/ops/archive_open.h"
#include "win/ops/lock_table.h"

namespace winzol::fuzz {

// Answers each report at once, 1 for a message box and 0 for a file error, and counts both kinds
// in the same total, so a run never waits for a user.
class SilentReporter final : public Reporter {
  public:
    int MessageBox(std::string_view, std::string_view, int) override {
        ++reports;
        return 1;
    }
    int FileError(std::string_view, std::string_view, int) override {
        ++reports;
        return 0;
    }
    int reports = 0;
};

struct TablePass {
    int checked = 0;
    int loaded = 0;  // 0 when the check failed
    LockTable table;
    std::size_t listed = 0;
    int reports = 0;
};

inline TablePass ExerciseLockTable(std::string_view dos_path) {
    TablePass pass;
    SilentReporter report;
    zol::KeyState key = zol::fuzz::FuzzKey();
    pass.checked = CheckPassword(key, dos_path, report);
    if (pass.checked == 1) {
        // Reached only after a check result of 1. The listing runs whatever the load returns, so a
        // table left by a failed load is listed too.
        pass.loaded = LoadLockTable(key, dos_path, pass.table, report);
        pass.listed = LockListLines(pass.table, "*.*", LetterCase::upper).size();
    }
    // The reporter is local, so its count has to be copied out before returning.
    pass.reports = report.reports;
    return pass;
}

}  // namespace winzol::fuzz
