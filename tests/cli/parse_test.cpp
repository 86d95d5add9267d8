// zol's command line: argument lists against the settings they give or the messages they print.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/parse.h"
#include "engine/names.h"
#include "platform/dos/path.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;
using Names = std::vector<std::pair<std::string, std::string>>;

// Texts on both sides of the 80-byte limit: 80 bytes must be accepted and 81 refused. Passwords
// and lock names have the same limit but separate messages.
const std::string pw80(80, 'k');
const std::string pw81(81, 'k');
const std::string name80(80, 'n');
const std::string name81(81, 'n');
// A second overlong name in another letter, so that a test expecting two messages can tell which
// name each one reports.
const std::string name81b(81, 'm');

// Every test runs in a fresh folder holding an existing lock archive, lock.zol.
class ParseTest : public ::testing::Test {
  protected:
    // The old folder is noted before the change, for TearDown to return to. The tests name
    // lock.zol without a folder, so it is found only while the scratch folder is current.
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        previous_ = buffer;
        ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
        scratch_.write("lock.zol", "archive");
    }
    // Runs before scratch_ is destroyed, so the process has left the folder by the time its owner
    // goes away.
    void TearDown() override { ASSERT_EQ(chdir(previous_.c_str()), 0); }

    // The full path of a name in the scratch folder, as the parse makes it.
    std::string full(const std::string& name) {
        // Uses the folder that is current at the call, so it gives the expected path only between
        // SetUp and TearDown. value() throws if no current directory could be given.
        std::optional<std::string> dir = dos::current_directory();
        std::string path = dir.value() + "\\" + name;
        zol::lower_name(path);
        return path;
    }

    zoltest::Scratch scratch_;
    std::string previous_;
};

// One accepted command line and the settings it must give. The rows are filled by position: the
// four flags stand for prompt, no_echo, overwrite and ignore_date in that order, and reordering
// the fields changes their meaning without a compile error.
struct Accepted {
    const char* label;
    Args args;
    zol::Mode mode;
    std::string password;
    bool prompt, no_echo, overwrite, ignore_date;
    std::string archive;  // relative to the scratch folder, lower case
    Names names;
};

