// zol -x: the self-free archive is sfzol followed by the lock archive, dated like the archive and
// executable; the refusals touch nothing; a failure at any step leaves an existing file whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/program.h"
#include "stub_support.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace stubtest;
using opstest::format;
using opstest::in_folder;
using opstest::utf8;

// The expected bytes below are read from the written archive, so these contents can change freely.
// The name a.txt or b.doc appears in no expectation.
std::vector<opstest::Record> sample_records() {
    std::vector<opstest::Record> r(2);
    r[0].name = "a.txt";
    r[0].data = "alpha";
    r[1].name = "b.doc";
    r[1].data = std::string(3000, 'b');
    return r;
}

// lock.zol in s, dated 2010-01-01 00:00:00.
void write_lock_zol(const Scratch& s, const std::string& name = "lock.zol") {
    // The password has to stay kej, because the refusal cases tell it from KEJ and the later runs
    // pass it with -p.
    opstest::write_archive(s.host(name), "kej", sample_records());
    // Set after the write, which would otherwise leave the current time. The replace and refusal
    // tests place sample.exe on either side of this date, in 2005 or in 2020.
    opstest::set_mtime(s.host(name), 2010, 1, 1, 0, 0, 0);
}

// The line a build prints before it writes. Tests compare standard output with it as a whole, so
// one extra line of output fails them.
std::string progress(const Scratch& s, const std::string& exe, const std::string& archive = "lock.zol") {
    return format(u8"処理中 %s ( %s ) ...\n", s.dos(exe).c_str(), s.dos(archive).c_str());
}

TEST(SelfFreeBuild, PackagedZolCarriesTheWholeStubBehindItsImage) {
    const std::string zol = file_bytes(ZOL_PROGRAM);
    const std::string stub = file_bytes(SFZOL_PROGRAM);
    // The stub must end where its own image ends. With bytes behind it, the sum of sizes checked
    // below would no longer describe image plus stub.
    ASSERT_EQ(dos::image_size_of(SFZOL_PROGRAM), stub.size());
    const auto image = dos::image_size_of(ZOL_PROGRAM);
    ASSERT_TRUE(image);
    ASSERT_EQ(*image + stub.size(), zol.size());
    // The comparison runs from the end of the image to the end of the file, so it fails on a
    // differing byte and on a length mismatch alike. A plain true or false keeps binary data out
    // of the failure text.
    EXPECT_TRUE(zol.compare(*image, std::string::npos, stub) == 0);
}

