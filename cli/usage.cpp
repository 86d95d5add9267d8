/*
 * Holds zol's own parts of the usage text and has the shared cmdline functions join them with the
 * option lines common to both programs. The shared lines carry no blank line around them, so the
 * parts here bring the blank lines: the modes begin and end with one, and the tail begins with
 * one.
 */
#include "cli/parse.h"

#include "cli/usage_lines.h"

namespace zol {

namespace {

// Printed unchanged, the "ｰ" before t and x included. The option lines zol shares with the
// self-free stub come from usage_lines.
constexpr char usage_head[] =
    "----------------------------------------------------------------\n"
    "ｚｏｌ  パスワードによるファイルの暗号／復号化アーカイバー v1.51\n"
    "----------------------------------------------------------------\n"
    "コマンド形式：\n"
    "  zol -[p password|P [-s]] -[l|a|f|d|r|u|t|x] [-o|-O]\n"
    "                        lock_file [name1 [name2 [...]]]\n"
    "\n"
    "  オプション：\n";

// The first blank line sets the modes off from the -s lines before them, the last one from the -o
// lines after them.
constexpr char usage_modes[] =
    "\n"
    "    -l ファイルを暗号化しロックアーカイバを新規に作成します。\n"
    "    -a ファイルを暗号化しロックアーカイバに追加します。\n"
    "    -f ロックアーカイバからロックを復号化しファイルを作成します。\n"
    "    -d ロックアーカイバから任意のロックを削除します。\n"
    "    -r ロックアーカイバのロック名を変更します。\n"
    "    -u ロックアーカイバのロックを更新します。\n"
    "    ｰt ロックアーカイバの内容を表示します。\n"
    "    ｰx 自己解凍ロックアーカイバを作成します。\n"
    "\n";

// Square brackets mark what may be left out. They agree with the checks of the parse: -f and -t
// run without a name, while the other modes demand one. The -x example names "sample" because the
// parse adds ".exe" itself.
constexpr char usage_tail[] =
    "\n"
    "    lock_file\n"
    "       ロックアーカイバ名。\n"
    "\n"
    "    name\n"
    "       -l または -a のときには  file_name[;lock_name]\n"
    "       -f           のときには [lock_name[;file_name]]\n"
    "       -d           のときには  lock_name\n"
    "       -r           のときには  old_lock_name;new_lock_name\n"
    "       -u           のときには  file_name[;lock_name]\n"
    "       -t           のときには [lock_name]\n"
    "       -x           のときには self_free_exe_name\n"
    "       の形式で指定します。\n"
    "\n"
    "    ∴オプションの順序は任意です。\n"
    "\n"
    "使用例：\n"
    "  zol -p kej -l lock.zol *.doc\n"
    "      ファイルタイプが doc である全てのファイルを lock.zol に\n"
    "      パスワードを kej として作成します。\n"
    "\n"
    "  zol -p kej -a lock.zol *.txt\n"
    "      ファイルタイプが txtである全てのファイルを lock.zol に追加します。\n"
    "\n"
    "  zol -p kej -a lock.zol a.dat;sample1.dat b.dat;sample2.dat\n"
    "      a.dat を sample1.dat、b.dat を sample2.dat のロック名として\n"
    "      追加します。\n"
    "\n"
    "  zol -p kej -t lock.zol\n"
    "      lock.zol の全ての内容を表示します。\n"
    "\n"
    "  zol -p kej -t lock.zol *.doc\n"
    "      lock.zol のファイルタイプが doc である全ての内容を表示します。\n"
    "\n"
    "  zol -p kej -f lock.zol\n"
    "      lock.zol の全ての内容を復元します。\n"
    "\n"
    "  zol -p kej -f lock.zol sample1.dat;data1.dat sample2.dat;data2.dat\n"
    "      lock.zol の sample1.dat を data1.dat、sample2.dat を data2.dat の\n"
    "      ファイル名として復元します。\n"
    "\n"
    "  zol -p kej -d lock.zol *.dat\n"
    "      lock.zol のファイルタイプが dat である全ての内容を削除します。\n"
    "\n"
    "  zol -p kej -r lock.zol sample1.dat;test.dat\n"
    "      lock.zol の ロック名 sample1.dat を test.dat に変更します。\n"
    "\n"
    "  zol -p kej -u lock.zol new.dat;sample1.dat\n"
    "      lock.zol の ロック名 sample1.dat を new.dat ファイルで変更します。\n"
    "\n"
    "  zol -p kej -x lock.zol sample\n"
    "      lock.zol から自己解凍ロックアーカイバ sample.exe を作成します。\n"
    "\n";

// The order is head, modes, after_overwrite, tail. All four have the same type, so two parts in
// the wrong order would still compile and show up only in the printed text.
constexpr cmdline::UsageParts usage_parts{usage_head, usage_modes, "", usage_tail};

}  // namespace

// Built from the same parts as show_usage prints, so the returned text and the printed one cannot
// drift apart.
std::string usage_text() { return cmdline::usage_text(usage_parts); }

void show_usage() { cmdline::show_usage(usage_parts); }

}  // namespace zol