// Only the first semicolon splits a name, so "x;y;z" gives "x" and "y;z", and "c.txt;" gives an
// empty second part. Of -o and -O the later one counts: both set overwrite, but "-O -o" ends with
// ignore_date false and "-o -O" with true.
TEST_F(ParseTest, AcceptedCommandLinesGiveTheirSettings) {
    // In CP932 the byte 0x83 begins a two-byte character. In "\x83\x41Z" the 0x41 is its second
    // half and has to stay, although alone it would be "A", while the single-byte Z becomes z.
    // Likewise 0x5A after 0x83 must not turn into 0x7A. A name that starts with two hyphens or
    // more loses one: "---y" becomes "--y".
    const std::vector<Accepted> rows = {
        {"password and mode",
         {"-p", "kej", "-t", "lock.zol"},
         zol::mode_table,
         "kej",
         false,
         false,
         false,
         false,
         "lock.zol",
         {}},
        {"options after names",
         {"lock.zol", "a", "-f", "-p", "KeJ"},
         zol::mode_free,
         "KeJ",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"a", ""}}},
        {"-P twice",
         {"-P", "-P", "-t", "lock.zol"},
         zol::mode_table,
         "",
         true,
         false,
         false,
         false,
         "lock.zol",
         {}},
        {"-s", {"-P", "-s", "-t", "lock.zol"}, zol::mode_table, "", true, true, false, false, "lock.zol", {}},
        {"80-byte password",
         {"-p", pw80, "-t", "lock.zol"},
         zol::mode_table,
         pw80,
         false,
         false,
         false,
         false,
         "lock.zol",
         {}},
        {"blank in password",
         {"-p", "a b", "-t", "lock.zol"},
         zol::mode_table,
         "a b",
         false,
         false,
         false,
         false,
         "lock.zol",
         {}},
        {"same mode twice",
         {"-p", "k", "-l", "-l", "new.zol", "a"},
         zol::mode_lock,
         "k",
         false,
         false,
         false,
         false,
         "new.zol",
         {{"a", ""}}},
        {"-o then -O",
         {"-p", "k", "-o", "-O", "-l", "lock.zol", "a"},
         zol::mode_lock,
         "k",
         false,
         false,
         true,
         true,
         "lock.zol",
         {{"a", ""}}},
        {"-O then -o",
         {"-p", "k", "-O", "-o", "-l", "lock.zol", "a"},
         zol::mode_lock,
         "k",
         false,
         false,
         true,
         false,
         "lock.zol",
         {{"a", ""}}},
        {"lock archive name lower-cased",
         {"-p", "k", "-t", "LOCK.ZOL"},
         zol::mode_table,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {}},
        {"name split at its first semicolon",
         {"-p", "k", "-a", "lock.zol", "a.txt;b.txt", "x;y;z", "c.txt;"},
         zol::mode_add,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"a.txt", "b.txt"}, {"x", "y;z"}, {"c.txt", ""}}},
        {"both parts lower-cased",
         {"-p", "k", "-f", "lock.zol", "A.TXT;OUT\\B.TXT"},
         zol::mode_free,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"a.txt", "out\\b.txt"}}},
        {"second bytes keep their case",
         {"-p", "k", "-f", "lock.zol", "\x83\x41Z;\x83\x5A;Q"},
         zol::mode_free,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"\x83\x41z", "\x83\x5A;q"}}},
        {"two hyphens give one",
         {"-p", "k", "-f", "lock.zol", "--x", "---y"},
         zol::mode_free,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"-x", ""}, {"--y", ""}}},
        {"unknown options are names",
         {"-p", "k", "-f", "lock.zol", "-L", "-z"},
         zol::mode_free,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"-l", ""}, {"-z", ""}}},
        {"80-byte lock names",
         {"-p", "k", "-a", "lock.zol", name80, "x;" + name80},
         zol::mode_add,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{name80, ""}, {"x", name80}}},
        {"long pattern with short lock name",
         {"-p", "k", "-a", "lock.zol", name81 + ";short"},
         zol::mode_add,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{name81, "short"}}},
        {"rename pairs",
         {"-p", "k", "-r", "lock.zol", "a;b", "c;d"},
         zol::mode_rename,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"a", "b"}, {"c", "d"}}},
        {"update",
         {"-p", "k", "-u", "lock.zol", "new.dat;sample1.dat"},
         zol::mode_update,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"new.dat", "sample1.dat"}}},
        {"delete",
         {"-p", "k", "-d", "lock.zol", "*.dat"},
         zol::mode_delete,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"*.dat", ""}}},
        {"self-free name gets .exe",
         {"-p", "k", "-x", "lock.zol", "SAMPLE"},
         zol::mode_self_free,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"sample.exe", ""}}},
        {"self-free .EXE",
         {"-p", "k", "-x", "lock.zol", "out\\sample.EXE"},
         zol::mode_self_free,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"out\\sample.exe", ""}}},
        {"self-free keeps drive and folder",
         {"-p", "k", "-x", "lock.zol", "d:\\x.y\\s"},
         zol::mode_self_free,
         "k",
         false,
         false,
         false,
         false,
         "lock.zol",
         {{"d:\\x.y\\s.exe", ""}}},
    };
    for (const Accepted& row : rows) {
        SCOPED_TRACE(row.label);
        zol::Settings settings;
        cmdline::Messages messages;
        cmdline::ParseOutcome outcome = zol::parse_arguments(row.args, settings, messages);
        // Ends the whole test at the first refused row; the checks below only record a failure and
        // go on to the next one.
        ASSERT_TRUE(outcome.ok);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(settings.mode, row.mode);
        EXPECT_EQ(settings.password, row.password);
        // The length is in bytes, so pw80 gives 80. Rows with -P expect an empty password and
        // length 0, because the parse only notes that a prompt is wanted.
        EXPECT_EQ(settings.key_length, static_cast<std::int16_t>(row.password.size()));
        EXPECT_EQ(settings.prompt, row.prompt);
        EXPECT_EQ(settings.no_echo, row.no_echo);
        EXPECT_EQ(settings.overwrite, row.overwrite);
        EXPECT_EQ(settings.ignore_date, row.ignore_date);
        EXPECT_EQ(settings.lock_archive_name, full(row.archive));
        Names names;
        // matched must still be 0 after the parse. The names are rebuilt as plain pairs to compare
        // the list in one step, which checks order and count too.
        for (const zol::NameArgument& n : settings.names) {
            EXPECT_EQ(n.matched, 0);
            names.emplace_back(n.first, n.second);
        }
        EXPECT_EQ(names, row.names);
    }
}

