// zolkey: the password, the password's cost or the file key of one lock archive per run.
//
// Exit status as zol's: 0 when the run did its work or showed the usage, 1 when a "--- ... ---"
// error ended it.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cmdline.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/self_free.h"
#include "cli/usage_lines.h"
#include "engine/edit/rekey.h"
#include "engine/format/choice.h"
#include "engine/format/format.h"
#include "engine/format/strong.h"
#include "engine/free_target.h"
#include "engine/names.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/file.h"
#include "platform/dos/name_index.h"
#include "platform/dos/path.h"
#include "platform/dos/program.h"
#include "platform/dos/secure.h"
#include "platform/store/cleanup.h"

namespace {

using cmdline::add_message;
using cmdline::Messages;

enum Mode : int {
    mode_none = 0,
    mode_password,  // -c
    mode_cost,      // -w
    mode_convert,   // -k
    mode_usage,     // no arguments at all
};

// The mode letters also appear in mode_letter(), usage_head and usage_body, so a new mode has to
// be added there too.
constexpr cmdline::ModeOption mode_options[] = {
    {"-c", mode_password},
    {"-w", mode_cost},
    {"-k", mode_convert},
};

constexpr std::size_t archive_path_limit = 512;

// What zolkey takes beside the options it shares with zol.
struct KeyOptions {
    std::string new_password;  // -n; empty: none given
    std::optional<std::uint32_t> passes;
    // In KiB, so 64M is held as 65536. When passes or this is empty, the archive's present value
    // is kept, or the StrongSettings default for a classic archive.
    std::optional<std::uint32_t> memory_kib;
    bool no_pad = false;  // -z
    std::string output;   // -k's new_lock_file: full, lower-cased path; empty: the archive itself
};

// The usage text is in two parts because show_usage() puts the shared password options text
// between them, so this part ends with the options heading.
constexpr char usage_head[] =
    "----------------------------------------------------------------\n"
    "ｚｏｌｋｅｙ  ロックアーカイバのパスワードと鍵の変更プログラム v1.51\n"
    "----------------------------------------------------------------\n"
    "コマンド形式：\n"
    "  zolkey -[p password|P [-s]] -[c|w|k] [-n new_password]\n"
    "         [-t passes] [-m memory] [-z] [-o] lock_file [new_lock_file]\n"
    "\n"
    "  オプション：\n";

constexpr char usage_body[] =
    "\n"
    "    -c 強力な形式のロックアーカイバのパスワードを変更します。\n"
    "    -w 強力な形式のロックアーカイバのパスワードの計算量を変更します。\n"
    "    -k ロックアーカイバの全てのロックを新しいファイル鍵の強力な形式の\n"
    "       ロックアーカイバに変換します。\n"
    "\n"
    "    -n 新しいパスワードをコマンドラインから指定します。指定しないとき\n"
    "       -c では New Password のプロンプトが表示されます。-k では\n"
    "       パスワードは変わりません。\n"
    "\n"
    "    -t パスワードの計算の回数（１～１６）を指定します。\n"
    "\n"
    "    -m パスワードの計算に使うメモリの大きさ（８Ｍ～４Ｇ）を K、M または\n"
    "       G を付けて指定します。\n"
    "\n"
    "    -z -k で変換したロックにパディングを行ないません。\n"
    "\n"
    "    -o new_lock_file が既に存在するときに上書きを許します。\n"
    "\n"
    "    lock_file\n"
    "       ロックアーカイバ名。自己解凍ロックアーカイバも指定できます。\n"
    "\n"
    "    new_lock_file\n"
    "       -k のときに変換後のロックアーカイバ名を指定します。省略すると\n"
    "       lock_file が変換後のロックアーカイバに置き換わります。\n"
    "\n"
    "    ∴パスワードを変更してもファイル鍵は変わりません。変更前の\n"
    "      ロックアーカイバのコピーは元のパスワードで開くことができます。\n"
    "      ファイル鍵を変えるときには -k を指定して下さい。\n"
    "\n"
    "使用例：\n"
    "  zolkey -p kej -n jek -c lock.zol\n"
    "      lock.zol のパスワードを kej から jek に変更します。\n"
    "\n"
    "  zolkey -p kej -w -t 2 -m 64M lock.zol\n"
    "      lock.zol のパスワードの計算を回数 2、メモリ 64M バイトにします。\n"
    "\n"
    "  zolkey -p kej -k lock.zol\n"
    "      lock.zol を新しいファイル鍵の強力な形式に変換します。\n"
    "\n"
    "  zolkey -p kej -k old.zol new.zol\n"
    "      old.zol を変換して new.zol を作成します。\n"
    "\n";

void show_usage() {
    std::string text = usage_head;
    text += cmdline::usage_password_options;
    text += usage_body;
    dos::out_text(text);
    dos::flush_out();
}

// Takes zolkey's own options out of args, in order, before the shared scan sees the rest. A -p
// value is never taken for an option.
bool take_own_options(std::vector<std::string>& args, KeyOptions& options, Messages& messages) {
    // Collects what the shared scan still has to see, in the original order. It replaces args only
    // at the end, so after an error args still holds the full list.
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Both -p and its value pass through untouched. With "-p -n -c lock.zol" the password is
        // "-n"; without this branch that value would be read as the option and swallow "-c" as the
        // new password. A -p at the very end goes through alone, for the shared scan to deal with.
        if (arg == "-p") {
            rest.push_back(arg);
            if (i + 1 < args.size()) rest.push_back(args[++i]);
            continue;
        }
        const bool takes_value = arg == "-n" || arg == "-t" || arg == "-m";
        // Checked once for the three options so that each args[++i] below stays in range.
        if (takes_value && i + 1 >= args.size()) {
            if (arg == "-n")
                add_message(messages, "--- オプション ( -n ) の後にパスワードが指定されていません ---\n");
            else
                add_message(messages, "--- オプション ( %s ) の後に値が指定されていません ---\n",
                            arg.c_str());
            return false;
        }
        if (arg == "-n") {
            // A second -n is an error, while a repeated -t or -m replaces the earlier value. Since
            // emptiness is the test, an empty -n value counts as not given.
            if (!options.new_password.empty()) {
                add_message(messages, "--- オプション ( -n ) は既に指定されています ---\n");
                return false;
            }
            const std::string& value = args[++i];
            // The length counts CP932 bytes, and exactly password_capacity is accepted. The
            // message prints the mask in place of the password.
            if (value.size() > cmdline::password_capacity) {
                add_message(messages, "--- パスワード ( %.*s ) の長さが %d 文字を越えています ---\n",
                            static_cast<int>(cmdline::password_mask.size()), cmdline::password_mask.data(),
                            static_cast<int>(cmdline::password_capacity));
                return false;
            }
            options.new_password = value;
        } else if (arg == "-t") {
            options.passes = zol::parse_passes(args[++i]);
            if (!options.passes) {
                add_message(messages, "--- 回数 ( %s ) は 1 から 16 までの数で指定して下さい ---\n",
                            dos::display_name(args[i]).c_str());
                return false;
            }
        } else if (arg == "-m") {
            options.memory_kib = zol::parse_memory_kib(args[++i]);
            if (!options.memory_kib) {
                add_message(messages, "--- メモリ ( %s ) は 8M から 4G までの大きさで指定して下さい ---\n",
                            dos::display_name(args[i]).c_str());
                return false;
            }
        } else if (arg == "-z") {
            options.no_pad = true;
        } else {
            rest.push_back(arg);
        }
    }
    args = std::move(rest);
    return true;
}

