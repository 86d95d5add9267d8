// A self-free archive run as a program: its usage, its command line, the listing, freeing and
// extraction of the archive behind its image, the refusals, and that it runs on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "stub_support.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace stubtest;
using opstest::format;
using opstest::in_folder;
using opstest::Record;
using opstest::utf8;

const std::string usage = utf8(
    u8"-----------------------------\n"
    u8"自己解凍ｚｏｌアーカイバ v1.0\n"
    u8"-----------------------------\n"
    u8"コマンド形式：\n"
    u8"  ExE_name -[p password|P [-s]] -[e|f|t] [-o|-O] [name1 [name2 [...]]]\n"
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
    u8"    -e 自己解凍ｚｏｌアーカイバからロックアーカイバを取り出し、ｚｏｌ\n"
    u8"       アーカイバファイルを作成します。\n"
    u8"\n"
    u8"    -f 自己解凍ｚｏｌアーカイバからロックを復号化しファイルを作成します。\n"
    u8"\n"
    u8"    ｰt 自己解凍ｚｏｌアーカイバの内容を表示します。\n"
    u8"       （ディフォルト）\n"
    u8"\n"
    u8"    ｰo 上書きを許します。-f オプションでの復元にファイルの時間をチェック\n"
    u8"       します。\n"
    u8"       （ディフォルト）\n"
    u8"\n"
    u8"    ｰO 上書きを許します。-f オプションでの復元にファイルの時間をチェック\n"
    u8"       しません。\n"
    u8"\n"
    u8"    name\n"
    u8"       -e のときには  file_name\n"
    u8"       -f のときには [lock_name[;file_name]]\n"
    u8"       -t のときには [lock_name]\n"
    u8"       の形式で指定します。\n"
    u8"\n"
    u8"    ∴オプションの順序は任意です。\n"
    u8"\n"
    u8"使用例：\n"
    u8"\n"
    u8"  EXE_name -p kej -t\n"
    u8"      全ての内容を表示します。\n"
    u8"\n"
    u8"  EXE_name -p kej -t *.doc\n"
    u8"      ファイルタイプが doc である全ての内容を表示します。\n"
    u8"\n"
    u8"  EXE_name -p kej -f\n"
    u8"      全ての内容を復元します。\n"
    u8"\n"
    u8"  EXE_name -p kej -f sample1.dat;data1.dat sample2.dat;data2.dat\n"
    u8"      sample1.dat を data1.dat、sample2.dat を data2.dat の\n"
    u8"      ファイル名として復元します。\n");

const std::string no_archive =
    utf8(u8"---本自己解凍ｚｏｌアーカイバにはｚｏｌアーカイバが含まれていません ---\n");
const std::string wrong_password = utf8(u8"--- パスワードが違います ---\n");
const std::string closing = utf8(u8"\n 解凍するには ( -f ) オプションを使用して下さい。\n");

Record record(const std::string& name, const std::string& data,
              zol::LockDate date = {2001, 2, 3, 4, 5, 6, 0}) {
    Record r;
    r.name = name;
    r.data = data;
    r.date = date;
    return r;
}

std::vector<Record> sample_records() {
    return {record("b.doc", std::string(9000, 'b'), {2003, 4, 5, 6, 7, 8, 0}), record("a.txt", "alpha"),
            record("c.doc", ""), record("A.TXT", "upper")};
}

std::string progress(const std::string& lock, const std::string& target) {
    return format(u8"処理中 ( ロック名：%s  ファイル名：%s ) ...\n", lock.c_str(), target.c_str());
}

