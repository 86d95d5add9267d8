/*
 * Answers which host entry equals a name without regard to ASCII case, using kept folder listings
 * that count only while the folder's stamp still matches the host. A lookup gets its listing from
 * current, and find has the host confirm a single match before handing it out. The layer's own
 * changes come in pairs: changing runs before the host is altered and drops a listing that went
 * out of step, then created, removed or renamed edit the names and touch takes the new stamp.
 * Resolved folders and open handles live in maps of their own and are compared with the host again
 * before reuse. The free functions at the end pass everything on to index_in_use.
 */
#include "platform/dos/name_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos/cp932.h"

namespace dos {
namespace {

// Borrowed, not owned. NameIndexScope sets it and puts the earlier value back, so nested scopes
// must end in the reverse order of their start.
NameIndex* index_in_use = nullptr;

// The fold of equal_nocase_host: ASCII letters only, which in UTF-8 is every byte on its own.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = fold_ascii(c);
    return out;
}

// The root is written as "", the form used for the map keys: "/a/b" gives "/a", while "/a" gives
// "".
std::string folder_of(const std::string& host_path) {
    const auto slash = host_path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "";
    return host_path.substr(0, slash);
}

std::string name_of(const std::string& host_path) {
    const auto slash = host_path.find_last_of('/');
    return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

// The pointer may lead into folder's own text, so it lasts no longer than that string.
const char* listable(const std::string& folder) { return folder.empty() ? "/" : folder.c_str(); }

// lstat, so a symbolic link counts as an entry even when its target is gone. Any failure reads as
// not there.
bool exists_on_host(const std::string& folder, const std::string& name) {
    struct stat st;
    return lstat((folder + "/" + name).c_str(), &st) == 0;
}

// The matches as a listing finds them, without an index.
CaseMatches list_matches(const std::string& folder, std::string_view name) {
    CaseMatches m;
    const std::string key = folded(name);
    if (DIR* d = opendir(listable(folder))) {
        while (dirent* e = readdir(d)) {
            if (folded(e->d_name) != key) continue;
            // Counting goes on after the first match, since a second spelling makes the name
            // ambiguous.
            if (++m.count == 1) m.found = e->d_name;
        }
        closedir(d);
    }
    // Three or more are reported as 2, and the first spelling is dropped so that it cannot pass
    // for the only one.
    if (m.count > 1) {
        m.count = 2;
        m.found.clear();
    }
    return m;
}

}  // namespace

NameIndex::Stamp NameIndex::stamp_of(const struct stat& st) {
    // Seconds and nanoseconds become one count, so changes within one second can still be told
    // apart: 5 s and 20 ns give 5000000020.
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// The pointer leads into folders_ and is good only until that entry is erased. When the folder's
// status cannot be had, the listing is forgotten and find reports no match.
NameIndex::Listing* NameIndex::current(const std::string& folder, const struct stat* known) {
    struct stat st;
    if (known) {
        st = *known;
    } else if (stat(listable(folder), &st) != 0) {
        folders_.erase(folder);
        return nullptr;
    }
    const Stamp now = stamp_of(st);
    auto it = folders_.find(folder);
    if (it != folders_.end() && it->second.stamp == now) return &it->second;
    // The stamp is older than the reading that follows, so a change made while the folder is read
    // shows up as a different stamp at the next lookup.
    return &listed(folder, now);
}

NameIndex::Listing& NameIndex::listed(const std::string& folder, const Stamp& stamp) {
    Listing& f = folders_[folder];
    // An outdated listing may still be here; names gone from the host would survive without this.
    f.by_folded.clear();
    f.stamp = stamp;
    ++listings_;
    if (DIR* d = opendir(listable(folder))) {
        while (dirent* e = readdir(d)) {
            const std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            f.by_folded[folded(n)].emplace_back(n);
        }
        closedir(d);
    }
    return f;
}

CaseMatches NameIndex::lookup(const std::string& folder, std::string_view name) {
    return find(folder, name, nullptr);
}

CaseMatches NameIndex::lookup(const std::string& folder, std::string_view name, const struct stat& st) {
    return find(folder, name, &st);
}

CaseMatches NameIndex::find(const std::string& folder, std::string_view name, const struct stat* known) {
    // The second attempt runs when the host no longer has the name the listing gave. It ignores
    // the caller's status, which may be outdated by then, and takes its own.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Listing* f = current(folder, attempt == 0 ? known : nullptr);
        if (!f) return {};
        auto it = f->by_folded.find(folded(name));
        if (it == f->by_folded.end() || it->second.empty()) return {};
        if (it->second.size() > 1) return {2, {}};
        // A name the index holds is used only while the host still has it.
        if (exists_on_host(folder, it->second.front())) return {1, it->second.front()};
        // Erased so that current lists again even when the stamp still matches, as it can when two
        // changes fall into one tick of the file system's clock.
        folders_.erase(folder);
    }
    return list_matches(folder, name);
}

// Takes the present stamp so that this layer's own change does not look like someone else's. The
// names are not read again: the caller has to keep them in step.
void NameIndex::touch(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    if (changed_in_batch(folder)) return;  // taken when the batch ends
    struct stat st;
    // The handle lent for that folder, when there is one, is asked instead of the path (cheaper, and
    // it holds the folder this layer's confined creates change). Should the path name another
    // folder by now, the next lookup's status of the path differs from this stamp and lists it.
    auto handle = handles_.find(folder);
    if (handle != handles_.end() ? fstat(handle->second.folder.fd(), &st) != 0
                                 : stat(listable(folder), &st) != 0) {
        // Without a stamp nothing vouches for the names any more.
        folders_.erase(it);
        return;
    }
    it->second.stamp = stamp_of(st);
}

const std::string* NameIndex::resolved_folder(const std::string& dos_folder, struct stat& st, bool* by_case) {
    auto it = resolved_.find(dos_folder);
    if (it == resolved_.end()) return nullptr;
    const ResolvedFolder& r = it->second;
    // st may be written even when the answer turns out to be nullptr, so it counts only together
    // with a result.
    bool holds = stat(listable(r.host), &st) == 0 && S_ISDIR(st.st_mode);
    for (std::size_t i = 0; holds && i < r.checks.size(); ++i) {
        struct stat parent;
        holds = stat(listable(r.checks[i].folder), &parent) == 0 && stamp_of(parent) == r.checks[i].stamp;
    }
    if (holds) {
        if (by_case) *by_case = !r.checks.empty();
        return &r.host;
    }
    // One failed check discards the whole result; resolve then walks the components again.
    resolved_.erase(it);
    return nullptr;
}

const Folder* NameIndex::folder_handle(const std::string& host_path) {
    struct stat st;
    auto it = handles_.find(host_path);
    if (it != handles_.end()) {
        // An open handle stays with its folder even after another one takes over the path, so the
        // path is compared by device and inode each time.
        if (stat(listable(host_path), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_dev) == it->second.device &&
            static_cast<std::uint64_t>(st.st_ino) == it->second.inode)
            return &it->second.folder;
        handles_.erase(it);
    }
    Handle h;
    if (!h.folder.open_host(host_path)) {
        errno = h.folder.error();
        return nullptr;
    }
    // The identity comes from the descriptor, not the path, so it describes the folder really
    // opened.
    if (fstat(h.folder.fd(), &st) != 0) return nullptr;
    h.device = static_cast<std::uint64_t>(st.st_dev);
    h.inode = static_cast<std::uint64_t>(st.st_ino);
    // Pointers to elements of an unordered_map survive rehashing, so a lent handle is good until
    // its own entry is erased.
    return &(handles_[host_path] = std::move(h)).folder;
}

int NameIndex::handle_fd(const std::string& host_path, const struct stat& st) const {
    auto it = handles_.find(host_path);
    if (it == handles_.end() || static_cast<std::uint64_t>(st.st_dev) != it->second.device ||
        static_cast<std::uint64_t>(st.st_ino) != it->second.inode)
        return -1;
    // The descriptor still belongs to the index; the caller must not close it.
    return it->second.folder.fd();
}

const Folder* NameIndex::directory_handle(std::string_view dos_directory, std::string& host,
                                          const Resolved* seen, bool* seen_there) {
    if (seen_there) *seen_there = false;
    // A resolution of a path in the folder at host_path, which that folder holds.
    auto seen_in = [seen](const std::string& host_path) {
        return seen && seen->folder_seen && split_host_parent(seen->host).first == host_path;
    };
    const std::string key(dos_directory);
    if (auto it = directories_.find(key); it != directories_.end()) {
        if (auto h = handles_.find(it->second); h != handles_.end()) {
            std::uint64_t device = 0, inode = 0;
            bool there = false;
            const bool in_seen = seen_in(it->second);
            if (in_seen) {
                device = seen->folder_device;
                inode = seen->folder_inode;
                there = true;
            } else if (struct stat st; stat(listable(it->second), &st) == 0 && S_ISDIR(st.st_mode)) {
                device = static_cast<std::uint64_t>(st.st_dev);
                inode = static_cast<std::uint64_t>(st.st_ino);
                there = true;
            }
            if (there && device == h->second.device && inode == h->second.inode) {
                host = it->second;
                if (seen_there) *seen_there = in_seen;
                return &h->second.folder;
            }
        }
        // Gone, or another folder at that path: resolved and opened again.
        directories_.erase(it);
    }
    const std::optional<Resolved> r = resolve(dos_directory);
    if (!r) return nullptr;
    host = r->host;
    // The maps are keyed without a closing slash, which resolve adds when the DOS path ends in a
    // separator.
    drop_trailing_slash(host);
    const Folder* folder = folder_handle(host);
    if (!folder) return nullptr;
    // A path matched by case is not kept here: an entry spelled as written could appear later and
    // would come first, and this map holds no stamps to notice it.
    if (!r->by_case) directories_[key] = host;
    if (seen_there && seen_in(host)) {
        // folder_handle has just used or made this entry, so operator[] adds none.
        const Handle& h = handles_[host];
        *seen_there = seen->folder_device == h.device && seen->folder_inode == h.inode;
    }
    return folder;
}

void NameIndex::remember_folder(const std::string& dos_folder, const std::string& host,
                                const std::vector<std::string>& case_parents) {
    ResolvedFolder r{host, {}};
    // The stamp under which the match by case was found: taken before that folder was listed.
    for (const auto& parent : case_parents) {
        auto it = folders_.find(parent);
        // Without a listing there is no stamp to check the match by later, so nothing is
        // remembered.
        if (it == folders_.end()) return;
        r.checks.push_back({parent, it->second.stamp});
    }
    resolved_[dos_folder] = std::move(r);
}

void NameIndex::changing(const std::string& host_path) {
    const std::string folder = folder_of(host_path);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    if (changed_in_batch(folder)) return;  // checked at the batch's first change there
    const Stamp recorded = it->second.stamp;
    touch(folder);
    it = folders_.find(folder);
    // Changed by someone else since it was last seen: what it holds can no longer be kept in step.
    if (it != folders_.end() && !(it->second.stamp == recorded)) {
        folders_.erase(it);
        return;
    }
    // Marked only after the comparison, because touch returns early for a marked folder.
    if (batch_) batch_folders_.insert(folder);
}

bool NameIndex::changed_in_batch(const std::string& folder) const {
    return batch_ && batch_folders_.count(folder) != 0;
}

void NameIndex::begin_batch() { batch_ = true; }

void NameIndex::end_batch() {
    // Cleared first, otherwise touch would skip the very folders it is called for.
    batch_ = false;
    for (const std::string& folder : batch_folders_) touch(folder);
    batch_folders_.clear();
}

// The index is captured once, so the batch ends on the one it began on even if another is put in
// use meanwhile.
NameIndexBatch::NameIndexBatch() : index_(index_in_use) {
    if (index_) index_->begin_batch();
}

NameIndexBatch::~NameIndexBatch() {
    if (index_) index_->end_batch();
}

void NameIndex::created(const std::string& host_path) {
    const std::string folder = folder_of(host_path);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    const std::string name = name_of(host_path);
    auto& names = it->second.by_folded[folded(name)];
    bool known = false;
    // The name may be listed already, as when a file is replaced. A second copy would make it look
    // ambiguous.
    for (const auto& n : names) known = known || n == name;
    if (!known) names.push_back(name);
    touch(folder);
}

void NameIndex::removed(const std::string& host_path) {
    const std::string folder = folder_of(host_path);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    const std::string name = name_of(host_path);
    auto entry = it->second.by_folded.find(folded(name));
    if (entry != it->second.by_folded.end()) {
        auto& names = entry->second;
        // Just the exact spelling goes: removing "Readme" leaves "README", which is then a single
        // match.
        std::erase(names, name);
        if (names.empty()) it->second.by_folded.erase(entry);
    }
    touch(folder);
}

void NameIndex::renamed(const std::string& from_host_path, const std::string& to_host_path) {
    // Removal comes first so that a rename onto the same path leaves the name listed; the other
    // order would lose it.
    removed(from_host_path);
    created(to_host_path);
}

NameIndexScope::NameIndexScope(NameIndex& index) : previous_(index_in_use) { index_in_use = &index; }

NameIndexScope::~NameIndexScope() { index_in_use = previous_; }

NameIndex* name_index_in_use() { return index_in_use; }

CaseMatches find_case_matches(const std::string& folder, std::string_view name,
                              const struct stat* folder_status) {
    if (index_in_use)
        return folder_status ? index_in_use->lookup(folder, name, *folder_status)
                             : index_in_use->lookup(folder, name);
    return list_matches(folder, name);
}

void note_changing(const std::string& host_path) {
    if (index_in_use) index_in_use->changing(host_path);
}
void note_created(const std::string& host_path) {
    if (index_in_use) index_in_use->created(host_path);
}
void note_removed(const std::string& host_path) {
    if (index_in_use) index_in_use->removed(host_path);
}
void note_renamed(const std::string& from_host_path, const std::string& to_host_path) {
    if (index_in_use) index_in_use->renamed(from_host_path, to_host_path);
}

}  // namespace dos