struct Refused {
    const char* label;
    Args args;
    std::vector<std::string> messages;
};

TEST_F(ParseTest, RefusedCommandLinesPrintTheirMessages) {
    // 300 + 1 + 300 = 601 bytes, so the name alone is past the 512-byte limit whatever folder the
    // test runs in.
    const std::string long_name = std::string(300, 'a') + "\\" + std::string(300, 'b');
    // The scan stops at its first error: "-t -l -p" reports the two modes and not the missing
    // password after -p. Later checks have an order as well, password before mode and archive
    // before names. The name checks go on after an offence, so "s;t", "u" and "v;w;z" with -x give
    // four messages.
    const std::vector<Refused> rows = {
        {"-h is a lock archive name", {"-h"}, {"--- パスワードが指定されていません ( -p or -P ) ---\n"}},
        {"empty -p is no password",
         {"-p", "", "-t", "lock.zol"},
         {"--- パスワードが指定されていません ( -p or -P ) ---\n"}},
        {"nothing after -p",
         {"-t", "lock.zol", "-p"},
         {"--- オプション ( -p ) の後にパスワードが指定されていません ---\n"}},
        {"-p twice", {"-p", "kej", "-p", "kej"}, {"--- オプション ( -p ) は既に指定されています ---\n"}},
        {"-p after -P", {"-P", "-p", "kej"}, {"--- オプション ( -P ) が既に指定されています ---\n"}},
        {"-P after -p", {"-p", "kej", "-P"}, {"--- オプション ( -p ) が既に指定されています ---\n"}},
        {"81-byte password is masked",
         {"-p", pw81, "-t", "lock.zol"},
         {"--- パスワード ( ******** ) の長さが 80 文字を越えています ---\n"}},
        {"two modes",
         {"-p", "k", "-t", "-l", "lock.zol"},
         {"--- オプション ( -t ) と ( -l ) が同時に使用されています ---\n"}},
        {"scan stops at the first error",
         {"-t", "-l", "-p"},
         {"--- オプション ( -t ) と ( -l ) が同時に使用されています ---\n"}},
        {"password checked before mode",
         {"lock.zol"},
         {"--- パスワードが指定されていません ( -p or -P ) ---\n"}},
        {"no mode",
         {"-p", "kej", "lock.zol"},
         {"--- 動作モードが指定されていません ( -l,-a,-f,-d,-r,-u or -t ) ---\n"}},
        {"no lock archive name", {"-p", "kej", "-t"}, {"--- ロックファイル名が指定されていません ---\n"}},
        {"lock over an existing archive",
         {"-p", "k", "-l", "LOCK.zol", "a"},
         {"--- ロックファイル ( lock.zol ) は既に存在しています ---\n",
          "* 上書きをするときには ( -o または -O ) オプションを指定して下さい *\n"}},
        {"missing archive, name as typed",
         {"-p", "k", "-t", "Missing.ZOL"},
         {"--- ロックファイル ( missing.zol ) は存在していません ---\n"}},
        {"a folder is no archive",
         {"-p", "k", "-f", "."},
         {"--- ロックファイル ( . ) は存在していません ---\n"}},
        {"archive checked before names",
         {"-p", "k", "-d", "missing.zol"},
         {"--- ロックファイル ( missing.zol ) は存在していません ---\n"}},
        {"lock without names",
         {"-p", "k", "-l", "new.zol"},
         {"--- フリーファイル名が指定されていません ---\n"}},
        {"add without names",
         {"-p", "k", "-a", "lock.zol"},
         {"--- フリーファイル名が指定されていません ---\n"}},
        {"every long lock name",
         {"-p", "k", "-a", "lock.zol", name81, "ok", "x;" + name81b},
         {"--- ロック名 ( " + name81 + " ) の長さが 80 文字を越えています ---\n",
          "--- ロック名 ( " + name81b + " ) の長さが 80 文字を越えています ---\n"}},
        {"delete without names", {"-p", "k", "-d", "lock.zol"}, {"--- ロック名が指定されていません ---\n"}},
        {"delete with targets",
         {"-p", "k", "-d", "lock.zol", "a;x", "b", "c;y"},
         {"--- ＴＯ フリーファイル名 ( x ) は削除モードでは不要です ---\n",
          "--- ＴＯ フリーファイル名 ( y ) は削除モードでは不要です ---\n"}},
        {"rename without names", {"-p", "k", "-r", "lock.zol"}, {"--- ロック名が指定されていません ---\n"}},
        {"rename without new names",
         {"-p", "k", "-r", "lock.zol", "a", "b;c", "d;"},
         {"--- 変更後のロック名が指定されていません ---\n",
          "--- 変更後のロック名が指定されていません ---\n"}},
        {"update without names",
         {"-p", "k", "-u", "lock.zol"},
         {"--- フリーファイル名が指定されていません ---\n"}},
        {"table with targets",
         {"-p", "k", "-t", "lock.zol", "a;X", "b;y"},
         {"--- ＴＯ フリーファイル名 ( x ) は表示モードでは不要です ---\n",
          "--- ＴＯ フリーファイル名 ( y ) は表示モードでは不要です ---\n"}},
        {"self-free without a name",
         {"-p", "k", "-x", "lock.zol"},
         {"--- 自己解凍アーカイバのファイル名が指定されていません ---\n"}},
        {"self-free, every rule reported",
         {"-p", "k", "-x", "lock.zol", "s;t", "u", "v;w;z"},
         {"--- ＴＯ フリーファイル名 ( t ) は自己解凍アーカイバ作成モードでは不要です ---\n",
          "--- パラメータ ( u ) は自己解凍アーカイバ作成モードでは不要です ---\n",
          "--- パラメータ ( v;w;z ) は自己解凍アーカイバ作成モードでは不要です ---\n",
          "--- 自己解凍アーカイバのファイル名が指定されていません ---\n"}},
        {"self-free .com",
         {"-p", "k", "-x", "lock.zol", "sample.com"},
         {"--- 自己解凍アーカイバのファイルタイプには ( .exe ) 以外は指定できません ---\n"}},
        {"full path over 512 bytes",
         {"-p", "k", "-l", long_name, "a"},
         {"--- ロックファイル名 ( " + long_name + " ) のフルパスが 512 バイトを越えています ---\n"}},
    };
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.label);
        zol::Settings settings;
        cmdline::Messages messages;
        EXPECT_FALSE(zol::parse_arguments(row.args, settings, messages).ok);
        // Compares the full list, so a missing, extra or reordered message fails the row. The
        // settings of a refused line are left unchecked.
        EXPECT_EQ(messages, row.messages);
    }
}

