// Drive table, current directory, path split and full path, and case-insensitive resolution.
#include "platform/dos/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/dos/cp932.h"
#include "platform/dos/name_index.h"

namespace dos {
namespace {

// Right for single-byte characters only: the second byte of a double-byte one can equal 0x5C, so
// code walking CP932 text tests char_length first.
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char fold(char c) { return fold_ascii(c); }

// Components of a CP932 path between separators, empty ones dropped. A double-byte character is
// one unit, so the 0x5C of "表" (0x95 0x5C) never splits.
std::vector<std::string> cp932_components(std::string_view s) {
    std::vector<std::string> parts;
    // At most one component more than there are separator bytes: one allocation for the list.
    std::size_t bytes = 0;
    for (char c : s) bytes += is_separator(c);
    parts.reserve(bytes + 1);
    std::string cur;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_length(s, i);
        if (n == 1 && is_separator(s[i])) {
            if (!cur.empty()) parts.push_back(std::move(cur));
            // A moved-from string has unspecified content, so it is cleared before the next
            // component is gathered.
            cur.clear();
        } else {
            cur.append(s.substr(i, n));
        }
        i += n;
    }
    if (!cur.empty()) parts.push_back(std::move(cur));
    return parts;
}

// "." dropped, ".." takes one component back but never climbs above the start.
std::vector<std::string> fold_dots(const std::vector<std::string>& base,
                                   const std::vector<std::string>& rest) {
    std::vector<std::string> out;
    out.reserve(base.size() + rest.size());
    out.assign(base.begin(), base.end());
    // Dots are interpreted in rest only; base is taken as already folded. A ".." can reach back
    // into base: {a, b} with {.., c} gives {a, c}.
    for (const auto& c : rest) {
        if (c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Walks from the front because the last byte alone cannot tell: in "表" it is 0x5C and yet part of
// the character. Empty text gives false.
bool ends_with_separator(std::string_view s) {
    bool last_sep = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_length(s, i);
        last_sep = n == 1 && is_separator(s[i]);
        i += n;
    }
    return last_sep;
}

// Without components the result is the root, "c:\"; otherwise there is no closing backslash: {a,
// b} gives "c:\a\b".
std::string join_dos(char letter, const std::vector<std::string>& comps) {
    std::string out{letter, ':', '\\'};
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (i) out += '\\';
        out += comps[i];
    }
    return out;
}

// Whole components are compared, so /home/ab does not lie under /home/a. An empty prefix, the host
// root, matches every path.
bool starts_with(const std::vector<std::string>& comps, const std::vector<std::string>& prefix) {
    if (prefix.size() > comps.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (comps[i] != prefix[i]) return false;
    return true;
}

std::vector<Drive> build_table() {
    // Drive c starts out as the whole host tree, its root being ""; an entry for c in the setting
    // replaces that.
    std::vector<Drive> table{{'c', ""}};
    // ZOL_DRIVES="d=/host/folder;e=/other": host paths are taken as the host spells them.
    const char* env = std::getenv("ZOL_DRIVES");
    if (!env) return table;
    std::string_view setting(env);
    std::size_t i = 0;
    // A setting that is empty or ends in ";" gives one last empty entry, which the length test
    // below skips.
    while (i <= setting.size()) {
        std::size_t j = setting.find(';', i);
        if (j == std::string_view::npos) j = setting.size();
        std::string_view entry = setting.substr(i, j - i);
        i = j + 1;
        // Malformed entries are skipped: a letter, "=", an absolute host folder.
        if (entry.size() < 3 || !is_ascii_letter(entry[0]) || entry[1] != '=' || entry[2] != '/') continue;
        char letter = fold(entry[0]);
        std::string root;
        // Rebuilding from components evens out the spelling: "/mnt//x/../y/" becomes "/mnt/y", and
        // "/" becomes "".
        for (const auto& c : fold_dots({}, host_components(entry.substr(2)))) root += "/" + c;
        bool replaced = false;
        // One drive per letter is kept, and the last entry for a letter wins.
        for (auto& d : table)
            if (d.letter == letter) {
                d.host_root = root;
                replaced = true;
            }
        if (!replaced) table.push_back({letter, root});
    }
    return table;
}

std::vector<Drive>& table_storage() {
    // Built at first use and then kept, so a later change of the environment shows only after
    // reset_drive_table.
    static std::vector<Drive> table = build_table();
    return table;
}

// The mounted drive whose folder is the longest prefix of comps; comps loses that prefix.
// to_components gives a drive root's components in the encoding of comps.
template <typename Split>
std::optional<char> map_through_table(std::vector<std::string>& comps, Split to_components) {
    std::optional<char> best;
    std::size_t best_len = 0;
    for (const auto& d : drive_table()) {
        auto root = to_components(d.host_root);
        // A root that cannot be put into the encoding of comps cannot be compared, so that drive
        // is passed over.
        if (!root) continue;
        // With c at "" and d at /mnt/d, /mnt/d/x goes to d and leaves x. The test of best lets a
        // root of length 0 win at all, and between equal lengths the earlier drive stays.
        if (starts_with(comps, *root) && (!best || root->size() > best_len)) {
            best = d.letter;
            best_len = root->size();
        }
    }
    if (best) comps.erase(comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(best_len));
    return best;
}

std::optional<std::string> current_directory_impl(CurrentDirectoryError* error) {
    auto fail = [error](CurrentDirectoryError::Kind kind, std::string host) -> std::optional<std::string> {
        if (error) *error = CurrentDirectoryError{kind, std::move(host)};
        return std::nullopt;
    };
    // Reset first, so that nothing of an earlier failure is left after a success.
    if (error) *error = CurrentDirectoryError{};
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        // ERANGE means the buffer is too small and is met by doubling it; other failures are
        // final.
        if (errno != ERANGE) return fail(CurrentDirectoryError::unavailable, {});
        buf.resize(buf.size() * 2);
    }
    std::string host = buf.data();
    std::vector<std::string> comps = fold_dots({}, host_components(host));
    // This mapping only finds out whether a drive covers the folder. That tells apart the two ways
    // dos_from_host could fail below: no drive, or a name CP932 cannot hold.
    auto letter = map_through_table(comps, [](const std::string& root) {
        return std::optional<std::vector<std::string>>(host_components(root));
    });
    if (!letter) return fail(CurrentDirectoryError::outside_drives, std::move(host));
    auto dos = dos_from_host(host);
    if (!dos) return fail(CurrentDirectoryError::not_cp932, std::move(host));
    return dos;
}

}  // namespace

// A lone "/" stays, so the root remains a usable path: "/a//" becomes "/a", and "//" becomes "/".
void drop_trailing_slash(std::string& host) {
    while (host.size() > 1 && host.back() == '/') host.pop_back();
}

// Bytes can be searched directly, since in UTF-8 no byte of a longer character equals "/". Dots
// are left for fold_dots, and empty components are dropped.
std::vector<std::string> host_components(std::string_view s) {
    std::vector<std::string> parts;
    parts.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '/')) + 1);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        if (j > i) parts.emplace_back(s.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

const std::vector<Drive>& drive_table() { return table_storage(); }

// The vector is refilled in place: pointers to a Drive taken before this call must not be used
// after it.
void reset_drive_table() { table_storage() = build_table(); }

// An empty string is a real answer, the host root; only nullopt means that there is no such drive.
std::optional<std::string> drive_root(char letter) {
    letter = fold(letter);
    for (const auto& d : drive_table())
        if (d.letter == letter) return d.host_root;
    return std::nullopt;
}

bool drive_ready(char letter) {
    auto root = drive_root(letter);
    if (!root) return false;
    struct stat st;
    // stat follows links, so a root that is a link to a folder is ready too.
    return stat(root->empty() ? "/" : root->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> dos_from_host(std::string_view host_path) {
    if (host_path.empty() || host_path[0] != '/') return std::nullopt;
    // Dots are folded in the text alone, without asking the host, before a drive is looked for.
    std::vector<std::string> comps = fold_dots({}, host_components(host_path));
    auto letter = map_through_table(comps, [](const std::string& root) {
        return std::optional<std::vector<std::string>>(host_components(root));
    });
    if (!letter) return std::nullopt;
    std::vector<std::string> dos_comps;
    for (const auto& c : comps) {
        // A name that does not come back as itself would resolve to another host entry.
        if (!round_trips_utf8(c)) return std::nullopt;
        auto converted = cp932_from_utf8(c);
        if (!converted) return std::nullopt;
        dos_comps.push_back(std::move(*converted));
    }
    return join_dos(*letter, dos_comps);
}

std::optional<std::string> current_directory(CurrentDirectoryError* error) {
    return current_directory_impl(error);
}

bool change_directory(std::string_view dos_dir) {
    auto r = resolve(dos_dir);
    // resolve also succeeds for paths that are not there yet, so existence is tested apart. A file
    // passes this test and is refused by chdir.
    if (!r || !r->exists) return false;
    return chdir(r->host.c_str()) == 0;
}

PathParts split_path(std::string_view path) {
    PathParts parts;
    std::size_t start = 0;
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        parts.drive = std::string(path.substr(0, 2));
        start = 2;
    }
    // Last separator and last dot after it, walking whole characters.
    std::size_t name_start = start;
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = start; i < path.size();) {
        std::size_t n = char_length(path, i);
        if (n == 1 && is_separator(path[i])) {
            // A dot seen so far belongs to a folder name and is forgotten: "a.b\c" has no
            // extension.
            name_start = i + 1;
            dot = std::string_view::npos;
        } else if (n == 1 && path[i] == '.') {
            dot = i;
        }
        i += n;
    }
    // dir keeps its closing separator and ext its dot, so the four parts joined give the path
    // back: "c:\x\a.tar.gz" splits into "c:", "\x\", "a.tar" and ".gz".
    parts.dir = std::string(path.substr(start, name_start - start));
    if (dot == std::string_view::npos) {
        parts.base = std::string(path.substr(name_start));
    } else {
        parts.base = std::string(path.substr(name_start, dot - name_start));
        parts.ext = std::string(path.substr(dot));
    }
    return parts;
}

// Each form of path sets letter, base and rest; the common end then folds rest onto base. Nothing
// is looked up among the host's files except the current directory, so the result need not exist.
std::optional<std::string> full_path(std::string_view path, std::size_t max_length, PathError* error) {
    auto fail = [&](PathError e) -> std::optional<std::string> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (error) *error = PathError::none;

    char letter = 0;
    std::vector<std::string> base;
    std::string_view rest = path;
    // Called only by the forms that depend on the current directory, so a path with drive and root
    // works even when there is none.
    auto current = [&]() -> std::optional<std::pair<char, std::vector<std::string>>> {
        auto cwd = current_directory();
        if (!cwd) return std::nullopt;
        return std::make_pair((*cwd)[0], cp932_components(std::string_view(*cwd).substr(2)));
    };

    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        letter = fold(path[0]);
        rest = path.substr(2);
        if (rest.empty() || !is_separator(rest[0])) {
            // Relative on a drive: its current directory, which is the root unless it is ours.
            auto cur = current();
            if (!cur) return fail(PathError::no_current_directory);
            // With c:\work current, "c:x" gives "c:\work\x", while "d:x" gives "d:\x".
            if (cur->first == letter) base = std::move(cur->second);
        }
    } else if (!path.empty() && path[0] == '/') {
        // A leading "/" means a path in the host's tree, unlike a leading "\", which is the root
        // of the current drive. With d at /mnt/d, "/mnt/d/x" gives "d:\x".
        std::vector<std::string> comps = fold_dots({}, cp932_components(path));
        auto mapped =
            map_through_table(comps, [](const std::string& root) -> std::optional<std::vector<std::string>> {
                // comps is CP932 here, so the drive roots, kept in the host's UTF-8, are converted
                // before they are compared.
                auto r = cp932_from_utf8(root);
                if (!r) return std::nullopt;
                return cp932_components(*r);
            });
        if (!mapped) return fail(PathError::outside_drives);
        letter = *mapped;
        base = std::move(comps);
        // The whole path is in base already; leaving rest as it was would append it a second time.
        rest = {};
    } else {
        auto cur = current();
        if (!cur) return fail(PathError::no_current_directory);
        letter = cur->first;
        // After a leading backslash only the current drive's letter counts, and base stays empty.
        if (path.empty() || !is_separator(path[0])) base = std::move(cur->second);
    }

    std::vector<std::string> comps = fold_dots(base, cp932_components(rest));
    std::string result = join_dos(letter, comps);
    // The root ends in a backslash already. Elsewhere a closing separator is kept, because resolve
    // carries it over to the host path.
    if (!comps.empty() && ends_with_separator(path)) result += '\\';
    // The limit counts bytes, with the drive and a closing separator included.
    if (result.size() > max_length) return fail(PathError::too_long);
    return result;
}

