// zol run as a program: what it prints on stdout and stderr (as UTF-8 under LC_ALL=C.UTF-8) and
// its exit status, for command lines and for passwords typed through a pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using zoltest::utf8;

// Compared byte for byte with stdout, so spacing and character widths count. The marks before t,
// x, o and O in the option list are not the ASCII hyphen that the other option lines have; evening
// them out here alone makes the test fail.
const std::string usage = utf8(
    u8"----------------------------------------------------------------\n"
    u8"ｚｏｌ  パスワードによるファイルの暗号／復号化アーカイバー v1.51\n"
    u8"----------------------------------------------------------------\n"
    u8"コマンド形式：\n"
    u8"  zol -[p password|P [-s]] -[l|a|f|d|r|u|t|x] [-o|-O]\n"
    u8"                        lock_file [name1 [name2 [...]]]\n"
    u8"\n"
    u8"  オプション：\n"
    u8"    -p パスワードをコマンドラインから指定します。本オプションの後に\n"
    u8"       パスワードを指定して下さい。    ここで指定できるパスワードは\n"
    u8"       スペースまたはタブを含まない８０文字以内の任意の文字列です。\n"
    u8"\n"
    u8"    -P パスワードをディスプレイ上にエコーしないで指定します。\n"
    u8"       本オプションを指定するとコマンドラインの終了後に Password の\n"
    u8"       プロンプトが表示されますので８０文字以内の任意の文字列を指定\n"
    u8"       （スペースやタブも含みます）して下さい。\n"
    u8"\n"
    u8"    -s -P  オプションでパスワードをエコーバックしないで入力するとき\n"
    u8"       アスタリスクの表示を行ないません。\n"
    u8"\n"
    u8"    -l ファイルを暗号化しロックアーカイバを新規に作成します。\n"
    u8"    -a ファイルを暗号化しロックアーカイバに追加します。\n"
    u8"    -f ロックアーカイバからロックを復号化しファイルを作成します。\n"
    u8"    -d ロックアーカイバから任意のロックを削除します。\n"
    u8"    -r ロックアーカイバのロック名を変更します。\n"
    u8"    -u ロックアーカイバのロックを更新します。\n"
    u8"    ｰt ロックアーカイバの内容を表示します。\n"
    u8"    ｰx 自己解凍ロックアーカイバを作成します。\n"
    u8"\n"
    u8"    ｰo 上書きを許します。-f オプションでの復元にファイルの時間をチェック\n"
    u8"       します。\n"
    u8"    ｰO 上書きを許します。-f オプションでの復元にファイルの時間をチェック\n"
    u8"       しません。\n"
    u8"\n"
    u8"    lock_file\n"
    u8"       ロックアーカイバ名。\n"
    u8"\n"
    u8"    name\n"
    u8"       -l または -a のときには  file_name[;lock_name]\n"
    u8"       -f           のときには [lock_name[;file_name]]\n"
    u8"       -d           のときには  lock_name\n"
    u8"       -r           のときには  old_lock_name;new_lock_name\n"
    u8"       -u           のときには  file_name[;lock_name]\n"
    u8"       -t           のときには [lock_name]\n"
    u8"       -x           のときには self_free_exe_name\n"
    u8"       の形式で指定します。\n"
    u8"\n"
    u8"    ∴オプションの順序は任意です。\n"
    u8"\n"
    u8"使用例：\n"
    u8"  zol -p kej -l lock.zol *.doc\n"
    u8"      ファイルタイプが doc である全てのファイルを lock.zol に\n"
    u8"      パスワードを kej として作成します。\n"
    u8"\n"
    u8"  zol -p kej -a lock.zol *.txt\n"
    u8"      ファイルタイプが txtである全てのファイルを lock.zol に追加します。\n"
    u8"\n"
    u8"  zol -p kej -a lock.zol a.dat;sample1.dat b.dat;sample2.dat\n"
    u8"      a.dat を sample1.dat、b.dat を sample2.dat のロック名として\n"
    u8"      追加します。\n"
    u8"\n"
    u8"  zol -p kej -t lock.zol\n"
    u8"      lock.zol の全ての内容を表示します。\n"
    u8"\n"
    u8"  zol -p kej -t lock.zol *.doc\n"
    u8"      lock.zol のファイルタイプが doc である全ての内容を表示します。\n"
    u8"\n"
    u8"  zol -p kej -f lock.zol\n"
    u8"      lock.zol の全ての内容を復元します。\n"
    u8"\n"
    u8"  zol -p kej -f lock.zol sample1.dat;data1.dat sample2.dat;data2.dat\n"
    u8"      lock.zol の sample1.dat を data1.dat、sample2.dat を data2.dat の\n"
    u8"      ファイル名として復元します。\n"
    u8"\n"
    u8"  zol -p kej -d lock.zol *.dat\n"
    u8"      lock.zol のファイルタイプが dat である全ての内容を削除します。\n"
    u8"\n"
    u8"  zol -p kej -r lock.zol sample1.dat;test.dat\n"
    u8"      lock.zol の ロック名 sample1.dat を test.dat に変更します。\n"
    u8"\n"
    u8"  zol -p kej -u lock.zol new.dat;sample1.dat\n"
    u8"      lock.zol の ロック名 sample1.dat を new.dat ファイルで変更します。\n"
    u8"\n"
    u8"  zol -p kej -x lock.zol sample\n"
    u8"      lock.zol から自己解凍ロックアーカイバ sample.exe を作成します。\n"
    u8"\n");