// A full, lower-cased path as zol makes the lock archive's; false after the message.
bool full_archive_path(std::string& name, Messages& messages) {
    return cmdline::full_lock_archive_path(name, archive_path_limit, messages);
}

// The shared parse calls validate with the settings alone; zolkey's own options reach it here, set
// only while parse_command_line runs.
KeyOptions* validated_options = nullptr;

const char* mode_letter(int mode) {
    switch (mode) {
        case mode_password:
            return "-c";
        case mode_cost:
            return "-w";
        default:
            return "-k";
    }
}

// Runs inside cmdline::parse_arguments() and stops at the first rule broken. Besides checking, it
// finishes the settings: lock_archive_name becomes a full path and options.output is filled for
// operate().
bool validate(cmdline::RunSettings& settings, Messages& messages) {
    KeyOptions& options = *validated_options;
    if (settings.mode == mode_none) {
        add_message(messages, "--- 動作モードが指定されていません ( -c,-w or -k ) ---\n");
        return false;
    }
    if (settings.lock_archive_name.empty()) {
        add_message(messages, "--- ロックファイル名が指定されていません ---\n");
        return false;
    }
    const bool exists = dos::file_exists(settings.lock_archive_name);
    if (!exists && cmdline::needs_unusable_current_directory(settings.lock_archive_name)) {
        messages.push_back(cmdline::current_directory_message());
        return false;
    }
    if (!exists) {
        add_message(messages, "--- ロックファイル ( %s ) は存在していません ---\n",
                    dos::display_name(settings.lock_archive_name).c_str());
        return false;
    }
    const char* mode = mode_letter(settings.mode);
    // Names beyond the lock archive: -k takes one, the new file, and the other modes none. For "-k
    // a.zol b.zol c.zol" names holds b.zol and c.zol, and names[1], c.zol, is reported; for "-c
    // a.zol b.zol" it is names[0], b.zol.
    const std::size_t names_allowed = settings.mode == mode_convert ? 1 : 0;
    if (settings.names.size() > names_allowed) {
        const cmdline::NameArgument& extra = settings.names[names_allowed];
        const std::string shown = extra.second.empty() ? extra.first : extra.first + ";" + extra.second;
        add_message(messages, "--- パラメータ ( %s ) は動作モード ( %s ) では不要です ---\n",
                    dos::display_name(shown).c_str(), mode);
        return false;
    }
    // -w rewraps under the present password; operate() relies on this check when it falls back to
    // settings.password.
    if (settings.mode == mode_cost && !options.new_password.empty()) {
        add_message(messages, "--- オプション ( -n ) は動作モード ( %s ) では不要です ---\n", mode);
        return false;
    }
    if (settings.mode != mode_convert && options.no_pad) {
        add_message(messages, "--- オプション ( -z ) は動作モード ( %s ) では不要です ---\n", mode);
        return false;
    }
    // Either value is enough, since operate() takes the other from the archive. -c and -k accept
    // -t and -m too but do not need them.
    if (settings.mode == mode_cost && !options.passes && !options.memory_kib) {
        add_message(messages, "--- 計算量 ( -t または -m ) が指定されていません ---\n");
        return false;
    }
    if (!full_archive_path(settings.lock_archive_name, messages)) return false;
    if (settings.mode == mode_convert && !settings.names.empty()) {
        const cmdline::NameArgument& output = settings.names.front();
        options.output = output.second.empty() ? output.first : output.first + ";" + output.second;
        if (!full_archive_path(options.output, messages)) return false;
        // Both names are full paths by now, so the archive named again as its own output is
        // recognised. Clearing the output makes that an in-place conversion, which needs no -o
        // although the file exists.
        if (zol::names_equal(options.output, settings.lock_archive_name)) {
            options.output.clear();
        } else if (dos::file_exists(options.output) && !settings.overwrite) {
            add_message(messages, "--- ロックファイル ( %s ) は既に存在しています ---\n",
                        dos::display_name(options.output).c_str());
            add_message(messages, "%s", zol::text::overwrite_hint);
            return false;
        }
    }
    return true;
}

