// The settings record and the settings file winzol.ini. The file is read once at start; the
// settings dialogs change the main dialog's working copies, never this record or the file.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/common/panes.h"
#include "win/common/text.h"
#include "win/ops/ops_state.h"

namespace winzol {

struct Filter {
    std::string name;
    std::string pattern;
};

struct FilterList {
    std::vector<Filter> entries;
    bool replaced = false;  // the settings file has supplied an entry
};

struct Settings {
    LetterCase letter_case = LetterCase::upper;
    SelectMethod file_list_select_method = SelectMethod::multi;
    SelectMethod lock_list_select_method = SelectMethod::multi;
    Overwrite overwrite = Overwrite::no;
    bool password_echo = false;
    bool unselect_after_do = false;
    FilterList file_filters;
    FilterList lock_filters;
    // /format: a new archive's format, in the words of ZOL_FORMAT, which wins over it (read by
    // StartApplication); none: the classic format. Kept as written: the engine judges it when an
    // archive is made.
    std::optional<std::string> format;
};

// The record with every default, each filter list holding its one default entry.
Settings DefaultSettings();
void SetDefaults(Settings& settings);

// Applies the bytes of a settings file over settings. A file that is valid UTF-8 and not plain
// ASCII is taken as UTF-8 (a byte-order mark dropped; a line CP932 cannot hold is left out);
// everything else is read as CP932.
void ApplySettingsText(Settings& settings, std::string_view bytes);

// Where the settings file is looked for, in order: the current directory, the program directory,
// then the values of WINZOLINIT and winzolinit taken as complete file names.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::vector<std::string> SettingsFileCandidates(std::string_view program_directory, const EnvLookup& env);

// Reads the first candidate that opens; 1 when a file was read, -1 when none was found.
int ReadSettingsFile(Settings& settings, std::string_view program_directory, const EnvLookup& env);

// ZOL_FORMAT, when set, over the settings file's /format: the variable zol reads as well.
void TakeFormatVariable(Settings& settings, const EnvLookup& env);

// The n-th filter entry; false (and two empty strings) when there is none.
bool FilterAt(const FilterList& list, int n, std::string& name, std::string& pattern);

// Blank as the settings file means it: control bytes and the space, single bytes that are neither
// printable ASCII nor half-width katakana, and the full-width space.
bool IsSettingsBlank(std::string_view text, std::size_t i);

}  // namespace winzol
