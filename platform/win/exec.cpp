#include "platform/win/exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/cp932.h"
#include "platform/dos/path.h"
#include "platform/win/win.h"

namespace win::exec {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool regular_file(const std::string& host) {
    struct stat st {};
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory(const std::string& host) {
    struct stat st {};
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Host path of a DOS or host ("/") path as written, whether or not it exists.
std::optional<std::string> host_of(std::string_view path) {
    if (!path.empty() && path[0] == '/') return dos::utf8_from_cp932(path);
    auto r = dos::resolve(path);
    if (!r) return std::nullopt;
    return r->host;
}

bool ends_with_exe(std::string_view s) {
    return s.size() >= 4 && dos::compare_nocase(s.substr(s.size() - 4), ".exe") == 0;
}

// Start of the last name component (after the last "\", "/" or ":"), double-byte aware.
std::size_t name_start(std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); i += dos::char_length(s, i))
        if (s[i] == '\\' || s[i] == '/' || s[i] == ':') start = i + 1;
    return start;
}

// The ".EXE" fallback: programs here carry no extension and are named in lower case.
std::string fallback_name(std::string_view path) {
    std::size_t start = name_start(path);
    std::string base(path.substr(start, path.size() - 4 - start));
    return std::string(path.substr(0, start)) + dos::ascii_lower(base);
}

}  // namespace

std::optional<std::string> find_program_host(std::string_view path) {
    if (path.empty()) return std::nullopt;
    if (auto host = host_of(path); host && regular_file(*host)) return host;
    if (ends_with_exe(path) && name_start(path) < path.size() - 4) {
        if (auto host = host_of(fallback_name(path)); host && regular_file(*host)) return host;
    }
    return std::nullopt;
}

Split split_command(std::string_view command) {
    std::size_t begin = 0;
    while (begin < command.size() && is_blank(command[begin])) ++begin;
    command.remove_prefix(begin);
    while (!command.empty() && is_blank(command.back())) command.remove_suffix(1);
    if (command.empty()) return {std::nullopt, 2};

    // Each blank ends a candidate; the first candidate that names a program file wins.
    for (std::size_t end = 0; end <= command.size();
         end += end < command.size() ? dos::char_length(command, end) : 1) {
        if (end < command.size() && !is_blank(command[end])) continue;
        auto host = find_program_host(command.substr(0, end));
        if (!host) continue;
        if (access(host->c_str(), X_OK) != 0) return {std::nullopt, 5};
        Command c;
        c.host_program = *host;
        std::string_view rest = command.substr(end);
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && is_blank(rest[i])) ++i;
            std::size_t from = i;
            while (i < rest.size() && !is_blank(rest[i])) i += dos::char_length(rest, i);
            if (i > from) {
                auto arg = dos::utf8_from_cp932(rest.substr(from, i - from));
                if (!arg) return {std::nullopt, 2};
                c.args.push_back(*arg);
            }
        }
        return {std::move(c), 0};
    }

    // Nothing names a program: say whether the folder of the first word is there at all.
    std::size_t first_end = 0;
    while (first_end < command.size() && !is_blank(command[first_end]))
        first_end += dos::char_length(command, first_end);
    std::string_view first = command.substr(0, first_end);
    std::size_t start = name_start(first);
    if (start > 0) {
        std::string_view folder = first.substr(0, start);
        auto host = host_of(folder);
        if (!host || !directory(*host)) return {std::nullopt, 3};
    }
    return {std::nullopt, 2};
}

}  // namespace win::exec