const cmdline::ParseDesign parse_design{{mode_options, true}, mode_usage, validate};

// Returns 1 when the run may go on, otherwise -1. The arguments pass through take_own_options()
// first, then the shared parse, which calls validate().
int parse_command_line(int argc, char** argv, cmdline::RunSettings& settings, KeyOptions& options) {
    std::optional<std::vector<std::string>> args = dos::arguments_cp932(argc, argv);
    // The arguments are copied out before the values after -p and -n are wiped from argv; the
    // other order would lose them. The wipes come before the check of args, so they run even when
    // the conversion failed.
    dos::wipe_arguments_after(argc, argv, "-p");
    dos::wipe_arguments_after(argc, argv, "-n");
    if (!args) return -1;
    settings.program_path = dos::program_path();
    Messages messages;
    validated_options = &options;
    cmdline::ParseOutcome outcome;
    if (args->empty()) {
        settings.mode = mode_usage;
        outcome.ok = true;
    } else if (take_own_options(*args, options, messages)) {
        outcome = cmdline::parse_arguments(*args, parse_design, settings, messages);
    }
    validated_options = nullptr;
    for (std::string& arg : *args) dos::wipe(arg);
    for (const std::string& message : messages) dos::out_text(message);
    dos::flush_out();
    return outcome.ok ? 1 : -1;
}

