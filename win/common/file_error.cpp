/*
 * Chooses the cause to report for a file that cannot be read, and builds the three-line message
 * box text for a cause. UnreadableFileCause probes a path and yields a cause, or 0 when it has
 * none to report. FileErrorText takes a cause, gets its wording from FileErrorCauseText and sets
 * it under a heading and the file name. The functions share no state, and a cause without wording
 * gives empty text instead of failing.
 */
#include "win/common/file_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/dos/display.h"
#include "platform/dos/file.h"

namespace winzol {

const char* FileErrorCauseText(int c) {
    switch (c) {
        case cause::generic:
            return "一般エラー";
        case cause::file_not_found:
            return "ファイルが存在しません";
        case cause::bad_path:
            return "パスが不正です";
        case cause::too_many_open_files:
            return "ファイルのオープン数が多すぎます";
        case cause::access_denied:
            return "ファイルへのアクセスが拒否されました";
        case cause::invalid_file:
            return "不正なファイルハンドルが使用されました";
        case cause::remove_current_dir:
            return "カレントディレクトリの削除はできません";
        case cause::directory_full:
            return "ディレクトリが一杯です";
        case cause::bad_seek:
            return "ファイルポインタの設定エラー";
        case cause::hard_io:
            return "ハードウェアエラーが発生しました";
        case cause::sharing_violation:
            return "ＳＨＡＲＥ．ＥＸＥが未ロードまたは共有領域がロック済みです";
        case cause::lock_violation:
            return "ロック済み領域のロックが要求されました";
        case cause::disk_full:
            return "ディスクが一杯です";
        case cause::end_of_file:
            return "ファイルの終端に達しました";
        default:
            return "";
    }
}

std::string FileErrorText(std::string_view heading, std::string_view file_name, int c) {
    std::string_view text = FileErrorCauseText(c);
    // The name's control characters could break or recolour the box: shown as "?".
    const std::string shown = dos::display_name(file_name);
    const std::string_view lines[3] = {heading, shown, text};
    std::size_t m = std::max({heading.size(), shown.size(), text.size()});
    std::string out;
    for (int i = 0; i < 3; ++i) {
        std::size_t len = lines[i].size();
        // Shorter lines are indented by three quarters of their difference from the longest, in
        // bytes. With m = 40 and len = 20, width is 20 + 60 / 4 = 35, so 15 spaces go in front;
        // the longest line gets none.
        std::size_t width = len + 3 * (m - len) / 4;
        out.append(width - len, ' ');
        out.append(lines[i]);
        if (i < 2) out += '\n';
    }
    if (out.size() > 1023) out.resize(1023);  // what the box's text buffer holds
    return out;
}

int UnreadableFileCause(std::string_view path) {
    if (dos::file_exists(path)) return 0;
    dos::File f;
    if (f.open(path, dos::OpenMode::read)) return cause::access_denied;  // there, but no file to read
    // The error belongs to the failed open above. Codes that mean a missing or unusable name give
    // 0, as does a file that exists; other errors become a cause.
    const int e = f.error();
    if (e == ENOENT || e == ENOTDIR || e == dos::drive_not_ready || e == dos::name_not_convertible ||
        e == EINVAL)
        return 0;
    return FileErrorCause(e);
}

}  // namespace winzol
