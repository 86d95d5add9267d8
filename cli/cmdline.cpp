#include "cli/cmdline.h"

#include <cstdarg>
#include <cstdio>

#include "cli/messages.h"
#include "cli/prompt.h"
#include "engine/names.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/name_index.h"
#include "platform/dos/path.h"
#include "platform/dos/program.h"
#include "platform/dos/secure.h"
#include "platform/store/cleanup.h"

namespace cmdline {

// Formats in two passes: the first only measures, the second writes into a string of that size.
// The first pass uses up args, so the second needs the copy made before it.
void add_message(Messages& messages, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is for the terminating zero, which lands on the one std::string already keeps
    // after its text.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    messages.push_back(std::move(text));
}

namespace {

// The result points into the design's own table. nullptr makes the scan take the argument as a
// name, so a mistyped option is not refused here.
const ModeOption* find_mode(const ScanDesign& design, std::string_view arg) {
    for (const ModeOption& option : design.modes)
        if (option.text == arg) return &option;
    return nullptr;
}

void take_name(std::string_view arg, const ScanDesign& design, bool& archive_named, RunSettings& settings) {
    // "--x" is how a name beginning with a hyphen is written.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') arg.remove_prefix(1);
    // Only the first name is kept whole as the archive; a ";" in it does not split it. Later names
    // go to the name arguments.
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

ParseOutcome scan_arguments(std::span<const std::string> args, const ScanDesign& design,
                            RunSettings& settings, Messages& messages) {
    // ok starts false, so every early return below reports failure, with settings filled only up
    // to the argument at fault.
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
            // The next argument is the password whatever it looks like: "-p -o" gives the password
            // "-o" and sets no overwrite.
            ++i;
            // The limit counts CP932 bytes, not characters: 80 bytes pass, 81 are refused.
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
            // Both flags are set each time, so the last of -o and -O wins: "-O -o" compares dates
            // again.
            settings.overwrite = true;
            settings.ignore_date = false;
        } else if (arg == "-O") {
            settings.overwrite = true;
            settings.ignore_date = true;
        } else if (arg == "-s") {
            settings.no_echo = true;
        } else if (const ModeOption* option = find_mode(design, arg)) {
            // Mode numbers are compared, so repeating an option is accepted, while "-l -a" stops
            // with both texts in the message.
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

ParseOutcome parse_arguments(std::span<const std::string> args, const ParseDesign& design,
                             RunSettings& settings, Messages& messages) {
    if (args.empty()) {
        settings.mode = design.usage_mode;
        return {true};
    }
    ParseOutcome outcome = scan_arguments(args, design.scan, settings, messages);
    if (!outcome.ok) return outcome;
    // An empty argument after -p also ends here, since an empty password counts as none given.
    if (settings.password.empty() && !settings.prompt) {
        add_message(messages, "--- パスワードが指定されていません ( -p or -P ) ---\n");
        outcome.ok = false;
        return outcome;
    }
    // The program's own checks run last and can rely on a password or -P being present.
    outcome.ok = design.validate(settings, messages);
    return outcome;
}

int parse_command_line(int argc, char** argv, const ParseDesign& design, RunSettings& settings) {
    std::optional<std::vector<std::string>> args = dos::arguments_cp932(argc, argv);
    // Comes after the conversion, which still needs the text, and before the failure return, so
    // argv is wiped on that path too.
    dos::wipe_arguments_after(argc, argv, "-p");
    if (!args) return -1;
    // The file the system started, as DOS gives a program its own full path; argv[0] may be a
    // bare name found through PATH.
    settings.program_path = dos::program_path();
    Messages messages;
    const ParseOutcome outcome = parse_arguments(*args, design, settings, messages);
    // The settings hold what the run needs; the converted arguments hold a -p password too.
    for (std::string& arg : *args) dos::wipe(arg);
    // Messages are separate strings, so wiping the arguments leaves them intact. They are printed
    // for a successful parse as well.
    for (const std::string& message : messages) dos::out_text(message);
    dos::flush_out();
    return outcome.ok ? 1 : -1;
}

bool full_lock_archive_path(std::string& name, std::size_t limit, Messages& messages) {
    dos::PathError error = dos::PathError::none;
    std::optional<std::string> full = dos::full_path(name, limit, &error);
    if (!full) {
        switch (error) {
            case dos::PathError::no_current_directory:
                messages.push_back(current_directory_message());
                break;
            case dos::PathError::outside_drives:
                // A host path ("/...") that no drive letter reaches has no DOS form to work with.
                add_message(messages, "--- ロックファイル名 ( %s ) はどのドライブにも含まれていません ---\n",
                            dos::display_name(name).c_str());
                break;
            default:
                add_message(messages,
                            "--- ロックファイル名 ( %s ) のフルパスが %d バイトを越えています ---\n",
                            dos::display_name(name).c_str(), static_cast<int>(limit));
                break;
        }
        return false;
    }
    name = std::move(*full);
    zol::lower_name(name);
    return true;
}

std::string current_directory_message() {
    dos::CurrentDirectoryError error;
    if (dos::current_directory(&error)) return {};
    Messages text;
    switch (error.kind) {
        case dos::CurrentDirectoryError::outside_drives:
            add_message(text, "--- カレントディレクトリ ( %s ) はどのドライブにも含まれていません ---\n",
                        dos::display_name(dos::cp932_for_display(error.host)).c_str());
            break;
        case dos::CurrentDirectoryError::not_cp932:
            add_message(text, "--- カレントディレクトリ ( %s ) の名前はシフトＪＩＳで表せません ---\n",
                        dos::display_name(dos::cp932_for_display(error.host)).c_str());
            break;
        default:
            add_message(text, "--- カレントディレクトリが取得できません ---\n");
            break;
    }
    return text.front();
}

void tell_current_directory(RunSettings& settings) {
    // The flag is set only once a message is printed, so a call made while the directory is usable
    // does not silence a later failure.
    if (settings.current_directory_told) return;
    const std::string message = current_directory_message();
    if (message.empty()) return;
    settings.current_directory_told = true;
    dos::out_text(message);
}

bool needs_unusable_current_directory(std::string_view path) {
    dos::PathError error = dos::PathError::none;
    // A path that fails for another reason gives false, so the current directory is not blamed for
    // it.
    return !dos::full_path(path, std::string::npos, &error) && error == dos::PathError::no_current_directory;
}

namespace {

int run(int argc, char** argv, const ProgramDesign& design) {
    RunSettings settings;
    if (parse_command_line(argc, argv, design.parse, settings) != 1) return -1;
    if (settings.mode == design.parse.usage_mode) {
        design.show_usage();
        return 1;
    }
    // The parse refuses a run with neither -p nor -P, so an empty password means -P.
    if (settings.password.empty() &&
        prompt_password(settings, design.new_archive_mode != 0 && settings.mode == design.new_archive_mode) !=
            1)
        return -1;
    // A password no format takes ends the run as it begins.
    if (!zol::password_fits(settings.password)) {
        dos::wipe(settings.password);
        return -1;
    }
    const int status = design.operate(settings);
    dos::wipe(settings.password);
    settings.format.reset();
    return status;
}

}  // namespace

int run_program(int argc, char** argv, const ProgramDesign& design) {
    // A core file would hold the password and the key. A host that refuses the limits only loses
    // that protection: the run goes on as it would without them.
    static_cast<void>(dos::disable_crash_dumps());
    dos::init_console();
    store::install_interrupt_cleanup(zol::text::interrupted);
    // One run is one operation: the folders it looks into are listed once for all its names.
    dos::NameIndex names;
    dos::NameIndexScope names_in_use(names);
    const int result = run(argc, argv, design);
    dos::flush_out();
    return result == 1 ? 0 : 1;
}

}  // namespace cmdline
