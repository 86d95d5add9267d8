#include "cli/lock_files.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

int lock_archive(Settings& settings) {
    // The archive is made only once a file is about to be locked, so a run that locks nothing
    // leaves an existing file of that name as it was; under -o the old file stays until the new
    // archive is complete.
    ConsoleLockObserver observer(settings);
    NewArchiveFormat format{settings.new_format ? *settings.new_format : format_module(FormatId::classic),
                            settings.password, nullptr};
    const LockResult r = create_with_locks(settings.lock_archive_name, format, RecordLayout::zol,
                                           lock_requests(settings), observer);
    settings.format = std::move(format.made);
    if (!r.ok()) return tell_lock_failure(observer, r);
    if (!r.created) {
        dos::out("* ロックファイル ( %s ) は作成されませんでした *\n",
                 dos::display_name(settings.lock_archive_name).c_str());
        return 1;
    }
    dos::out("* 合計 %d 個のファイルがロックされました *\n", r.locked);
    return 1;
}

}  // namespace zol
