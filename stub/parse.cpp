#include <array>

#include "platform/dos/display.h"
#include "stub/sfzol.h"

namespace sfzol {

namespace {

using cmdline::add_message;
using cmdline::Messages;

constexpr std::array<cmdline::ModeOption, 3> mode_options{{
    {"-e", mode_extract},
    {"-f", mode_free},
    {"-t", mode_table},
}};

constexpr const char* target_not_used = "--- ＴＯ フリーファイル名 ( %s ) は%sモードでは不要です ---\n";

// The extraction target is named by exactly one name without a second part; every offence is
// reported before the parse fails.
bool check_extract(const Settings& settings, Messages& messages) {
    bool ok = true;
    for (std::size_t i = 1; i < settings.names.size(); ++i) {
        const cmdline::NameArgument& extra = settings.names[i];
        add_message(messages, "--- パラメータ ( %s%s%s ) は抽出モードでは不要です ---\n",
                    dos::display_name(extra.first).c_str(), extra.second.empty() ? "" : ";",
                    dos::display_name(extra.second).c_str());
        ok = false;
    }
    if (!settings.names.empty() && !settings.names[0].second.empty()) {
        add_message(messages, target_not_used, dos::display_name(settings.names[0].second).c_str(), "抽出");
        ok = false;
    }
    if (settings.names.empty()) {
        add_message(messages, "--- ロックアーカイバのファイル名が指定されていません ---\n");
        ok = false;
    }
    return ok;
}

bool check_table(const Settings& settings, Messages& messages) {
    bool ok = true;
    for (const cmdline::NameArgument& name : settings.names) {
        if (name.second.empty()) continue;
        add_message(messages, target_not_used, dos::display_name(name.second).c_str(), "表示");
        ok = false;
    }
    return ok;
}

bool validate(Settings& settings, Messages& messages) {
    // The default has to be set before the switch, so that "a;b" without a mode option is refused
    // as in table mode. mode_text changes along with mode to name the same option.
    if (settings.mode == mode_none) {
        settings.mode = mode_table;
        settings.mode_text = "-t";
    }
    switch (settings.mode) {
        case mode_extract:
            return check_extract(settings, messages);
        case mode_table:
            return check_table(settings, messages);
        default:
            return true;  // free takes any names
    }
}

}  // namespace

// Every name is a name argument: the archive is the program's own file.
const cmdline::ParseDesign parse_design{{mode_options, false}, mode_usage, validate};

cmdline::ParseOutcome parse_arguments(std::span<const std::string> args, Settings& settings,
                                      Messages& messages) {
    return cmdline::parse_arguments(args, parse_design, settings, messages);
}

int parse_command_line(int argc, char** argv, Settings& settings) {
    return cmdline::parse_command_line(argc, argv, parse_design, settings);
}

}  // namespace sfzol
