/*
 * Holds the stub's usage text in four pieces and joins them through the shared cmdline helpers.
 * Both functions pass the same usage_parts, so the returned text and the printed one have a single
 * source.
 */
#include "cli/usage_lines.h"
#include "stub/sfzol.h"

namespace sfzol {

namespace {

// Printed unchanged: "ExE_name" in the command form, "EXE_name" in the examples, the "ｰ" before t,
// and no blank line after the last example.
constexpr char usage_head[] =
    "-----------------------------\n"
    "自己解凍ｚｏｌアーカイバ v1.0\n"
    "-----------------------------\n"
    "コマンド形式：\n"
    "  ExE_name -[p password|P [-s]] -[e|f|t] [-o|-O] [name1 [name2 [...]]]\n"
    "\n"
    "  オプション：\n";

constexpr char usage_modes[] =
    "\n"
    "    -e 自己解凍ｚｏｌアーカイバからロックアーカイバを取り出し、ｚｏｌ\n"
    "       アーカイバファイルを作成します。\n"
    "\n"
    "    -f 自己解凍ｚｏｌアーカイバからロックを復号化しファイルを作成します。\n"
    "\n"
    "    ｰt 自己解凍ｚｏｌアーカイバの内容を表示します。\n"
    "       （ディフォルト）\n"
    "\n";

// The same characters end the -t entry in usage_modes; this copy is a part of its own, for the -o
// default.
constexpr char usage_default_mark[] = "       （ディフォルト）\n\n";

// The name forms have to agree with the checks in stub/parse.cpp: only -f shows a ";file_name"
// part, and -e and -t refuse one.
constexpr char usage_tail[] =
    "\n"
    "    name\n"
    "       -e のときには  file_name\n"
    "       -f のときには [lock_name[;file_name]]\n"
    "       -t のときには [lock_name]\n"
    "       の形式で指定します。\n"
    "\n"
    "    ∴オプションの順序は任意です。\n"
    "\n"
    "使用例：\n"
    "\n"
    "  EXE_name -p kej -t\n"
    "      全ての内容を表示します。\n"
    "\n"
    "  EXE_name -p kej -t *.doc\n"
    "      ファイルタイプが doc である全ての内容を表示します。\n"
    "\n"
    "  EXE_name -p kej -f\n"
    "      全ての内容を復元します。\n"
    "\n"
    "  EXE_name -p kej -f sample1.dat;data1.dat sample2.dat;data2.dat\n"
    "      sample1.dat を data1.dat、sample2.dat を data2.dat の\n"
    "      ファイル名として復元します。\n";

// -o is the default.
constexpr cmdline::UsageParts usage_parts{usage_head, usage_modes, usage_default_mark, usage_tail};

}  // namespace

std::string usage_text() { return cmdline::usage_text(usage_parts); }

void show_usage() { cmdline::show_usage(usage_parts); }

}  // namespace sfzol
