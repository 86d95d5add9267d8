// Names reach the console in their display form, whatever their source: a control character in a
// file or lock name given on the command line is shown as "?", like one read from an archive, so
// that ESC sequences and line feeds in names never reach the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops_support.h"

namespace {

using namespace opstest;

struct ShownRow {
    const char* label;
    bool self_free;  // run as the self-free archive sample.exe instead of zol
    std::vector<std::string> args;
    std::string shown;  // the name as its line shows it
};

// A byte of a terminal control: below 0x20 or 0x7F, line ends aside.
std::size_t first_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    }
    return std::string::npos;
}

TEST(NamesShown, ControlCharactersInNamesFromTheCommandLineAreShownAsQuestionMarks) {
    const std::string long_name = "\x1b" + std::string(85, 'n');
    const std::vector<ShownRow> rows = {
        {"-l progress line, ESC in the lock name", false, {"-l", "new.zol", "a.txt;\x1b[31mred"}, "?[31mred"},
        {"-l progress line, LF in the lock name", false, {"-l", "new.zol", "a.txt;line\nfeed"}, "line?feed"},
        {"-l progress line, DEL in the lock name", false, {"-l", "new.zol", "a.txt;del\x7f"}, "del?"},
        {"-l lock name too long", false, {"-l", "new.zol", "a.txt;" + long_name}, "?nnnnn"},
        {"-l no file of the pattern", false, {"-l", "new.zol", "\x1b[2Jmissing.txt"}, "?[2jmissing.txt"},
        {"-a progress line, BEL in the lock name", false, {"-a", "lock.zol", "a.txt;\abell"}, "?bell"},
        {"-u no such lock", false, {"-u", "lock.zol", "a.txt;\x1bname"}, "?name"},
        {"-u no free file", false, {"-u", "lock.zol", "\rgone.txt"}, "?gone.txt"},
        {"-t no lock of the name", false, {"-t", "lock.zol", "\x1b[5mname\a"}, "?[5mname?"},
        {"-t archive that does not exist", false, {"-t", "\x1b[31mx.zol"}, "?[31mx.zol"},
        {"-f no lock of the name", false, {"-f", "lock.zol", "\x1b[1mnone"}, "?[1mnone"},
        {"-f to a file name no file may have",
         false,
         {"-f", "lock.zol", "a.txt;\x1b[1mout.txt"},
         "?[1mout.txt"},
        {"-d no lock of the name", false, {"-d", "lock.zol", "tab\tname"}, "tab?name"},
        {"-x self-free archive name no file may have", false, {"-x", "lock.zol", "\x1bself"}, "?self.exe"},
        {"self-free -t no lock of the name", true, {"-t", "\x1b[5mnone"}, "?[5mnone"},
        {"self-free -f to a file name no file may have", true, {"-f", "a.txt;\x1b[1mout.txt"}, "?[1mout.txt"},
        {"self-free -e to a name no file may have", true, {"-e", "\x1b[1mcopy.zol"}, "?[1mcopy.zol"},
    };
    for (const ShownRow& row : rows) {
        SCOPED_TRACE(row.label);
        Scratch s;
        s.write("a.txt", "alpha");
        ASSERT_EQ(run_zol({"-p", "kej", "-l", "lock.zol", "a.txt"}, s.path()).status, 0);
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r;
        if (row.self_free) {
            ASSERT_EQ(run_zol({"-p", "kej", "-x", "lock.zol", "sample"}, s.path()).status, 0);
            r = zoltest::run_program(s.host("sample.exe"), s.path(), {args});
        } else {
            r = run_zol(args, s.path());
        }
        EXPECT_EQ(first_control(r.out), std::string::npos) << r.out;
        EXPECT_EQ(first_control(r.err), std::string::npos) << r.err;
        EXPECT_NE((r.out + r.err).find(row.shown), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