// The line breaks follow the cursor. input_ended opens with one because the prompt's line is still
// unfinished when the input stops; wrong_password and mismatch come after Enter has already ended
// the line, so they have none in front.
const std::string wrong_password = utf8(u8"--- パスワードが違います ---\n");
const std::string input_ended = utf8(u8"\n--- パスワードの入力が途中で終了しました ---\n");
const std::string mismatch = utf8(u8"--- パスワードの照合が一致しません：再度入力して下さい ---\n");

// Each test has a scratch folder with lock.zol, an archive made with the password "kej".
class ZolProgram : public ::testing::Test {
  protected:
    // The record list is empty: the archive can be opened and its password checked, but it holds
    // no lock. gtest builds a new fixture for each test, so no test sees another's files, while
    // the rows of a table inside one test share the folder.
    void SetUp() override { zoltest::write_archive(scratch_.host("lock.zol"), "kej", {}); }

    // Each call starts the program anew in the scratch folder, which is why the tests can say
    // plain lock.zol. With input left out, stdin ends at once, so a run that did ask for a
    // password would print the prompt and fail the comparison instead of waiting.
    zoltest::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        return zoltest::run_program(ZOL_PROGRAM, scratch_.path(), {args, {}, input});
    }

    zoltest::Scratch scratch_;
};