bool equal_nocase_host(std::string_view a, std::string_view b) {
    // Folding ASCII letters never changes the length, so unequal sizes settle the answer.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Walks the components from the drive root, or from the deepest folder already known, taking the
// exact spelling first and a single match by case second. A missing component is no error: the
// result then has exists false and holds the path under which the layer would create it.
std::optional<Resolved> resolve(std::string_view dos_path, ResolveError* error) {
    auto fail = [&](ResolveError e) -> std::optional<Resolved> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (error) *error = ResolveError::none;
    // Long enough for any host path; DOS limits are the callers' business.
    auto full = full_path(dos_path, 4 * PATH_MAX);
    if (!full) return fail(ResolveError::bad_path);
    auto root = drive_root((*full)[0]);
    if (!root) return fail(ResolveError::no_drive);
    // full_path begins its result with letter, colon and backslash, hence the 3.
    auto comps = cp932_components(std::string_view(*full).substr(3));

    // The folder the last component lies in, when this operation resolved it before.
    NameIndex* index = name_index_in_use();
    std::string folder_key;
    struct stat folder_status;
    const std::string* known_folder = nullptr;
    bool known_by_case = false;
    // With one component the folder is the drive root, which is known without remembering it.
    if (index && comps.size() >= 2) {
        folder_key.assign(1, (*full)[0]);
        // The key leaves out the last component and the colon: "c:\a\b\x" gives "c\a\b".
        for (std::size_t i = 0; i + 1 < comps.size(); ++i) (folder_key += '\\') += comps[i];
        // The path may name such a folder itself.
        std::string whole = folder_key + '\\' + comps.back();
        // A hit has just been confirmed as an existing folder, so no component needs asking.
        // Nothing is noted about its parent, which was not looked at.
        if (const std::string* host = index->resolved_folder(whole, folder_status, &known_by_case)) {
            Resolved r{*host, true};
            r.by_case = known_by_case;
            if (ends_with_separator(*full)) r.host += '/';
            return r;
        }
        known_folder = index->resolved_folder(folder_key, folder_status, &known_by_case);
    }
    // A known folder answered its status query a moment ago, which makes the check of the drive
    // root needless.
    if (!known_folder && !drive_ready((*full)[0])) return fail(ResolveError::not_ready);

    Resolved r;
    r.host = known_folder ? *known_folder : *root;
    r.by_case = known_folder && known_by_case;
    auto seen = [&r](const struct stat& folder) {
        r.folder_seen = true;
        r.folder_device = static_cast<std::uint64_t>(folder.st_dev);
        r.folder_inode = static_cast<std::uint64_t>(folder.st_ino);
    };
    if (known_folder) seen(folder_status);
    // The last component is asked beneath the operation's handle of its folder when there is one
    // for the folder just seen, so that a confined lookup there can take this answer as its own.
    const int beneath = known_folder ? index->handle_fd(*known_folder, folder_status) : -1;
    std::string asked;  // the host path asked beneath it
    bool missing = false;
    std::vector<std::string> case_parents;  // folders a component was found in by case
    // Beneath a known folder only the last component is left to find.
    for (std::size_t i = known_folder ? comps.size() - 1 : 0; i < comps.size(); ++i) {
        const std::string& comp = comps[i];
        // Such a name could be created on the host but never found again by a search.
        if (!is_dos_name(comp)) return fail(ResolveError::bad_name);
        auto name = utf8_from_cp932(comp);
        if (!name) return fail(ResolveError::not_convertible);
        const bool last = i + 1 == comps.size();
        if (!missing) {
            std::string exact = r.host + "/" + *name;
            struct stat st;
            bool there;
            if (last && beneath >= 0) {
                there = fstatat(beneath, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                // Only a clear yes or no is noted. After another error asked stays empty, so
                // last_seen_beneath will be false.
                if (there || errno == ENOENT) {
                    asked = exact;
                    r.last_mode = there ? static_cast<std::uint32_t>(st.st_mode) : 0;
                }
            } else {
                there = lstat(exact.c_str(), &st) == 0;
            }
            if (there) {
                r.host = std::move(exact);
            } else {
                // Not there as written: the single entry equal without regard to ASCII case.
                const CaseMatches matches =
                    find_case_matches(r.host, *name, last && known_folder ? &folder_status : nullptr);
                // Nothing tells which of several spellings is meant, so none is chosen.
                if (matches.count > 1) return fail(ResolveError::ambiguous);
                if (matches.count == 1) {
                    // Noted before r.host grows: what has to be watched later is the folder
                    // holding the match, not the match.
                    case_parents.push_back(r.host);
                    r.host += "/" + matches.found;
                    r.by_case = true;
                } else {
                    // From here on the host is not asked again, since nothing can lie beneath an
                    // entry that is not there.
                    missing = true;
                }
            }
            if (!missing) {
                // The folder of the last component, for the next path into it.
                struct stat dir;
                // True for the next-to-last component only. stat follows links here, so a link to
                // a folder is remembered as one.
                if (index && !known_folder && i + 2 == comps.size() && stat(r.host.c_str(), &dir) == 0 &&
                    S_ISDIR(dir.st_mode)) {
                    index->remember_folder(folder_key, r.host, case_parents);
                    seen(dir);
                }
                continue;
            }
        }
        // DOS names carry no case: what the layer creates is named in lower case.
        auto lowered = utf8_from_cp932(ascii_lower(comp));
        if (!lowered) return fail(ResolveError::not_convertible);
        // With only Old present, "c:\Old\NEW\File.TXT" on a drive at the host root becomes
        // "/Old/new/file.txt".
        r.host += "/" + *lowered;
    }
    // A match by case makes the path differ from the one asked, and so does lowering a missing
    // name with capitals; the answer is then about another entry and is not passed on.
    r.last_seen_beneath = !asked.empty() && asked == r.host;
    // Happens for the root of a drive whose host root is "".
    if (r.host.empty())
        r.host.assign(1, '/');
    else if (!comps.empty() && ends_with_separator(*full))
        r.host += '/';
    r.exists = !missing;
    return r;
}

// Looks at characters, not at length: an empty name passes, but resolve never brings one because
// cp932_components drops them.
bool is_dos_name(std::string_view cp932) {
    for (std::size_t i = 0; i < cp932.size();) {
        std::size_t n = char_length(cp932, i);
        // Double-byte characters are passed over whole, as their second byte can equal "\" or "|".
        if (n == 1) {
            auto b = static_cast<unsigned char>(cp932[i]);
            if (b < 0x20 || b == 0x7F) return false;
            switch (b) {
                case '"':
                case '*':
                case '/':
                case ':':
                case '<':
                case '>':
                case '?':
                case '\\':
                case '|':
                    return false;
                default:
                    break;
            }
        }
        i += n;
    }
    return true;
}

// Converts one character at a time, so a character CP932 lacks costs a single "?" and the rest
// stays readable.
std::string cp932_for_display(std::string_view host_text) {
    std::string out;
    for (std::size_t i = 0; i < host_text.size();) {
        auto c = static_cast<unsigned char>(host_text[i]);
        // The first byte tells the length of a UTF-8 character; a stray continuation byte counts
        // as one.
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A character cut off at the end is taken as far as it goes, which keeps i from passing
        // the end.
        if (i + n > host_text.size()) n = host_text.size() - i;
        auto converted = cp932_from_utf8(host_text.substr(i, n));
        out += converted ? *converted : std::string("?");
        i += n;
    }
    return out;
}

}  // namespace dos
