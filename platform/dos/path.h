// The DOS namespace over the host file system: drive letters mapped to host folders, "\" as the
// separator ("/" is accepted too by these path services), names equal without regard to ASCII case.
// All strings here are CP932 unless named host_*.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/cp932.h"

namespace dos {

struct Drive {
    char letter;            // 'c', 'd', ... (lower case)
    std::string host_root;  // host folder, absolute, without trailing '/' ("" for the host root)
};

// The drive table: c: is the host root; the environment variable ZOL_DRIVES mounts more
// (see docs/PLATFORM.md for its syntax). Built on first use.
const std::vector<Drive>& drive_table();
void reset_drive_table();  // for tests, after changing the environment
// Host folder of a drive, or nullopt when the letter is not mounted.
std::optional<std::string> drive_root(char letter);
// A mounted drive whose host folder is missing is "not ready".
[[nodiscard]] bool drive_ready(char letter);

// Why the current directory has no DOS form: the host cannot tell it, it lies outside every drive,
// or its name cannot be written in CP932. `host` is the host path where there is one.
struct CurrentDirectoryError {
    enum Kind { none, unavailable, outside_drives, not_cp932 } kind = none;
    std::string host;
};

// The current directory in DOS form ("c:\home\me"); nullopt when it has none, error (when given)
// telling why. Nothing is printed: each program decides what to say.
[[nodiscard]] std::optional<std::string> current_directory(CurrentDirectoryError* error = nullptr);
// Changes the host's current directory to a DOS directory; false when it does not exist.
[[nodiscard]] bool change_directory(std::string_view dos_dir);

// The components of a host (UTF-8) path: only "/" separates there, empty ones dropped.
std::vector<std::string> host_components(std::string_view host_path);

// The C library's path split: drive ("c:"), directory (up to and including the last separator),
// base name, extension (from the last dot of the last component, dot included).
struct PathParts {
    std::string drive, dir, base, ext;
};
PathParts split_path(std::string_view path);

// The C library's full-path function: absolute against the current directory of its drive,
// "." and ".." folded (never above the drive's root), "/" turned to "\", a trailing "\" kept,
// the drive letter in lower case. A path beginning with "/" is a host absolute path seen through
// the drive table. nullopt when the result would exceed max_length bytes, the current directory is
// unusable (current_directory() tells why) or a host path lies outside every drive; the caller
// reports the failure, and error (when given) tells which.
enum class PathError { none, too_long, no_current_directory, outside_drives };
[[nodiscard]] std::optional<std::string> full_path(std::string_view path, std::size_t max_length = 256,
                                                   PathError* error = nullptr);

// DOS form (CP932) of a host absolute path (UTF-8) through the drive table: the drive whose folder
// is the longest prefix. nullopt when it lies outside every drive or a component does not
// round-trip through CP932.
std::optional<std::string> dos_from_host(std::string_view host_path);

// Resolution of a DOS path to the host: absolute DOS form first, then component by component an
// exact match, else the one entry equal without regard to ASCII case (bytes of double-byte
// characters compared exactly); components that do not exist yet are named in lower case.
// Ambiguous (several case-equal entries, none exact) gives nullopt with ResolveError::ambiguous;
// a drive that is not mounted gives no_drive, one whose host folder is missing not_ready, a
// component that is no DOS name (is_dos_name) bad_name.
enum class ResolveError { none, bad_path, no_drive, ambiguous, not_convertible, not_ready, bad_name };
struct Resolved {
    std::string host;     // host path (UTF-8)
    bool exists = false;  // the whole path names an existing entry
    // Some component was found by case (not as written), here or when the folder index in use
    // resolved the path's folders before: the result holds only while those folders are unchanged.
    bool by_case = false;
    // The folder that holds the last component as resolution just saw it through its path (links
    // followed), when it looked: a caller holding a handle of that folder can tell by this identity
    // whether the folder now at that path is still the same one without asking again.
    bool folder_seen = false;
    std::uint64_t folder_device = 0, folder_inode = 0;
    // The last component was asked beneath the folder index's handle of that folder (the one
    // NameIndex::directory_handle lends) under the name host ends in: last_mode is what the host
    // said (lstat's st_mode; 0 for no entry).
    bool last_seen_beneath = false;
    std::uint32_t last_mode = 0;
};
[[nodiscard]] std::optional<Resolved> resolve(std::string_view dos_path, ResolveError* error = nullptr);
// host without the '/' a resolved folder ends in ("/" for the root stays).
void drop_trailing_slash(std::string& host);

// Equality of two host names (UTF-8) folding ASCII letters only. UTF-8 never holds ASCII bytes
// inside a multi-byte character, so this is the DOS rule with double-byte characters compared
// exactly.
[[nodiscard]] bool equal_nocase_host(std::string_view a, std::string_view b);

// A name DOS can hold: no control characters and none of  " * / : < > ? \ |  (second bytes of
// double-byte characters excepted).
[[nodiscard]] bool is_dos_name(std::string_view cp932);

// CP932 text of a host name for messages only: characters without a CP932 form become "?".
std::string cp932_for_display(std::string_view host_text);

// ascii_lower and compare_nocase, the two case rules of names, are in platform/dos/cp932.h.

}  // namespace dos
