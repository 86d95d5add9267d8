// DOS wildcard matching and directory search over the host's folders.
#include "platform/dos/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/dos/clock.h"
#include "platform/dos/cp932.h"
#include "platform/dos/name_index.h"
#include "platform/dos/path.h"

namespace dos {
namespace {

constexpr char fold(char c) { return fold_ascii(c); }

// Pattern elements after Windows' rewriting of a long-name search pattern:
//   "?"            any_one:  one character other than ".", or nothing at a "." or the end
//   "*" before "." star_dot: any run that does not pass the name's last "."
//   other "*"      star:     any run
//   "." before "?", "*" or the end  dot: a "." or, at the end of the name, nothing
// so "*.*" matches every name, "x." only x, "*." names without a dot, and TES?? finds TEST.
enum class Kind { literal, any_one, star, star_dot, dot };
struct Element {
    Kind kind;
    std::string_view text;  // literal character (one or two bytes)
};

std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_length(s, i);
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

bool same_character(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() == 1) return fold(a[0]) == fold(b[0]);
    return a == b;  // double-byte characters have no case
}

// A pattern taken apart once, to be matched against many names.
class Wildcard {
  public:
    explicit Wildcard(std::string_view pattern) : pattern_(pattern) {
        auto pc = characters(pattern_);
        for (std::size_t i = 0; i < pc.size(); ++i) {
            bool next_is_dot = i + 1 < pc.size() && pc[i + 1] == ".";
            if (pc[i] == "?")
                elements_.push_back({Kind::any_one, {}});
            else if (pc[i] == "*")
                elements_.push_back({next_is_dot ? Kind::star_dot : Kind::star, {}});
            else if (pc[i] == "." && (i + 1 == pc.size() || pc[i + 1] == "?" || pc[i + 1] == "*"))
                elements_.push_back({Kind::dot, {}});
            else
                elements_.push_back({Kind::literal, pc[i]});
        }
        everything_ = elements_.size() == 1 && elements_[0].kind == Kind::star;
        if (elements_.size() == 3 && elements_[0].kind == Kind::star_dot && elements_[1].kind == Kind::dot &&
            elements_[2].kind == Kind::star)
            everything_ = true;  // "*.*"
    }
    Wildcard(const Wildcard&) = delete;
    Wildcard& operator=(const Wildcard&) = delete;

    bool match(std::string_view name) {
        if (everything_) return true;
        auto nc = characters(name);
        std::size_t last_dot = nc.size();
        for (std::size_t i = 0; i < nc.size(); ++i)
            if (nc[i] == ".") last_dot = i;

        // can[p][n]: elements from p match the name from character n. Filled backwards, so stars
        // cost no backtracking.
        const std::size_t P = elements_.size(), N = nc.size();
        can_.assign((P + 1) * (N + 1), 0);
        auto at = [&](std::size_t p, std::size_t n) -> char& { return can_[p * (N + 1) + n]; };
        at(P, N) = 1;
        for (std::size_t p = P; p-- > 0;) {
            for (std::size_t n = N + 1; n-- > 0;) {
                const bool end = n == N;
                bool ok = false;
                switch (elements_[p].kind) {
                    case Kind::literal:
                        ok = !end && same_character(elements_[p].text, nc[n]) && at(p + 1, n + 1);
                        break;
                    case Kind::any_one:
                        ok = (end || nc[n] == ".") ? at(p + 1, n) : at(p + 1, n + 1);
                        break;
                    case Kind::star:
                        ok = at(p + 1, n) || (!end && at(p, n + 1));
                        break;
                    case Kind::star_dot:
                        ok = at(p + 1, n) || (!end && n != last_dot && at(p, n + 1));
                        break;
                    case Kind::dot:
                        ok = end ? at(p + 1, n) : (nc[n] == "." && at(p + 1, n + 1));
                        break;
                }
                at(p, n) = ok;
            }
        }
        return at(0, 0);
    }

  private:
    std::string pattern_;  // the elements' texts point into it
    std::vector<Element> elements_;
    std::vector<char> can_;
    bool everything_ = false;
};

// The host form of a name pattern that holds no wildcard: no "*" or "?", and no "." at its end
// (which also matches names without one). nullopt for any other pattern, or one without a host
// form.
std::optional<std::string> plain_name(std::string_view pattern) {
    if (pattern.empty()) return std::nullopt;
    const auto pc = characters(pattern);
    for (const auto c : pc)
        if (c == "*" || c == "?") return std::nullopt;
    if (pc.back() == ".") return std::nullopt;
    return utf8_from_cp932(pattern);
}

}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
    return Wildcard(pattern).match(name);
}

