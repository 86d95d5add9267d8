/*
 * Exercises the console layer from the choice of encoding through output, arguments and
 * environment to key input and held output. Text inside the program is CP932, written here as hex
 * bytes, while the console side varies with the locale variables; LocaleEnv sets those and runs
 * init_console, so it must exist before the call under test. Tests of read_key fork a child,
 * because standard input, the terminal mode and death by a signal belong to a whole process. The
 * parent feeds the child through a pipe or a pseudo-terminal and judges its report, its exit
 * status and the terminal mode it leaves behind.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/console.h"

namespace {

// In C++20 a u8 literal is an array of char8_t, which std::string does not accept; reading it
// through a char pointer is allowed and leaves the bytes as they are.
std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnv {
  public:
    // A null argument means the variable is unset, which is not the same as an empty value.
    LocaleEnv(const char* lc_all, const char* lc_ctype, const char* lang) {
        for (const char* name : names_) {
            const char* v = std::getenv(name);
            // The value is copied because the pointer from getenv may go stale at the setenv calls
            // that follow.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        set("LC_ALL", lc_all);
        set("LC_CTYPE", lc_ctype);
        set("LANG", lang);
        // This has to come after all three variables are in place, so that the console is set up
        // for the new locale.
        dos::init_console();
    }
    // A variable that was unset before is removed again and not left empty; the second
    // init_console brings the console back in line with the restored values.
    ~LocaleEnv() {
        for (std::size_t i = 0; i < saved_.size(); ++i)
            set(names_[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        dos::init_console();
    }

  private:
    // setenv cannot take a null value, so null is turned into unsetenv.
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // The order matters: saved_ is filled in this order, and the destructor pairs the two by
    // index.
    static constexpr const char* names_[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

// --- Encoding choice --------------------------------------------------------------------------

struct EncodingCase {
    const char* what;
    // In these three fields nullptr stands for an unset variable and "" for one that is set but
    // empty.
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    dos::ConsoleEncoding expected;
    // What the console gets: other falls back to UTF-8 when the host cannot convert the codeset.
    std::optional<dos::ConsoleEncoding> effective = std::nullopt;
};

// Named by the row, so that test listings stay readable.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.what; }

class ConsoleEncodingChoice : public ::testing::TestWithParam<EncodingCase> {};

// Checks the choice twice: first as a function of three strings, then through the real
// environment. The two results may differ just where a row gives effective, as for NO-SUCH-SET,
// which is recognised as other but leaves the console on UTF-8.
TEST_P(ConsoleEncodingChoice, FollowsTheFirstSetVariable) {
    const auto& c = GetParam();
    EXPECT_EQ(dos::console_encoding_for(c.lc_all, c.lc_ctype, c.lang), c.expected);
    LocaleEnv env(c.lc_all, c.lc_ctype, c.lang);
    EXPECT_EQ(dos::console_encoding(), c.effective.value_or(c.expected));
}

using E = dos::ConsoleEncoding;
// LC_ALL goes before LC_CTYPE, and that before LANG. An empty value is passed over, but "C" counts
// as set: with LC_CTYPE "C" and LANG "ja_JP.SJIS" the answer is utf8. The codeset is what stands
// between the dot and an @ modifier, matched without regard to case; a locale without a codeset
// gives utf8.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleEncodingChoice,
    ::testing::Values(EncodingCase{"nothing_set", nullptr, nullptr, nullptr, E::utf8},
                      EncodingCase{"sjis", nullptr, nullptr, "ja_JP.SJIS", E::cp932},
                      EncodingCase{"shift_jis", nullptr, nullptr, "ja_JP.Shift_JIS", E::cp932},
                      EncodingCase{"lower_case_sjis", nullptr, nullptr, "ja_JP.sjis", E::cp932},
                      EncodingCase{"cp932", nullptr, nullptr, "ja_JP.CP932", E::cp932},
                      EncodingCase{"windows_31j", nullptr, nullptr, "ja_JP.Windows-31J", E::cp932},
                      EncodingCase{"sjis_with_modifier", nullptr, nullptr, "ja_JP.SJIS@x", E::cp932},
                      EncodingCase{"utf8", nullptr, nullptr, "ja_JP.UTF-8", E::utf8},
                      EncodingCase{"utf8_without_dash", nullptr, nullptr, "en_US.utf8", E::utf8},
                      EncodingCase{"euc_jp", nullptr, nullptr, "ja_JP.eucJP", E::eucjp},
                      EncodingCase{"euc_jp_dashed", nullptr, nullptr, "ja_JP.EUC-JP", E::eucjp},
                      EncodingCase{"ujis", nullptr, nullptr, "ja_JP.ujis", E::eucjp},
                      EncodingCase{"euc_jp_ms", nullptr, nullptr, "ja_JP.eucJP-ms", E::eucjp},
                      EncodingCase{"ascii_codeset", nullptr, nullptr, "en_US.ANSI_X3.4-1968", E::utf8},
                      EncodingCase{"us_ascii", nullptr, nullptr, "en_US.US-ASCII", E::utf8},
                      EncodingCase{"latin1_through_the_host", nullptr, nullptr, "de_DE.ISO-8859-1", E::other},
                      EncodingCase{"latin1_undashed", nullptr, nullptr, "de_DE.iso88591", E::other},
                      EncodingCase{"unknown_codeset_falls_back", nullptr, nullptr, "xx_XX.NO-SUCH-SET",
                                   E::other, E::utf8},
                      EncodingCase{"c_locale", nullptr, nullptr, "C", E::utf8},
                      EncodingCase{"posix_locale", nullptr, nullptr, "POSIX", E::utf8},
                      EncodingCase{"no_codeset", nullptr, nullptr, "ja_JP", E::utf8},
                      EncodingCase{"lc_all_wins", "C.UTF-8", "ja_JP.SJIS", "ja_JP.SJIS", E::utf8},
                      EncodingCase{"lc_ctype_over_lang", nullptr, "ja_JP.SJIS", "C.UTF-8", E::cp932},
                      EncodingCase{"c_lc_ctype_over_sjis_lang", nullptr, "C", "ja_JP.SJIS", E::utf8},
                      EncodingCase{"empty_lc_all_skipped", "", "ja_JP.SJIS", "C", E::cp932}),
    [](const auto& info) { return std::string(info.param.what); });

// --- Output -----------------------------------------------------------------------------------

TEST(ConsoleOutput, ConvertsForTheConsoleAndNeverDrops) {
    // Long enough that a small fixed formatting buffer would cut it, which the comparison would
    // then show.
    const std::string long_text(2000, 'x');
    struct Case {
        const char* lang;
        std::string expected;
    };
    // Each row expects the same CP932 text in another codeset. The second byte of both leading
    // characters is 0x5C, a backslash if taken alone, so a byte-wise conversion would fail here.
    // The literals are split after \x40 because a hex escape would otherwise swallow the following
    // b.
    const Case cases[] = {
        {"C.UTF-8", u8s(u8"表ソ 1 α a\uFFFDb ") + long_text},
        {"C", u8s(u8"表ソ 1 α a\uFFFDb ") + long_text},
        {"ja_JP.SJIS",
         "\x95\x5C\x83\x5C 1 \x83\xBF a\x85\x40"
         "b " +
             long_text},
        {"ja_JP.eucJP", "\xC9\xBD\xA5\xBD 1 \xA6\xC1 a?b " + long_text},
        // Greek has alpha but no kanji; U+FFFD is no character of it either.
        {"el_GR.ISO-8859-7", "?? 1 \xE1 a?b " + long_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        LocaleEnv env(nullptr, nullptr, c.lang);
        testing::internal::CaptureStdout();
        // An unassigned code (0x85 0x40) is shown as a replacement character, not dropped.
        dos::out(
            "%s %d \x83\xBF a\x85\x40"
            "b %s",
            "\x95\x5C\x83\x5C", 1, long_text.c_str());
        // Flushed before the capture is read, so that text still held in a buffer is not missed.
        dos::flush_out();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(ConsoleOutput, SystemErrorLineIsNameColonErrorText) {
    LocaleEnv env(nullptr, nullptr, "C.UTF-8");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dos::system_error_line("c:\\tmp\\\x95\x5C.txt", ENOENT);
    // The backslashes of the path stay, while the 0x5C inside the two-byte character is converted
    // as part of it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              u8s(u8"c:\\tmp\\表.txt: ") + std::strerror(ENOENT) + "\n");
    // Ends the capture and drops its text. googletest allows one capture of stdout at a time, so a
    // capture left open would abort the next test that starts one.
    testing::internal::GetCapturedStdout();
}

// --- Arguments and environment ------------------------------------------------------------------

struct Argv {
    // Owns the characters that pointers refers to; it must not be changed after construction, and
    // a copy of an Argv would still point into the original.
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
        for (auto& s : storage) pointers.push_back(s.data());
        // Like the argv of main, the array ends in a null pointer, which argc does not count.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
};

TEST(ConsoleArguments, ConvertEveryArgumentAfterTheProgramName) {
    struct Case {
        const char* lang;
        std::vector<std::string> argv;
        std::vector<std::string> expected;
    };
    // Lengths may change on the way: the EUC-JP pair 0x8E 0xB1 becomes the single byte 0xB1. With
    // the program name alone the result is an empty list, not a failure.
    const Case cases[] = {
        {"C.UTF-8",
         {"zol", "-p", u8s(u8"表ソ"), "a~b\\c", u8s(u8"ｱ")},
         {"-p", "\x95\x5C\x83\x5C", "a~b\\c", "\xB1"}},
        // A CP932 console hands its bytes over unchanged.
        {"ja_JP.SJIS", {"zol", "\x95\x5C", "\xB1", "\x87\x40"}, {"\x95\x5C", "\xB1", "\x87\x40"}},
        {"ja_JP.eucJP",
         {"zol", "-p", "\xC9\xBD\xA5\xBD", "a~b\\c", "\x8E\xB1\xAD\xA1"},
         {"-p", "\x95\x5C\x83\x5C", "a~b\\c", "\xB1\x87\x40"}},
        {"el_GR.ISO-8859-7", {"zol", "\xE1\xD9.txt"}, {"\x83\xBF\x83\xB6.txt"}},
        {"C.UTF-8", {"zol"}, {}},
    };
    for (const auto& c : cases) {
        LocaleEnv env(nullptr, nullptr, c.lang);
        Argv a(c.argv);
        testing::internal::CaptureStdout();
        auto args = dos::arguments_cp932(a.argc(), a.argv());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Stops the test here if a conversion was refused, since the next line dereferences the
        // result.
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, c.expected);
    }
}

TEST(ConsoleArguments, NameEveryArgumentThatCannotBeWritten) {
    struct Case {
        const char* lang;
        std::vector<std::string> argv;  // a convertible "fine.txt" among them
        std::vector<std::string> named;
    };
    // The question marks count characters, not bytes: the four UTF-8 bytes of the last one in the
    // first row give a single "?".
    const Case cases[] = {
        {"C.UTF-8", {"zol", u8s(u8"café.txt"), "fine.txt", u8s(u8"x😀")}, {"caf?.txt", "x?"}},
        // JIS X 0212, and a code JIS X 0208 leaves empty.
        {"ja_JP.eucJP", {"zol", "\x8F\xB0\xA1.txt", "fine.txt", "x\xA9\xA1"}, {"?.txt", "x?"}},
        {"de_DE.ISO-8859-1", {"zol", "fine.txt", "caf\xE9.txt"}, {"caf?.txt"}},
        // Bytes that are no code page 932 character: a stray byte, an unassigned code, a lead
        // byte cut off at the end.
        {"ja_JP.SJIS", {"zol", "a\xFF.txt", "fine.txt", "\x85\x40.txt", "x\x81"}, {"a?.txt", "?.txt", "x?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        LocaleEnv env(nullptr, nullptr, c.lang);
        Argv a(c.argv);
        testing::internal::CaptureStdout();
        auto args = dos::arguments_cp932(a.argc(), a.argv());
        std::string shown = testing::internal::GetCapturedStdout();
        // One bad argument refuses the whole list, although fine.txt could be converted.
        EXPECT_FALSE(args);
        // One "--- ... ---" line for each bad argument, naming it with "?" for what cannot be shown.
        std::vector<std::string> lines;
        // Splits at line feeds and moves start past each one; text after the last line feed would
        // not be counted as a line.
        for (std::size_t start = 0, end; (end = shown.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(shown.substr(start, end - start));
        // The loop below indexes c.named by line, so unequal counts have to end the test here.
        ASSERT_EQ(lines.size(), c.named.size()) << shown;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 looks at the start of the line alone, so this is a prefix
            // test.
            EXPECT_EQ(lines[i].rfind("--- ", 0), 0u);
            EXPECT_EQ(lines[i].substr(lines[i].size() - 4), " ---");
            EXPECT_NE(lines[i].find("( " + c.named[i] + " )"), std::string::npos) << lines[i];
        }
        EXPECT_EQ(shown.find("fine.txt"), std::string::npos);
    }
}

// One by one, as a window program takes a file manager's arguments: the good ones are kept in order,
// the bad ones are named for a message, and nothing is printed.
TEST(ConsoleArguments, EachKeepsTheGoodAndNamesTheBadSilently) {
    struct Case {
        const char* lang;
        std::vector<std::string> argv;
        std::vector<std::string> converted;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"C.UTF-8",
         {"winzol", u8s(u8"/tmp/my café.zol"), u8s(u8"/tmp/my lock.zol")},
         {"/tmp/my lock.zol"},
         {"/tmp/my caf?.zol"}},
        {"C.UTF-8", {"winzol", u8s(u8"/tmp/ロック.zol")}, {"/tmp/\x83\x8D\x83\x62\x83\x4E.zol"}, {}},
        {"ja_JP.SJIS", {"winzol", "a\xFF.zol", "b.zol"}, {"b.zol"}, {"a?.zol"}},
        {"C.UTF-8", {"winzol"}, {}, {}},
    };
    for (const auto& c : cases) {
        // The row with just a program name has no argv[1] to show, so the locale names it instead.
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : c.lang);
        LocaleEnv env(nullptr, nullptr, c.lang);
        Argv a(c.argv);
        testing::internal::CaptureStdout();
        dos::ArgumentsCp932 args = dos::arguments_cp932_each(a.argc(), a.argv());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Here a refused argument does not cost the others: "a\xFF.zol" goes to refused as
        // "a?.zol", and b.zol is still converted.
        EXPECT_EQ(args.converted, c.converted);
        EXPECT_EQ(args.refused, c.refused);
    }
}

TEST(ConsoleArguments, WipeClearsOnlyThatArgument) {
    // The length is given because the text has NULs inside: 4 + 3 + 7 + 4 = 18 bytes, with the
    // last word's own terminator left out.
    std::string block("zol\0-p\0secret\0next", 18);
    // The arguments lie back to back in one block, as they commonly do in a process, so a wipe
    // that ran one argument too far would destroy "next".
    char* argv[] = {&block[0], &block[4], &block[7], &block[14], nullptr};
    dos::wipe_argument(argv, 2);
    EXPECT_EQ(block, std::string("zol\0-p\0\0\0\0\0\0\0\0next", 18));
    EXPECT_STREQ(argv[1], "-p");
    EXPECT_STREQ(argv[3], "next");
}

TEST(ConsoleArguments, WipeAfterAnOptionClearsEveryValueOfIt) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        // Index 0 is the program name, which the last row shows is not treated as an option.
        std::vector<std::size_t> wiped;  // indices in argv
    };
    // In the second row index 2 is the value of the first -p and also reads as the option, so it
    // is wiped and so is x after it. An argument therefore has to be recognised before it is
    // cleared. The match is exact: -P, --p and -px wipe nothing.
    const Case cases[] = {
        {"value", {"zol", "-l", "-p", "secret", "x.zol"}, {3}},
        {"value_that_looks_like_the_option", {"zol", "-p", "-p", "x"}, {2, 3}},
        {"given_twice", {"zol", "-p", "a", "-p", "b"}, {2, 4}},
        {"option_last", {"zol", "x", "-p"}, {}},
        {"other_spellings", {"zol", "--p", "y", "-P", "z", "-px", "w"}, {}},
        {"program_name_is_not_an_option", {"-p", "x"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Argv a(c.argv);
        // Wipes through the pointers into a.storage, so the strings there keep their size and
        // their contents can be compared.
        dos::wipe_arguments_after(a.argc(), a.argv(), "-p");
        for (std::size_t i = 0; i < c.argv.size(); ++i) {
            const bool wiped = std::find(c.wiped.begin(), c.wiped.end(), i) != c.wiped.end();
            // Cleared in place, to its full length, so the listing's memory holds none of it.
            EXPECT_EQ(a.storage[i], wiped ? std::string(c.argv[i].size(), '\0') : c.argv[i]) << i;
        }
    }
}

TEST(ConsoleEnvironment, GetEnvConvertsOrRefuses) {
    struct Case {
        const char* lang;
        const char* value;  // nullptr: unset
        std::optional<std::string> expected;
    };
    // These two strings must outlive the table, whose rows keep pointers into them.
    const std::string kanji = u8s(u8"表");
    const std::string accented = u8s(u8"é");
    // No value comes back both for an unset variable and for one without a CP932 form; a variable
    // set to "" gives an empty string.
    const Case cases[] = {
        {"C.UTF-8", kanji.c_str(), std::string("\x95\x5C")},
        {"C.UTF-8", accented.c_str(), std::nullopt},
        {"C.UTF-8", nullptr, std::nullopt},
        {"C.UTF-8", "", std::string()},
        {"ja_JP.SJIS", "\x95\x5C", std::string("\x95\x5C")},
        {"ja_JP.eucJP", "\xC9\xBD", std::string("\x95\x5C")},
        {"ja_JP.eucJP", "\x8F\xB0\xA1", std::nullopt},
        {"el_GR.ISO-8859-7", "\xE1", std::string("\x83\xBF")},
        {"el_GR.ISO-8859-7", "\xDC", std::nullopt},  // alpha with tonos: not in CP932
    };
    for (const auto& c : cases) {
        LocaleEnv env(nullptr, nullptr, c.lang);
        if (c.value)
            setenv("ZOL_TEST_VALUE", c.value, 1);
        else
            unsetenv("ZOL_TEST_VALUE");
        EXPECT_EQ(dos::get_env("ZOL_TEST_VALUE"), c.expected);
        // Removed after each row, so that the variable does not reach later tests.
        unsetenv("ZOL_TEST_VALUE");
    }
}

// --- Key decoder ------------------------------------------------------------------------------

struct KeyCase {
    const char* what;
    dos::ConsoleEncoding encoding;
    // The terminal's erase character, or -1 when there is no terminal and thus no such key.
    int erase;
    std::string input;
    std::string keys;
    int refused = 0;  // characters without a CP932 form, each reported by feed
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

// Feeds the input one byte at a time, as a console delivers it. A false from feed marks a refused
// character, and the keys collect in one string.
TEST_P(KeyDecoding, DeliversCp932Keys) {
    const auto& c = GetParam();
    // A decoder carries state from byte to byte, such as a half-read character or a preceding CR,
    // so each row starts with a new one.
    dos::KeyDecoder decoder;
    decoder.encoding = c.encoding;
    decoder.erase = c.erase;
    std::string keys;
    int refused = 0;
    for (char b : c.input)
        if (!decoder.feed(static_cast<unsigned char>(b), keys)) ++refused;
    // Hands on a sequence that the input cut short; without it the bytes 0xE8 0xA1 at the end of a
    // row would be missing from keys.
    decoder.finish(keys);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(refused, c.refused);
}

constexpr auto U8 = dos::ConsoleEncoding::utf8;
constexpr auto SJ = dos::ConsoleEncoding::cp932;
constexpr auto EJ = dos::ConsoleEncoding::eucjp;

// Enter comes out as CR. An LF right after a CR belongs to the same Enter, so "a\r\nb\r\n" gives
// "a\rb\r", while "\n\r" is two. A well-formed character without a CP932 form is dropped and
// counted once, however many bytes it took; malformed bytes pass through unchanged. 0x7F turns
// into a backspace only in rows where it is the erase character.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyDecoding,
    ::testing::Values(
        KeyCase{"cr", U8, -1, "ab\r", "ab\r"}, KeyCase{"lf", U8, -1, "ab\n", "ab\r"},
        KeyCase{"cr_lf_is_one_enter", U8, -1, "a\r\nb\r\n", "a\rb\r"},
        KeyCase{"lf_lf_is_two", U8, -1, "\n\n", "\r\r"}, KeyCase{"cr_cr_is_two", U8, -1, "\r\r", "\r\r"},
        KeyCase{"lf_cr", U8, -1, "\n\r", "\r\r"}, KeyCase{"erase_key_to_bs", U8, 0x7F, "ab\x7F", "ab\b"},
        KeyCase{"bs_stays_bs", U8, 0x7F, "a\b", "a\b"},
        KeyCase{"del_is_a_byte_without_terminal", U8, -1, "a\x7F", "a\x7F"},
        KeyCase{"blank_and_tab", U8, -1, " \t", " \t"},
        KeyCase{"kanji_to_cp932", U8, -1, u8s(u8"表ソ"), "\x95\x5C\x83\x5C"},
        KeyCase{"half_width_katakana", U8, -1, u8s(u8"ｱ"), "\xB1"},
        KeyCase{"wave_dash", U8, -1, u8s(u8"〜"), "\x81\x60"},
        KeyCase{"character_without_cp932_dropped", U8, -1, u8s(u8"aéb"), "ab", 1},
        KeyCase{"malformed_passed_on", U8, -1,
                "\xE8"
                "a",
                "\xE8"
                "a"},
        KeyCase{"cut_sequence_at_end", U8, -1, "a\xE8\xA1", "a\xE8\xA1"},
        KeyCase{"cut_sequence_before_enter", U8, -1, "\xE8\r", "\xE8\r"},
        KeyCase{"cp932_console_unchanged", SJ, -1, "\x95\x5C\x83\x5C\r\n", "\x95\x5C\x83\x5C\r"},
        KeyCase{"euc_kanji_to_cp932", EJ, -1, "\xC9\xBD\xA5\xBD\r", "\x95\x5C\x83\x5C\r"},
        KeyCase{"euc_half_width_katakana", EJ, -1,
                "\x8E\xB1"
                "a",
                "\xB1"
                "a"},
        KeyCase{"euc_nec_row_13", EJ, 0x7F, "\xAD\xA1\x7F", "\x87\x40\b"},
        KeyCase{"euc_jis_x_0212_dropped", EJ, -1,
                "a\x8F\xB0\xA1"
                "b",
                "ab", 1},
        KeyCase{"euc_unassigned_dropped", EJ, -1,
                "a\xA9\xA1"
                "b",
                "ab", 1},
        KeyCase{"euc_malformed_passed_on", EJ, -1,
                "\xC9"
                "a\x8E\r",
                "\xC9"
                "a\x8E\r"},
        KeyCase{"euc_cut_at_end", EJ, -1, "a\x8F\xB0", "a\x8F\xB0"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(KeyDecoder, DeliversACharacterOnlyWhenWholeAndReportsRefusals) {
    dos::KeyDecoder decoder;
    const std::string kanji = u8s(u8"表");
    std::string keys;
    // True covers a byte that is merely waiting for the rest of its character; keys stays empty
    // until the third byte.
    EXPECT_TRUE(decoder.feed(static_cast<unsigned char>(kanji[0]), keys));
    EXPECT_TRUE(decoder.feed(static_cast<unsigned char>(kanji[1]), keys));
    EXPECT_EQ(keys, "");
    EXPECT_TRUE(decoder.feed(static_cast<unsigned char>(kanji[2]), keys));
    EXPECT_EQ(keys, "\x95\x5C");
    const std::string accented = u8s(u8"é");
    EXPECT_TRUE(decoder.feed(static_cast<unsigned char>(accented[0]), keys));
    // The refusal is reported at the byte that completes the character, and keys keeps what it
    // had.
    EXPECT_FALSE(decoder.feed(static_cast<unsigned char>(accented[1]), keys));
    EXPECT_EQ(keys, "\x95\x5C");
}

// A single-byte codeset through the host's converters: each byte is a character of its own.
TEST(KeyDecoder, OtherCodesetsTakeEveryByteAsACharacter) {
    LocaleEnv env(nullptr, nullptr, "el_GR.ISO-8859-7");
    // If the host cannot convert this codeset the console falls back to UTF-8, and the steps below
    // would mean nothing.
    ASSERT_EQ(dos::console_encoding(), dos::ConsoleEncoding::other);
    dos::KeyDecoder decoder;
    decoder.encoding = dos::ConsoleEncoding::other;
    struct Step {
        unsigned char byte;
        bool kept;
    };
    // alpha, alpha with tonos (not in CP932), a byte that is no character, omega, degree sign, Enter
    const Step steps[] = {{0xE1, true}, {0xDC, false}, {0xFF, false},
                          {0xD9, true}, {0xB0, true},  {'\n', true}};
    std::string keys;
    for (const Step& step : steps) EXPECT_EQ(decoder.feed(step.byte, keys), step.kept) << int(step.byte);
    EXPECT_EQ(keys, "\x83\xBF\x83\xB6\x81\x8B\r");
}

// --- read_key in a child process ------------------------------------------------------------------

// Reads keys until -1 (at most limit) and returns them, -1 included.
std::vector<int> read_keys(std::size_t limit) {
    std::vector<int> keys;
    // The limit ends the loop even if no end of input comes; -1 is stored before it is tested, so
    // callers see it too.
    while (keys.size() < limit) {
        keys.push_back(dos::read_key());
        if (keys.back() == -1) break;
    }
    return keys;
}

TEST(ReadKey, PipeGivesBytesAndEndOfInput) {
    struct Case {
        const char* lang;
        std::string fed;  // "pw", Enter as CR LF, one kanji, DEL (no erase key in a pipe), Enter as LF
    };
    const Case cases[] = {
        {"C.UTF-8", "pw\r\n" + u8s(u8"表") + "\x7F\n"},
        {"ja_JP.eucJP", "pw\r\n\xC9\xBD\x7F\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // One pipe carries the typed bytes to the child, the other brings the key codes back.
        int input[2], result[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(result), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            // The child must not keep the writing end of its own input, or it would wait for an
            // end of input that cannot come.
            close(input[1]);
            setenv("LANG", c.lang, 1);
            unsetenv("LC_ALL");
            unsetenv("LC_CTYPE");
            dos::init_console();
            std::vector<int> keys = read_keys(32);
            keys.push_back(dos::read_key());  // stays at the end
            // Nine ints are far below PIPE_BUF, so they go in as one piece and the parent's single
            // read gets them together.
            ssize_t n = write(result[1], keys.data(), keys.size() * sizeof(int));
            // _exit leaves out the exit handlers and the stdio buffers inherited from the test
            // program, which would otherwise run or be printed twice.
            _exit(n < 0 ? 2 : 0);
        }
        close(input[0]);
        // With this end closed, the read below returns 0 if the child dies without an answer,
        // instead of blocking.
        close(result[1]);
        ASSERT_EQ(write(input[1], c.fed.data(), c.fed.size()), static_cast<ssize_t>(c.fed.size()));
        // Closing the last writing end is what the child sees as end of input.
        close(input[1]);
        std::vector<int> keys(64);
        ssize_t n = read(result[0], keys.data(), keys.size() * sizeof(int));
        close(result[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_GT(n, 0);
        keys.resize(static_cast<std::size_t>(n) / sizeof(int));
        // CR LF arrives as one 0x0D, the kanji as its two CP932 bytes, and DEL unchanged. The two
        // -1 show that the end of input stays.
        EXPECT_EQ(keys, (std::vector<int>{'p', 'w', 0x0D, 0x95, 0x5C, 0x7F, 0x0D, -1, -1}));
    }
}

// A child on a pseudo-terminal that reads keys; the parent holds the terminal's other side.
class TerminalChild {
  public:
    // The child runs body inside the constructor and leaves through _exit, so the rest of the test
    // is run by the parent alone.
    explicit TerminalChild(const std::function<void()>& body) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
        // Taken before the fork, so it is the mode the child must restore.
        tcgetattr(slave_, &original_);
        pid_ = fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            setsid();
            // The terminal becomes the child's controlling terminal; only a session leader can
            // take one, hence setsid first.
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDOUT_FILENO);
            dup2(slave_, STDERR_FILENO);
            close(master_);
            setenv("LANG", "C.UTF-8", 1);
            unsetenv("LC_ALL");
            unsetenv("LC_CTYPE");
            dos::init_console();
            body();
            // Status 0 means that body came to its end, which sets it apart from a child that
            // read_key itself ended.
            _exit(0);
        }
    }
    ~TerminalChild() {
        // A failed ASSERT can leave a test before wait; the child may then still be blocked on a
        // key, so it is killed and reaped here.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // Waits until the child has put the terminal into raw mode.
    bool wait_for_raw() {
        // Tries for about ten seconds, 1000 times 10 ms. Keys typed before the switch would be
        // echoed and held back as a line.
        for (int i = 0; i < 1000; ++i) {
            termios t;
            tcgetattr(slave_, &t);
            if (!(t.c_lflag & ICANON) && !(t.c_lflag & ECHO)) return true;
            usleep(10000);
        }
        return false;
    }
    // Bytes written to the master side reach the child as if typed on a keyboard.
    void type(const std::string& bytes) {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    void send(int sig) { kill(pid_, sig); }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Tells the destructor to leave the pid alone, since the system may give a reaped one to
        // another process.
        reaped_ = true;
        return status;
    }
    // What the child wrote to the terminal, up to and including the byte last. The terminal hands
    // data over asynchronously, so this waits for it (a few seconds at most).
    std::string output_until(char last) {
        std::string text;
        char buf[256];
        pollfd p{master_, POLLIN, 0};
        // The test looks at the final byte of the text so far, so last has to be the end of the
        // expected output. On a timeout the partial text is returned and the caller's comparison
        // shows it.
        while ((text.empty() || text.back() != last) && poll(&p, 1, 5000) == 1) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }
    bool restored() const {
        termios t;
        tcgetattr(slave_, &t);
        // Compares the parts that raw input changes: local flags, input flags and the control
        // characters, which include the VMIN and VTIME settings.
        return t.c_lflag == original_.c_lflag && t.c_iflag == original_.c_iflag &&
               std::memcmp(t.c_cc, original_.c_cc, sizeof t.c_cc) == 0;
    }
    const termios& original() const { return original_; }

  private:
    // The parent keeps the slave side open as well, so the terminal's mode and its pending output
    // can still be read after the child has exited.
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios original_{};
};

TEST(ReadKey, TerminalReadsRawKeysAndRestoresAfterEnter) {
    TerminalChild child([] {
        std::string keys;
        for (int k; (k = dos::read_key()) != -1;) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x.", k);
            keys += hex;
            if (k == 0x0D) break;
        }
        termios t;
        tcgetattr(STDIN_FILENO, &t);
        // Looked at from within the child right after Enter, so the mode has to be back between
        // two inputs and not just at exit.
        const bool cooked = (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
        dos::out("[%s%s]", keys.c_str(), cooked ? "cooked" : "raw");
        dos::flush_out();
    });
    ASSERT_TRUE(child.wait_for_raw());
    // Taken from the terminal's own settings, so the test does not depend on which character the
    // system uses for erase.
    const std::string erase(1, static_cast<char>(child.original().c_cc[VERASE]));
    // Expected keys: a is 61, erase becomes 08, the katakana is 83 5c, the accented letter gives
    // the bell and no key, and Enter is 0d.
    child.type("a" + erase + u8s(u8"ソé") + "\r");
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(child.restored());
    // Nothing typed is echoed: the terminal shows only the bell for the character that has no
    // CP932 form, and the child's own report.
    EXPECT_EQ(child.output_until(']'), "\a[61.08.83.5c.0d.cooked]");
}

struct EndCase {
    const char* what;
    std::string typed;  // typed while the child waits for a key, or
    // 0 means that no signal is sent and typed is used instead.
    int signal;         // sent to it
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class ReadKeyEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ReadKeyEnds, RestoreTheTerminal) {
    const auto& c = GetParam();
    // If read_keys returned, the child would exit with 0, so the status 1 expected for Ctrl-C
    // shows that read_key ended the program.
    TerminalChild child([] { read_keys(64); });
    // Whatever ends the child must strike while the mode is changed, or there would be nothing to
    // restore.
    ASSERT_TRUE(child.wait_for_raw());
    if (c.signal)
        child.send(c.signal);
    else
        child.type(c.typed);
    int status = child.wait();
    if (c.signal) {
        // Killed by the signal itself, so that whoever started the program sees why it ended.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    EXPECT_TRUE(child.restored());
}

// Ctrl-C typed as byte 0x03 and SIGINT sent from outside are separate rows: the first ends in exit
// status 1, the second in death by the signal.
INSTANTIATE_TEST_SUITE_P(Table, ReadKeyEnds,
                         ::testing::Values(EndCase{"ctrl_c", "pw\x03", 0}, EndCase{"sigterm", "", SIGTERM},
                                           EndCase{"sighup", "", SIGHUP}, EndCase{"sigint", "", SIGINT}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// Both streams into one file, in the order the program wrote them.
std::string both_streams(const std::function<void()>& act) {
    // Text buffered earlier goes to its old destination first, or it would turn up in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* tmp = std::tmpfile();
    const int saved_out = dup(1), saved_err = dup(2);
    // Both descriptors refer to the same open file and share its offset, so writes to one stream
    // follow those of the other and do not overwrite them.
    dup2(fileno(tmp), 1);
    dup2(fileno(tmp), 2);
    act();
    // Must happen before the descriptors are switched back, or the buffered text would miss the
    // file.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::string text;
    std::rewind(tmp);
    // The character is kept in an int so that EOF stays distinct from the byte 0xFF.
    for (int c; (c = std::fgetc(tmp)) != EOF;) text += static_cast<char>(c);
    std::fclose(tmp);
    return text;
}

struct HoldCase {
    const char* name;
    int release_after;  // writes kept when released early; -1: all, when the hold ends
    const char* expected;
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HeldOutput : public ::testing::TestWithParam<HoldCase> {};

// Four writes while held: out "1", err "2", out "3", a system error line; then "after" once the
// hold has been released (or has ended).
TEST_P(HeldOutput, ComesOutInOrderUpToTheMark) {
    const auto& c = GetParam();
    const std::string shown = both_streams([&] {
        {
            // Lives in a block of its own, so that the hold ends before "after" is written.
            dos::OutputHold hold;
            std::vector<std::size_t> marks;
            dos::out("1");
            marks.push_back(hold.mark());
            dos::err("2");
            marks.push_back(hold.mark());
            dos::out("3");
            // A flush during the hold must not let text through: in the row "1after" the 3 would
            // otherwise appear.
            dos::flush_out();
            marks.push_back(hold.mark());
            dos::system_error_line("f", EIO);
            marks.push_back(hold.mark());
            EXPECT_EQ(both_streams([] {}), "");  // nothing has come out yet
            // The marks are taken after each write, so marks[0] keeps "1" and marks[1] keeps "12";
            // what was written behind the chosen mark is discarded.
            if (c.release_after >= 0) hold.release(marks[static_cast<std::size_t>(c.release_after)]);
        }
        dos::out("after");
    });
    EXPECT_EQ(shown, c.expected);
}

// "2" goes to the error stream and still appears between "1" and "3", so the hold keeps one order
// for both streams. The error wording is the C library's text for EIO.
INSTANTIATE_TEST_SUITE_P(
    Table, HeldOutput,
    ::testing::Values(HoldCase{"all_when_the_hold_ends", -1, "123f: Input/output error\nafter"},
                      HoldCase{"up_to_the_first_mark", 0, "1after"},
                      HoldCase{"across_the_streams", 1, "12after"},
                      HoldCase{"everything_marked", 3, "123f: Input/output error\nafter"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