// Where the archive's lock archive begins: behind the image of a self-free archive, else 0.
std::uint32_t lock_archive_base(const std::string& name) {
    dos::File file;
    if (!file.open(name, dos::OpenMode::read)) return 0;
    const std::optional<std::uint32_t> image = zol::image_size_of_file(file);
    const std::int64_t size = file.size();
    // An image with nothing behind it holds no lock archive. With an image of 50000 bytes, a file
    // of 50000 gives 0 and one of 60000 gives 50000.
    if (!image || size <= static_cast<std::int64_t>(*image)) return 0;
    return *image;
}

constexpr const char* classic_password_refused =
    "--- ロックファイル ( %s ) は従来の形式のためパスワードを変更できません ---\n";
constexpr const char* classic_cost_refused =
    "--- ロックファイル ( %s ) は従来の形式のため計算量を変更できません ---\n";
constexpr const char* convert_hint = "* 強力な形式に変換するときには ( -k ) オプションを指定して下さい *\n";
constexpr const char* password_changed = "* パスワードを変更しました *\n";
constexpr const char* cost_changed = "* パスワードの計算量を変更しました ( 回数 %u、メモリ %u M バイト ) *\n";
constexpr const char* converted_total = "* 合計 %d 個のロックを強力な形式に変換しました *\n";
constexpr const char* too_large =
    "--- 変換後のロックファイル ( %s ) が 4G バイトを越えるためロック ( %s ) は変換できません ---\n";
// A lock that fails its check is never copied on: the source stays, and no new archive is made.
constexpr const char* lock_damaged =
    "--- ロック ( %s ) のデータは壊れているか改変されています：変換しません ---\n";

void tell(const zol::Outcome& outcome) {
    if (outcome.failure == zol::Failure::lock_damaged) {
        dos::out(lock_damaged, dos::display_name(outcome.name).c_str());
        return;
    }
    if (outcome.failure == zol::Failure::archive_too_large) {
        dos::out(too_large, dos::display_name(outcome.name).c_str(),
                 dos::display_name(outcome.other).c_str());
        return;
    }
    zol::report(outcome);
}

