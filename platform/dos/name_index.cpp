#include "platform/dos/name_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/dos/cp932.h"

namespace dos {
namespace {

NameIndex* index_in_use = nullptr;

// The fold of equal_nocase_host: ASCII letters only, which in UTF-8 is every byte on its own.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = fold_ascii(c);
    return out;
}

std::string folder_of(const std::string& host_path) {
    const auto slash = host_path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "";
    return host_path.substr(0, slash);
}

std::string name_of(const std::string& host_path) {
    const auto slash = host_path.find_last_of('/');
    return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

const char* listable(const std::string& folder) { return folder.empty() ? "/" : folder.c_str(); }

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
            if (++m.count == 1) m.found = e->d_name;
        }
        closedir(d);
    }
    if (m.count > 1) {
        m.count = 2;
        m.found.clear();
    }
    return m;
}

}  // namespace

NameIndex::Folder* NameIndex::current(const std::string& folder) {
    struct stat st;
    if (stat(listable(folder), &st) != 0) {
        folders_.erase(folder);
        return nullptr;
    }
    const Stamp now{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                    st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    auto it = folders_.find(folder);
    if (it != folders_.end() && it->second.stamp == now) return &it->second;
    return &listed(folder, now);
}

NameIndex::Folder& NameIndex::listed(const std::string& folder, const Stamp& stamp) {
    Folder& f = folders_[folder];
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        Folder* f = current(folder);
        if (!f) return {};
        auto it = f->by_folded.find(folded(name));
        if (it == f->by_folded.end() || it->second.empty()) return {};
        if (it->second.size() > 1) return {2, {}};
        // A name the index holds is used only while the host still has it.
        if (exists_on_host(folder, it->second.front())) return {1, it->second.front()};
        folders_.erase(folder);
    }
    return list_matches(folder, name);
}

void NameIndex::touch(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    struct stat st;
    if (stat(listable(folder), &st) != 0) {
        folders_.erase(it);
        return;
    }
    it->second.stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                        st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

void NameIndex::changing(const std::string& host_path) {
    const std::string folder = folder_of(host_path);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    const Stamp recorded = it->second.stamp;
    touch(folder);
    it = folders_.find(folder);
    // Changed by someone else since it was last seen: what it holds can no longer be kept in step.
    if (it != folders_.end() && !(it->second.stamp == recorded)) folders_.erase(it);
}

void NameIndex::created(const std::string& host_path) {
    const std::string folder = folder_of(host_path);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    const std::string name = name_of(host_path);
    auto& names = it->second.by_folded[folded(name)];
    bool known = false;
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
        std::erase(names, name);
        if (names.empty()) it->second.by_folded.erase(entry);
    }
    touch(folder);
}

void NameIndex::renamed(const std::string& from_host_path, const std::string& to_host_path) {
    removed(from_host_path);
    created(to_host_path);
}

NameIndexScope::NameIndexScope(NameIndex& index) : previous_(index_in_use) { index_in_use = &index; }

NameIndexScope::~NameIndexScope() { index_in_use = previous_; }

NameIndex* name_index_in_use() { return index_in_use; }

CaseMatches find_case_matches(const std::string& folder, std::string_view name) {
    if (index_in_use) return index_in_use->lookup(folder, name);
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