// The build step refuses anything but two files that are exactly their images, and then leaves no
// program behind, so that a build never ships a zol whose stub could not be found again.
TEST(SelfFreeBuild, AppendStepChecksBothFilesAreTheirImages) {
    const std::string zol = file_bytes(ZOL_PROGRAM);
    const std::string stub = file_bytes(SFZOL_PROGRAM);
    const auto image = dos::image_size_of(ZOL_PROGRAM);
    ASSERT_TRUE(image);
    // Cutting the finished program at its image size gives back a program with nothing behind it,
    // which is what the append step takes as input.
    const std::string bare = zol.substr(0, *image);
    struct Row {
        const char* label;
        std::string program;
        std::string stub;  // empty: no stub file at all
        bool appended;
    };
    // One row succeeds. Each of the others spoils a single input, so a refusal can be traced to
    // that input.
    const std::vector<Row> rows = {
        {"bare program and stub", bare, stub, true},
        {"program already carries a stub", zol, stub, false},
        {"stub with bytes behind its image", bare, stub + "archive", false},
        {"program of no known layout", "#!/bin/sh\n", stub, false},
        {"stub missing", bare, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Scratch s;
        s.write("prog", row.program);
        // An unusual mode, set after the file exists, so that finding 0751 again later shows the
        // step kept it and did not apply a default.
        ASSERT_EQ(chmod(s.host("prog").c_str(), 0751), 0);
        if (!row.stub.empty()) s.write("stub", row.stub);
        const RunResult r = run_program(APPEND_STUB_PROGRAM, s.path(), {{s.host("prog"), s.host("stub")}});
        EXPECT_EQ(r.status, row.appended ? 0 : 1) << r.err;
        if (row.appended) {
            EXPECT_EQ(s.read("prog"), row.program + row.stub);
            EXPECT_EQ(file_mode(s.host("prog")), 0751);
            EXPECT_EQ(r.err, "");
        } else {
            // A refusal also deletes the program it was given, so the file is gone and not merely
            // unchanged.
            EXPECT_FALSE(s.exists("prog"));
            EXPECT_NE(r.err, "");
        }
        // The whole folder is compared, so a leftover temporary file fails the row. The stub is
        // expected to survive a refusal; names are pushed in alphabetical order to match the
        // listing.
        std::vector<std::string> left;
        if (row.appended) left.push_back("prog");
        if (!row.stub.empty()) left.push_back("stub");
        EXPECT_EQ(s.entries(), left);
    }
}

// Installing copies the programs as they were built into the program directory, also when asked to
// strip them, and links the commands to them; a sanitizer build refuses to be installed.
TEST(SelfFreeBuild, InstallKeepsTheStubBehindZol) {
    Scratch s;
    // The prefix is the scratch folder, so nothing is installed on the machine running the tests.
    // Stripping would change the bytes compared below.
    const RunResult r =
        run_program(CMAKE_COMMAND, s.path(), {{"--install", BUILD_FOLDER, "--prefix", s.path(), "--strip"}});
    if (!SFZOL_IS_STATIC) {  // the sanitizer build
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("is not installed"), std::string::npos) << r.err;
        struct stat st {};
        // lstat does not follow links, so even a dangling link left at this path would count as
        // installed.
        EXPECT_NE(lstat(s.host("lib/zol/zol").c_str(), &st), 0);
        return;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(file_bytes(s.host("lib/zol/zol")) == file_bytes(ZOL_PROGRAM));
    EXPECT_TRUE(file_bytes(s.host("lib/zol/sfzol")) == file_bytes(SFZOL_PROGRAM));
    // Two empty strings would also be equal, so this makes sure the comparison of zol above had
    // something to compare.
    EXPECT_FALSE(file_bytes(ZOL_PROGRAM).empty());
    for (const char* command : {"zol", "sfzol"}) {
        struct stat st {};
        // stat would follow the link and report the program, and the link check below could never
        // hold. Reading the file afterwards does follow it, which shows that it leads to the right
        // program.
        ASSERT_EQ(lstat(s.host(std::string("bin/") + command).c_str(), &st), 0) << command;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << command;
        EXPECT_TRUE(file_bytes(s.host(std::string("bin/") + command)) ==
                    file_bytes(s.host(std::string("lib/zol/") + command)));
    }
}

struct NameCase {
    const char* label;
    std::string typed;
    std::string made;  // file made in the scratch folder
    // Found by GoogleTest through argument-dependent lookup; failures then show the label in place
    // of a dump of the structure.
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
};

class SelfFreeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SelfFreeName, StubThenArchiveDatedLikeTheArchiveAndExecutable) {
    const NameCase& c = GetParam();
    Scratch s;
    s.make_folder("sub");
    write_lock_zol(s);
    const RunResult r = build_self_free(s, "lock.zol", c.typed);
    // The line shows the name actually made, not the one typed: for SAMPLE.EXE it is built from
    // sample.exe.
    EXPECT_EQ(r.out, progress(s, c.made));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(s.host(c.made)), file_bytes(SFZOL_PROGRAM) + file_bytes(s.host("lock.zol")));
    // Compared with the archive's own date, which is 2010, so a file that kept its time of
    // creation fails.
    EXPECT_EQ(file_mtime(s.host(c.made)), file_mtime(s.host("lock.zol")));
    EXPECT_EQ(file_mode(s.host(c.made)), executable_mode());
}

// A missing type becomes .exe and the file name is made in lower case: sub/Prog gives
// sub/prog.exe. Labels become part of the test names, so they must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, SelfFreeName,
                         ::testing::Values(NameCase{"exe_added", "sample", "sample.exe"},
                                           NameCase{"upper_case_type", "SAMPLE.EXE", "sample.exe"},
                                           NameCase{"into_a_folder", "sub/Prog", "sub/prog.exe"}),
                         [](const auto& info) { return info.param.label; });

struct ReplaceCase {
    const char* label;
    const char* option;
    bool existing_newer;  // the existing file is dated after the archive
    friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }
};

class SelfFreeReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(SelfFreeReplace, ReplacedFileIsExecutable) {
    const ReplaceCase& c = GetParam();
    Scratch s;
    write_lock_zol(s);
    s.write("sample.exe", "old");
    // The old file is not executable, so a build that carried its mode over to the new one would
    // fail the mode check below.
    ASSERT_EQ(chmod(s.host("sample.exe").c_str(), 0600), 0);
    if (c.existing_newer)
        opstest::set_mtime(s.host("sample.exe"), 2020, 1, 1, 0, 0, 0);
    else
        opstest::set_mtime(s.host("sample.exe"), 2005, 1, 1, 0, 0, 0);
    const RunResult r = build_self_free(s, "lock.zol", "sample", {c.option});
    EXPECT_EQ(r.out, progress(s, "sample.exe"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(s.host("sample.exe")), file_bytes(SFZOL_PROGRAM) + file_bytes(s.host("lock.zol")));
    EXPECT_EQ(file_mode(s.host("sample.exe")), executable_mode());
    // The exact listing shows that the replacement left no working file beside the result.
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"lock.zol", "sample.exe"}));
}

// -o is tried on a file from 2005, older than the archive, and -O on one from 2020. The refusal
// cases below cover -o on a newer file.
INSTANTIATE_TEST_SUITE_P(Options, SelfFreeReplace,
                         ::testing::Values(ReplaceCase{"older_under_o", "-o", false},
                                           ReplaceCase{"newer_under_O", "-O", true}),
                         [](const auto& info) { return info.param.label; });

struct RefusalCase {
    const char* label;
    std::vector<std::string> args;  // after zol
    const char8_t* out;             // {D} is the scratch folder
    bool existing_newer;            // sample.exe exists, dated after lock.zol
    bool existing_older;            // sample.exe exists, dated before lock.zol
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }
};

class SelfFreeRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SelfFreeRefusal, TouchesNothing) {
    const RefusalCase& c = GetParam();
    Scratch s;
    write_lock_zol(s);
    // A second archive that already has the type .exe. The case that names LOCK as its output
    // needs it, since that name resolves to lock.exe, the archive being read.
    write_lock_zol(s, "lock.exe");
    if (c.existing_newer || c.existing_older) {
        s.write("sample.exe", "old");
        if (c.existing_newer)
            opstest::set_mtime(s.host("sample.exe"), 2020, 1, 1, 0, 0, 0);
        else
            opstest::set_mtime(s.host("sample.exe"), 2005, 1, 1, 0, 0, 0);
    }
    const auto before = s.entries();
    const std::string archive = file_bytes(s.host("lock.exe"));
    const RunResult r = opstest::run_zol(c.args, s.path());
    EXPECT_EQ(r.out, in_folder(utf8(c.out), s));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.entries(), before);
    // The listing holds names alone, so an overwritten sample.exe would pass it. The contents of
    // both files at risk are therefore checked separately.
    if (c.existing_newer || c.existing_older) {
        EXPECT_EQ(s.read("sample.exe"), "old");
    }
    EXPECT_EQ(file_bytes(s.host("lock.exe")), archive);
}

// The wrong password is tried with -O and an older sample.exe, where nothing else stands in the
// way of replacing it. The old contents surviving shows that the password is checked before the
// target is touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfFreeRefusal,
    ::testing::Values(
        RefusalCase{"existing_file",
                    {"-p", "kej", "-x", "lock.zol", "sample"},
                    u8"--- 自己解凍アーカイバファイル ( {D}\\sample.exe ) は既に存在しています ---\n"
                    u8"* 上書きをするときには ( -o または -O ) オプションを指定して下さい *\n",
                    false,
                    true},
        RefusalCase{"existing_newer_under_o",
                    {"-p", "kej", "-o", "-x", "lock.zol", "sample"},
                    u8"--- 既存の自己解凍アーカイバファイルは ( {D}\\sample.exe ) は新しい日付です ---\n"
                    u8"* 日付を無視するときには ( -O ) オプションを指定して下さい *\n",
                    true,
                    false},
        RefusalCase{"com_type",
                    {"-p", "kej", "-x", "lock.zol", "sample.com"},
                    u8"--- 自己解凍アーカイバのファイルタイプには ( .exe ) 以外は指定できません ---\n",
                    false,
                    false},
        RefusalCase{
            "the_archive_itself",
            {"-p", "kej", "-O", "-x", "lock.exe", "LOCK"},
            u8"--- 指定された自己解凍アーカイバファイル ( {D}\\lock.exe ) はロックアーカイバです ---\n",
            false,
            false},
        RefusalCase{"wrong_password",
                    {"-p", "KEJ", "-O", "-x", "lock.zol", "sample"},
                    u8"--- パスワードが違います ---\n",
                    false,
                    true}),
    [](const auto& info) { return info.param.label; });