// A scratch folder holding lock.zol (records, password "kej", dated 2010-01-01) and sample.exe
// made from it by zol -x.
struct SelfFree {
    Scratch s;
    explicit SelfFree(const std::vector<Record>& records = sample_records(), std::size_t cut = 0) {
        opstest::write_archive(s.host("lock.zol"), "kej", records, cut);
        opstest::set_mtime(s.host("lock.zol"), 2010, 1, 1, 0, 0, 0);
        const RunResult r = build_self_free(s);
        if (r.status != 0) ADD_FAILURE() << "zol -x: " << r.out;
    }
    RunResult run(const std::vector<std::string>& args, const std::string& folder = "") const {
        return run_program(s.host("sample.exe"), folder.empty() ? s.path() : s.host(folder), {args});
    }
};

TEST(Stub, NoArgumentsPrintTheUsage) {
    const SelfFree f;
    for (const std::string& program : {f.s.host("sample.exe"), std::string(SFZOL_PROGRAM)}) {
        SCOPED_TRACE(program);
        const RunResult r = run_program(program, f.s.path(), {});
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The listing is zol's listing of the same archive under the stub's own heading and closing.
TEST(Stub, ListsTheLocksZolListsForTheSameArchive) {
    const SelfFree f;
    const std::vector<std::vector<std::string>> pattern_rows = {
        {}, {"*.doc", "nothing*", "a.txt"}, {"-t", "?.txt"}};
    for (const auto& patterns : pattern_rows) {
        SCOPED_TRACE(patterns.empty() ? "all" : patterns[0]);
        std::vector<std::string> zol_args = {"-p", "kej", "-t", "lock.zol"};
        std::vector<std::string> stub_args = {"-p", "kej"};
        for (const std::string& p : patterns) {
            if (p != "-t") zol_args.push_back(p);
            stub_args.push_back(p);
        }
        const RunResult z = opstest::run_zol(zol_args, f.s.path());
        const RunResult r = f.run(stub_args);
        const bool selected = zol_args.size() > 4;
        const std::string heading =
            selected ? format(u8"\n=== 自己解凍ｚｏｌアーカイバ ( %s ) の指定された内容 ===\n\n",
                              f.s.dos("sample.exe").c_str())
                     : format(u8"\n=== 自己解凍ｚｏｌアーカイバ ( %s ) の内容 ===\n\n",
                              f.s.dos("sample.exe").c_str());
        const std::size_t body = z.out.find("===\n\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(r.out, heading + z.out.substr(body + 5) + closing);
        EXPECT_FALSE(lock_lines(r.out).empty());
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Stub, AsksForThePasswordOnceUnderP) {
    const SelfFree f;
    struct Row {
        const char* label;
        std::string input;
        std::string prompts;
    };
    const std::vector<Row> rows = {{"typed once", "kej\n", "Password:***\n"},
                                   {"empty text asks again", "\nkej\n", "Password:\nPassword:***\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const RunResult r = run_program(f.s.host("sample.exe"), f.s.path(), {{"-P"}, {}, row.input});
        const std::string heading =
            format(u8"\n=== 自己解凍ｚｏｌアーカイバ ( %s ) の内容 ===\n\n", f.s.dos("sample.exe").c_str());
        EXPECT_EQ(r.out.substr(0, row.prompts.size() + heading.size()), row.prompts + heading);
        EXPECT_EQ(r.status, 0);
    }
}

struct LineCase {
    const char* label;
    std::vector<std::string> args;
    std::string out;
};

// Each ends the run before anything is read or written: exit status 1, no file made.
TEST(Stub, RefusedCommandLinesPrintTheirMessages) {
    const SelfFree f;
    const std::vector<LineCase> rows = {
        {"no password", {"-t"}, utf8(u8"--- パスワードが指定されていません ( -p or -P ) ---\n")},
        {"nothing after -p",
         {"-f", "-p"},
         utf8(u8"--- オプション ( -p ) の後にパスワードが指定されていません ---\n")},
        {"-p twice",
         {"-p", "kej", "-p", "kej"},
         utf8(u8"--- オプション ( -p ) は既に指定されています ---\n")},
        {"-p after -P", {"-P", "-p", "kej"}, utf8(u8"--- オプション ( -P ) が既に指定されています ---\n")},
        {"-P after -p", {"-p", "kej", "-P"}, utf8(u8"--- オプション ( -p ) が既に指定されています ---\n")},
        {"81-byte password, masked",
         {"-p", std::string(81, 'q')},
         utf8(u8"--- パスワード ( ******** ) の長さが 80 文字を越えています ---\n")},
        {"two modes",
         {"-p", "kej", "-e", "-f"},
         utf8(u8"--- オプション ( -e ) と ( -f ) が同時に使用されています ---\n")},
        {"zol's mode is a name",
         {"-p", "kej", "-e", "out.zol", "-x"},
         utf8(u8"--- パラメータ ( -x ) は抽出モードでは不要です ---\n")},
        {"extract without a name",
         {"-p", "kej", "-e"},
         utf8(u8"--- ロックアーカイバのファイル名が指定されていません ---\n")},
        {"extract with a second part",
         {"-p", "kej", "-e", "out.zol;X"},
         utf8(u8"--- ＴＯ フリーファイル名 ( x ) は抽出モードでは不要です ---\n")},
        {"extract with more names",
         {"-p", "kej", "-e", "out.zol", "b", "c;d"},
         utf8(u8"--- パラメータ ( b ) は抽出モードでは不要です ---\n"
              u8"--- パラメータ ( c;d ) は抽出モードでは不要です ---\n")},
        {"table targets, all reported",
         {"-p", "kej", "a;b", "-t", "c;d"},
         utf8(u8"--- ＴＯ フリーファイル名 ( b ) は表示モードでは不要です ---\n"
              u8"--- ＴＯ フリーファイル名 ( d ) は表示モードでは不要です ---\n")},
        {"wrong password", {"-p", "bad"}, wrong_password},
        {"wrong password in extract mode", {"-p", "KEJ", "-e", "out.zol"}, wrong_password},
        {"wrong password in free mode", {"-p", "kej ", "-f"}, wrong_password},
    };
    const auto before = f.s.entries();
    for (const LineCase& row : rows) {
        SCOPED_TRACE(row.label);
        const RunResult r = f.run(row.args);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(f.s.entries(), before);
    }
}

TEST(Stub, BareStubHasNoArchiveInAnyMode) {
    Scratch s;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-p", "kej"}, {"-p", "kej", "-f"}, {"-p", "kej", "-e", "out.zol"}}) {
        SCOPED_TRACE(args.back());
        const RunResult r = run_program(SFZOL_PROGRAM, s.path(), {args});
        EXPECT_EQ(r.out, no_archive);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(s.entries().empty());
    }
}

struct ExtractCase {
    const char* label;
    std::vector<std::string> options;
    int existing = 0;  // 0: none; else the year the existing out.zol is dated (sample.exe has 2010)
    std::string out;   // {D}: the scratch folder
    bool extracted;
    friend void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.label; }
};

class Extract : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(Extract, GivesTheArchiveBackOrTouchesNothing) {
    const ExtractCase& c = GetParam();
    const SelfFree f;
    if (c.existing) {
        f.s.write("out.zol", "old");
        opstest::set_mtime(f.s.host("out.zol"), c.existing, 1, 1, 0, 0, 0);
    }
    std::vector<std::string> args = {"-p", "kej", "-e", "Out.ZOL"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = f.run(args);
    EXPECT_EQ(r.out, in_folder(c.out, f.s));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.extracted ? 0 : 1);
    if (c.extracted) {
        EXPECT_EQ(f.s.read("out.zol"), f.s.read("lock.zol"));
        // zol opens it with the same password and finds the same locks.
        const RunResult listed = opstest::run_zol({"-p", "kej", "-t", "out.zol"}, f.s.path());
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(lock_lines(listed.out),
                  lock_lines(opstest::run_zol({"-p", "kej", "-t", "lock.zol"}, f.s.path()).out));
    } else {
        EXPECT_EQ(f.s.read("out.zol"), "old");
    }
    EXPECT_EQ(f.s.entries(), (std::vector<std::string>{"lock.zol", "out.zol", "sample.exe"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Extract,
    ::testing::Values(ExtractCase{"new_file", {}, 0, "", true},
                      ExtractCase{"existing_refused",
                                  {},
                                  2005,
                                  utf8(u8"--- ロックアーカイバ ( out.zol ) は既に存在しています ---\n"),
                                  false},
                      ExtractCase{"older_replaced_under_o", {"-o"}, 2005, "", true},
                      ExtractCase{"same_date_replaced_under_o", {"-o"}, 2010, "", true},
                      ExtractCase{
                          "newer_refused_under_o",
                          {"-o"},
                          2020,
                          utf8(u8"--- 既存のロックアーカイバファイル ( out.zol ) は新しい日付です ---\n"),
                          false},
                      ExtractCase{"newer_replaced_under_O", {"-O"}, 2020, "", true}),
    [](const auto& info) { return info.param.label; });

// A folder where the new file should go is reported as the file's open error, as creating it would
// fail, and stays as it was; so does everything else.
TEST(Stub, FolderInTheWayIsTheOpenError) {
    const SelfFree f;
    struct Row {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        std::string folder;
        std::string out;
        std::string err;  // system error line
    };
    const std::vector<Row> rows = {
        {"zol -x",
         ZOL_PROGRAM,
         {"-p", "kej", "-O", "-x", "lock.zol", "in_way"},
         "in_way.exe",
         utf8(u8"--- 自己解凍アーカイバのオープン時にエラーは発生しました ---\n"),
         f.s.dos("in_way.exe")},
        {"stub -e",
         f.s.host("sample.exe"),
         {"-p", "kej", "-O", "-e", "in_way"},
         "in_way",
         utf8(u8"--- ロックアーカイバのオープン時にエラーが発生しました ---\n"),
         "in_way"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        f.s.make_folder(row.folder);
        const auto before = f.s.entries();
        const RunResult r = run_program(row.program, f.s.path(), {row.args});
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err + ": " + std::strerror(EISDIR) + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(f.s.entries(), before);
        EXPECT_TRUE(std::filesystem::is_empty(f.s.host(row.folder)));
    }
}

// Each write, flush and rename is a step the DOS layer can fail or die at: out.zol stays as it
// was or becomes the whole archive.
TEST(Stub, ExtractFailingAtAnyStepLeavesTheExistingFileWhole) {
    SKIP_WITHOUT_TEST_HOOKS();
    const SelfFree f;
    ASSERT_TRUE(build_hooked_self_free(f.s));
    const std::string archive = f.s.read("lock.zol");
    // The 512-byte pieces of the copy, then the flush and the rename.
    const std::size_t steps = (archive.size() + 511) / 512 + 2;
    bool failure_reported = false;
    for (const std::string kind : {"write", "kill"}) {
        for (std::size_t step = 1; step <= steps + 1; ++step) {
            SCOPED_TRACE(kind + ":" + std::to_string(step));
            f.s.write("out.zol", "old");
            const RunResult r = run_program(
                f.s.host("sample.exe"), f.s.path(),
                {{"-p", "kej", "-O", "-e", "out.zol"}, {{"ZOL_FAULT", kind + ":" + std::to_string(step)}}});
            if (r.status == 0) {
                EXPECT_EQ(f.s.read("out.zol"), archive);
            } else {
                EXPECT_EQ(f.s.read("out.zol"), "old");
            }
            if (kind == "write" && step == 1) {
                EXPECT_EQ(r.out, utf8(u8"--- ロックアーカイバへの書き込み時にエラーが発生しました ---\n"));
                EXPECT_EQ(r.err, std::string("out.zol: ") + std::strerror(EIO) + "\n");
                failure_reported = r.status == 1;
            }
            if (!r.killed) {
                EXPECT_EQ(f.s.entries(), (std::vector<std::string>{"lock.zol", "out.zol", "sample.exe"}));
            }
        }
    }
    EXPECT_TRUE(failure_reported);
}

// The stub frees with zol's rules: the same messages and the same files with the same dates.
// The stub zol appends (and the one installed) never takes a fault, also in a build with the test
// hooks: a self-free archive goes to people who run it as it is.
TEST(Stub, NeverTakesAFault) {
    const SelfFree f;
    const std::string archive = f.s.read("lock.zol");
    for (const std::string& program : {std::string(SFZOL_PROGRAM), f.s.host("sample.exe")}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(file_bytes(program).find("ZOL_FAULT"), std::string::npos);
    }
    for (const std::string fault : {"write:1", "full:1", "kill:1"}) {
        SCOPED_TRACE(fault);
        f.s.write("out.zol", "old");
        const RunResult r = run_program(f.s.host("sample.exe"), f.s.path(),
                                        {{"-p", "kej", "-O", "-e", "out.zol"}, {{"ZOL_FAULT", fault}}});
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(f.s.read("out.zol") == archive);
    }
}

TEST(Stub, FreesAsZolFrees) {
    const std::vector<std::vector<std::string>> name_rows = {
        {}, {"*.doc", "none*"}, {"a.txt;data1.dat", "b.doc;sub\\", "a.txt;data2.dat"}};
    for (const auto& names : name_rows) {
        SCOPED_TRACE(names.empty() ? "all" : names[0]);
        const SelfFree f;
        for (const char* folder : {"by_zol", "by_stub"}) {
            f.s.make_folder(folder);
            f.s.make_folder(std::string(folder) + "/sub");
        }
        std::vector<std::string> zol_args = {"-p", "kej", "-f", "../lock.zol"};
        std::vector<std::string> stub_args = {"-p", "kej", "-f"};
        zol_args.insert(zol_args.end(), names.begin(), names.end());
        stub_args.insert(stub_args.end(), names.begin(), names.end());
        // Twice: the second run meets the files of the first.
        for (int pass = 0; pass < 2; ++pass) {
            const RunResult z = opstest::run_zol(zol_args, f.s.host("by_zol"));
            const RunResult r = f.run(stub_args, "by_stub");
            std::string expected = z.out;
            for (std::size_t at = expected.find("by_zol"); at != std::string::npos;
                 at = expected.find("by_zol", at))
                expected.replace(at, 6, "by_stub");
            EXPECT_EQ(r.out, expected);
            EXPECT_NE(r.out, "");
            EXPECT_EQ(r.status, z.status);
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(f.s.host("by_zol"))) {
            const std::string relative = std::filesystem::relative(e.path(), f.s.host("by_zol")).string();
            SCOPED_TRACE(relative);
            const std::string twin = f.s.host("by_stub/" + relative);
            ASSERT_TRUE(std::filesystem::exists(twin));
            if (e.is_directory()) continue;
            EXPECT_EQ(file_bytes(twin), file_bytes(e.path().string()));
            EXPECT_EQ(file_mtime(twin), file_mtime(e.path().string()));
        }
    }
}

// Whatever the name arguments and options, a lock is never freed over the self-free archive.
TEST(Stub, NeverFreesOverItself) {
    struct Row {
        const char* label;
        std::vector<std::string> args;
        bool frees_a;  // a.txt is restored as well
    };
    const std::vector<Row> rows = {
        {"all", {"-f"}, true},
        {"all under -O", {"-O", "-f"}, true},
        {"second part names it", {"-O", "-f", "a.txt;sample.exe"}, false},
        {"second part in upper case", {"-O", "-f", "a.txt;SAMPLE.EXE"}, false},
        {"its folder as a second part", {"-O", "-f", "sample.exe;.\\"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const SelfFree f({record("sample.exe", "not a program"), record("a.txt", "alpha")});
        const std::string self = f.s.read("sample.exe");
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = f.run(args);
        std::string expected =
            format(u8"* フリーファイル ( %s ) は自己解凍ｚｏｌアーカイバです：無視します *\n",
                   f.s.dos("sample.exe").c_str());
        if (row.frees_a) expected += progress("a.txt", f.s.dos("a.txt"));
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(f.s.read("sample.exe"), self);
    }
}

// Lock names come from the archive: none leads a free out of the folder it runs in, and the run
// goes on with the next lock.
TEST(Stub, RefusesLockNamesThatLeaveTheFolder) {
    const std::vector<std::string> hostile = {"../evil.txt", "c:evil.txt", "\\evil.txt", "/evil.txt",
                                              "sub/../../evil.txt"};
    std::vector<Record> records;
    for (const std::string& name : hostile) records.push_back(record(name, "evil"));
    records.push_back(record("ok.txt", "fine"));
    const SelfFree f(records);
    f.s.make_folder("work");
    f.s.make_folder("work/sub");
    const RunResult r = f.run({"-p", "kej", "-O", "-f"}, "work");
    std::string expected;
    for (const std::string& name : hostile)
        expected +=
            format(u8"* ロック名 ( %s ) はフリーファイル名に使えません：無視します *\n", name.c_str());
    expected += progress("ok.txt", f.s.dos("work\\ok.txt"));
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(f.s.entries(), (std::vector<std::string>{"lock.zol", "sample.exe", "work"}));
    EXPECT_EQ(f.s.read("work/ok.txt"), "fine");
    EXPECT_FALSE(std::filesystem::exists("/evil.txt") && file_bytes("/evil.txt") == "evil");
}

// Nor does a free write a name this suite gives its own files: the rollback record of an archive
// beside it (vict.zol's here) or a working file's name, given by a lock's name, by the second
// part or by a link there. The note for unusable names, and nothing written.
TEST(Stub, RefusesTheSuitesOwnNames) {
    struct Row {
        const char* label;
        std::vector<std::string> args;  // after "-p kej"
        std::vector<std::string> refused;
        bool frees_a;
    };
    const std::vector<Row> rows = {
        {"all", {"-f"}, {".vict.zol.zol-undo", ".zol-new-0123456789abcdef"}, true},
        {"second part", {"-f", "a.txt;.VICT.ZOL.ZOL-UNDO"}, {"a.txt"}, false},
        {"second part a link to a record", {"-O", "-f", "a.txt;report.txt"}, {"a.txt"}, false},
        {"over a record under -O", {"-O", "-f", ".v*"}, {".vict.zol.zol-undo"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const SelfFree f({record(".vict.zol.zol-undo", "forged"),
                          record(".zol-new-0123456789abcdef", "forged"), record("a.txt", "alpha")});
        f.s.write("vict.zol", "the victim's archive");
        f.s.write(".vict.zol.zol-undo", "old");
        ASSERT_EQ(symlink(".vict.zol.zol-undo", f.s.host("report.txt").c_str()), 0);
        const std::vector<std::string> before = f.s.entries();
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = f.run(args);
        std::string expected;
        for (const std::string& name : row.refused)
            expected +=
                format(u8"* ロック名 ( %s ) はフリーファイル名に使えません：無視します *\n", name.c_str());
        if (row.frees_a) expected += progress("a.txt", f.s.dos("a.txt"));
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> after = before;
        if (row.frees_a) after.push_back("a.txt");
        EXPECT_EQ(f.s.entries(), opstest::sorted(after));
        EXPECT_EQ(f.s.read(".vict.zol.zol-undo"), "old");
    }
}

// ア is 0x83 0x41 and イ 0x83 0x43: second bytes that look like "A" and "C" stay as they are in
// patterns and names.
TEST(Stub, DoubleByteNamesWithLetterSecondBytes) {
    const SelfFree f({record(utf8(u8"アイ.txt"), "katakana"), record("ai.txt", "ascii"),
                      record(utf8(u8"ソフト.doc"), "soft")});
    const RunResult listed = f.run({"-p", "kej", utf8(u8"ア*")});
    EXPECT_EQ(
        lock_lines(listed.out),
        std::vector<std::string>{utf8(u8" 日付：2001-02-03 04:05:06 サイズ：        8 ロック名： アイ.txt")});

    f.s.make_folder("out");
    f.s.make_folder("out/" + utf8(u8"ソフト"));
    // ソ is 0x83 0x5C: only the last "\\" of the second part makes it a folder.
    const RunResult freed = f.run({"-p", "kej", "-f", utf8(u8"ア*"), utf8(u8"*.DOC;ソフト\\")}, "out");
    EXPECT_EQ(freed.out, progress(utf8(u8"アイ.txt"), f.s.dos("out\\" + utf8(u8"アイ.txt"))) +
                             progress(utf8(u8"ソフト.doc"), f.s.dos("out\\" + utf8(u8"ソフト\\ソフト.doc"))));
    EXPECT_EQ(freed.status, 0);
    EXPECT_EQ(f.s.read("out/" + utf8(u8"アイ.txt")), "katakana");
    EXPECT_EQ(f.s.read("out/" + utf8(u8"ソフト/ソフト.doc")), "soft");
    EXPECT_EQ(f.s.entries(), (std::vector<std::string>{"lock.zol", "out", "sample.exe"}));
}

// A record cut short by the end of the file ends the free with the read error; the file being
// written never appears, and one that existed keeps its contents.
TEST(Stub, CutArchiveEndsWithTheReadError) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "new file");
        const SelfFree f(
            {record("a.txt", "alpha"), record("b.bin", std::string(20000, 'x')), record("c.txt", "gamma")},
            5000 + 103 + 5);
        if (existing) f.s.write("b.bin", "old");
        const RunResult r = f.run({"-p", "kej", "-O", "-f"});
        EXPECT_EQ(r.out,
                  progress("a.txt", f.s.dos("a.txt")) + progress("b.bin", f.s.dos("b.bin")) +
                      utf8(u8"--- 自己解凍ｚｏｌアーカイバからの読み込み時にエラーが発生しました ---\n"));
        EXPECT_EQ(r.err, f.s.dos("sample.exe") + ": " + std::strerror(EIO) + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(f.s.read("a.txt"), "alpha");
        if (existing) {
            EXPECT_EQ(f.s.read("b.bin"), "old");
        }
        EXPECT_EQ(f.s.entries(),
                  (existing ? std::vector<std::string>{"a.txt", "b.bin", "lock.zol", "sample.exe"}
                            : std::vector<std::string>{"a.txt", "lock.zol", "sample.exe"}));
    }
}

// A self-free archive is sent to people without this suite: alone in a folder, with an empty
// environment, it still lists and frees its locks.
TEST(Stub, RunsAloneInAnEmptyFolder) {
    const SelfFree f;
    Scratch alone;
    std::filesystem::copy_file(f.s.host("sample.exe"), alone.host("sample.exe"));
    ASSERT_EQ(chmod(alone.host("sample.exe").c_str(), 0755), 0);
    RunOptions listing{{"-p", "kej"}, {}, "", true};
    const RunResult r = run_program(alone.host("sample.exe"), alone.path(), listing);
    EXPECT_EQ(lock_lines(r.out), lock_lines(f.run({"-p", "kej"}).out));
    EXPECT_EQ(r.status, 0);
    RunOptions freeing{{"-p", "kej", "-f", "a.txt"}, {}, "", true};
    EXPECT_EQ(run_program(alone.host("sample.exe"), alone.path(), freeing).status, 0);
    EXPECT_EQ(alone.read("a.txt"), "alpha");
#if SFZOL_IS_STATIC
    FILE* ldd = popen(("ldd " + alone.host("sample.exe") + " 2>&1").c_str(), "r");
    ASSERT_NE(ldd, nullptr);
    std::string said;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, ldd)) said += buffer;
    pclose(ldd);
    EXPECT_NE(said.find("not a dynamic executable"), std::string::npos) << said;
#endif
}

// "é" has no CP932 form, so a folder named with it has no DOS name. A self-free archive saved
// there still lists, frees and gives back its archive, run from there or from elsewhere.
TEST(Stub, RunsFromAFolderWithoutADosName) {
    const SelfFree f;
    f.s.make_folder(utf8(u8"café"));
    f.s.make_folder("work");
    const std::string program = f.s.host(utf8(u8"café/sample.exe"));
    std::filesystem::copy_file(f.s.host("sample.exe"), program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string heading = utf8(u8"\n=== 自己解凍ｚｏｌアーカイバ ( ") + f.s.path() +
                                "/caf?/sample.exe" + utf8(u8" ) の内容 ===\n\n");
    for (const std::string& folder : {utf8(u8"café"), std::string("work")}) {
        SCOPED_TRACE(folder);
        const RunResult listed = run_program(program, f.s.host(folder), {{"-p", "kej"}});
        EXPECT_EQ(listed.out.substr(0, heading.size()), heading);
        EXPECT_EQ(lock_lines(listed.out), lock_lines(f.run({"-p", "kej"}).out));
        EXPECT_EQ(listed.status, 0);
    }
    const RunResult freed = run_program(program, f.s.host("work"), {{"-p", "kej", "-f", "a.txt"}});
    EXPECT_EQ(freed.out, progress("a.txt", f.s.dos("work\\a.txt")));
    EXPECT_EQ(f.s.read("work/a.txt"), "alpha");
    const RunResult extracted = run_program(program, f.s.host("work"), {{"-p", "kej", "-e", "out.zol"}});
    EXPECT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_EQ(f.s.read("work/out.zol"), f.s.read("lock.zol"));
    // The date check of -o knows the file's own time without a DOS name as well.
    zoltest::set_mtime(f.s.host("work/out.zol"), 2100, 1, 1, 0, 0, 0);
    const RunResult kept = run_program(program, f.s.host("work"), {{"-p", "kej", "-o", "-e", "out.zol"}});
    EXPECT_EQ(kept.out, utf8(u8"--- 既存のロックアーカイバファイル ( out.zol ) は新しい日付です ---\n"));
    EXPECT_EQ(kept.status, 1);
    zoltest::set_mtime(f.s.host("work/out.zol"), 2005, 1, 1, 0, 0, 0);
    EXPECT_EQ(run_program(program, f.s.host("work"), {{"-p", "kej", "-o", "-e", "out.zol"}}).status, 0);
}

// The -p password is gone from the process's argument list while it runs. The listing of many
// locks fills the output pipe, so the stub waits in a write long after its parse.
TEST(Stub, PasswordIsWipedFromTheArgumentList) {
    std::vector<Record> records;
    for (int i = 0; i < 2000; ++i) records.push_back(record("lock" + std::to_string(i) + ".txt", "x"));
    const SelfFree f(records);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string program = f.s.host("sample.exe");
    const char* argv[] = {program.c_str(), "-p", "kej", "-t", nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(f.s.path().c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C.UTF-8", 1);
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    close(out[1]);
    const int capacity = fcntl(out[0], F_GETPIPE_SZ);
    int queued = 0;
    for (int tries = 0; tries < 2000 && queued < capacity; ++tries) {
        usleep(5000);
        ioctl(out[0], FIONREAD, &queued);
    }
    const std::string arguments = file_bytes("/proc/" + std::to_string(pid) + "/cmdline");
    std::string listing;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(queued, capacity) << "the listing never filled the pipe";
    EXPECT_NE(arguments.find("-t"), std::string::npos);
    EXPECT_EQ(arguments.find("kej"), std::string::npos);
    EXPECT_EQ(lock_lines(listing).size(), records.size());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
