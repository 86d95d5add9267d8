// zol -d: which records go, what is printed, and that the kept records move as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults_support.h"
#include "ops_support.h"

namespace {

using namespace opstest;

// a.dat and e.dat as zol writes them, b.dat as WINZOL does (102-byte header), C.DAT in upper
// case as another program may store it, e.dat empty.
std::vector<Record> fixture() {
    return {make_record("a.dat", "alpha"),
            make_record("b.dat", "bravo from winzol", zol::winzol_header_length),
            make_record("C.DAT", std::string(9000, 'c')), make_record("e.dat", "")};
}

struct DeleteCase {
    const char* label;
    std::vector<std::string> patterns;
    std::string expected;           // UTF-8
    std::vector<std::size_t> kept;  // fixture records left, in order
};

class DeleteTest : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteTest, RemovesSelectedAndMovesTheRest) {
    const DeleteCase& c = GetParam();
    Scratch s;
    const std::vector<Record> records = fixture();
    write_archive(s.host("lock.zol"), "kej", records);
    const std::string before = s.read("lock.zol");
    const std::vector<std::string> slices = record_slices(before, records);

    std::vector<std::string> args = {"-p", "kej", "-d", "lock.zol"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, 0);

    // The check block stays, the kept records follow byte for byte in their old order, and the
    // file ends after the last of them.
    std::string want = before.substr(0, check_length());
    std::vector<Record> kept;
    for (std::size_t i : c.kept) {
        want += slices[i];
        kept.push_back(records[i]);
    }
    EXPECT_EQ(s.read("lock.zol"), want);
    std::vector<std::string> kept_names;
    for (const Record& k : kept) kept_names.push_back(k.name);
    EXPECT_EQ(names_in_order(catalogue_of(s)), kept_names);
    EXPECT_EQ(freed_contents(s), contents_of(kept));
    EXPECT_TRUE(leftovers(s).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteTest,
    ::testing::Values(
        DeleteCase{"first",
                   {"a.dat"},
                   utf8(u8"* ロック名 ( a.dat ) を削除しました *\n"
                        u8"* 合計 1 個のロックデータが削除されました *\n"),
                   {1, 2, 3}},
        DeleteCase{"last",
                   {"e.dat"},
                   utf8(u8"* ロック名 ( e.dat ) を削除しました *\n"
                        u8"* 合計 1 個のロックデータが削除されました *\n"),
                   {0, 1, 2}},
        DeleteCase{"winzol_record_in_the_middle",
                   {"b.dat"},
                   utf8(u8"* ロック名 ( b.dat ) を削除しました *\n"
                        u8"* 合計 1 個のロックデータが削除されました *\n"),
                   {0, 2, 3}},
        DeleteCase{"all",
                   {"*"},
                   utf8(u8"* ロック名 ( a.dat ) を削除しました *\n"
                        u8"* ロック名 ( b.dat ) を削除しました *\n"
                        u8"* ロック名 ( C.DAT ) を削除しました *\n"
                        u8"* ロック名 ( e.dat ) を削除しました *\n"
                        u8"* 合計 4 個のロックデータが削除されました *\n"),
                   {}},
        DeleteCase{"nothing",
                   {"zz*"},
                   utf8(u8"* ロック名 ( zz* ) に該当するデータはロックされていません *\n"
                        u8"* 合計 0 個のロックデータが削除されました *\n"),
                   {0, 1, 2, 3}},
        // Selection is exact: the lower-cased pattern does not take the upper-case lock.
        DeleteCase{"case_matters",
                   {"c.dat"},
                   utf8(u8"* ロック名 ( c.dat ) に該当するデータはロックされていません *\n"
                        u8"* 合計 0 個のロックデータが削除されました *\n"),
                   {0, 1, 2, 3}},
        // Each record is credited to the first pattern that selects it; notes come in archive order.
        DeleteCase{"several_patterns",
                   {"b.dat", "*.dat", "x*"},
                   utf8(u8"* ロック名 ( a.dat ) を削除しました *\n"
                        u8"* ロック名 ( b.dat ) を削除しました *\n"
                        u8"* ロック名 ( e.dat ) を削除しました *\n"
                        u8"* ロック名 ( x* ) に該当するデータはロックされていません *\n"
                        u8"* 合計 3 個のロックデータが削除されました *\n"),
                   {2}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Delete, EmptiedArchiveListsNoLocksAndTakesNewOnes) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", fixture());
    ASSERT_EQ(run_zol({"-p", "kej", "-d", "lock.zol", "*"}, s.path()).status, 0);
    EXPECT_EQ(s.read("lock.zol").size(), check_length());
    const RunResult t = run_zol({"-p", "kej", "-t", "lock.zol"}, s.path());
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(listed_names(s).empty()) << t.out;
    s.write("n.txt", "new");
    ASSERT_EQ(run_zol({"-p", "kej", "-a", "lock.zol", "n.txt"}, s.path()).status, 0);
    EXPECT_EQ(freed_contents(s), (Contents{{"n.txt", "new"}}));
}

// A record whose data the file cuts short: deleting it repairs the archive; keeping it would copy
// data that is not there, so the delete stops with the read error and changes nothing.
struct CutCase {
    const char* label;
    std::string pattern;
    std::string expected;
    int status;
    bool changed;
};

class DeleteCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(DeleteCutTest, CutLastRecord) {
    const CutCase& c = GetParam();
    Scratch s;
    const std::vector<Record> records = {make_record("a.dat", "alpha"),
                                         make_record("cut.dat", std::string(3000, 'x'))};
    write_archive(s.host("lock.zol"), "kej", records, 1000);
    const std::string before = s.read("lock.zol");
    const RunResult r = run_zol({"-p", "kej", "-d", "lock.zol", c.pattern}, s.path());
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, c.status);
    if (c.changed) {
        EXPECT_EQ(s.read("lock.zol"),
                  before.substr(0, check_length() + record_slices(before, records)[0].size()));
        EXPECT_EQ(freed_contents(s), contents_of({records[0]}));
    } else {
        EXPECT_EQ(s.read("lock.zol"), before);
    }
    EXPECT_TRUE(leftovers(s).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteCutTest,
    ::testing::Values(CutCase{"delete_the_cut_record", "cut.dat",
                              utf8(u8"* ロック名 ( cut.dat ) を削除しました *\n"
                                   u8"* 合計 1 個のロックデータが削除されました *\n"),
                              0, true},
                      // Nothing was deleted, so no line says so.
                      CutCase{"keep_the_cut_record", "a.dat",
                              utf8(u8"--- ロックファイルからの読み込み時にエラーが発生しました ---\n"), 1,
                              false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Delete, DamagedHeaderStopsWithReadErrorAndChangesNothing) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {make_record("a.dat", "alpha"), make_record("b.dat", "bravo")});
    // Two bytes of a next header: a tag and no more.
    std::string bytes = s.read("lock.zol") + "\x01\x02";
    s.write("lock.zol", bytes);
    const RunResult r = run_zol({"-p", "kej", "-d", "lock.zol", "a.dat"}, s.path());
    // The archive is as it was, so no line says a.dat was deleted.
    EXPECT_EQ(r.out, utf8(u8"--- ロックファイルからの読み込み時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("lock.zol"), bytes);
    EXPECT_TRUE(leftovers(s).empty());
}

}  // namespace
