/*
 * Sets a program's own usage parts around the shared option lines, in one fixed order, and prints
 * the result.
 */
#include "cli/usage_lines.h"

#include "platform/dos/console.h"

namespace cmdline {

// Ends right after the last -s line; a blank line before the next block has to come from the modes
// part.
const char usage_password_options[] =
    "    -p パスワードをコマンドラインから指定します。本オプションの後に\n"
    "       パスワードを指定して下さい。    ここで指定できるパスワードは\n"
    "       スペースまたはタブを含まない８０文字以内の任意の文字列です。\n"
    "\n"
    "    -P パスワードをディスプレイ上にエコーしないで指定します。\n"
    "       本オプションを指定するとコマンドラインの終了後に Password の\n"
    "       プロンプトが表示されますので８０文字以内の任意の文字列を指定\n"
    "       （スペースやタブも含みます）して下さい。\n"
    "\n"
    "    -s -P  オプションでパスワードをエコーバックしないで入力するとき\n"
    "       アスタリスクの表示を行ないません。\n";

// The "ｰ" before o and O is printed as it is.
const char usage_overwrite_option[] =
    "    ｰo 上書きを許します。-f オプションでの復元にファイルの時間をチェック\n"
    "       します。\n";

const char usage_overwrite_ignoring_dates_option[] =
    "    ｰO 上書きを許します。-f オプションでの復元にファイルの時間をチェック\n"
    "       しません。\n";

// The four pointers must not be null, since each is appended to a std::string; a part left out is
// an empty string.
std::string usage_text(const UsageParts& parts) {
    std::string text = parts.head;
    text += usage_password_options;
    text += parts.modes;
    text += usage_overwrite_option;
    text += parts.after_overwrite;
    text += usage_overwrite_ignoring_dates_option;
    text += parts.tail;
    return text;
}

void show_usage(const UsageParts& parts) {
    dos::out_text(usage_text(parts));
    dos::flush_out();
}

}  // namespace cmdline
