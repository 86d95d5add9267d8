// How zol and the self-free stub tell freeing locks into files and listing them: which target each
// lock takes under the name arguments, the notes of what is skipped, and the listing's lines. The
// work itself is the engine's (engine/edit/free.h, table.h). The archive may lie behind a program
// image (`base`), and each program shows its own texts for it; the rules are the same for both.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cmdline.h"
#include "cli/messages.h"
#include "engine/archive.h"
#include "engine/edit/free.h"
#include "engine/free_target.h"
#include "platform/dos/folder.h"
#include "platform/dos/path.h"

namespace zol {

// The archive a free or a listing reads, with the texts its program shows for it.
struct ArchiveSource : ArchiveLocation {
    const ArchiveTexts* texts = &lock_file_texts;
};

// The source for zol: the lock archive name of the run, at offset 0.
ArchiveSource lock_file_source(const cmdline::RunSettings& settings);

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

}  // namespace zol