TEST_F(ZolProgram, NoArgumentsPrintTheUsageAndSucceed) {
    zoltest::RunResult r = run({});
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// One row of a table: args leaves out the program's name, and label only marks the row in a
// failure message. The test of relative names under ZOL_DRIVES uses the same type.
struct Line {
    const char* label;
    std::vector<std::string> args;
    std::string out;  // the whole of stdout
};

// Every one of these ends the run before the password is asked for or checked: exit status 1.
TEST_F(ZolProgram, RefusedCommandLinesPrintOneMessage) {
    // Several rows fix how arguments are read. Archive names are put in lower case (Lock.Zol is
    // reported as lock.zol, -Z as -z), while the password keeps its case, so KEJ is wrong for kej.
    // Of two leading hyphens one is dropped: --x names the archive -x. The length limit is tested
    // from both sides: 81 bytes are refused for their length, with a fixed run of eight asterisks
    // in place of the password, whereas 80 bytes get as far as the password check and fail there.
    const std::vector<Line> rows = {
        {"-h is a lock archive name",
         {"-h"},
         utf8(u8"--- パスワードが指定されていません ( -p or -P ) ---\n")},
        {"-p twice",
         {"-p", "kej", "-p", "kej"},
         utf8(u8"--- オプション ( -p ) は既に指定されています ---\n")},
        {"-p after -P", {"-P", "-p", "kej"}, utf8(u8"--- オプション ( -P ) が既に指定されています ---\n")},
        {"-P after -p", {"-p", "kej", "-P"}, utf8(u8"--- オプション ( -p ) が既に指定されています ---\n")},
        {"nothing after -p",
         {"-t", "lock.zol", "-p"},
         utf8(u8"--- オプション ( -p ) の後にパスワードが指定されていません ---\n")},
        {"81-byte password, masked",
         {"-p", std::string(81, 'q'), "-t", "lock.zol"},
         utf8(u8"--- パスワード ( ******** ) の長さが 80 文字を越えています ---\n")},
        {"two modes",
         {"-p", "kej", "-t", "-l", "lock.zol"},
         utf8(u8"--- オプション ( -t ) と ( -l ) が同時に使用されています ---\n")},
        {"no mode",
         {"-p", "kej", "lock.zol"},
         utf8(u8"--- 動作モードが指定されていません ( -l,-a,-f,-d,-r,-u or -t ) ---\n")},
        {"no archive", {"-p", "kej", "-f"}, utf8(u8"--- ロックファイル名が指定されていません ---\n")},
        {"archive exists",
         {"-p", "kej", "-l", "Lock.Zol", "a.txt"},
         utf8(u8"--- ロックファイル ( lock.zol ) は既に存在しています ---\n"
              u8"* 上書きをするときには ( -o または -O ) オプションを指定して下さい *\n")},
        {"archive missing",
         {"-p", "kej", "-t", "none.zol"},
         utf8(u8"--- ロックファイル ( none.zol ) は存在していません ---\n")},
        {"lock name too long",
         {"-p", "kej", "-a", "lock.zol", "a;" + std::string(81, 'n')},
         utf8(u8"--- ロック名 ( ") + std::string(81, 'n') +
             utf8(u8" ) の長さが 80 文字を越えています ---\n")},
        {"delete target",
         {"-p", "kej", "-d", "lock.zol", utf8(u8"a;メモ")},
         utf8(u8"--- ＴＯ フリーファイル名 ( メモ ) は削除モードでは不要です ---\n")},
        {"rename without new name",
         {"-p", "kej", "-r", "lock.zol", "a"},
         utf8(u8"--- 変更後のロック名が指定されていません ---\n")},
        {"table target",
         {"-p", "kej", "-t", "lock.zol", "a;b"},
         utf8(u8"--- ＴＯ フリーファイル名 ( b ) は表示モードでは不要です ---\n")},
        {"self-free extra name",
         {"-p", "kej", "-x", "lock.zol", "s", "t;u"},
         utf8(u8"--- パラメータ ( t;u ) は自己解凍アーカイバ作成モードでは不要です ---\n"
              u8"--- 自己解凍アーカイバのファイル名が指定されていません ---\n")},
        {"self-free .com",
         {"-p", "kej", "-x", "lock.zol", "sample.com"},
         utf8(u8"--- 自己解凍アーカイバのファイルタイプには ( .exe ) 以外は指定できません ---\n")},
        {"same mode twice is one mode",
         {"-p", "kej", "-l", "-l", "lock.zol", "a"},
         utf8(u8"--- ロックファイル ( lock.zol ) は既に存在しています ---\n"
              u8"* 上書きをするときには ( -o または -O ) オプションを指定して下さい *\n")},
        {"two hyphens make a name",
         {"-p", "kej", "-t", "--x"},
         utf8(u8"--- ロックファイル ( -x ) は存在していません ---\n")},
        {"unknown option is a name",
         {"-p", "kej", "-t", "-Z"},
         utf8(u8"--- ロックファイル ( -z ) は存在していません ---\n")},
        {"80-byte password is taken", {"-p", std::string(80, 'q'), "-t", "lock.zol"}, wrong_password},
        {"wrong password", {"-p", "bad", "-t", "lock.zol"}, wrong_password},
        {"wrong password, any mode but -l", {"-p", "KEJ", "-x", "lock.zol", "sample"}, wrong_password},
    };
    // The whole of stdout is compared, so a second message or a stray prompt fails the row as much
    // as a wrong text does. EXPECT lets the remaining rows run after a failure, and the trace
    // tells which row it was, since they all fail at the same lines.
    for (const Line& row : rows) {
        SCOPED_TRACE(row.label);
        zoltest::RunResult r = run(row.args);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

// One password dialogue: input holds the raw bytes sent to stdin, control characters included, and
// out holds the prompts with the echo that those bytes must produce.
struct Typed {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string out;  // stdout up to the end of the password dialogue
    // When false, out is only the beginning of stdout and the exit status is not checked.
    bool whole;       // out is the whole of stdout (the run ended before any operation)
};

// Echo and stored password are checked together. In "kejx\b\b" four asterisks appear, then each BS
// goes back, blanks and goes back again, which leaves "ke" and a wrong password. Had the second BS
// been echoed but not applied, "kej" would remain and pass the check, so the row would fail. In
// "\x95\x5Cx" three bytes give two asterisks, as the first two form one character. The x also ends
// the hex escape; a letter from a to f in its place would be taken into the number.
TEST_F(ZolProgram, PasswordTypedThroughAPipe) {
    // The unused second line in the -a and -x rows shows that only one password is read there,
    // whereas -l asks for Verify. After a mismatch both are asked again: "ab" and "cd" differ,
    // then "xyz" twice is accepted. The rows share one folder and several create new.zol, so an
    // archive left by one could make the next stop with the message that it already exists.
    const std::vector<Typed> rows = {
        {"wrong password typed", {"-P", "-t", "lock.zol"}, "bad\n", "Password:***\n" + wrong_password, true},
        {"-P twice", {"-P", "-P", "-t", "lock.zol"}, "bad\n", "Password:***\n" + wrong_password, true},
        {"CR LF ends the line", {"-P", "-t", "lock.zol"}, "bad\r\n", "Password:***\n" + wrong_password, true},
        {"no Verify for -a",
         {"-P", "-a", "lock.zol", "x"},
         "bad\nbad\n",
         "Password:***\n" + wrong_password,
         true},
        {"no Verify for -x",
         {"-P", "-x", "lock.zol", "s"},
         "bad\nbad\n",
         "Password:***\n" + wrong_password,
         true},
        {"empty lines ask again",
         {"-P", "-t", "lock.zol"},
         "\n\nbad\n",
         "Password:\nPassword:\nPassword:***\n" + wrong_password,
         true},
        {"BS erases",
         {"-P", "-t", "lock.zol"},
         "kejx\b\b\n",
         "Password:****\b \b\b \b\n" + wrong_password,
         true},
        {"-s hides the asterisks",
         {"-s", "-P", "-t", "lock.zol"},
         "bad\n",
         "Password:\n" + wrong_password,
         true},
        {"double-byte character is one asterisk",
         {"-P", "-t", "lock.zol"},
         "\x95\x5Cx\n",
         "Password:**\n" + wrong_password,
         true},
        // Typed as UTF-8, "表" reaches the reader as its two CP932 bytes: one asterisk, one BS.
        {"UTF-8 character is one asterisk, one BS removes it",
         {"-P", "-t", "lock.zol"},
         utf8(u8"表x\b\bbad\n"),
         "Password:**\b \b\b \b***\n" + wrong_password,
         true},
        {"input ends at once", {"-P", "-t", "lock.zol"}, "", "Password:" + input_ended, true},
        {"input ends before Enter", {"-P", "-t", "lock.zol"}, "ke", "Password:**" + input_ended, true},
        {"input ends while asking again",
         {"-P", "-t", "lock.zol"},
         "\n",
         "Password:\nPassword:" + input_ended,
         true},
        {"input ends at Verify",
         {"-P", "-l", "new.zol", "a"},
         "ab\n",
         "Password:**\nVerify  :" + input_ended,
         true},
        {"right password typed", {"-P", "-t", "lock.zol"}, "kej\n", "Password:***\n", false},
        {"-l asks twice", {"-P", "-l", "new.zol", "a"}, "ab\nab\n", "Password:**\nVerify  :**\n", false},
        {"Verify asks again for an empty line",
         {"-P", "-l", "new.zol", "a"},
         "ab\n\nab\n",
         "Password:**\nVerify  :\nVerify  :**\n",
         false},
        {"mismatch starts again",
         {"-P", "-l", "new.zol", "a"},
         "ab\ncd\nxyz\nxyz\n",
         "Password:**\nVerify  :**\n" + mismatch + "Password:***\nVerify  :***\n",
         false},
    };
    for (const Typed& row : rows) {
        SCOPED_TRACE(row.label);
        zoltest::RunResult r = run(row.args, row.input);
        if (row.whole) {
            EXPECT_EQ(r.out, row.out);
            EXPECT_EQ(r.status, 1);
        } else {
            // The operation may print text of its own after the dialogue, so only the beginning is
            // compared. If stdout is shorter than expected, substr returns what there is and the
            // comparison fails without an exception.
            EXPECT_EQ(r.out.substr(0, row.out.size()), row.out);
            // The matching beginning says nothing of what follows it. These two searches make sure
            // that the password was accepted and that the dialogue did not run out of input.
            EXPECT_EQ(r.out.find(wrong_password), std::string::npos);
            EXPECT_EQ(r.out.find(input_ended), std::string::npos);
        }
        EXPECT_EQ(r.err, "");
    }
}

// Counterpart of the wrong password rows, with the password given by -p. It asks only that the
// refusal is absent and leaves the listing and the exit status open.
TEST_F(ZolProgram, RightPasswordPassesTheCheck) {
    zoltest::RunResult r = run({"-p", "kej", "-t", "lock.zol"});
    EXPECT_EQ(r.out.find(wrong_password), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// With c: mounted on a folder below the current directory, the current directory lies outside every
// drive: that is the one message, whatever else the command line would have needed.
TEST_F(ZolProgram, CurrentDirectoryOutsideEveryDriveIsTheOnlyMessage) {
    scratch_.make_folder("mounted");
    // Set in the test's own process, from which the program started by run inherits it. The
    // scratch folder is the parent of c:, not inside it, and so belongs to no drive.
    ASSERT_EQ(setenv("ZOL_DRIVES", ("c=" + scratch_.host("mounted")).c_str(), 1), 0);
    const std::string message = utf8(u8"--- カレントディレクトリ ( ") + scratch_.path() +
                                utf8(u8" ) はどのドライブにも含まれていません ---\n");
    // The second row names no file to lock, yet the missing name must not be reported: the current
    // directory is judged first.
    const std::vector<std::vector<std::string>> rows = {
        {"-p", "kej", "-t", "lock.zol"},
        {"-p", "kej", "-l", "new.zol"},
        {"-p", "kej", "-f", "lock.zol", "a"},
    };
    for (const std::vector<std::string>& args : rows) {
        // The mode is the third argument in each row and differs between them, so it serves as the
        // label.
        SCOPED_TRACE(args[2]);
        zoltest::RunResult r = run(args);
        EXPECT_EQ(r.out, message);
        EXPECT_EQ(r.status, 1);
    }
    // Reached even after a failed row, because EXPECT does not leave the function. An ASSERT
    // inside the loop would return early and leave the variable set for later tests in this
    // process.
    unsetenv("ZOL_DRIVES");
}

// With the archive named absolutely the run goes on; the reason is told where a relative name first
// needs the current directory, and only once however many do.
TEST_F(ZolProgram, CurrentDirectoryOutsideEveryDriveIsToldOnceWhereFirstNeeded) {
    // a.txt really exists in the current directory, so the report that nothing matches it can only
    // come from the directory lying outside the drives. The files written under mounted are what
    // the program sees as c:\c.txt and c:\lock.zol; the archive from SetUp stays out of its reach.
    scratch_.make_folder("mounted");
    scratch_.write("a.txt", "alpha");
    scratch_.write("mounted/c.txt", "charlie");
    zoltest::write_archive(scratch_.host("mounted/lock.zol"), "kej", {{"a.txt", "alpha"}});
    ASSERT_EQ(setenv("ZOL_DRIVES", ("c=" + scratch_.host("mounted")).c_str(), 1), 0);
    const std::string message = utf8(u8"--- カレントディレクトリ ( ") + scratch_.path() +
                                utf8(u8" ) はどのドライブにも含まれていません ---\n");
    // In the first row a.txt is the first name to need the current directory, so the message comes
    // before its own report. c:\c.txt is then locked as usual, and sub\d.txt is relative too but
    // brings no second message, which gives a total of 1. In the other rows the message is the
    // whole output: no line about a processed file may follow it.
    const std::vector<Line> rows = {
        {"relative free files",
         {"-p", "kej", "-l", "c:\\new.zol", "a.txt", "c:\\c.txt", "sub\\d.txt"},
         message + utf8(u8"* フリーファイル ( a.txt ) に該当するファイルはありません *\n"
                        u8"処理中 ( ファイル名：c:\\c.txt  ロック名：c.txt ) ...\n"
                        u8"* フリーファイル ( sub\\d.txt ) に該当するファイルはありません *\n"
                        u8"* 合計 1 個のファイルがロックされました *\n")},
        {"free into the current directory", {"-p", "kej", "-f", "c:\\lock.zol"}, message},
        {"free to a relative name", {"-p", "kej", "-f", "c:\\lock.zol", "a.txt;x.txt"}, message},
        {"self-free archive named relatively", {"-p", "kej", "-x", "c:\\lock.zol", "out"}, message},
    };
    for (const Line& row : rows) {
        SCOPED_TRACE(row.label);
        zoltest::RunResult r = run(row.args);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
    }
    unsetenv("ZOL_DRIVES");
}

// Text that code page 932 cannot hold ends the run before anything is touched.
TEST_F(ZolProgram, ArgumentOutsideCodePage932EndsTheRun) {
    // The bad text stands once in a file name and once in the password; the last row has bytes
    // that are not valid UTF-8 at all. Each row asks for a new archive, so that new.zol would
    // betray a run that went on.
    const std::vector<std::vector<std::string>> rows = {
        {"-p", "kej", "-l", "new.zol", utf8(u8"😀.txt")},
        {"-p", utf8(u8"pass😀"), "-l", "new.zol", "a"},
        {"-p", "kej", "-l", "new.zol", "\xff\xfe"},
    };
    for (const std::vector<std::string>& args : rows) {
        SCOPED_TRACE(args[4]);
        zoltest::RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        // A message is required, but its wording and its stream are left open: the check fails
        // only when both are empty.
        EXPECT_FALSE(r.out.empty() && r.err.empty());
        EXPECT_FALSE(scratch_.exists("new.zol"));
    }
}

}  // namespace
