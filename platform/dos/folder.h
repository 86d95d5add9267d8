// Folder handles, and lookups confined beneath one. A name from outside input (a lock name) is
// looked up from an open handle of the folder it was joined to, component by component, and the
// file is then created and renamed relative to the folder handle the lookup ends in. What the
// check saw is what gets written: a folder swapped for a symbolic link while a run goes on cannot
// lead the write outside, as a check made on a path and a later open of the same path could.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dos {

// An open host folder (O_RDONLY | O_DIRECTORY, close-on-exec).
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;

    // Opens a host folder, links followed: the folder a user names is theirs to choose. False with
    // error() set.
    [[nodiscard]] bool open_host(const std::string& host_path);
    // The same by DOS path, through resolve(); error() as File::error() would be.
    [[nodiscard]] bool open(std::string_view dos_path);
    // A second handle of the same folder, or a closed Folder with error() set.
    Folder duplicate() const;
    // Another owner of this very descriptor, which is closed when its last owner closes: a second
    // handle without a system call, for holders that only look things up and make entries there.
    Folder share() const;
    bool is_open() const { return fd_ >= 0; }
    void close();
    // Takes over a folder descriptor opened elsewhere in this layer.
    void adopt(int fd, std::string real_path);
    int fd() const { return fd_; }
    int error() const { return error_; }
    // Syncs the folder's entries to disk (retried when a signal cuts it short). False with errno.
    [[nodiscard]] bool sync() const;
    // The folder's path with every link resolved, as it was when opened: absolute links that a
    // confined lookup meets are read against it.
    const std::string& real_path() const { return real_; }

  private:
    // Closes the descriptor when the last Folder holding it lets go.
    struct Owner {
        explicit Owner(int descriptor) : fd(descriptor) {}
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        ~Owner();
        const int fd;
    };
    int fd_ = -1;
    int error_ = 0;
    std::string real_;
    std::shared_ptr<Owner> owner_;
};

// How resolve_beneath looks a path up. automatic: the kernel's confined lookup (openat2 with
// RESOLVE_BENEATH) for the folders on the way where the kernel has it, and the walk for whatever
// that does not settle (links, a failure, an older kernel). walk: the walk alone, one component at
// a time with O_NOFOLLOW, following each link itself. Tests choose one to cover both.
enum class BeneathLookup { automatic, walk };

// Where a confined lookup ends: the folder that holds the final entry, and the entry's name there.
struct BeneathTarget {
    Folder folder;
    std::string name;      // host name (UTF-8) inside folder
    bool exists = false;   // an entry of that name is there (never a link: links are followed)
    bool regular = false;  // and it is a regular file
};

// Resolves relative (a host path below root: components between "/", UTF-8) beneath root.
// Symbolic links are followed wherever they are, the last component's too, so the result names the
// file a link leads to; the result must lie strictly inside root (root itself is outside). An
// absolute link counts as inside when its text, or the path it names with links resolved, lies in
// root's real path. Missing final components are fine (the file is to be made); a link whose
// target does not exist is not, since no one can tell where it leads. nullopt with errno: EXDEV
// for a way outside (also ".." above root) or a link to nothing, ELOOP after 40 links, ENOENT or
// ENOTDIR for a missing or non-folder component on the way, or what the system gave.
// known: when relative is a single name, what the caller has just asked beneath root itself about
// that entry (lstat's st_mode, 0 for no entry), which the lookup then takes instead of asking again.
[[nodiscard]] std::optional<BeneathTarget> resolve_beneath(const Folder& root, std::string_view relative,
                                                           BeneathLookup how = BeneathLookup::automatic,
                                                           const std::uint32_t* known = nullptr);

// The part of target_host below folder_host (both host paths, as resolve() gives them), without a
// leading "/"; nullopt when target_host does not lie below folder_host.
std::optional<std::string> host_below(std::string_view folder_host, std::string_view target_host);

// The folder of a host path and its last component ("/a/b/c" gives "/a/b" and "c"; "c" gives "."
// and "c"). A trailing "/" is dropped first.
std::pair<std::string, std::string> split_host_parent(std::string_view host_path);

}  // namespace dos
