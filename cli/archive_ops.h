// Operations on a lock archive that zol and the self-free stub share: loading the catalogue,
// freeing locks into files and listing them. The archive may lie behind a program image (`base`),
// and each program shows its own texts for it; the rules are the same for both.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cmdline.h"
#include "cli/messages.h"
#include "engine/archive.h"
#include "engine/change.h"
#include "engine/free_target.h"
#include "platform/dos/folder.h"
#include "platform/dos/path.h"

namespace zol {

struct ArchiveSource {
    std::string file;        // DOS path of the file that holds the archive; its name in error lines
    std::string host;        // host path of that file, opened instead when set (a file with no DOS name)
    std::string shown;       // name in headings, and the name no free file may take (full DOS path)
    std::uint32_t base = 0;  // offset of the archive in its file
    const ArchiveTexts* texts = &lock_file_texts;
    Recovery recovery = Recovery::first;  // skip for a program's own image, which nothing changes
};

// The source for zol: the lock archive name of the run, at offset 0.
ArchiveSource lock_file_source(const cmdline::RunSettings& settings);

// Opens the source's archive for reading: 1, or -1 after its open error text.
int open_source(LockArchive& archive, const ArchiveSource& source);

// Reads every record header into the catalogue; -1 after the open or read error text.
int load_catalogue(const Key& key, const ArchiveSource& source, Catalogue& catalogue);

// -f: frees the locks chosen by the name arguments (all of them without any). 1, or -1 after the
// error that ended it.
int free_locks(cmdline::RunSettings& settings, const ArchiveSource& source);

// -t: lists the locks sorted by name, grouped by name argument. 1, or -1 after the error.
int list_locks(cmdline::RunSettings& settings, const ArchiveSource& source);

// The check of engine/free_target.h (lock_name_target_inside) with its note: a refusal prints
// "* ロック名 ( %s ) はフリーファイル名に使えません：無視します *" and returns false.
bool lock_name_target_allowed(std::string_view lock_name, std::string_view directory, std::string_view target,
                              FreeTargetPlace* place = nullptr, const ResolvedTarget* target_now = nullptr);

// The overwrite rule of a file a run would write (a freed lock, a self-free archive): without -o
// an existing file is kept, with -o (not -O) an existing file dated later than `date` is kept.
// absent: the caller's resolution of target, made just before, found nothing there.
enum class Overwrite { allowed, exists, newer };
Overwrite overwrite_check(const cmdline::RunSettings& settings, const std::string& target,
                          const LockDate& date, bool absent = false);

// Gives the working file that will become target the last-write time date; false after
// "--- フリーファイル ( %s ) の日付の設定時にエラーが発生しました ---" and the system error line.
bool stamp_working_file(WorkingFile& working, const std::string& target, const LockDate& date);

}  // namespace zol
