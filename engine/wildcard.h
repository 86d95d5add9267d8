// The archive's own exact wildcard matcher (lock names, WINZOL's lock pattern) and the expansion of
// free file patterns through the DOS directory search. The two are different on purpose: DOS
// wildcards ignore case and know dots, match_wildcard compares bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "platform/dos/folder.h"

namespace zol {

enum class WildcardResult { no_match = 0, match = 1, bad_pattern = -1 };

inline constexpr std::size_t max_wildcard_codes = 512;

// Byte-wise: "\" takes the next byte literally, star matches any run, any matches one byte; case
// matters. A pattern ending in a lone "\" or compiling to more than 512 codes is a bad pattern.
[[nodiscard]] WildcardResult match_wildcard(std::string_view text, std::string_view pattern, char star = '*',
                                            char any = '?');

// One free file found for a name argument.
struct FreeFile {
    std::string path;        // full, lower-cased DOS path
    std::string found_name;  // lower-cased name as found (no drive or directory)
    std::string lock_name;   // second part, or found_name when that is empty
    LockDate date;           // last-write date from the search (all zero when it did not ask)
    std::string host_name;   // the name it was found under in the list's folder
};

inline constexpr std::size_t max_free_path_length = 256;

// What a name argument expands to.
struct FreeFileList {
    std::vector<FreeFile> files;
    std::vector<std::string> too_long;  // found files whose full path exceeds 256 bytes, left out
    std::size_t found = 0;              // files found, refusals included (0: nothing matched)
    bool no_current_directory = false;  // the pattern is relative and the current directory unusable
    dos::Folder folder;                 // where the files were found, open while any was
};

// Expands the first part of a name argument (DOS wildcards, ordinary files only, directory order)
// into free files. The folder's part of the full paths is made once for all of them. With
// stat_regular false the search does not ask the host about what its listing calls a regular file,
// so dates stay zero: for a caller that opens each file beneath the list's folder and takes its
// date from there (File::open_beneath).
FreeFileList expand_free_files(std::string_view first, std::string_view second, bool stat_regular = true);

}  // namespace zol
