// The compiler run as a program, and the libraries it writes read back by the loader through the
// real DOS file layer: WINZOL.HLB with its linked library, found beside the programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "not_a_file.h"
#include "platform/dos/cp932.h"
#include "platform/dos/path.h"
#include "tests/helpview/fixtures.h"

namespace helpview::test {
namespace {

namespace fs = std::filesystem;

const std::string hlbc = std::string(ZOL_BIN_DIR) + "/hlbc";

// Reads the bytes unchanged, so whole libraries can be compared. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The stream is closed on return, so a program started next sees all
// the bytes.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// UTF-8 text for the compiler's sources (literals here are CP932).
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

struct RunResult {
    int status;
    std::string out, err;
};

// A fresh folder per test, made the current directory.
class Programs : public ::testing::Test {
  protected:
    // mkdtemp writes the unique name over the X's, hence a writable array and not a literal. The
    // old directory is noted before the change, so that TearDown can go back to it.
    void SetUp() override {
        char name[] = "/tmp/helpview-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    // The folder is left before it is removed: otherwise the process would stand in a deleted
    // directory and the next test's SetUp could not read its current path.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // Runs the compiler through the shell in the test's folder and waits for it to end, so both
    // output files are complete when read. Only the program's path is quoted: args reaches the
    // shell as written and must be quoted by the caller where needed. Each run overwrites the
    // output files of the one before.
    RunResult Hlbc(const std::string& args) {
        const std::string command = "'" + hlbc + "' " + args + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        return {WEXITSTATUS(status), ReadFile(dir_ / "out.txt"), ReadFile(dir_ / "err.txt")};
    }

    // The file names are fixed and relative. Refusals looks for "in.hlp:" in the messages, and the
    // other tests pick up the result as out.hlb.
    RunResult Compile(const std::string& source_utf8) {
        WriteFile(dir_ / "in.hlp", source_utf8);
        return Hlbc("in.hlp -o out.hlb");
    }

    fs::path dir_, old_;
};

// One source the compiler must refuse: line is the line number, counted from 1, that the message
// must give, and says is a piece of its wording.
struct Refusal {
    const char* what;
    std::string source;
    int line;
    const char* says;
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class Refusals : public Programs, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, NameFileAndLine) {
    const Refusal& c = GetParam();
    const RunResult run = Compile(c.source);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find("in.hlp:" + std::to_string(c.line) + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // Each case starts in an empty folder, so a library found here could only have been left by
    // the refused run.
    EXPECT_FALSE(fs::exists(dir_ / "out.hlb"));
}

const std::string a = U8(u8"あ");  // two bytes in CP932

// Several cases lie just over a limit. 256 two-byte characters make a name of 512 bytes where 511
// are allowed, and 64 TABs of eight columns plus "ab" make 514 where 513 are allowed. The level
// case goes from two stars to four. The lines expected count the title line where there is one.
INSTANTIATE_TEST_SUITE_P(
    Compiler, Refusals,
    ::testing::Values(
        Refusal{"character outside CP932", "title: t\n* r\n|snow " + U8(u8"☃") + "\n", 3,
                "not in code page 932"},
        Refusal{"invalid UTF-8", "title: t\n* r\n|\xff\n", 3, "invalid UTF-8"},
        Refusal{"name over 511 bytes", "* " + Repeat(a, 256) + "\n", 1,
                "512 bytes in code page 932; at most 511"},
        Refusal{"note over 511 bytes", "* r\nnote: " + std::string(512, 'n') + "\n", 2, "at most 511"},
        Refusal{"title over 511 bytes", "title: " + std::string(600, 't') + "\n* r\n", 1, "at most 511"},
        Refusal{"line over 513 after TABs", "* r\n|" + std::string(64, '\t') + "ab\n", 2,
                "514 bytes after TAB expansion"},
        Refusal{"level rises by two", "* r\n** a\n**** b\n", 3, "rise by one"},
        Refusal{"no root", "title: only\n", 1, "no root"},
        Refusal{"first topic below the root", "** a\n", 1, "must be the root"},
        Refusal{"second root", "* r\n** a\n* again\n", 3, "second root; the root was on line 1"},
        Refusal{"text before a topic", "title: t\n|text\n", 2, "before the first topic"},
        Refusal{"two notes", "* r\nnote: a\nnote: b\n", 3, "second note"},
        Refusal{"unknown line", "* r\nhello\n", 2, "unknown line"},
        Refusal{"stars without a space", "*r\n", 1, "stars, a space"}));

// The counterpart of the refusals: a title of 511 bytes, a name of 255 * 2 + 1 = 511 and a text
// line of 64 * 8 + 1 = 513 must compile and come back through the viewer uncut.
TEST_F(Programs, LimitsThemselvesAreAccepted) {
    const std::string source =
        "title: " + std::string(511, 't') + "\n* " + Repeat(a, 255) + "x\n|" + std::string(64, '\t') + "a\n";
    const RunResult run = Compile(source);
    ASSERT_EQ(run.status, 0) << run.err;
    MemoryFiles files;
    files.Put("c:\\l.hlb", ReadFile(dir_ / "out.hlb"));
    RecordingWindow window;
    HelpViewer viewer(window, files, "c:\\");
    ASSERT_TRUE(viewer.LoadLibrary("c:\\l.hlb", LoadMode::open));
    EXPECT_EQ(viewer.LibraryTitle().size(), 511u);
    EXPECT_EQ(viewer.CurrentTopic()->name.size(), 511u);
    // The page puts three blanks before the topic's text, so they come on top of the 512 that the
    // TABs expand to.
    EXPECT_EQ(viewer.CurrentPage().FetchLine(3)->text, "   " + std::string(512, ' ') + "a");
}

// Source in the form the dump prints, with every construct the format has.
const std::string canonical =
    U8(u8"title: 試験\n"
       u8"\n* ルート\n|一行目\n|\n|\tタブ\tの行\n"
       u8"\n** 子\nnote: 注記\nlink: other\n"
       u8"\n***\n|名前のない項目\n"
       u8"\n**** 孫\n"
       u8"\n** 二番目\n");

TEST_F(Programs, RoundTripSourceLibraryDumpSource) {
    ASSERT_EQ(Compile(canonical).status, 0);
    // Kept before the second compile, which writes to the same out.hlb.
    const std::string first = ReadFile(dir_ / "out.hlb");
    const RunResult dump = Hlbc("--dump out.hlb");
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The dump is compared with the source as a whole, so a change in the dump's layout, even in
    // its blank lines, needs the same change in canonical.
    EXPECT_EQ(dump.out, canonical);
    ASSERT_EQ(Compile(dump.out).status, 0);
    EXPECT_EQ(ReadFile(dir_ / "out.hlb"), first);
}

// A library given as raw bytes, since the compiler would not write it, with a piece of what the
// dump must print and a piece of its warning.
struct DumpWarning {
    const char* what;
    std::string library;
    std::string prints;  // what the dump still shows
    const char* warns;
};

class DumpWarnings : public Programs, public ::testing::WithParamInterface<DumpWarning> {};

// Each library here would not compile back from its dump to the same bytes, so the dump says so.
TEST_P(DumpWarnings, WhatTheSourceCannotHold) {
    const DumpWarning& c = GetParam();
    WriteFile(dir_ / "odd.hlb", c.library);
    const RunResult run = Hlbc("--dump odd.hlb");
    // The status tells that the dump is not faithful, yet the readable part must still be on
    // standard output.
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.out.find(c.prints), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.warns), std::string::npos) << run.err;
}

// "tail" is the 4 bytes reported after the last line. The cut record keeps only its first 5 bytes,
// so the title is all that is looked for. The long line has no TAB: its 514 characters are one
// more than the compiler takes.
INSTANTIATE_TEST_SUITE_P(
    Compiler, DumpWarnings,
    ::testing::Values(DumpWarning{"bytes after the last line",
                                  Str("T") + Record(0, "r", "", "", Lines({"ok"}) + "tail"), "|ok\n",
                                  "4 bytes after the last line"},
                      DumpWarning{"cut inside a record", Str("T") + Record(0, "r").substr(0, 5), "title: T\n",
                                  "ends inside"},
                      // 0xED40 is the NEC-selected twin of 0xFA5C; the compiler writes the latter.
                      DumpWarning{"duplicate code of a character", Str("T") + Record(0, "\xED\x40"),
                                  "* " + U8(u8"纊") + "\n", "compiles to other bytes"},
                      DumpWarning{"line longer than the compiler takes",
                                  Str("T") + Record(0, "r", "", "", Lines({std::string(514, 'x')})), "|xxx",
                                  "514 bytes after TAB expansion"}));

// WINZOL.HLB as the build made it: found through the program directory, with its link followed
// into the library beside it.
TEST_F(Programs, WinzolLibraryFromTheProgramDirectory) {
    DosHelpFiles files;
    RecordingWindow window;
    const std::optional<std::string> bin = dos::dos_from_host(ZOL_BIN_DIR);
    ASSERT_TRUE(bin.has_value());
    HelpViewer viewer(window, files, *bin + "\\");
    // The viewer needs the window when it is constructed, so the window can be given the viewer
    // only afterwards.
    window.viewer = &viewer;

    ASSERT_TRUE(viewer.LoadLibrary("winzol.hlb", LoadMode::open));
    ASSERT_TRUE(window.Reports().empty()) << window.Reports()[0];
    EXPECT_EQ(viewer.HomeDirectory(), dos::ascii_lower(*bin + "\\"));
    ASSERT_TRUE(viewer.HasChildren());

    // Every topic's page builds, and the link leads into the second library and back.
    int linked = 0;
    // A depth-first walk without recursion: route holds, for each level, the number of the child
    // to try next. From {0} a step down gives {0, 0}. If that topic has no child, the path does
    // not grow, the last entry is dropped, the viewer goes up and the route becomes {1}.
    std::vector<int> route{0};
    while (!route.empty()) {
        EXPECT_FALSE(viewer.CurrentPage().Empty());
        const std::size_t depth = viewer.StackDepth();
        viewer.Navigate(route.back());
        // The stack grows only when a step leads into another library, so this counts the links
        // followed.
        if (viewer.StackDepth() > depth) ++linked;
        if (!window.Reports().empty()) FAIL() << window.Reports()[0];
        // Moved down: explore its first child next; otherwise go up and take the next sibling.
        if (viewer.PathTopics().size() > route.size()) {
            route.push_back(0);
        } else {
            // The number of children is never asked for: a number past the last child leaves the
            // path as it was, and that ends the level.
            route.pop_back();
            // The first library's root has no more children. The walk stops before going up, as
            // there is nothing above it.
            if (route.empty()) break;
            viewer.Navigate(-1);
            ++route.back();
        }
    }
    // One link in all, and an empty stack at the end shows that the walk came back out of the
    // library it led to.
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(viewer.StackDepth(), 0u);
    EXPECT_FALSE(viewer.CanGoBack());
}

// Every text of WINZOL.HLB (names, notes and lines), read through the loader.
std::string HelpText(const std::string& host_path) {
    const std::optional<std::string> path = dos::dos_from_host(host_path);
    EXPECT_TRUE(path.has_value());
    DosHelpFiles files;
    int cause = 0;
    // The same open file serves for the index and then for the text of every topic, each read from
    // the position the index gives.
    std::unique_ptr<HelpFile> file = files.Open(*path, cause);
    EXPECT_NE(file, nullptr) << cause;
    HelpLibrary library;
    EXPECT_EQ(ReadLibraryIndex(*file, library), IndexError::none);
    std::string text;
    for (const auto& topic : library.nodes) {
        text += topic->name + "\n" + topic->note + "\n";
        std::vector<std::string> lines;
        EXPECT_EQ(ReadTextLines(*file, topic->text_position, lines), TextError::none);
        for (const std::string& line : lines) text += line + "\n";
    }
    return text;
}

// The help names the menu commands and the settings choices as the program's resources spell them.
TEST_F(Programs, WinzolHelpUsesTheProgramsOwnWording) {
    const std::string help = HelpText(std::string(ZOL_BIN_DIR) + "/WINZOL.HLB");
    // Counts the wordings compared, so that resource files that are empty or in another layout
    // cannot let the test pass with nothing checked.
    int checked = 0;
    for (const char* resource :
         {"menus/WinZolMenu.menu", "dialogs/OVER_WRITE_BOX.dlg", "dialogs/SELECT_METHOD.dlg",
          "dialogs/UNSAFTRDO.dlg", "dialogs/CASE_BOX.dlg"}) {
        std::istringstream in(ReadFile(fs::path(ZOL_RESOURCES) / resource));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            // Takes the lines whose first word is "item" and those with a radio button. The rest
            // of the resource is passed over.
            if (kind != "item" && line.find(" radio ") == std::string::npos) continue;
            const std::size_t open = line.find('"');
            // With no quote in the line, open is npos and open + 1 wraps to 0. The search then
            // fails again, and the assertion below reports the line.
            const std::size_t close = line.find('"', open + 1);
            ASSERT_NE(close, std::string::npos) << line;
            std::string wording = line.substr(open + 1, close - open - 1);
            const std::string wide_space = U8(u8"　");  // some menu texts begin with one
            // Removed while the text is still UTF-8, by the character's full length of three
            // bytes.
            if (wording.rfind(wide_space, 0) == 0) wording.erase(0, wide_space.size());
            // The resources are UTF-8 and the library's text is CP932, so the wording is converted
            // before the search.
            const std::optional<std::string> cp932 = dos::cp932_from_utf8(wording);
            ASSERT_TRUE(cp932.has_value()) << wording;
            EXPECT_NE(help.find(*cp932), std::string::npos) << resource << ": " << wording;
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

TEST_F(Programs, MissingLibraryIsReportedWithTheFileNotFoundCause) {
    DosHelpFiles files;
    RecordingWindow window;
    HelpViewer viewer(window, files, *dos::dos_from_host(dir_.string()) + "\\");
    EXPECT_FALSE(viewer.LoadLibrary("none.hlb", LoadMode::open));
    ASSERT_EQ(window.Reports().size(), 1u);
    // The report ends its fields with the name as it was asked for and the DOS cause, 2 for a file
    // that is not found.
    EXPECT_NE(window.Reports()[0].find("none.hlb|2"), std::string::npos) << window.Reports()[0];
}

// A library that is no regular file is one that cannot be read: the open error with its cause,
// at once.
TEST_F(Programs, ALibraryThatIsNoRegularFileIsAFileErrorAtOnce) {
    for (zoltest::NotAFile kind : zoltest::every_not_a_file) {
        SCOPED_TRACE(zoltest::name_of(kind));
        const std::string name = std::string(zoltest::name_of(kind)) + ".hlb";
        ASSERT_TRUE(zoltest::make_not_a_file((dir_ / name).string(), kind));
        DosHelpFiles files;
        RecordingWindow window;
        HelpViewer viewer(window, files, *dos::dos_from_host(dir_.string()) + "\\");
        {
            // Opening a FIFO can block until a writer comes. The watchdog covers the load alone,
            // and is asked whether it fired before its scope ends.
            zoltest::FifoWatchdog watchdog(dir_.string());
            EXPECT_FALSE(viewer.LoadLibrary(name, LoadMode::open));
            EXPECT_FALSE(watchdog.fired()) << "the open waited";
        }
        ASSERT_EQ(window.Reports().size(), 1u);
        const std::string report = window.Reports()[0];
        // rfind from position 0 can match only at the start, so the report must begin with this
        // text.
        EXPECT_EQ(
            report.rfind("file error|--- ヘルプライブラリファイルのオープン時にエラーが発生しました ---|", 0),
            0u)
            << report;
        // The cause is 5, access denied, and not the 2 of a missing library: the name exists but
        // cannot be opened as a file.
        EXPECT_TRUE(report.ends_with(name + "|5")) << report;
    }
}

}  // namespace
}  // namespace helpview::test
