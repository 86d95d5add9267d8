// zol -t: sorting by name bytes, grouping by pattern, the line format and the totals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops_support.h"

namespace {

using namespace opstest;

// Records in archive order; the cases name rows by index into this list.
std::vector<Record> sample_records() {
    std::vector<Record> r(6);
    r[0].name = "b.txt";
    r[0].data = "bee";
    r[1].name = "A.TXT";  // written by another program in upper case
    r[1].data = std::string(12345, 'x');
    r[1].date = {2020, 3, 5, 9, 7, 8, 0};
    r[2].name = "a.txt";
    r[2].data = "";
    r[3].name = utf8(u8"ソフト.txt");  // 0x83 0x5C: a second byte that looks like "\"
    r[3].data = "soft";
    r[3].header_length = zol::winzol_header_length;
    r[4].name = "a2.txt";
    r[4].data = "a2";
    r[4].header_length = zol::winzol_header_length;
    r[4].date = {1999, 12, 31, 23, 59, 58, 0};
    r[5].name = "b.txt.bak";
    r[5].data = "old";
    return r;
}

struct TableCase {
    const char* label;
    std::vector<std::string> patterns;
    // Per pattern, the rows it prints in order; empty: the not-contained note.
    std::vector<std::vector<int>> groups;
};

class TableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableTest, ListsSortedAndGrouped) {
    const TableCase& c = GetParam();
    Scratch s;
    const auto records = sample_records();
    write_archive(s.host("lock.zol"), "kej", records);
    std::vector<std::string> args = {"-p", "kej", "-t", "lock.zol"};
    for (const auto& p : c.patterns) args.push_back(p);
    const RunResult r = run_zol(args, s.path());

    std::string expected;
    int shown = 0;
    if (c.patterns.empty()) {
        expected = format(u8"\n=== ロックファイル ( %s ) の内容 ===\n\n", s.dos("lock.zol").c_str());
        for (int i : c.groups[0]) expected += table_line(records[i]);
        expected +=
            format(u8"\n 合計 %d 個のファイルがロックされています。\n", static_cast<int>(records.size()));
    } else {
        expected =
            format(u8"\n=== ロックファイル ( %s ) の指定された内容 ===\n\n", s.dos("lock.zol").c_str());
        for (std::size_t g = 0; g < c.patterns.size(); ++g) {
            for (int i : c.groups[g]) expected += table_line(records[i]);
            shown += static_cast<int>(c.groups[g].size());
            if (c.groups[g].empty())
                expected += format(u8"* ロック名 ( %s ) に該当するデータは含まれていません *\n",
                                   c.patterns[g].c_str());
        }
        expected += format(u8"\n 合計 %d 個の内容を表示しました。\n", shown);
        expected +=
            format(u8" 合計 %d 個のファイルがロックされています。\n", static_cast<int>(records.size()));
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableTest,
    ::testing::Values(
        // Upper case sorts before lower case, double-byte names after ASCII ones.
        TableCase{"all_sorted_by_bytes", {}, {{1, 2, 4, 0, 5, 3}}},
        // Each lock shows once, under the first pattern that matches it; matching is exact.
        TableCase{"grouped_by_first_match", {"a*", "*"}, {{2, 4}, {1, 0, 5, 3}}},
        TableCase{"same_pattern_twice", {"a.txt", "a.txt"}, {{2}, {}}},
        TableCase{"nothing_matches", {"zz*"}, {{}}}, TableCase{"question_mark_one_byte", {"b.tx?"}, {{0}}},
        TableCase{"double_byte_name", {utf8(u8"*ト.txt")}, {{3}}},
        // Patterns are compiled byte by byte: the 0x5C of "ソ" escapes the star after it.
        TableCase{"second_byte_escapes", {utf8(u8"ソ*")}, {{}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Table, EmptyArchiveShowsHeadingAndZero) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {});
    const RunResult r = run_zol({"-p", "kej", "-t", "lock.zol"}, s.path());
    EXPECT_EQ(
        r.out,
        format(u8"\n=== ロックファイル ( %s ) の内容 ===\n\n\n 合計 0 個のファイルがロックされています。\n",
               s.dos("lock.zol").c_str()));
    EXPECT_EQ(r.status, 0);
}

TEST(Table, WrongPasswordListsNothing) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", sample_records());
    const RunResult r = run_zol({"-p", "kez", "-t", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, utf8(u8"--- パスワードが違います ---\n"));
    EXPECT_EQ(r.status, 1);
}

TEST(Table, DamagedHeaderEndsWithReadError) {
    Scratch s;
    // Cut inside the second record's header: the first lists nothing either, the catalogue fails.
    auto records = sample_records();
    records.resize(2);
    records[1].data.clear();
    write_archive(s.host("lock.zol"), "kej", records, 50);
    const RunResult r = run_zol({"-p", "kej", "-t", "lock.zol"}, s.path());
    EXPECT_EQ(r.out, utf8(u8"--- ロックファイルからの読み込み時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.status, 1);
}

}  // namespace
