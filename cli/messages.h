// The texts of zol and SFZOL that more than one place shows, and the one place that turns an
// engine outcome into them. Texts are CP932, printed as they are.
#pragma once
#include "base/outcome.h"

namespace zol {

namespace text {
inline constexpr const char* lock_open_error = "--- ロックファイルのオープン時にエラーが発生しました ---\n";
inline constexpr const char* lock_read_error =
    "--- ロックファイルからの読み込み時にエラーが発生しました ---\n";
inline constexpr const char* lock_write_error =
    "--- ロックファイル ( %s ) への書き込み中にエラーが発生しました ---\n";
inline constexpr const char* wrong_password = "--- パスワードが違います ---\n";
inline constexpr const char* lock_name_too_long = "--- ロック名 ( %s ) の長さが %d 文字を越えています ---\n";
inline constexpr const char* free_open_error = "--- フリーファイルのオープン時にエラーが発生しました ---\n";
inline constexpr const char* free_read_error =
    "--- フリーファイル ( %s ) からの読み込み中にエラーが発生しました ---\n";
inline constexpr const char* free_write_error =
    "--- フリーファイルへの書き込み時にエラーが発生しました ---\n";
inline constexpr const char* free_too_large =
    "* フリーファイル ( %s ) は 4G バイト以上あるためロックできません：無視します *\n";
inline constexpr const char* archive_too_large =
    "* ロックファイル ( %s ) が 4G バイトを越えるためフリーファイル ( %s ) はロックできません：無視します *\n";
inline constexpr const char* stamp_error =
    "--- フリーファイル ( %s ) の日付の設定時にエラーが発生しました ---\n";
inline constexpr const char* free_path_too_long =
    "* フリーファイル ( %s ) のパス名が %d バイトを越えています：無視します *\n";
inline constexpr const char* free_file_is_archive =
    "* フリーファイル ( %s ) はロックファイルです：無視します *\n";
inline constexpr const char* overwrite_hint =
    "* 上書きをするときには ( -o または -O ) オプションを指定して下さい *\n";
inline constexpr const char* date_hint = "* 日付を無視するときには ( -O ) オプションを指定して下さい *\n";
// The running program carries no self-free stub behind its image (zol -x, zolkey on a self-free
// archive).
inline constexpr const char* no_stub = "--- 自己解凍アーカイバの実行コードが ( %s ) に含まれていません ---\n";
// A strong archive's own checks.
inline constexpr const char* archive_damaged =
    "--- ロックファイル ( %s ) は壊れているか改変されています ---\n";
inline constexpr const char* archive_newer =
    "--- ロックファイル ( %s ) は新しいバージョンで作成されています ---\n";
inline constexpr const char* kdf_memory =
    "--- パスワードの鍵の計算に %llu M バイトのメモリが必要です：メモリが足りません ---\n";
inline constexpr const char* lock_damaged =
    "--- ロック ( %s ) のデータは壊れているか改変されています：フリーにしません ---\n";
// ZOL_FORMAT holds a value no format takes: a lock run ends before its password is asked.
inline constexpr const char* format_refused = "--- 環境変数 ZOL_FORMAT の値 ( %s ) が正しくありません ---\n";
inline constexpr const char* format_hint =
    "* ZOL_FORMAT には classic, strong または strong:m=64M,t=4,pad=off の形で指定して下さい *\n";
// SIGINT, SIGTERM or SIGHUP ended the run; its working files are gone, every file is as it was.
inline constexpr const char* interrupted = "--- 処理を中断しました ---\n";
}  // namespace text

// The texts an archive program shows for its own archive where the programs differ.
struct ArchiveTexts {
    const char* open_error;            // no arguments; followed by the system error line for the file
    const char* read_error;            // no arguments
    bool free_read_error_system_line;  // freeing adds the system error line after a read error
    const char* self_refusal;          // (target): a lock would be freed over the archive's own file
    const char* full_heading;          // (shown name)
    const char* selected_heading;      // (shown name)
    const char* closing;               // printed after every listing; nullptr for none
};

// zol's texts for a plain lock archive.
extern const ArchiveTexts lock_file_texts;

// Prints what a failed outcome means: the archive's open error with the system error line for the
// name, its read error, or the shared text of any other failure (system error line where the
// text has one). Nothing for success.
void report(const Outcome& outcome, const ArchiveTexts& texts = lock_file_texts);

}  // namespace zol
