// Where a freed lock may be written. Lock names come from the archive, which is outside input: a
// name must not lead a free out of the directory it was joined to, through its own text or
// through symbolic links already on the disk. Following links needs the host's own view of the
// path, so this file asks POSIX for it directly.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/archive_ops.h"
#include "platform/dos/console.h"
#include "platform/dos/cp932.h"
#include "platform/dos/path.h"

namespace zol {

namespace {

constexpr const char* refused_name = "* ロック名 ( %s ) はフリーファイル名に使えません：無視します *\n";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool character_allowed(unsigned char b) {
    if (b < 0x20 || b == 0x7F) return false;
    switch (b) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '|':
            return false;
        default:
            return true;
    }
}

std::optional<std::string> real_path(const std::string& host) {
    char buffer[PATH_MAX];
    if (!::realpath(host.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

// The host path with every link followed, for a path whose last components may not exist yet.
// nullopt when it cannot be told (a dangling link, an unreadable folder).
std::optional<std::string> resolved_host(std::string host) {
    std::vector<std::string> missing;
    for (;;) {
        struct stat st;
        if (::lstat(host.c_str(), &st) == 0) {
            auto real = real_path(host);
            if (!real) return std::nullopt;  // a link that leads nowhere may lead anywhere later
            std::string out = *real;
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) out += (out == "/" ? "" : "/") + *it;
            return out;
        }
        const auto slash = host.find_last_of('/');
        if (slash == std::string::npos || host == "/") return std::nullopt;
        missing.push_back(host.substr(slash + 1));
        host = slash == 0 ? "/" : host.substr(0, slash);
    }
}

std::optional<std::string> host_of(std::string_view dos_path, dos::ResolveError* error = nullptr) {
    auto r = dos::resolve(dos_path, error);
    if (!r) return std::nullopt;
    std::string host = r->host;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    return host;
}

}  // namespace

bool lock_name_usable_as_path(std::string_view name) {
    if (name.empty() || is_separator(name[0])) return false;
    std::string component;
    auto component_ok = [&component] {
        if (component.empty() || component == "..") return false;
        return dos::utf8_from_cp932(component).has_value();
    };
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = dos::char_length(name, i);
        const auto b = static_cast<unsigned char>(name[i]);
        if (n == 1 && is_separator(name[i])) {
            if (!component_ok()) return false;
            component.clear();
        } else {
            // A lone lead byte at the end is no character at all.
            if (n == 1 && (dos::is_lead_byte(b) || !character_allowed(b))) return false;
            component.append(name.substr(i, n));
        }
        i += n;
    }
    return component_ok();
}

bool lock_name_target_allowed(std::string_view lock_name, std::string_view directory,
                              std::string_view target) {
    bool allowed = lock_name_usable_as_path(lock_name);
    if (allowed) {
        const auto dir_host = host_of(directory);
        // A folder the user named that does not exist holds nothing a link could lead out of:
        // no file can be made in it, and the open of the free says why.
        struct stat dir_st;
        if (dir_host && ::lstat(dir_host->c_str(), &dir_st) != 0 && errno == ENOENT) return true;
        dos::ResolveError error = dos::ResolveError::none;
        const auto target_host = host_of(target, &error);
        // A target that matches several host names only by case is no way out of the folder:
        // nothing can open it, and the open of the free says why.
        if (!target_host && error == dos::ResolveError::ambiguous) return true;
        const auto dir_real = dir_host ? real_path(*dir_host) : std::nullopt;
        const auto target_real = target_host ? resolved_host(*target_host) : std::nullopt;
        allowed = false;
        if (dir_real && target_real) {
            const std::string prefix = *dir_real == "/" ? "/" : *dir_real + "/";
            allowed =
                target_real->size() > prefix.size() && target_real->compare(0, prefix.size(), prefix) == 0;
        }
    }
    if (!allowed) dos::out(refused_name, std::string(lock_name).c_str());
    return allowed;
}

std::string linked_file(std::string_view target) {
    const auto host = host_of(target);
    struct stat st;
    if (!host || ::lstat(host->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string(target);
    const auto real = real_path(*host);
    if (!real) return std::string(target);
    auto dos = dos::dos_from_host(*real);
    return dos ? *dos : std::string(target);
}

}  // namespace zol
