#include "win/common/file_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

int FileErrorCause(int e) {
    struct Row {
        int host;
        int cause;
    };
    // Every place that reports a failed file operation goes through this table.
    static constexpr Row table[] = {
        {0, cause::none},
        {ENOENT, cause::file_not_found},
        {ENOTDIR, cause::bad_path},
        {ENAMETOOLONG, cause::bad_path},
        {ELOOP, cause::bad_path},
        {dos::ambiguous_name, cause::bad_path},
        {EMFILE, cause::too_many_open_files},
        {ENFILE, cause::too_many_open_files},
        {EACCES, cause::access_denied},
        {EPERM, cause::access_denied},
        {EROFS, cause::access_denied},
        {EISDIR, cause::access_denied},
        {EEXIST, cause::access_denied},
        {EBADF, cause::invalid_file},
        {ESPIPE, cause::bad_seek},
        {EOVERFLOW, cause::bad_seek},
        {EIO, cause::hard_io},
        {ENXIO, cause::hard_io},
        {ENODEV, cause::hard_io},
        {dos::sharing_violation, cause::sharing_violation},
        {ETXTBSY, cause::sharing_violation},
        {EBUSY, cause::sharing_violation},
        {EDEADLK, cause::lock_violation},
        {ENOLCK, cause::lock_violation},
        {ENOSPC, cause::disk_full},
        {EDQUOT, cause::disk_full},
        {EFBIG, cause::disk_full},
    };
    for (const Row& r : table)
        if (r.host == e) return r.cause;
    return cause::generic;
}

std::string FileErrorText(std::string_view heading, std::string_view file_name, int c) {
    std::string_view text = FileErrorCauseText(c);
    const std::string_view lines[3] = {heading, file_name, text};
    std::size_t m = std::max({heading.size(), file_name.size(), text.size()});
    std::string out;
    for (int i = 0; i < 3; ++i) {
        std::size_t len = lines[i].size();
        std::size_t width = len + 3 * (m - len) / 4;
        out.append(width - len, ' ');
        out.append(lines[i]);
        if (i < 2) out += '\n';
    }
    if (out.size() > 1023) out.resize(1023);  // what the box's text buffer holds
    return out;
}

}  // namespace winzol
