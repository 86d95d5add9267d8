// zol given a FIFO, a link to one, a link to a device or a socket where it expects a file: named
// so from the start, or put in the file's place by another user between zol's look at the name
// and its open (a preload swaps it at a chosen open). Every run ends by itself, with the texts
// zol has for a file that is not there or cannot be opened, and the archive as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "not_a_file.h"
#include "test_support.h"

namespace {

using zoltest::NotAFile;
using zoltest::utf8;

constexpr int deadline_ms = 20000;

struct Place {
    const char* label;
    std::vector<std::string> args;  // after "-p kej"; "ENTRY" stands for the entry's name
    const char* entry;              // what becomes the non-regular entry
    int swap_at;         // 0: planted before the run, else the open of the entry's name that meets it
    const char8_t* out;  // stdout, "%s" the folder's DOS path
    const char* err;     // what stderr holds ("" nothing)
};

const Place places[] = {
    {"table_of_it",
     {"-t", "ENTRY"},
     "it.zol",
     0,
     u8"--- ロックファイル ( it.zol ) は存在していません ---\n",
     ""},
    {"free_from_it",
     {"-f", "ENTRY"},
     "it.zol",
     0,
     u8"--- ロックファイル ( it.zol ) は存在していません ---\n",
     ""},
    {"add_to_it",
     {"-a", "ENTRY", "b.txt"},
     "it.zol",
     0,
     u8"--- ロックファイル ( it.zol ) は存在していません ---\n",
     ""},
    // The existence check opens it once; the next open is the operation's own.
    {"table_of_it_once_seen",
     {"-t", "ENTRY"},
     "it.zol",
     2,
     u8"--- ロックファイルのオープン時にエラーが発生しました ---\n",
     ": Permission denied"},
    {"free_from_it_once_seen",
     {"-f", "ENTRY"},
     "it.zol",
     2,
     u8"--- ロックファイルのオープン時にエラーが発生しました ---\n",
     ": Permission denied"},
    {"add_to_it_once_seen",
     {"-a", "ENTRY", "b.txt"},
     "it.zol",
     2,
     u8"--- ロックファイルのオープン時にエラーが発生しました ---\n",
     ": Permission denied"},
    // Free files are found by a search, which lists regular files only.
    {"lock_it",
     {"-l", "new.zol", "ENTRY"},
     "b.txt",
     0,
     u8"* フリーファイル ( b.txt ) に該当するファイルはありません *\n"
     u8"* ロックファイル ( %s\\new.zol ) は作成されませんでした *\n",
     ""},
    {"lock_it_once_found",
     {"-l", "new.zol", "ENTRY"},
     "b.txt",
     1,
     u8"--- フリーファイル ( %s\\b.txt ) のオープン時にエラーが発生しました ---\n",
     ""},
    {"add_it_once_found",
     {"-a", "it.zol", "ENTRY"},
     "b.txt",
     1,
     u8"--- フリーファイル ( %s\\b.txt ) のオープン時にエラーが発生しました ---\n",
     ""},
    {"update_from_it_once_found",
     {"-u", "it.zol", "ENTRY"},
     "a.txt",
     1,
     u8"--- フリーファイル ( %s\\a.txt ) のオープン時にエラーが発生しました ---\n",
     ""},
};

struct Case {
    Place place;
    NotAFile kind;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const Place& p : places)
        for (NotAFile kind : zoltest::every_not_a_file) out.push_back({p, kind});
    return out;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.place.label << " with a " << zoltest::name_of(c.kind);
}

class NotAFileForZol : public ::testing::TestWithParam<Case> {};

