#include "cli/cmdline.h"

#include <cstdarg>
#include <cstdio>

#include "engine/names.h"
#include "platform/dos/console.h"

namespace cmdline {

void add_message(Messages& messages, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    messages.push_back(std::move(text));
}

namespace {

const ModeOption* find_mode(const ScanDesign& design, std::string_view arg) {
    for (const ModeOption& option : design.modes)
        if (option.text == arg) return &option;
    return nullptr;
}

void take_name(std::string_view arg, const ScanDesign& design, bool& archive_named, RunSettings& settings) {
    // "--x" is how a name beginning with a hyphen is written.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') arg.remove_prefix(1);
    if (design.first_name_is_archive && !archive_named) {
        archive_named = true;
        settings.lock_archive_name.assign(arg);
        zol::lower_name(settings.lock_archive_name);
        return;
    }
    NameArgument name;
    zol::split_name_argument(arg, name.first, name.second);
    zol::lower_name(name.first);
    zol::lower_name(name.second);
    settings.names.push_back(std::move(name));
}

}  // namespace

ParseOutcome scan_arguments(std::span<const std::string> args, const ScanDesign& design, RunSettings& settings,
                            Messages& messages) {
    ParseOutcome outcome;
    bool archive_named = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-p") {
            if (settings.prompt) {
                add_message(messages, "--- オプション ( -P ) が既に指定されています ---\n");
                return outcome;
            }
            if (!settings.password.empty()) {
                add_message(messages, "--- オプション ( -p ) は既に指定されています ---\n");
                return outcome;
            }
            if (i + 1 >= args.size()) {
                add_message(messages, "--- オプション ( -p ) の後にパスワードが指定されていません ---\n");
                return outcome;
            }
            ++i;
            if (args[i].size() > password_capacity) {
                // The password itself never reaches the screen.
                add_message(messages, "--- パスワード ( %.*s ) の長さが %d 文字を越えています ---\n",
                            static_cast<int>(password_mask.size()), password_mask.data(),
                            static_cast<int>(password_capacity));
                return outcome;
            }
            settings.password = args[i];
            settings.key_length = static_cast<std::int16_t>(settings.password.size());
        } else if (arg == "-P") {
            if (!settings.password.empty()) {
                add_message(messages, "--- オプション ( -p ) が既に指定されています ---\n");
                return outcome;
            }
            settings.prompt = true;
        } else if (arg == "-o") {
            settings.overwrite = true;
            settings.ignore_date = false;
        } else if (arg == "-O") {
            settings.overwrite = true;
            settings.ignore_date = true;
        } else if (arg == "-s") {
            settings.no_echo = true;
        } else if (const ModeOption* option = find_mode(design, arg)) {
            if (settings.mode != 0 && settings.mode != option->mode) {
                add_message(messages, "--- オプション ( %s ) と ( %s ) が同時に使用されています ---\n",
                            settings.mode_text.c_str(), arg.c_str());
                return outcome;
            }
            settings.mode = option->mode;
            settings.mode_text.assign(option->text);
        } else {
            take_name(arg, design, archive_named, settings);
        }
    }
    outcome.ok = true;
    return outcome;
}

std::optional<std::vector<std::string>> take_arguments(int argc, char** argv) {
    std::optional<std::vector<std::string>> args = dos::arguments_cp932(argc, argv);
    dos::wipe_arguments_after(argc, argv, "-p");
    return args;
}

int finish_parse(const ParseOutcome& outcome, const Messages& messages) {
    for (const std::string& message : messages) dos::out_text(message);
    dos::flush_out();
    return outcome.ok ? 1 : -1;
}

}  // namespace cmdline
