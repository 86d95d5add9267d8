#include "cli/parse.h"

#include <array>

#include "cli/messages.h"
#include "engine/fileserv.h"
#include "engine/format/choice.h"
#include "engine/names.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/path.h"

namespace zol {

namespace {

using cmdline::add_message;
using cmdline::Messages;

// Options that choose an operation. mode_none and mode_usage have no entry, since no option
// selects them. The array size has to follow the list: with fewer entries than the size,
// value-initialised ones would fill the end.
constexpr std::array<cmdline::ModeOption, 8> mode_options{{
    {"-l", mode_lock},
    {"-a", mode_add},
    {"-f", mode_free},
    {"-d", mode_delete},
    {"-r", mode_rename},
    {"-u", mode_update},
    {"-t", mode_table},
    {"-x", mode_self_free},
}};

// The messages print the limit with %d, which takes an int.
constexpr int limit = static_cast<int>(cmdline::lock_name_limit);

bool check_lock_names(const Settings& settings, Messages& messages) {
    if (settings.names.empty()) {
        add_message(messages, "--- フリーファイル名が指定されていません ---\n");
        return false;
    }
    bool ok = true;
    for (const NameArgument& name : settings.names) {
        const std::string& candidate = name.second.empty() ? name.first : name.second;
        if (candidate.size() > cmdline::lock_name_limit) {
            add_message(messages, "--- ロック名 ( %s ) の長さが %d 文字を越えています ---\n",
                        dos::display_name(candidate).c_str(), limit);
            ok = false;
        }
    }
    return ok;
}

// Every second part is reported with the mode's message before the parse fails.
bool check_no_second_parts(const Settings& settings, const char* format, Messages& messages) {
    bool ok = true;
    for (const NameArgument& name : settings.names) {
        if (!name.second.empty()) {
            add_message(messages, format, dos::display_name(name.second).c_str());
            ok = false;
        }
    }
    return ok;
}

bool check_delete(const Settings& settings, Messages& messages) {
    if (settings.names.empty()) {
        add_message(messages, "--- ロック名が指定されていません ---\n");
        return false;
    }
    // A second part makes no sense for a deletion, so the name check is left to the helper, with
    // the message of this mode.
    return check_no_second_parts(settings, "--- ＴＯ フリーファイル名 ( %s ) は削除モードでは不要です ---\n",
                                 messages);
}

bool check_rename(const Settings& settings, Messages& messages) {
    if (settings.names.empty()) {
        add_message(messages, "--- ロック名が指定されていません ---\n");
        return false;
    }
    // A new name must fit the 80 bytes of the name field; every offender is reported, as for -l.
    bool ok = true;
    for (const NameArgument& name : settings.names) {
        if (name.second.empty()) {
            add_message(messages, "--- 変更後のロック名が指定されていません ---\n");
            ok = false;
        } else if (name.second.size() > cmdline::lock_name_limit) {
            add_message(messages, "--- ロック名 ( %s ) の長さが %d 文字を越えています ---\n",
                        dos::display_name(name.second).c_str(), limit);
            ok = false;
        }
    }
    return ok;
}

bool check_update(const Settings& settings, Messages& messages) {
    if (settings.names.empty()) {
        add_message(messages, "--- フリーファイル名が指定されていません ---\n");
        return false;
    }
    // Second parts are welcome here (file_name;lock_name), so the empty list is the one thing
    // refused.
    return true;
}

// The self-free archive is named by exactly one name; it always ends in ".exe".
bool check_self_free(Settings& settings, Messages& messages) {
    bool ok = true;
    if (!settings.names.empty() && !settings.names[0].second.empty()) {
        add_message(messages,
                    "--- ＴＯ フリーファイル名 ( %s ) は自己解凍アーカイバ作成モードでは不要です ---\n",
                    dos::display_name(settings.names[0].second).c_str());
        ok = false;
    }
    for (std::size_t i = 1; i < settings.names.size(); ++i) {
        const NameArgument& extra = settings.names[i];
        add_message(messages, "--- パラメータ ( %s%s%s ) は自己解凍アーカイバ作成モードでは不要です ---\n",
                    dos::display_name(extra.first).c_str(), extra.second.empty() ? "" : ";",
                    dos::display_name(extra.second).c_str());
        ok = false;
    }
    if (settings.names.size() != 1) {
        add_message(messages, "--- 自己解凍アーカイバのファイル名が指定されていません ---\n");
        ok = false;
    }
    if (!ok) return false;

    std::string& target = settings.names[0].first;
    dos::PathParts parts = dos::split_path(target);
    lower_name(parts.ext);
    if (!parts.ext.empty() && parts.ext != ".exe") {
        add_message(messages,
                    "--- 自己解凍アーカイバのファイルタイプには ( .exe ) 以外は指定できません ---\n");
        return false;
    }
    target = parts.drive + parts.dir + parts.base + ".exe";
    return true;
}

// May change the settings, not just test them: the self-free check rewrites its name.
bool check_names(Settings& settings, Messages& messages) {
    switch (settings.mode) {
        case mode_lock:
        case mode_add:
            return check_lock_names(settings, messages);
        case mode_delete:
            return check_delete(settings, messages);
        case mode_rename:
            return check_rename(settings, messages);
        case mode_update:
            return check_update(settings, messages);
        case mode_table:
            return check_no_second_parts(
                settings, "--- ＴＯ フリーファイル名 ( %s ) は表示モードでは不要です ---\n", messages);
        case mode_self_free:
            return check_self_free(settings, messages);
        default:
            return true;  // free takes any names
    }
}

bool make_full_archive_path(Settings& settings, Messages& messages) {
    return cmdline::full_lock_archive_path(settings.lock_archive_name, lock_archive_path_limit, messages);
}

// Only a new archive takes ZOL_FORMAT: every other mode keeps the format the archive has. A value
// that is refused ends the run here, before the password is asked, never as a classic archive.
bool choose_new_format(Settings& settings, Messages& messages) {
    const std::optional<std::string> value = dos::get_env("ZOL_FORMAT");
    settings.new_format = chosen_format_module(value);
    if (settings.new_format) return true;
    add_message(messages, text::format_refused, dos::display_name(*value).c_str());
    add_message(messages, "%s", text::format_hint);
    return false;
}

bool validate(Settings& settings, Messages& messages) {
    if (settings.mode == mode_none) {
        add_message(messages, "--- 動作モードが指定されていません ( -l,-a,-f,-d,-r,-u or -t ) ---\n");
        return false;
    }
    if (settings.lock_archive_name.empty()) {
        add_message(messages, "--- ロックファイル名が指定されていません ---\n");
        return false;
    }
    bool exists = file_exists(settings.lock_archive_name);
    // A relative name cannot be tested while the current directory is unusable: why is the parse's
    // one message.
    if (!exists && cmdline::needs_unusable_current_directory(settings.lock_archive_name)) {
        messages.push_back(cmdline::current_directory_message());
        return false;
    }
    if (settings.mode == mode_lock) {
        if (exists && !settings.overwrite) {
            add_message(messages, "--- ロックファイル ( %s ) は既に存在しています ---\n",
                        dos::display_name(settings.lock_archive_name).c_str());
            add_message(messages, "* 上書きをするときには ( -o または -O ) オプションを指定して下さい *\n");
            return false;
        }
    } else if (!exists) {
        add_message(messages, "--- ロックファイル ( %s ) は存在していません ---\n",
                    dos::display_name(settings.lock_archive_name).c_str());
        return false;
    }
    if (!check_names(settings, messages)) return false;
    if (!make_full_archive_path(settings, messages)) return false;
    return settings.mode != mode_lock || choose_new_format(settings, messages);
}

}  // namespace

// The first name names the lock archive.
const cmdline::ParseDesign parse_design{{mode_options, true}, mode_usage, validate};

cmdline::ParseOutcome parse_arguments(std::span<const std::string> args, Settings& settings,
                                      Messages& messages) {
    return cmdline::parse_arguments(args, parse_design, settings, messages);
}

// Uses the same design as parse_arguments, so the same options and checks apply by either way in.
int parse_command_line(int argc, char** argv, Settings& settings) {
    return cmdline::parse_command_line(argc, argv, parse_design, settings);
}

}  // namespace zol