// Also from a folder without a DOS name ("é" has no CP932 form), named as well as CP932 can.
TEST(SelfFreeBuild, ZolWithoutTheStubSaysSo) {
    const std::string zol = file_bytes(ZOL_PROGRAM);
    const auto image = dos::image_size_of(ZOL_PROGRAM);
    ASSERT_TRUE(image);
    for (const bool dos_name : {true, false}) {
        SCOPED_TRACE(dos_name ? "dos name" : "no dos name");
        Scratch s;
        write_lock_zol(s);
        const std::string folder = dos_name ? "bin" : utf8(u8"café");
        s.make_folder(folder);
        s.write(folder + "/bare", zol.substr(0, *image));
        ASSERT_EQ(chmod(s.host(folder + "/bare").c_str(), 0755), 0);
        const RunResult r =
            run_program(s.host(folder + "/bare"), s.path(), {{"-p", "kej", "-x", "lock.zol", "sample"}});
        // With a DOS name the program is shown as a DOS path. Without one the host path is shown,
        // slashes included, and the letter that has no CP932 form becomes a question mark:
        // caf?/bare.
        const std::string shown = dos_name ? s.dos("bin\\bare") : s.path() + "/caf?/bare";
        EXPECT_EQ(r.out, format(u8"--- 自己解凍アーカイバの実行コードが ( %s ) に含まれていません ---\n",
                                shown.c_str()));
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(s.exists("sample.exe"));
    }
}

// Each write, flush and rename is a step the DOS layer can fail or die at. Whatever step it is,
// the existing sample.exe stays as it was or becomes the complete self-free archive.
TEST(SelfFreeBuild, FailureAtAnyStepLeavesTheExistingFileWhole) {
    SKIP_WITHOUT_TEST_HOOKS();
    Scratch s;
    write_lock_zol(s);
    const std::string complete = file_bytes(SFZOL_PROGRAM) + file_bytes(s.host("lock.zol"));
    const auto pieces = [](std::size_t n) { return (n + 511) / 512; };
    // The 512-byte pieces of both copies, then the flush and the rename.
    const std::size_t steps =
        pieces(file_bytes(SFZOL_PROGRAM).size()) + pieces(file_bytes(s.host("lock.zol")).size()) + 2;
    bool write_failure_reported = false;
    for (const std::string kind : {"write", "kill"}) {
        for (std::size_t step : {std::size_t{1}, std::size_t{2}, steps / 2, steps - 1, steps, steps + 1}) {
            SCOPED_TRACE(kind + ":" + std::to_string(step));
            s.write("sample.exe", "old");
            const RunResult r = opstest::run_zol({"-p", "kej", "-O", "-x", "lock.zol", "sample"}, s.path(),
                                                 {{"ZOL_FAULT", kind + ":" + std::to_string(step)}});
            const std::string now = s.read("sample.exe");
            if (r.status == 0) {
                EXPECT_EQ(now, complete);
            } else {
                EXPECT_EQ(now, "old");
            }
            if (kind == "write" && step == 1) {
                EXPECT_EQ(r.out,
                          progress(s, "sample.exe") +
                              utf8(u8"--- 自己解凍アーカイバへの書き込み時にエラーが発生しました ---\n"));
                EXPECT_EQ(r.err, s.dos("sample.exe") + ": Input/output error\n");
                write_failure_reported = r.status == 1;
            }
            // Only a killed run leaves its working file behind (the next run reuses it).
            if (!r.killed) {
                EXPECT_EQ(s.entries(), (std::vector<std::string>{"lock.zol", "sample.exe"}));
            }
        }
    }
    EXPECT_TRUE(write_failure_reported);
}

}  // namespace
