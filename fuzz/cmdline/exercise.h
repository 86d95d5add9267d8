// Drives the command-line scans of zol and SFZOL over one argv: the parse, its checks and the
// messages it collects, and the wipe of -p passwords from argv. What must hold whatever the
// arguments is counted when broken: a refused command line says why, a -p password never reaches a
// message and is wiped from argv, nothing else is wiped, an accepted zol run names its lock archive
// by a full path. Shared by the fuzz target and the replay.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse.h"
#include "platform/dos/console.h"
#include "platform/dos/cp932.h"
#include "stub/sfzol.h"

namespace zol::fuzz {

struct CommandLineFindings {
    int broken = 0;
    const char* first = nullptr;
};

// argv as a program is started with: the input split at zero bytes, the program's name first and
// at most 16 arguments after it. Whoever starts a program chooses its name, "-p" included.
inline std::vector<std::string> ArgumentsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at <= bytes.size() && args.size() < 17) {
        std::size_t zero = bytes.find('\0', at);
        if (zero == std::string_view::npos) zero = bytes.size();
        args.emplace_back(bytes.substr(at, zero - at));
        at = zero + 1;
    }
    if (size == 0) args.clear();
    return args;
}

// Every byte with "A" to "Z" folded onto "a" to "z", second bytes of double-byte characters too.
inline std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = dos::fold_ascii(c);
    return folded;
}

// Whether text holds the folded password in any case.
inline bool HoldsFolded(std::string_view text, std::string_view folded_password) {
    return Folded(text).find(folded_password) != std::string::npos;
}

// A password the messages could only hold by quoting it: six or more letters and digits that no
// other argument and no part of the current folder's name holds, in any case, as the scans lower
// the names they quote.
inline bool TraceablePassword(std::span<const std::string> args, std::size_t index, std::string_view cwd) {
    const std::string& pw = args[index];
    if (pw.size() < 6) return false;
    for (char c : pw)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    const std::string folded = Folded(pw);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (i != index && HoldsFolded(args[i], folded)) return false;
    return !HoldsFolded(cwd, folded);
}

inline CommandLineFindings ExerciseCommandLine(const std::uint8_t* data, std::size_t size,
                                               std::string_view cwd) {
    CommandLineFindings findings;
    auto broke = [&findings](const char* rule) {
        if (!findings.first) findings.first = rule;
        ++findings.broken;
    };
    const std::vector<std::string> argv_text = ArgumentsOf(data, size);
    // The scans see the arguments after the program's name, as dos::arguments_cp932 gives them.
    const std::span<const std::string> args =
        argv_text.empty() ? std::span<const std::string>() : std::span(argv_text).subspan(1);
    // The passwords, by their index in args, paired as the scan pairs them: the argument after
    // "-p" is the password, whatever it is.
    std::vector<std::size_t> passwords;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-p") passwords.push_back(++i);

    // Both programs wipe what follows every "-p" in argv before they scan.
    std::vector<std::string> wiped = argv_text;
    std::vector<char*> argv;
    for (std::string& arg : wiped) argv.push_back(arg.data());
    argv.push_back(nullptr);
    dos::wipe_arguments_after(static_cast<int>(wiped.size()), argv.data(), "-p");
    auto blank = [](const std::string& arg) { return arg.find_first_not_of('\0') == std::string::npos; };
    for (std::size_t i : passwords)
        if (!blank(wiped[i + 1])) broke("a password is wiped from argv");
    for (std::size_t i = 0; i < wiped.size(); ++i)
        if (wiped[i] != argv_text[i] && (i < 2 || argv_text[i - 1] != "-p"))
            broke("only what follows a -p is wiped from argv");

    for (int program = 0; program < 2; ++program) {
        cmdline::RunSettings settings;
        cmdline::Messages messages;
        const cmdline::ParseOutcome outcome = program == 0 ? zol::parse_arguments(args, settings, messages)
                                                           : sfzol::parse_arguments(args, settings, messages);
        if (!outcome.ok && messages.empty()) broke("a refused command line says why");
        for (std::size_t i : passwords) {
            if (!TraceablePassword(args, i, cwd)) continue;
            const std::string folded = Folded(args[i]);
            for (const std::string& m : messages)
                if (HoldsFolded(m, folded)) broke("a password never reaches a message");
        }
        if (program == 0 && outcome.ok && settings.mode != zol::parse_design.usage_mode) {
            const std::string& name = settings.lock_archive_name;
            if (name.size() < 3 || name[1] != ':' || name[2] != '\\')
                broke("zol names its archive by a full path");
        }
    }
    return findings;
}

}  // namespace zol::fuzz
