// Drives the command-line scans of zol and SFZOL over one argument list: the parse, its checks and
// the messages it collects. What must hold whatever the arguments is counted when broken: a
// refused command line says why, a -p password never reaches a message, an accepted zol run names
// its lock archive by a full path. Shared by the fuzz target and the replay.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse.h"
#include "stub/sfzol.h"

namespace zol::fuzz {

struct CommandLineFindings {
    int broken = 0;
    const char* first = nullptr;
};

// The arguments: the input split at zero bytes, at most 16 of them.
inline std::vector<std::string> ArgumentsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at <= bytes.size() && args.size() < 16) {
        std::size_t zero = bytes.find('\0', at);
        if (zero == std::string_view::npos) zero = bytes.size();
        args.emplace_back(bytes.substr(at, zero - at));
        at = zero + 1;
    }
    if (size == 0) args.clear();
    return args;
}

// A password the messages could only hold by quoting it: six or more letters and digits that no
// other argument and no part of the current folder's name holds.
inline bool TraceablePassword(const std::vector<std::string>& args, std::size_t index, std::string_view cwd) {
    const std::string& pw = args[index];
    if (pw.size() < 6) return false;
    for (char c : pw)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (i != index && args[i].find(pw) != std::string::npos) return false;
    return cwd.find(pw) == std::string_view::npos;
}

inline CommandLineFindings ExerciseCommandLine(const std::uint8_t* data, std::size_t size,
                                               std::string_view cwd) {
    CommandLineFindings findings;
    auto broke = [&findings](const char* rule) {
        if (!findings.first) findings.first = rule;
        ++findings.broken;
    };
    const std::vector<std::string> args = ArgumentsOf(data, size);
    for (int program = 0; program < 2; ++program) {
        cmdline::RunSettings settings;
        cmdline::Messages messages;
        const cmdline::ParseOutcome outcome = program == 0 ? zol::parse_arguments(args, settings, messages)
                                                           : sfzol::parse_arguments(args, settings, messages);
        if (!outcome.ok && messages.empty()) broke("a refused command line says why");
        // Paired as the scan pairs them: the argument after "-p" is the password, whatever it is.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] != "-p") continue;
            ++i;
            if (!TraceablePassword(args, i, cwd)) continue;
            for (const std::string& m : messages)
                if (m.find(args[i]) != std::string::npos) broke("a password never reaches a message");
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
