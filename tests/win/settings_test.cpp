/*
 * Checks how settings text turns into a Settings record and where that text is looked for. The
 * first tests pass strings through Read, which lays them over the defaults, so a field the text
 * leaves alone shows its default value. The later ones use a fixture that makes a temporary
 * directory current and puts real files in it. The environment reaches the lookup as a lambda, so
 * a test decides which variables exist. Where the file and the format variable meet, the order is
 * defaults, then file, then variable. Plain string literals are expected to hold CP932 bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "not_a_file.h"
#include "platform/dos/path.h"
#include "win/shell/settings.h"

using namespace winzol;

namespace {

// Starts from the defaults on each call, so no row or test sees what an earlier text set.
Settings Read(const std::string& text) {
    Settings s = DefaultSettings();
    ApplySettingsText(s, text);
    return s;
}

TEST(Settings, Defaults) {
    Settings s = DefaultSettings();
    EXPECT_EQ(s.letter_case, LetterCase::upper);
    EXPECT_EQ(s.file_list_select_method, SelectMethod::multi);
    EXPECT_EQ(s.lock_list_select_method, SelectMethod::multi);
    EXPECT_EQ(s.overwrite, Overwrite::no);
    EXPECT_FALSE(s.password_echo);
    EXPECT_FALSE(s.unselect_after_do);
    ASSERT_EQ(s.file_filters.entries.size(), 1u);
    EXPECT_EQ(s.file_filters.entries[0].name, "All files (*.*)");
    EXPECT_EQ(s.lock_filters.entries[0].pattern, "*.*");
}

// One row per rule of a settings line, starting from a record where every field differs from
// what the row sets.
TEST(Settings, KeywordLines) {
    // Rows about a refused or missing value first move the field off its default, or the check
    // would pass even if nothing were read. "/case lower" then "/case middle" must stay lower,
    // while "/overwrite always" then "/overwrite yes" must fall back to no. In the long-line row,
    // the 79 x characters fill one piece, and the keyword is recognised because it begins the
    // next. A last line without a line feed is dropped, so its echo stays off.
    struct Row {
        const char* name;
        std::string text;
        std::function<bool(const Settings&)> check;
    } rows[] = {
        {"case lower", "/case lower\n", [](const Settings& s) { return s.letter_case == LetterCase::lower; }},
        {"keywords and values fold", "/CASE LOWER\n",
         [](const Settings& s) { return s.letter_case == LetterCase::lower; }},
        {"case unknown keeps", "/case lower\n/case middle\n",
         [](const Settings& s) { return s.letter_case == LetterCase::lower; }},
        {"select single", "/file_list_select_method single\n",
         [](const Settings& s) { return s.file_list_select_method == SelectMethod::single; }},
        {"select unknown is multi", "/lock_list_select_method extend\n/lock_list_select_method many\n",
         [](const Settings& s) { return s.lock_list_select_method == SelectMethod::multi; }},
        {"select empty keeps", "/lock_list_select_method extend\n/lock_list_select_method\n",
         [](const Settings& s) { return s.lock_list_select_method == SelectMethod::extend; }},
        {"overwrite if_new", "/overwrite if_new\n",
         [](const Settings& s) { return s.overwrite == Overwrite::if_new; }},
        {"overwrite yes is no", "/overwrite always\n/overwrite yes\n",
         [](const Settings& s) { return s.overwrite == Overwrite::no; }},
        {"echo on", "/password_echo on\n", [](const Settings& s) { return s.password_echo; }},
        {"echo other is off", "/password_echo on\n/password_echo yes\n",
         [](const Settings& s) { return !s.password_echo; }},
        {"unselect yes", "/unselect_after_do yes\n", [](const Settings& s) { return s.unselect_after_do; }},
        {"unselect maybe keeps", "/unselect_after_do yes\n/unselect_after_do maybe\n",
         [](const Settings& s) { return s.unselect_after_do; }},
        {"comment", "; /case lower\n", [](const Settings& s) { return s.letter_case == LetterCase::upper; }},
        {"blanks around", " \t/case   lower  \x81\x40\n",
         [](const Settings& s) { return s.letter_case == LetterCase::lower; }},
        {"last line without line feed", "/case lower\n/password_echo on",
         [](const Settings& s) { return s.letter_case == LetterCase::lower && !s.password_echo; }},
        {"end stops reading", "/end\n/case lower\n",
         [](const Settings& s) { return s.letter_case == LetterCase::upper; }},
        {"long line read in pieces", std::string(79, 'x') + "/case lower\n",
         [](const Settings& s) { return s.letter_case == LetterCase::lower; }},
        {"no format is none", "/case lower\n", [](const Settings& s) { return !s.format; }},
        {"format kept as written", "/FORMAT Strong:m=64M,t=4  more\n",
         [](const Settings& s) { return s.format == "Strong:m=64M,t=4"; }},
        {"format refused later is kept", "/format strong\n/format strong:t=99\n",
         [](const Settings& s) { return s.format == "strong:t=99"; }},
        {"format empty keeps", "/format classic\n/format\n",
         [](const Settings& s) { return s.format == "classic"; }},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which one
    // failed.
    for (const Row& r : rows) EXPECT_TRUE(r.check(Read(r.text))) << r.name;
}

// The first valid entry pushes out the default one, and later ones are appended, even from a
// second section of the same kind. Of the file lines, "Text files", the quoted name and "Docs"
// survive, which gives 3. The lines with no pattern, no opening quote or no closing quote are
// dropped. "/overwrite" ends the section, so "after keyword" is not added either.
TEST(Settings, FilterSections) {
    Settings s = Read(
        "/file_list_filter\n"
        "\"Text files\" *.TXT trailing\n"
        "\"A \\\"quoted\\\" \\\\ name\" *.*\n"
        "\"no pattern\"\n"
        "unquoted *.x\n"
        "\"bad\\\n"
        "/overwrite always\n"
        "\"after keyword\" *.y\n"
        "/file_list_filter\n"
        "\"Docs\" *.DOC\n"
        "/lock_list_filter\n"
        "\"\" *.z\n");
    ASSERT_EQ(s.file_filters.entries.size(), 3u);
    EXPECT_EQ(s.file_filters.entries[0].name, "Text files");
    // The pattern ends at the first blank, so "trailing" is not part of it.
    EXPECT_EQ(s.file_filters.entries[0].pattern, "*.TXT");
    EXPECT_EQ(s.file_filters.entries[1].name, "A \"quoted\" \\ name");
    EXPECT_EQ(s.file_filters.entries[2].name, "Docs");
    EXPECT_EQ(s.overwrite, Overwrite::always);
    // A lock section with only invalid lines keeps its default entry.
    ASSERT_EQ(s.lock_filters.entries.size(), 1u);
    EXPECT_EQ(s.lock_filters.entries[0].name, "All files (*.*)");
    // The section keyword alone does not set this flag; the one line below it has an empty name
    // and is refused.
    EXPECT_FALSE(s.lock_filters.replaced);

    std::string name, pattern;
    EXPECT_TRUE(FilterAt(s.file_filters, 1, name, pattern));
    EXPECT_EQ(pattern, "*.*");
    // Indexes start at 0, so 3 is one past the last entry. Both strings still hold entry 1 from
    // the call before, which shows that a failed call clears them.
    EXPECT_FALSE(FilterAt(s.file_filters, 3, name, pattern));
    EXPECT_TRUE(name.empty() && pattern.empty());
}

TEST(Settings, DoubleByteNameKeepsItsSecondBytes) {
    // "表" is 0x95 0x5C: its second byte must not act as an escape.
    Settings s = Read("/lock_list_filter\n\"表示\" *.*\n");
    ASSERT_EQ(s.lock_filters.entries.size(), 1u);
    EXPECT_EQ(s.lock_filters.entries[0].name, "表示");
}

// In C++20 a u8 literal is made of char8_t, which std::string does not accept; the cast passes the
// same bytes on unchanged. Copying stops at the first null byte.
std::string Utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(Settings, Utf8FileIsConverted) {
    // A UTF-8 file with a byte-order mark, a full-width space as a blank, a Japanese filter name and a
    // line CP932 cannot hold (which is left out).
    std::string text = "\xEF\xBB\xBF" + Utf8(
                                            u8"/case\u3000lower\n/file_list_filter\n\"テキスト\" *.TXT\n"
                                            u8"\"\U0001F600\" *.X\n\"文書\" *.DOC\n");
    Settings s = Read(text);
    EXPECT_EQ(s.letter_case, LetterCase::lower);
    // Three filter lines go in and two come out: the emoji line is lost by itself, and the line
    // after it is still read.
    ASSERT_EQ(s.file_filters.entries.size(), 2u);
    EXPECT_EQ(s.file_filters.entries[0].name, "テキスト");  // the literal is CP932
    EXPECT_EQ(s.file_filters.entries[1].name, "文書");
}

// With no byte-order mark, CP932 bytes must come through without conversion.
TEST(Settings, Cp932FileIsReadAsIt) {
    Settings s = Read("/file_list_filter\n\"テキスト\" *.TXT\n");
    ASSERT_EQ(s.file_filters.entries.size(), 1u);
    EXPECT_EQ(s.file_filters.entries[0].name, "テキスト");
}

// The bare name stands for the current directory, then come the program directory and the two
// spellings of the variable. An unset variable adds no entry, which leaves 2. The program
// directory is given with its trailing backslash.
TEST(Settings, CandidatesInOrder) {
    auto env = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "WINZOLINIT") return "c:\\etc\\upper.ini";
        if (std::string(name) == "winzolinit") return "c:\\etc\\lower.ini";
        return std::nullopt;
    };
    std::vector<std::string> expected{"winzol.ini", "c:\\prog\\winzol.ini", "c:\\etc\\upper.ini",
                                      "c:\\etc\\lower.ini"};
    EXPECT_EQ(SettingsFileCandidates("c:\\prog\\", env), expected);
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(SettingsFileCandidates("c:\\prog\\", none).size(), 2u);
}

// The process id and test name in the directory's name keep tests that run at the same time apart.
// The directory has to be current because the first candidate is a relative name.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("winzol-settings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "prog");
        // Saved before the change below, since TearDown needs it to go back.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leave the directory before deleting it: some systems refuse to remove a current
        // directory, and later relative paths would have nothing to resolve against.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    // The path must have a DOS form, because the result is dereferenced at once. No trailing
    // backslash is added, so callers append one for the program directory.
    std::string DosDir(const std::filesystem::path& p) { return *dos::dos_from_host(p.string()); }
    std::filesystem::path dir_, old_;
};

// ZOL_FORMAT is read beside the file and wins over its /format, also where there is no file.
TEST_F(SettingsFile, TheFormatVariableWinsOverTheFormatKey) {
    std::string prog = DosDir(dir_ / "prog") + "\\";
    std::ofstream(dir_ / "winzol.ini") << "/format strong:t=2\n";
    // The optional keeps an unset variable apart from an empty one: unset leaves the key's
    // "strong:t=2", while empty replaces it with an empty format.
    struct Row {
        const char* label;
        std::optional<std::string> variable;
        std::optional<std::string> expected;
    } rows[] = {
        {"unset: the key", std::nullopt, "strong:t=2"},
        {"set: the variable", "classic", "classic"},
        {"set and refused: still the variable", "strong:t=0", "strong:t=0"},
        {"set and empty: the variable", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto env = [&row](const char* name) -> std::optional<std::string> {
            return std::string(name) == "ZOL_FORMAT" ? row.variable : std::nullopt;
        };
        Settings s = DefaultSettings();
        ASSERT_EQ(ReadSettingsFile(s, prog, env), 1);
        // Comes after the file is read; the other way round, the file's /format would overwrite
        // the variable's value.
        TakeFormatVariable(s, env);
        EXPECT_EQ(s.format, row.expected);
    }
    std::filesystem::remove(dir_ / "winzol.ini");
    Settings s = DefaultSettings();
    auto classic = [](const char*) -> std::optional<std::string> { return "classic"; };
    TakeFormatVariable(s, classic);
    EXPECT_EQ(s.format, "classic");
}

TEST_F(SettingsFile, CurrentDirectoryComesBeforeProgramDirectory) {
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    std::string prog = DosDir(dir_ / "prog") + "\\";
    Settings s = DefaultSettings();
    // With no candidate present the result is -1; a file that was read gives 1.
    EXPECT_EQ(ReadSettingsFile(s, prog, none), -1);

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // lookup starts.
    std::ofstream(dir_ / "prog" / "winzol.ini") << "/case lower\n";
    s = DefaultSettings();
    EXPECT_EQ(ReadSettingsFile(s, prog, none), 1);
    EXPECT_EQ(s.letter_case, LetterCase::lower);

    std::ofstream(dir_ / "winzol.ini") << "/password_echo on\n";
    // Reset, or the lower case from the previous read would still be there and spoil the last
    // check.
    s = DefaultSettings();
    EXPECT_EQ(ReadSettingsFile(s, prog, none), 1);
    EXPECT_TRUE(s.password_echo);
    EXPECT_EQ(s.letter_case, LetterCase::upper);  // the program directory's file was not read
}

// One that is no regular file counts as one that cannot be opened: the next place is tried, and
// nothing waits (a FIFO here hung the program before its first window).
TEST_F(SettingsFile, OneThatIsNoRegularFileIsPassedOver) {
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    std::string prog = DosDir(dir_ / "prog") + "\\";
    std::ofstream(dir_ / "prog" / "winzol.ini") << "/case lower\n";
    for (zoltest::NotAFile kind : zoltest::every_not_a_file) {
        SCOPED_TRACE(zoltest::name_of(kind));
        ASSERT_TRUE(zoltest::make_not_a_file((dir_ / "winzol.ini").string(), kind));
        Settings s = DefaultSettings();
        // Declared outside the block so that it outlives the watchdog, which ends before the
        // object is removed.
        int found;
        {
            zoltest::FifoWatchdog watchdog(dir_.string());
            found = ReadSettingsFile(s, prog, none);
            EXPECT_FALSE(watchdog.fired()) << "the lookup waited";
        }
        // The result is 1 whichever place supplied the file, so the letter case below is what
        // tells them apart.
        EXPECT_EQ(found, 1);
        EXPECT_EQ(s.letter_case, LetterCase::lower);  // the program directory's file was read
        // Frees the name for the next kind in the loop.
        std::filesystem::remove(dir_ / "winzol.ini");
    }
}

// Neither directory holds a winzol.ini here, so the lookup gets as far as the variable. Its value
// is a full path in DOS form, and the file may have any name.
TEST_F(SettingsFile, EnvironmentNamesTheFile) {
    std::ofstream(dir_ / "elsewhere.ini") << "/overwrite always\n";
    std::string named = DosDir(dir_ / "elsewhere.ini");
    auto env = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "winzolinit") return named;
        return std::nullopt;
    };
    Settings s = DefaultSettings();
    EXPECT_EQ(ReadSettingsFile(s, DosDir(dir_ / "prog") + "\\", env), 1);
    EXPECT_EQ(s.overwrite, Overwrite::always);
}

}  // namespace
