// Case-insensitive lookups of host names without listing the folder per name.
//
// Resolving a DOS name that is not on the host as written means finding the entries equal to it
// without regard to ASCII case. Without an index that lists the whole folder for every name, so
// freeing n files into a folder cost n listings of a folder growing to n entries. A NameIndex keeps,
// per host folder, its entries by folded name: built when the folder is first looked into, kept in
// step by this layer's own creates, renames and removals, and built again when the folder's change
// stamp (device, inode, modification and status change times) shows that someone else changed it.
//
// An index belongs to one operation (one run of zol or SFZOL, one DO of WINZOL), never longer: the
// program makes one and puts it in use for that operation with a NameIndexScope. Without a scope in
// use, every lookup lists the folder as before. Only names that are not there as written go through
// the index; an entry it reports is checked on the host before it is used.
//
// The index also keeps the host folders that DOS folder paths resolved to, so a path into a folder
// resolved before costs one status query of that folder instead of one per component. Such a
// result is used only while it still holds: the folder is there, and each folder in which a
// component was found by case (not as written) is unchanged since (its change stamp), so no entry
// spelled as written has appeared there and the match is still the only one.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos/folder.h"
#include "platform/dos/path.h"

namespace dos {

// Entries of one host folder equal to a name without regard to ASCII case.
struct CaseMatches {
    int count = 0;      // 0, 1, or 2 for two or more
    std::string found;  // the host name when count is 1
};

class NameIndex {
  public:
    // Entries of folder (host path, "" or "/" for the root) equal to name (UTF-8) folding ASCII
    // letters.
    CaseMatches lookup(const std::string& folder, std::string_view name);
    // The same when the folder's status was just taken (st).
    CaseMatches lookup(const std::string& folder, std::string_view name, const struct stat& st);

    // The host folder dos_folder (a DOS folder path as resolution splits it: drive letter, then
    // each component after "\") resolved to, while that still holds; st receives its status.
    // nullptr when unknown or no longer sure. by_case (when given) tells whether a component was
    // found by case on the way.
    const std::string* resolved_folder(const std::string& dos_folder, struct stat& st,
                                       bool* by_case = nullptr);
    // Remembers that dos_folder resolved to the existing host folder host, every component found
    // as written except those found by case in the host folders case_parents.
    void remember_folder(const std::string& dos_folder, const std::string& host,
                         const std::vector<std::string>& case_parents);

    // This layer is about to make, rename or remove a host entry: a folder that someone else has
    // changed since it was last looked at is listed again at its next lookup.
    void changing(const std::string& host_path);
    // This layer made, renamed or removed a host entry: the index follows.
    void created(const std::string& host_path);
    void removed(const std::string& host_path);
    void renamed(const std::string& from_host_path, const std::string& to_host_path);
    // Many changes made one after another, with no lookup between them (a group of files put in
    // place): a folder is checked for others' changes at the batch's first change there, and its
    // stamp is taken again once, when the batch ends.
    void begin_batch();
    void end_batch();

    // A handle of the host folder host_path (opened as Folder::open_host opens it), lent for this
    // operation: the one opened before while the folder at host_path is still the same one
    // (device and inode). nullptr with errno when it cannot be opened.
    const Folder* folder_handle(const std::string& host_path);
    // The descriptor of the handle folder_handle lends for host_path when the folder of status st
    // (just taken through that path) is the one it holds; -1 otherwise. Nothing is asked.
    int handle_fd(const std::string& host_path, const struct stat& st) const;
    // The handle of the folder the DOS directory dos_directory resolves to (as folder_handle lends
    // it), and that folder's host path (host). A directory whose components were all found as
    // written is resolved once for the operation: its host path holds while a folder is there,
    // and the handle is lent again while that folder is the same one, which seen (a resolution
    // just made of a path in that folder, when given) tells without asking again. nullptr with
    // errno when the directory cannot be resolved or opened.
    // seen_there (when given) tells whether the handle lent holds the very folder seen shows.
    const Folder* directory_handle(std::string_view dos_directory, std::string& host,
                                   const Resolved* seen = nullptr, bool* seen_there = nullptr);

    std::size_t folders() const { return folders_.size(); }
    std::size_t listings() const { return listings_; }  // folders listed so far (tests)

  private:
    struct Stamp {
        std::uint64_t device = 0, inode = 0;
        std::int64_t modified_ns = 0, changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    // Entries by folded name; several spellings of one name are kept, so a removal can leave the rest.
    struct Listing {
        Stamp stamp;
        std::unordered_map<std::string, std::vector<std::string>> by_folded;
    };

    struct CaseCheck {
        std::string folder;  // host folder a component was found in by case
        Stamp stamp;         // its stamp then
    };
    struct ResolvedFolder {
        std::string host;
        std::vector<CaseCheck> checks;
    };

    static Stamp stamp_of(const struct stat& st);
    Listing* current(const std::string& folder, const struct stat* known = nullptr);
    Listing& listed(const std::string& folder, const Stamp& stamp);
    void touch(const std::string& folder);
    bool changed_in_batch(const std::string& folder) const;
    CaseMatches find(const std::string& folder, std::string_view name, const struct stat* known);

    std::unordered_map<std::string, Listing> folders_;
    std::unordered_map<std::string, ResolvedFolder> resolved_;
    struct Handle {
        Folder folder;
        std::uint64_t device = 0, inode = 0;
    };
    std::unordered_map<std::string, Handle> handles_;
    std::unordered_map<std::string, std::string> directories_;  // DOS directory to host folder
    std::size_t listings_ = 0;
    bool batch_ = false;
    std::unordered_set<std::string>
        batch_folders_;  // folders changed in the batch, checked at its first change
};

// Puts an index in use for the lifetime of the scope (the operation); the one in use before comes
// back when it ends.
class NameIndexScope {
  public:
    explicit NameIndexScope(NameIndex& index);
    ~NameIndexScope();
    NameIndexScope(const NameIndexScope&) = delete;
    NameIndexScope& operator=(const NameIndexScope&) = delete;

  private:
    NameIndex* previous_;
};

// The index in use, or nullptr.
NameIndex* name_index_in_use();

// A batch of changes (NameIndex::begin_batch) in the index in use for the lifetime of the scope.
class NameIndexBatch {
  public:
    NameIndexBatch();
    ~NameIndexBatch();
    NameIndexBatch(const NameIndexBatch&) = delete;
    NameIndexBatch& operator=(const NameIndexBatch&) = delete;

  private:
    NameIndex* index_;
};

// What resolution asks: through the index in use, else by listing the folder. folder_status: the
// folder's status when the caller just took it.
CaseMatches find_case_matches(const std::string& folder, std::string_view name,
                              const struct stat* folder_status = nullptr);

// The layer's own changes, told to the index in use (nothing without one): note_changing before
// the change, one of the others once it is done.
void note_changing(const std::string& host_path);
void note_created(const std::string& host_path);
void note_removed(const std::string& host_path);
void note_renamed(const std::string& from_host_path, const std::string& to_host_path);

}  // namespace dos
