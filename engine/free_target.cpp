// Where a freed lock may be written. Lock names come from the archive, which is outside input: a
// name must not lead a free out of the directory it was joined to, through its own text or
// through symbolic links on the disk, also ones swapped in while the run goes on. The target is
// looked up beneath a handle of that directory (dos::resolve_beneath) and the free's working file
// is made in the folder that lookup ends in, so what was checked is what is written.
#include "engine/free_target.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dos/cp932.h"
#include "platform/dos/file.h"
#include "platform/dos/folder.h"
#include "platform/dos/name_index.h"
#include "platform/dos/path.h"
#include "platform/store/rollback.h"
#include "platform/store/work_file.h"

namespace zol {

namespace {

[[nodiscard]] bool is_separator(char c) { return c == '\\' || c == '/'; }

[[nodiscard]] bool character_allowed(unsigned char b) {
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

[[nodiscard]] bool starts_with_nocase(std::string_view text, std::string_view ascii) {
    if (text.size() < ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (dos::fold_ascii(text[i]) != dos::fold_ascii(ascii[i])) return false;
    return true;
}

// name: one component. double_byte: CP932 text, whose second bytes may look like ASCII, so the
// record's suffix counts only where a character begins; UTF-8 (a host name) holds no ASCII byte
// inside a character.
[[nodiscard]] bool own_name_component(std::string_view name, bool double_byte) {
    if (starts_with_nocase(name, store::working_file_prefix)) return true;
    const std::string_view suffix = store::rollback_suffix;
    if (name.empty() || name[0] != '.' || name.size() < suffix.size()) return false;
    const std::size_t at = name.size() - suffix.size();
    if (double_byte) {
        std::size_t i = 0;
        while (i < at) i += dos::char_length(name, i);
        if (i != at) return false;
    }
    return starts_with_nocase(name.substr(at), suffix);
}

// A host name (UTF-8) as a DOS name where it has one.
[[nodiscard]] bool own_host_name(std::string_view host_name) {
    const auto dos_name = dos::cp932_from_utf8(host_name);
    return dos_name ? own_name_component(*dos_name, true) : own_name_component(host_name, false);
}

std::optional<std::string> real_path(const std::string& host) {
    char buffer[PATH_MAX];
    if (!::realpath(host.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> host_of(std::string_view dos_path) {
    auto r = dos::resolve(dos_path);
    if (!r) return std::nullopt;
    std::string host = r->host;
    dos::drop_trailing_slash(host);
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

bool is_suite_own_name(std::string_view dos_path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < dos_path.size(); i += dos::char_length(dos_path, i))
        if (is_separator(dos_path[i]) || dos_path[i] == ':') start = i + 1;
    return own_name_component(dos_path.substr(start), true);
}

bool lock_name_target_inside(std::string_view lock_name, std::string_view directory, std::string_view target,
                             FreeTargetPlace* place, const ResolvedTarget* target_now) {
    FreeTargetPlace found;
    bool allowed = lock_name_usable_as_path(lock_name) && !is_suite_own_name(target);
    if (allowed) {
        // Where no place can be found, a create there would fail all the same: the free's open
        // error names the cause (a folder that does not exist, names equal but for case, a folder
        // that cannot be read). Nothing is made by path instead.
        dos::Folder own;
        const dos::Folder* root = nullptr;
        ResolvedTarget resolved_here;
        if (!target_now) {
            resolved_here.resolved = dos::resolve(target, &resolved_here.error);
            target_now = &resolved_here;
        }
        std::optional<std::string> target_host;
        if (target_now->resolved) {
            target_host = target_now->resolved->host;
            dos::drop_trailing_slash(*target_host);
        }
        std::string dir_host;
        const dos::Resolved* seen = target_now->resolved ? &*target_now->resolved : nullptr;
        bool seen_there = false;
        if (dos::NameIndex* index = dos::name_index_in_use()) {
            // Within an operation the directory's handle is opened once and lent again while the
            // directory is the same folder; the target's resolution has just seen that folder.
            root = index->directory_handle(directory, dir_host, seen, &seen_there);
        } else if (const auto host = host_of(directory)) {
            dir_host = *host;
            if (own.open_host(dir_host))
                root = &own;
            else
                errno = own.error();
        }
        if (!root) {
            found.open_error = errno;
        } else if (!target_host) {
            allowed = target_now->error == dos::ResolveError::ambiguous;
            found.open_error = dos::ambiguous_name;
        } else if (const auto below = dos::host_below(dir_host, *target_host); !below) {
            allowed = false;
        } else if (auto where = dos::resolve_beneath(
                       *root, *below, dos::BeneathLookup::automatic,
                       // A name in the directory itself that resolution asked beneath this handle.
                       seen_there && seen->last_seen_beneath && below->find('/') == std::string::npos
                           ? &seen->last_mode
                           : nullptr)) {
            // Links are followed: the name the file is made under is the one that counts.
            allowed = !own_host_name(where->name);
            found.where = std::move(*where);
        } else {
            allowed = errno != EXDEV && errno != ELOOP;
            found.open_error = errno;
        }
    }
    if (place) *place = std::move(found);
    return allowed;
}

std::string linked_file(std::string_view target) { return linked_file(target, dos::resolve(target)); }

std::string linked_file(std::string_view target, const std::optional<dos::Resolved>& resolved) {
    // A name that resolves to nothing on the host is no link.
    if (!resolved || !resolved->exists) return std::string(target);
    std::string host = resolved->host;
    dos::drop_trailing_slash(host);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string(target);
    const auto real = real_path(host);
    if (!real) return std::string(target);
    auto dos = dos::dos_from_host(*real);
    return dos ? *dos : std::string(target);
}

}  // namespace zol
