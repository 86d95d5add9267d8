#include <array>

#include "platform/dos/console.h"
#include "platform/dos/path.h"
#include "platform/dos/program.h"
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

// Every name is a name argument: the archive is the program's own file.
constexpr cmdline::ScanDesign design{mode_options, false};

constexpr const char* target_not_used = "--- ＴＯ フリーファイル名 ( %s ) は%sモードでは不要です ---\n";

// The extraction target is named by exactly one name without a second part; every offence is
// reported before the parse fails.
bool check_extract(const Settings& settings, Messages& messages) {
    bool ok = true;
    for (std::size_t i = 1; i < settings.names.size(); ++i) {
        const cmdline::NameArgument& extra = settings.names[i];
        add_message(messages, "--- パラメータ ( %s%s%s ) は抽出モードでは不要です ---\n", extra.first.c_str(),
                    extra.second.empty() ? "" : ";", extra.second.c_str());
        ok = false;
    }
    if (!settings.names.empty() && !settings.names[0].second.empty()) {
        add_message(messages, target_not_used, settings.names[0].second.c_str(), "抽出");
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
        add_message(messages, target_not_used, name.second.c_str(), "表示");
        ok = false;
    }
    return ok;
}

bool validate(Settings& settings, Messages& messages) {
    if (settings.password.empty() && !settings.prompt) {
        add_message(messages, "--- パスワードが指定されていません ( -p or -P ) ---\n");
        return false;
    }
    if (settings.mode == mode_none) {
        settings.mode = mode_table;
        settings.mode_text = "-t";
    }
    switch (settings.mode) {
    case mode_extract: return check_extract(settings, messages);
    case mode_table: return check_table(settings, messages);
    default: return true;  // free takes any names
    }
}

}  // namespace

cmdline::ParseOutcome parse_arguments(std::span<const std::string> args, Settings& settings, Messages& messages) {
    if (args.empty()) {
        settings.mode = mode_usage;
        return {true};
    }
    cmdline::ParseOutcome outcome = cmdline::scan_arguments(args, design, settings, messages);
    if (outcome.ok) outcome.ok = validate(settings, messages);
    return outcome;
}

int parse_command_line(int argc, char** argv, Settings& settings) {
    std::optional<std::vector<std::string>> args = cmdline::take_arguments(argc, argv);
    if (!args) return -1;
    // The file the system started, as DOS gives a program its own full path; argv[0] may be a
    // bare name found through PATH.
    // Empty when the file has no DOS name (a folder whose host name has no CP932 form); the stub
    // then reaches its own file by its host path.
    settings.program_path = dos::program_path();
    Messages messages;
    cmdline::ParseOutcome outcome = parse_arguments(*args, settings, messages);
    return cmdline::finish_parse(outcome, messages);
}

}  // namespace sfzol