// An empty list is accepted rather than refused for its missing password, and selects the usage
// mode. One unknown argument such as -h is enough to leave this case: it is taken as an archive
// name, and the password is then missed.
TEST_F(ParseTest, NoArgumentsAskForTheUsage) {
    zol::Settings settings;
    cmdline::Messages messages;
    EXPECT_TRUE(zol::parse_arguments({}, settings, messages).ok);
    EXPECT_EQ(settings.mode, zol::mode_usage);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ParseTest, FullPathOfTheArchiveIsLowerCased) {
    // The folder and file have capitals on disk, while the parse yields lower case. -t refuses a
    // missing archive, so being accepted shows that the file is found in spite of the different
    // case.
    ASSERT_EQ(mkdir("Sub", 0700), 0);
    scratch_.write("Sub/Arc.ZOL", "archive");
    zol::Settings settings;
    cmdline::Messages messages;
    // The "." drops out and "x\.." cancels, though no folder x exists, which leaves Sub\Arc.ZOL to
    // be lower-cased to sub\arc.zol.
    ASSERT_TRUE(zol::parse_arguments(Args{"-p", "k", "-t", "Sub\\.\\x\\..\\Arc.ZOL"}, settings, messages).ok);
    EXPECT_EQ(settings.lock_archive_name, full("sub\\arc.zol"));
}

