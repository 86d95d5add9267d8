// The drive and directory walking shared by the main dialog's file pane and the file name dialog:
// a drive table with one remembered directory per drive, the drive box and directory tree lines,
// entering a directory, and applying a typed pattern or path. The process's current directory is
// never changed; every path built here is absolute.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/common/text.h"

namespace winzol {

// How a pane's list selects: one line, several by click, or ranges too.
enum class SelectMethod { single = 1, multi = 2, extend = 3 };

struct DriveEntry {
    std::string name;       // "c:", lower case
    std::string directory;  // "\work" or "\"; empty until the drive is first used
};

class DriveTable {
  public:
    // Asks a drive's current directory ("c:\work"); nullopt when the drive is not ready.
    using DriveDirectoryFn = std::function<std::optional<std::string>(char letter)>;

    explicit DriveTable(std::size_t directory_limit = 512) : limit_(directory_limit) {}

    void AddUnlessPresent(std::string_view name);
    DriveEntry* Find(std::string_view name);  // ASCII case ignored
    const DriveEntry* Current() const {
        return current_ < 0 ? nullptr : &entries_[static_cast<std::size_t>(current_)];
    }
    DriveEntry* Current() { return current_ < 0 ? nullptr : &entries_[static_cast<std::size_t>(current_)]; }
    const std::vector<DriveEntry>& Entries() const { return entries_; }

    // Makes the drive of name current; when its directory is still unknown, asks the drive's
    // current directory. False (the current drive unchanged) when there is no such entry.
    bool MakeCurrent(std::string_view name, const DriveDirectoryFn& drive_directory);
    // Takes a full DOS directory ("c:\work"): its drive becomes current with that directory.
    bool SetCurrentFromPath(std::string_view full_directory);
    void SetDirectory(std::string directory);  // of the current drive, cut to the limit
    // Drive name and remembered directory of the current drive, or two empty strings.
    std::string CurrentDriveName() const;
    std::string CurrentDirectory() const;

  private:
    std::vector<DriveEntry> entries_;
    int current_ = -1;
    std::size_t limit_;
};

// "[-c-]" as the drive listing gives it becomes "c:" in the configured case.
std::string DriveItemText(std::string_view listed, LetterCase letter_case);

// One line of the directory tree with its item data: the root -1, the k-th component of the
// current directory -(k+1), subdirectories 0.
struct DirectoryLine {
    std::string text;
    long data = 0;
    bool operator==(const DirectoryLine&) const = default;
};
// The tree of drive d and directory p: the root, each component indented by its depth, then the
// subdirectories (listed as "[name]", "[..]" left out) indented one further, in listing order.
std::vector<DirectoryLine> DirectoryTree(std::string_view drive, std::string_view directory,
                                         const std::vector<std::string>& listed, LetterCase letter_case);
// The listing path for a directory: d + p + "\" + "*.*" (no second backslash at the root).
std::string DirectoryListingPath(std::string_view drive, std::string_view directory,
                                 std::string_view pattern);

// The directory after entering a tree line (its text and item data) from directory p.
std::string EnterDirectory(std::string_view directory, std::string_view line_text, long data);

// Answers about the disk for the pattern rules.
struct PathProbe {
    std::function<bool(std::string_view)> exists;
    std::function<bool(std::string_view)> is_directory;
};
// The real disk through the DOS layer.
PathProbe DiskProbe();

// What the typed text of a pattern field (or the file name dialog's name field) resolves to.
struct PatternRules {
    // The file name dialog: a name with wildcards skips the directory test, and a name without an
    // extension takes the default extension instead of the current pattern's.
    bool name_field = false;
    std::string default_extension;  // ".zol", with name_field
};
struct PatternContext {
    std::string current_pattern;      // of the current filter, or the selected file type
    std::string drive;                // current drive "c:"
    std::string directory;            // its remembered directory
    std::vector<std::string> drives;  // names in the drive table
    LetterCase letter_case = LetterCase::upper;
};
struct PatternOutcome {
    bool ok = false;      // false: the field returns to current_pattern, nothing else changes
    std::string pattern;  // the new field text
    std::string path;     // the directory to show, full ("C:\WORK\SUB")
};
PatternOutcome ApplyPatternText(std::string_view typed, const PatternContext& ctx, const PatternRules& rules,
                                const PathProbe& probe);

// MakeFullPath, for the names of freed files: a name without a drive or directory takes them from
// the drive table (the entry of its drive, else the current drive), a relative directory is taken
// from that entry's remembered one, and the result is folded into a canonical full path. 1, or -1
// with name unchanged when the full name would not fit its 512-byte buffer.
int MakeFullPath(std::string& name, const DriveTable& table);

// A drive's current directory through the DOS layer: the process's own when it lies on that drive,
// else its root; nullopt when the drive is not ready or not mounted.
std::optional<std::string> DriveCurrentDirectory(char letter);

}  // namespace winzol
