/*
 * Matches text against a byte pattern, and separately turns a file name argument into a list of
 * free files. The matcher compiles the pattern into codes, then walks text and codes together,
 * falling back to the latest star on a mismatch. The expansion does not use that matcher: the
 * folder search picks the names, and a loop gives each its path, lock name and date.
 */
#include "engine/wildcard.h"

#include <optional>

#include "engine/fileserv.h"
#include "engine/names.h"
#include "platform/dos/path.h"
#include "platform/dos/search.h"

namespace zol {

namespace {

enum class Code : std::uint8_t { literal, star, any };
struct Op {
    Code code;
    unsigned char byte;
};

}  // namespace

WildcardResult match_wildcard(std::string_view text, std::string_view pattern, char star, char any) {
    // Compiled byte by byte: a "\" that is the second byte of a double-byte character still escapes.
    std::vector<Op> ops;
    ops.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 == pattern.size()) return WildcardResult::bad_pattern;
            ops.push_back({Code::literal, static_cast<unsigned char>(pattern[++i])});
        } else if (c == star) {
            ops.push_back({Code::star, 0});
        } else if (c == any) {
            ops.push_back({Code::any, 0});
        } else {
            ops.push_back({Code::literal, static_cast<unsigned char>(c)});
        }
        // Tested after each code is added, so 512 codes pass and the 513th is refused; an escaped
        // pair counts as one.
        if (ops.size() > max_wildcard_codes) return WildcardResult::bad_pattern;
    }

    std::size_t t = 0, k = 0;
    std::size_t star_at = ops.size();  // none met yet
    std::size_t star_text = 0;
    while (t < text.size()) {
        // Must come before the byte comparison: a star's code carries byte 0, which would equal a
        // zero byte in the text.
        if (k < ops.size() && ops[k].code == Code::star) {
            star_at = k++;
            star_text = t;
            continue;
        }
        if (k < ops.size() &&
            (ops[k].code == Code::any || ops[k].byte == static_cast<unsigned char>(text[t]))) {
            ++k;
            ++t;
            continue;
        }
        if (star_at == ops.size()) return WildcardResult::no_match;
        // The latest star takes one more byte and the codes after it start again. With "*ab" on
        // "aab", "b" fails at index 1, so the star takes the first "a" and "ab" matches the rest.
        k = star_at + 1;
        t = ++star_text;
    }
    while (k < ops.size() && ops[k].code == Code::star) ++k;
    return k == ops.size() ? WildcardResult::match : WildcardResult::no_match;
}

FreeFileList expand_free_files(std::string_view first, std::string_view second, bool stat_regular) {
    const dos::PathParts parts = dos::split_path(first);
    FreeFileList list;
    dos::FolderSearch search = dos::search_folder(first, attr_normal, stat_regular);
    list.folder = std::move(search.folder);
    // A found name is one plain component (never "." or ".."), so the full path of folder and name
    // is the folder's full path followed by the name: the folder's part is made once, through a
    // stand-in name of one byte.
    std::optional<std::string> folder_part;
    if (!search.entries.empty()) {
        folder_part = dos::full_path(parts.drive + parts.dir + "x", std::string::npos);
        if (folder_part) {
            folder_part->pop_back();
            lower_name(*folder_part);
        }
    }
    for (std::size_t i = 0; i < search.entries.size(); ++i) {
        dos::FoundEntry& entry = search.entries[i];
        ++list.found;
        lower_name(entry.name);
        // Exactly 256 bytes still passes. Without a folder part every found name is listed as too
        // long.
        if (!folder_part || folder_part->size() + entry.name.size() > max_free_path_length) {
            list.too_long.push_back(parts.drive + parts.dir + entry.name);
            continue;
        }
        FreeFile file;
        file.path.reserve(folder_part->size() + entry.name.size());
        file.path.append(*folder_part).append(entry.name);
        // Copies the name, so this must precede the move into found_name below. A non-empty second
        // part gives all files the same lock name.
        file.lock_name = second.empty() ? entry.name : std::string(second);
        file.date = lock_date_of(entry.dos_date, entry.dos_time);
        file.found_name = std::move(entry.name);
        file.host_name = std::move(search.host_names[i]);
        list.files.push_back(std::move(file));
    }
    if (list.found == 0) {
        dos::PathError error = dos::PathError::none;
        list.no_current_directory = !dos::full_path(first, std::string::npos, &error) &&
                                    error == dos::PathError::no_current_directory;
    }
    return list;
}

}  // namespace zol