// Does the work of the chosen mode and returns 1, or -1 on failure. The archive is opened with the
// present password first, so the prompt for a new password and the rewriting come only once that
// has succeeded.
int operate(cmdline::RunSettings& settings, KeyOptions& options) {
    zol::KeyedArchive archive;
    archive.name = settings.lock_archive_name;
    archive.file = zol::linked_file(archive.name);
    archive.base = lock_archive_base(archive.name);

    if (const zol::Outcome opened =
            zol::open_archive_format(settings.password, archive.name, settings.format, archive.base);
        !opened) {
        tell(opened);
        return -1;
    }
    // Null for a classic archive, which -k accepts and -c and -w refuse. The pointer looks into
    // settings.format, so that must stay in place until rewrap_archive() has returned.
    const auto* strong = dynamic_cast<const zol::StrongFormat*>(settings.format.get());
    if (settings.mode != mode_convert && !strong) {
        dos::out(settings.mode == mode_password ? classic_password_refused : classic_cost_refused,
                 dos::display_name(archive.name).c_str());
        dos::out("%s", convert_hint);
        return -1;
    }

    // A self-free archive's new file takes the stub this program carries, as zol -x takes zol's.
    dos::File own;
    // stub keeps a pointer to own, so own is declared out here; inside the block below it would be
    // destroyed before the rewrite uses it.
    zol::StubSource stub;
    if (archive.base != 0) {
        const std::string program = zol::own_program_name(settings.program_path);
        std::optional<std::uint32_t> image;
        if (zol::open_own_program(own, settings.program_path)) image = zol::image_size_of_file(own);
        // The program must carry something behind its own image, and that is where the stub
        // begins. An image of 200000 bytes in a file of 200000 has none, and the run ends before
        // the archive is rewritten.
        if (!image || own.size() <= static_cast<std::int64_t>(*image)) {
            dos::out(zol::text::no_stub, dos::display_name(program).c_str());
            return -1;
        }
        stub.file = &own;
        stub.offset = *image;
    }

    zol::StrongSettings cost;
    // Starts from the archive's own cost, and the options then override it one by one. An archive
    // at 3 passes and 65536 KiB run with "-w -t 2" ends at 2 passes and still 65536 KiB. A classic
    // archive has no cost to copy, so the defaults stand.
    if (strong) {
        cost.passes = strong->passes();
        cost.memory_kib = strong->memory_kib();
    }
    if (options.passes) cost.passes = *options.passes;
    if (options.memory_kib) cost.memory_kib = *options.memory_kib;
    cost.pad = !options.no_pad;

    // Only -c asks; -k without -n keeps the present password.
    if (settings.mode == mode_password && options.new_password.empty() &&
        cmdline::prompt_text(options.new_password, "New Password:", "Verify      :", settings.no_echo) != 1)
        return -1;
    // Binds to one of two strings owned by run(), so there is no further copy here to wipe.
    const std::string& new_password = options.new_password.empty() ? settings.password : options.new_password;
    if (!zol::password_fits(new_password)) return -1;

    // Both -c and -w end here: -c changes the password and, with -t or -m, the cost as well, while
    // -w passes the old password again with a new cost.
    if (settings.mode != mode_convert) {
        const zol::KeyResult result = zol::rewrap_archive(archive, *strong, new_password, cost, stub);
        if (!result.ok()) {
            tell(result.outcome);
            return -1;
        }
        if (settings.mode == mode_password)
            dos::out("%s", password_changed);
        else
            dos::out(cost_changed, cost.passes, cost.memory_kib / 1024);
        return 1;
    }

    // Without an output the target is the archive itself, base included. A separate output starts
    // its lock archive at byte 0, so base is reset for it.
    zol::KeyedArchive target = archive;
    if (!options.output.empty()) {
        target.name = options.output;
        target.file = zol::linked_file(target.name);
        target.base = 0;
    }
    const zol::StrongModule module(cost);
    const zol::KeyResult result =
        zol::convert_archive(archive, settings.password, target, module, new_password, stub);
    if (!result.ok()) {
        tell(result.outcome);
        return -1;
    }
    dos::out(converted_total, result.locks);
    return 1;
}

int run(int argc, char** argv) {
    cmdline::RunSettings settings;
    KeyOptions options;
    if (parse_command_line(argc, argv, settings, options) != 1) return -1;
    if (settings.mode == mode_usage) {
        show_usage();
        return 1;
    }
    if (settings.password.empty() && cmdline::prompt_password(settings, false) != 1) return -1;
    int status = -1;
    if (zol::password_fits(settings.password)) status = operate(settings, options);
    // operate() works on references to these strings, so they are wiped after it, whatever status
    // it gave. The format opened with the password is dropped here too, not left to the end of the
    // scope.
    dos::wipe(settings.password);
    dos::wipe(options.new_password);
    settings.format.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A core file would hold both passwords and the file key.
    static_cast<void>(dos::disable_crash_dumps());
    dos::init_console();
    // Installed before run(), so an interrupt during the rewrite already finds the cleanup in
    // place.
    store::install_interrupt_cleanup(zol::text::interrupted);
    dos::NameIndex names;
    dos::NameIndexScope names_in_use(names);
    const int result = run(argc, argv);
    dos::flush_out();
    return result == 1 ? 0 : 1;
}
