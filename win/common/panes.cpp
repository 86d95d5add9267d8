/*
 * Remembers one directory per drive and turns tree lines and typed text into full paths. A drive
 * has to be added to the table before MakeCurrent or SetCurrentFromPath can select it; the current
 * drive's name and directory are then the input for DirectoryTree and DirectoryListingPath.
 * EnterDirectory undoes the item data that DirectoryTree hands out, so the two must change
 * together. ApplyPatternText works on a copied context and a PathProbe and returns its result,
 * leaving the table untouched, while MakeFullPath reads the table directly.
 */
#include "win/common/panes.h"

#include "platform/dos/cp932.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"

namespace winzol {

namespace {

bool SameDrive(std::string_view a, std::string_view b) { return dos::compare_nocase(a, b) == 0; }

// The part of a full directory from its first backslash ("\" when it has none).
std::string DirectoryPart(std::string_view full) {
    std::size_t b =
        full.find('\\');  // the drive comes first, so the first backslash is a character of its own
    return b == std::string_view::npos ? std::string("\\") : std::string(full.substr(b));
}

bool IsRoot(std::string_view path) { return path.size() == 3 && path[1] == ':' && path[2] == '\\'; }

}  // namespace

void DriveTable::AddUnlessPresent(std::string_view name) {
    // The empty directory marks a drive not used yet, which is what makes MakeCurrent ask for one.
    if (!Find(name)) entries_.push_back(DriveEntry{dos::ascii_lower(name), {}});
}

DriveEntry* DriveTable::Find(std::string_view name) {
    // The result points into the vector, so it holds only until the next entry is added.
    for (DriveEntry& e : entries_)
        if (SameDrive(e.name, name)) return &e;
    return nullptr;
}

bool DriveTable::MakeCurrent(std::string_view name, const DriveDirectoryFn& drive_directory) {
    DriveEntry* e = Find(dos::ascii_lower(name));
    if (!e) return false;
    // Kept as an index, since adding a drive may move the entries and leave a pointer dangling.
    current_ = static_cast<int>(e - entries_.data());
    // A directory already remembered wins over the drive's own. When no answer comes the entry
    // falls back to the root, and the drive still becomes current.
    if (e->directory.empty()) {
        std::optional<std::string> dir = drive_directory ? drive_directory(e->name[0]) : std::nullopt;
        e->directory = dir ? DirectoryPart(*dir) : std::string("\\");
    }
    return true;
}

bool DriveTable::SetCurrentFromPath(std::string_view full_directory) {
    if (full_directory.size() < 2) return false;
    // "c:\work" is looked up as "c:" and remembered as "\work".
    DriveEntry* e = Find(full_directory.substr(0, 2));
    if (!e) return false;
    std::string dir = DirectoryPart(full_directory.substr(2));
    // Tested before anything is assigned, so a refusal leaves both the current drive and its
    // directory as they were. A limit of 512 admits 511 bytes.
    if (dir.size() >= limit_) return false;  // would not fit the remembered directory
    current_ = static_cast<int>(e - entries_.data());
    e->directory = std::move(dir);
    return true;
}

void DriveTable::SetDirectory(std::string directory) {
    // With no current drive, or a directory of limit_ bytes or more, nothing changes and the old
    // directory stays.
    if (DriveEntry* e = Current(); e && directory.size() < limit_) e->directory = std::move(directory);
}

std::string DriveTable::CurrentDriveName() const { return Current() ? Current()->name : std::string(); }
std::string DriveTable::CurrentDirectory() const { return Current() ? Current()->directory : std::string(); }

std::string DriveItemText(std::string_view listed, LetterCase letter_case) {
    // "[-c-]": the letter sits between the hyphens.
    std::string text = listed.size() >= 3 && listed[0] == '[' && listed[1] == '-'
                           ? std::string(1, listed[2]) + ":"
                           : std::string(listed);
    ApplyCase(text, letter_case);
    return text;
}

std::vector<DirectoryLine> DirectoryTree(std::string_view drive, std::string_view directory,
                                         const std::vector<std::string>& listed, LetterCase letter_case) {
    std::vector<DirectoryLine> lines;
    std::string d = Cased(drive, letter_case);
    std::string p = Cased(directory, letter_case);
    lines.push_back({d + "\\", -1});
    // The added backslash closes the last component, so the loop needs no extra step after its
    // end. "\work\sub" becomes "\work\sub\" and gives "work\" with data -2 and "sub\" with data
    // -3.
    std::string walk = p + "\\";
    std::string component;
    long depth = 0;
    // Starts behind the leading backslash, which the root line already stands for.
    for (std::size_t i = walk.empty() ? 0 : 1; i < walk.size(); i += dos::char_length(walk, i)) {
        std::size_t n = dos::char_length(walk, i);
        component.append(walk, i, n);
        if (n == 1 && walk[i] == '\\') {
            // At the root the walk is two backslashes; the second leaves a component of just "\",
            // which must not become a line.
            if (component.size() > 1) {
                ++depth;
                lines.push_back(
                    {std::string(static_cast<std::size_t>(depth), ' ') + component, -(depth + 1)});
            }
            component.clear();
        }
    }
    for (const std::string& entry : listed) {
        // The listing may hold items without a bracket; those are no subdirectories.
        if (entry == "[..]" || entry.empty() || entry[0] != '[') continue;
        lines.push_back(
            {std::string(static_cast<std::size_t>(depth + 1), ' ') + Cased(entry, letter_case), 0});
    }
    return lines;
}

std::string DirectoryListingPath(std::string_view drive, std::string_view directory,
                                 std::string_view pattern) {
    std::string path = std::string(drive) + std::string(directory);
    if (!EndsWithBackslash(path)) path += '\\';
    return path + std::string(pattern);
}

std::string EnterDirectory(std::string_view directory, std::string_view line_text, long data) {
    std::string p(directory);
    // Negative data counts the backslashes to go through: the path is cut at the n-th one. With
    // "\work\sub\" the backslashes lie at 0, 5 and 9, so data -2 keeps 5 bytes, "\work", and data
    // -3 keeps 9, "\work\sub".
    if (data < 0) {
        long n = -data;
        p += '\\';
        std::size_t keep = 0;
        for (std::size_t i = 0; i < p.size(); i += dos::char_length(p, i)) {
            if (dos::char_length(p, i) == 1 && p[i] == '\\') {
                --n;
                if (n >= 0) keep = i;
            }
        }
        if (keep == 0) keep = 1;  // the root keeps its backslash
        p.resize(keep);
        return p;
    }
    // Data 0 is a subdirectory line: trimming takes off the tree's indent, so "  [docs]" ends up
    // as "docs" and is appended to the directory.
    std::string text = TrimSpaces(line_text);
    if (!text.empty()) text.pop_back();  // the closing ']'
    std::size_t open = text.find('[');   // the first character, never a second byte
    std::string name = open == std::string::npos ? text : text.substr(open + 1);
    if (!EndsWithBackslash(p)) p += '\\';
    return p + name;
}

PathProbe DiskProbe() {
    // Dots are folded first, as the file status of the C library would see through them.
    auto folded = [](std::string_view p) {
        std::string s(p);
        NormalizePath(s);
        return s;
    };
    // Each function carries its own copy of folded, so the probe stays usable after this call
    // returns.
    return PathProbe{
        [folded](std::string_view p) {
            auto r = dos::resolve(folded(p));
            return r && r->exists;
        },
        [folded](std::string_view p) { return dos::directory_exists(folded(p)); },
    };
}

PatternOutcome ApplyPatternText(std::string_view typed, const PatternContext& ctx, const PatternRules& rules,
                                const PathProbe& probe) {
    // Every refusal returns the current pattern and an empty path, so the caller can put the field
    // back from the outcome alone.
    PatternOutcome fail{false, ctx.current_pattern, {}};
    std::string t = TrimSpaces(typed);
    if (t.empty()) return fail;
    ApplyCase(t, ctx.letter_case);
    PathSplit s = SplitPath(t);
    std::string r = s.dir, f = s.name, e = s.ext;
    // SplitPath cuts at the last dot, so ".." arrives as name "." and extension ".". Moved into
    // the directory part, it is folded by NormalizePath further down.
    if (f == ".") {  // "..": the dots are a directory, not a name
        r += f + e;
        f.clear();
        e.clear();
    }
    std::string path;
    if (!s.drive.empty()) {
        bool known = false;
        for (const std::string& d : ctx.drives) known = known || SameDrive(d, s.drive);
        if (!known) return fail;
        path = s.drive;
    } else {
        path = ctx.drive;
    }
    if (r.empty()) {
        path += ctx.directory;
    } else if (r[0] == '\\') {
        path += r;
    } else {
        path += ctx.directory;
        if (!EndsWithBackslash(path)) path += '\\';
        path += r;
    }
    // The root "c:\" must keep its backslash, as "c:" alone does not name a directory.
    if (!IsRoot(path) && EndsWithBackslash(path)) path.pop_back();
    if (!probe.exists(path)) return fail;

    // A plain name may be a subdirectory: typing "sub" enters it when it exists and keeps the
    // current pattern. A lone "." has an empty name and the extension ".", hence the second
    // condition.
    bool test_directory = !f.empty() || e == ".";
    if (rules.name_field && HasWildcard(f + e)) test_directory = false;
    if (test_directory) {
        std::string q = path;
        if (!EndsWithBackslash(q)) q += '\\';
        q += f + e;
        if (probe.is_directory(q)) {
            path = q;
            f.clear();
            e.clear();
        }
    }

    // The half that was not typed is filled in. With "*.txt" current, ".doc" gives "*.doc" and
    // "abc" gives "abc.txt"; under name_field "abc" takes the default extension instead.
    PathSplit pat = SplitPath(ctx.current_pattern);
    std::string pattern;
    if (f.empty() && e.empty())
        pattern = ctx.current_pattern;
    else if (f.empty())
        pattern = pat.name + e;
    else if (e.empty())
        pattern = f + (rules.name_field ? Cased(rules.default_extension, ctx.letter_case) : pat.ext);
    else
        pattern = f + e;

    // Dots are folded only now that the path is complete, so ".." can climb out of the remembered
    // directory. The folded path is tested again, this time as a directory.
    NormalizePath(path);
    if (!probe.exists(path) || !probe.is_directory(path)) return fail;
    return PatternOutcome{true, pattern, path};
}

int MakeFullPath(std::string& name, const DriveTable& table) {
    PathSplit s = SplitPath(name);
    const DriveEntry* entry = nullptr;
    for (const DriveEntry& e : table.Entries())
        if (!s.drive.empty() && SameDrive(e.name, s.drive)) {
            entry = &e;
            break;
        }
    // Without a match the current drive's entry serves; entry stays null only when the table has
    // no current drive.
    if (!entry) entry = table.Current();
    std::string drive = s.drive.empty() && entry ? entry->name : s.drive;
    std::string remembered = entry ? entry->directory : std::string();
    // With "\work" remembered on "c:", "a.txt" becomes "c:\work\a.txt" and "sub\a.txt" becomes
    // "c:\work\sub\a.txt". A directory that starts with a backslash is used as given.
    std::string dir = s.dir;
    if (dir.empty()) {
        dir = remembered;
    } else if (dir[0] != '\\' && !remembered.empty()) {
        dir = remembered + (EndsWithBackslash(remembered) ? "" : "\\") + dir;
    }
    // A drive never used has no remembered directory: the full path then starts from the drive's
    // own current directory, so no backslash may turn it into the root.
    if (!dir.empty() && !EndsWithBackslash(dir)) dir += '\\';
    // 511 leaves one byte of the buffer for the terminator. name is assigned only after success.
    auto full = dos::full_path(drive + dir + s.name + s.ext, 511);
    if (!full) return -1;
    name = *full;
    return 1;
}

std::optional<std::string> DriveCurrentDirectory(char letter) {
    // Lowered first, because the letter is compared byte for byte with the start of the current
    // directory.
    char l = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    if (!dos::drive_ready(l)) return std::nullopt;
    if (auto cwd = dos::current_directory(); cwd && !cwd->empty() && (*cwd)[0] == l) return *cwd;
    return std::string(1, l) + ":\\";
}

}  // namespace winzol