TEST_P(NotAFileForZol, EndsWithTheFileErrorAndLeavesTheArchive) {
    const Case& c = GetParam();
    zoltest::Scratch s;
    zoltest::write_archive(s.host("it.zol"), "kej", {{"a.txt", "alpha"}});
    const std::string archive = zoltest::file_bytes(s.host("it.zol"));
    s.write("a.txt", "new alpha");
    s.write("b.txt", "beta");
    const std::string entry = s.host(c.place.entry);

    std::vector<std::string> args{"-p", "kej"};
    for (const std::string& a : c.place.args) args.push_back(a == "ENTRY" ? c.place.entry : a);
    zoltest::RunOptions run(args);
    run.deadline_ms = deadline_ms;
    if (c.place.swap_at == 0) {
        ASSERT_EQ(unlink(entry.c_str()), 0);
        ASSERT_TRUE(zoltest::make_not_a_file(entry, c.kind));
    } else {
        run.env = {{"LD_PRELOAD", ZOL_SWAP_LIBRARY},
                   {"ZOL_SWAP_PATH", entry},
                   {"ZOL_SWAP_AT", std::to_string(c.place.swap_at)},
                   {"ZOL_SWAP_KIND", zoltest::name_of(c.kind)},
                   {"ZOL_SWAP_DONE", s.host("swapped")}};
        // The sanitizers' runtime would otherwise insist on being loaded first.
        const char* asan = std::getenv("ASAN_OPTIONS");
        run.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    }
    const zoltest::RunResult r = zoltest::run_program(ZOL_PROGRAM, s.path(), run);

    ASSERT_FALSE(r.timed_out) << "zol waited on the " << zoltest::name_of(c.kind);
    if (c.place.swap_at != 0) {
        ASSERT_TRUE(s.exists("swapped")) << "the open to swap at was never reached";
    }
    EXPECT_EQ(r.out, zoltest::format(c.place.out, s.dos().c_str()));
    if (*c.place.err)
        EXPECT_EQ(r.err, s.dos(c.place.entry) + c.place.err + "\n");
    else
        EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.place.out[0] == '-' ? 1 : 0);
    if (std::string(c.place.entry) != "it.zol") {
        EXPECT_EQ(zoltest::file_bytes(s.host("it.zol")), archive);
    }
    EXPECT_FALSE(s.exists("new.zol"));
}

INSTANTIATE_TEST_SUITE_P(Table, NotAFileForZol, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.place.label) + "_" + zoltest::name_of(info.param.kind);
});

// A free replaces what it finds at a target's name by a rename, never writing into it: a FIFO (or
// the FIFO a link inside the folder leads to) gives way to the freed file, a link that leads out of
// the folder is refused, and a socket, which cannot be opened, is a target that cannot be written.
struct TargetCase {
    NotAFile kind;
    const char8_t* out;  // "%s" the target's DOS path
    const char* err;     // "" nothing
    const char* freed;   // the entry that then holds the lock's data, or nullptr
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << zoltest::name_of(c.kind); }

class NotAFileAsTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NotAFileAsTarget, IsReplacedOrRefusedWithoutWaiting) {
    const TargetCase& c = GetParam();
    zoltest::Scratch s;
    zoltest::write_archive(s.host("it.zol"), "kej", {{"a.txt", "alpha"}});
    ASSERT_TRUE(zoltest::make_not_a_file(s.host("a.txt"), c.kind));
    for (const char* overwrite : {"", "-O"}) {
        SCOPED_TRACE(overwrite);
        std::vector<std::string> args{"-p", "kej", "-f", "it.zol"};
        if (*overwrite) args.insert(args.begin() + 2, overwrite);
        zoltest::RunOptions run(args);
        run.deadline_ms = deadline_ms;
        const zoltest::RunResult r = zoltest::run_program(ZOL_PROGRAM, s.path(), run);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, zoltest::format(c.out, s.dos("a.txt").c_str()));
        EXPECT_EQ(r.err, *c.err ? s.dos("a.txt") + c.err + "\n" : "");
        if (c.freed) {
            EXPECT_EQ(zoltest::file_bytes(s.host(c.freed)), "alpha");
        }
    }
}

const char8_t* const freed_line = u8"処理中 ( ロック名：a.txt  ファイル名：%s ) ...\n";

INSTANTIATE_TEST_SUITE_P(
    Table, NotAFileAsTarget,
    ::testing::Values(TargetCase{NotAFile::fifo, freed_line, "", "a.txt"},
                      TargetCase{NotAFile::link_to_fifo, freed_line, "", ".fifo-a.txt"},
                      TargetCase{NotAFile::link_to_device,
                                 u8"* ロック名 ( a.txt ) はフリーファイル名に使えません：無視します *\n", "",
                                 nullptr},
                      TargetCase{NotAFile::socket,
                                 u8"処理中 ( ロック名：a.txt  ファイル名：%s ) ...\n"
                                 u8"--- フリーファイルのオープン時にエラーが発生しました ---\n",
                                 ": No such device or address", nullptr}),
    [](const auto& info) { return std::string(zoltest::name_of(info.param.kind)); });

}  // namespace