// With c: mounted on the scratch folder, a host path elsewhere has no drive: that is what the
// message says, not that the path is too long.
TEST_F(ParseTest, HostPathOutsideEveryDriveIsNamedSo) {
    // The variable has to be set before the reset, so that the drives are worked out from the new
    // value. Only c: is then mounted, and /etc/x.zol lies outside its folder.
    ASSERT_EQ(setenv("ZOL_DRIVES", ("c=" + scratch_.path()).c_str(), 1), 0);
    dos::reset_drive_table();
    zol::Settings settings;
    cmdline::Messages messages;
    // The result is kept so that the drive setup is undone before anything is compared; the
    // environment belongs to the process and would otherwise reach the tests that follow.
    const bool ok = zol::parse_arguments(Args{"-p", "k", "-l", "/etc/x.zol", "a"}, settings, messages).ok;
    unsetenv("ZOL_DRIVES");
    dos::reset_drive_table();
    EXPECT_FALSE(ok);
    EXPECT_EQ(messages, std::vector<std::string>{
                            "--- ロックファイル名 ( /etc/x.zol ) はどのドライブにも含まれていません ---\n"});
}

// Wiping must not depend on the outcome: three of the four rows are refused, two during the scan
// and one after it, and the text must be gone in each.
TEST_F(ParseTest, PasswordIsWipedFromTheArgumentVector) {
    // Accepted or refused, no -p password stays readable in the argument vector.
    struct Row {
        std::vector<std::string> texts;
        int result;
        // Index in the vector with the program name at 0, so in the first row "secret" is at 4 and
        // its option at 3.
        std::size_t secret_at;
    };
    const Row rows[] = {
        {{"zol", "-t", "lock.zol", "-p", "secret"}, 1, 4},
        {{"zol", "-P", "-p", "secret", "-t", "lock.zol"}, -1, 3},       // refused: -P given first
        {{"zol", "-p", "a", "-p", "secret", "-t", "lock.zol"}, -1, 4},  // refused: -p twice
        {{"zol", "-p", "secret", "-t", "missing.zol"}, -1, 2},          // refused after the scan
    };
    for (const Row& row : rows) {
        // A copy, because the parse writes into the strings and rows is const. The pointers in
        // argv point into these buffers, so texts must keep its size and outlive the call.
        std::vector<std::string> texts = row.texts;
        std::vector<char*> argv;
        for (std::string& t : texts) argv.push_back(t.data());
        // Null terminator, as main's argv has; the count passed below leaves it out.
        argv.push_back(nullptr);
        zol::Settings settings;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zol::parse_command_line(static_cast<int>(texts.size()), argv.data(), settings), row.result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(argv[row.secret_at]).find("secret"), std::string::npos)
            << row.texts[row.secret_at - 1];
        EXPECT_STREQ(argv[row.secret_at - 1], "-p");
        if (row.result == 1) {
            // The settings need a copy taken before the wipe; a pointer into argv would now show
            // the wiped text.
            EXPECT_EQ(settings.password, "secret");
        }
    }
}

}  // namespace

namespace {

// The scan with another program's options: no archive name, its own modes.
TEST(ScanDesign, ModesAndNamesFollowTheDesign) {
    constexpr cmdline::ModeOption modes[] = {{"-e", 1}, {"-f", 2}, {"-t", 3}};
    // Here false means that no archive name is set aside: the first name joins the others in
    // settings.names and lock_archive_name stays empty.
    const cmdline::ScanDesign design{modes, false};
    struct Row {
        const char* label;
        Args args;
        bool ok;
        int mode;
        Names names;
        std::vector<std::string> messages;
    };
    // The scan alone adds no default mode and asks for no password, so the first row ends well
    // with mode 0 and the second without -p. zol's modes -l and -x are absent from this table,
    // hence names. Repeating -e is allowed; -t after it is refused and the mode stays at 1.
    const std::vector<Row> rows = {
        {"every name is a name argument", {"-p", "k", "A;B", "c"}, true, 0, {{"a", "b"}, {"c", ""}}, {}},
        {"other programs' modes are names", {"-l", "-t", "-x"}, true, 3, {{"-l", ""}, {"-x", ""}}, {}},
        {"own modes conflict",
         {"-e", "-e", "-t"},
         false,
         1,
         {},
         {"--- オプション ( -e ) と ( -t ) が同時に使用されています ---\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        cmdline::RunSettings settings;
        cmdline::Messages messages;
        EXPECT_EQ(cmdline::scan_arguments(row.args, design, settings, messages).ok, row.ok);
        EXPECT_EQ(settings.mode, row.mode);
        EXPECT_TRUE(settings.lock_archive_name.empty());
        Names names;
        for (const cmdline::NameArgument& n : settings.names) names.emplace_back(n.first, n.second);
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(messages, row.messages);
    }
}

}  // namespace