namespace {

// Both searches: keep_folder holds the folder open for the caller (who opens entries beneath it).
FolderSearch search(std::string_view pattern, std::uint8_t attribute, bool stat_regular, bool keep_folder) {
    FolderSearch result;
    auto parts = split_path(pattern);
    std::string folder = parts.drive + parts.dir;
    const std::string name = parts.base + parts.ext;
    Wildcard wildcard(name);
    auto dir = resolve(folder.empty() ? std::string_view(".") : std::string_view(folder));
    if (!dir || !dir->exists) return result;
    const bool directories_only = (attribute & attr_only_directories) != 0;

    struct Hit {
        FoundEntry entry;
        std::string host;
    };
    std::vector<Hit> hits;
    // The entry a group of names equal but for case stands for (chosen), when it is to be shown.
    // at/stat_name: how to ask the host about it.
    auto consider = [&](const std::string& host, unsigned char type, int at, const std::string& stat_name) {
        if (host[0] == '.') return;  // hidden on the host
        // What the host already says is no directory needs no look when only directories count.
        if (directories_only && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return;
        if (!round_trips_utf8(host)) return;
        auto cp932 = cp932_from_utf8(host);
        if (!cp932 || !is_dos_name(*cp932)) return;
        if (!wildcard.match(*cp932)) return;
        struct stat st {};
        const bool asked = stat_regular || type != DT_REG || directories_only;
        if (!asked)
            st.st_mode = S_IFREG;  // size and date are the caller's to take
        else if (fstatat(at, stat_name.c_str(), &st, 0) != 0)
            return;  // dangling link
        std::uint8_t found_attribute;
        if (S_ISREG(st.st_mode) && !directories_only)
            found_attribute = 0;
        else if (S_ISDIR(st.st_mode) && (attribute & attr_directory))
            found_attribute = attr_directory;
        else
            return;
        Hit hit;
        hit.entry.name = ascii_lower(*cp932);
        hit.entry.attribute = found_attribute;
        if (asked) {
            hit.entry.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
            const DosStamp stamp = dos_stamp_from_time(st.st_mtime);
            hit.entry.dos_date = stamp.date;
            hit.entry.dos_time = stamp.time;
        }
        hit.host = host;
        hits.push_back(std::move(hit));
    };

    // Entries grouped by their name with ASCII case folded: a group of several stands for one
    // DOS name, reported only when one member is spelt in lower case, since the lower-cased name
    // the search returns resolves exactly to that member; otherwise the name is ambiguous.
    if (const auto plain = plain_name(name)) {
        // A name without wildcards matches one group at most, found without listing the folder
        // (a listing per name made a free of many names quadratic in the folder's size): the
        // member spelt in lower case when there is one, else the group's only member.
        std::string folder_host = dir->host;
        while (!folder_host.empty() && folder_host.back() == '/') folder_host.pop_back();
        std::string key = *plain;
        for (auto& c : key) c = fold(c);
        std::string chosen;
        struct stat st;
        if (lstat((folder_host + "/" + key).c_str(), &st) == 0) {
            chosen = key;
        } else {
            const CaseMatches matches = find_case_matches(folder_host, *plain);
            if (matches.count == 1) chosen = matches.found;
        }
        if (!chosen.empty() && chosen != "." && chosen != "..")
            consider(chosen, DT_UNKNOWN, AT_FDCWD, folder_host + "/" + chosen);
        if (keep_folder && !hits.empty()) {
            // A folder that may be passed but not listed still lets the file be opened beneath it.
            const std::string at = folder_host.empty() ? "/" : folder_host;
            int fd;
            do fd = ::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);
            if (fd < 0) return result;
            result.folder.adopt(fd, at);
        }
        for (auto& h : hits) {
            result.entries.push_back(std::move(h.entry));
            result.host_names.push_back(std::move(h.host));
        }
        return result;
    }

    struct Member {
        std::string key, host;
        unsigned char type;
    };
    std::vector<Member> members;
    DIR* d = opendir(dir->host.c_str());
    if (!d) return result;
    // In a folder that may be listed but not entered every status fails, and the search reports
    // nothing; so it is asked about each entry there, as ever.
    if (!stat_regular && faccessat(dirfd(d), ".", X_OK, AT_EACCESS) != 0) stat_regular = true;
    while (dirent* e = readdir(d)) {
        std::string host = e->d_name;
        if (host == "." || host == "..") continue;
        std::string key = host;
        for (auto& c : key) c = fold(c);
        members.push_back({std::move(key), std::move(host), e->d_type});
    }
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });

    for (std::size_t i = 0; i < members.size();) {
        std::size_t end = i + 1;
        while (end < members.size() && members[end].key == members[i].key) ++end;
        const Member* chosen = &members[i];
        if (end - i > 1) {
            chosen = nullptr;
            for (std::size_t k = i; k < end; ++k)
                if (members[k].host == members[k].key) chosen = &members[k];
        }
        i = end;
        if (chosen) consider(chosen->host, chosen->type, dirfd(d), chosen->host);
    }
    if (keep_folder && !hits.empty()) {
        // The listing's own descriptor is the folder the entries were found in.
        const int held = fcntl(dirfd(d), F_DUPFD_CLOEXEC, 0);
        if (held >= 0) result.folder.adopt(held, dir->host);
    }
    closedir(d);
    if (keep_folder && !hits.empty() && !result.folder.is_open()) return result;
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.entry.name != b.entry.name) return a.entry.name < b.entry.name;  // bytes, as unsigned
        return a.host < b.host;
    });
    result.entries.reserve(hits.size());
    result.host_names.reserve(hits.size());
    for (auto& h : hits) {
        result.entries.push_back(std::move(h.entry));
        result.host_names.push_back(std::move(h.host));
    }
    return result;
}

}  // namespace

std::vector<FoundEntry> search_directory(std::string_view pattern, std::uint8_t attribute) {
    return std::move(search(pattern, attribute, true, false).entries);
}

FolderSearch search_folder(std::string_view pattern, std::uint8_t attribute, bool stat_regular) {
    return search(pattern, attribute, stat_regular, true);
}

}  // namespace dos
