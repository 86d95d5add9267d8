// zol -r: new names in place of old ones, refusals, WINZOL's 102-byte headers kept at their
// length, headers of other layouts refused, and the parse rule for new names over 80 bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "faults_support.h"
#include "ops_support.h"

namespace {

using namespace opstest;

std::vector<Record> fixture() {
    std::vector<Record> records = {make_record("a.dat", "alpha"),
                                   make_record("b.dat", "bravo", zol::winzol_header_length),
                                   make_record("C.DAT", std::string(9000, 'c'))};
    records[1].date = zol::LockDate{1999, 12, 31, 23, 59, 58, 0};
    return records;
}

const std::string name_80 = std::string(76, 'n') + ".dat";

struct RenameCase {
    const char* label;
    std::vector<std::string> pairs;
    std::string expected;
    std::vector<std::string> names;  // lock names afterwards, archive order
};

class RenameTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameTest, RewritesHeadersOnly) {
    const RenameCase& c = GetParam();
    Scratch s;
    std::vector<Record> records = fixture();
    write_archive(s.host("lock.zol"), "kej", records);
    const std::string before = s.read("lock.zol");
    const zol::Catalogue old_catalogue = catalogue_of(s);

    std::vector<std::string> args = {"-p", "kej", "-r", "lock.zol"};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, 0);

    // Every header keeps its length, so every record's data stays where it was, byte for byte.
    const std::string after = s.read("lock.zol");
    ASSERT_EQ(after.size(), before.size());
    const zol::Catalogue catalogue = catalogue_of(s);
    EXPECT_EQ(names_in_order(catalogue), c.names);
    ASSERT_EQ(catalogue.size(), old_catalogue.size());
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        EXPECT_EQ(catalogue[i].header_length, old_catalogue[i].header_length) << i;
        EXPECT_EQ(catalogue[i].record_offset, old_catalogue[i].record_offset) << i;
        EXPECT_EQ(catalogue[i].date, old_catalogue[i].date) << i;
        const std::size_t data_at = catalogue[i].record_offset + catalogue[i].header_length;
        EXPECT_EQ(after.substr(data_at, catalogue[i].data_length),
                  before.substr(data_at, catalogue[i].data_length))
            << i;
    }
    EXPECT_EQ(after.substr(0, check_length()), before.substr(0, check_length()));
    for (std::size_t i = 0; i < records.size(); ++i) records[i].name = c.names[i];
    EXPECT_EQ(freed_contents(s), contents_of(records));
    EXPECT_TRUE(leftovers(s).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameTest,
    ::testing::Values(
        RenameCase{"one",
                   {"a.dat;x.dat"},
                   utf8(u8"* ロック名 ( a.dat ) を ( x.dat ) に変更しました *\n"
                        u8"* 合計 1 個のロック名が変更されました *\n"),
                   {"x.dat", "b.dat", "C.DAT"}},
        RenameCase{
            "winzol_record",
            {"b.dat;a-much-longer-name-for-the-winzol-record.dat"},
            utf8(
                u8"* ロック名 ( b.dat ) を ( a-much-longer-name-for-the-winzol-record.dat ) に変更しました *\n"
                u8"* 合計 1 個のロック名が変更されました *\n"),
            {"a.dat", "a-much-longer-name-for-the-winzol-record.dat", "C.DAT"}},
        RenameCase{"onto_existing_name_in_other_case",
                   {"a.dat;c.dat"},
                   utf8(u8"* 変更後のロック名 ( c.dat ) は既に存在しています：無視します *\n"
                        u8"* 合計 0 個のロック名が変更されました *\n"),
                   {"a.dat", "b.dat", "C.DAT"}},
        RenameCase{"own_name",
                   {"a.dat;a.dat"},
                   utf8(u8"* ロック名 ( a.dat ) を ( a.dat ) に変更しました *\n"
                        u8"* 合計 1 個のロック名が変更されました *\n"),
                   {"a.dat", "b.dat", "C.DAT"}},
        RenameCase{"wildcard_takes_the_first",
                   {"*.dat;z.dat"},
                   utf8(u8"* ロック名 ( a.dat ) を ( z.dat ) に変更しました *\n"
                        u8"* 変更後のロック名 ( z.dat ) は既に存在しています：無視します *\n"
                        u8"* 合計 1 個のロック名が変更されました *\n"),
                   {"z.dat", "b.dat", "C.DAT"}},
        RenameCase{"no_match",
                   {"q*;r.dat"},
                   utf8(u8"* ロック名 ( q* ) に該当するデータはありません *\n"
                        u8"* 合計 0 個のロック名が変更されました *\n"),
                   {"a.dat", "b.dat", "C.DAT"}},
        RenameCase{"later_argument_sees_new_name",
                   {"a.dat;m.dat", "m.dat;n.dat"},
                   utf8(u8"* ロック名 ( a.dat ) を ( m.dat ) に変更しました *\n"
                        u8"* ロック名 ( m.dat ) を ( n.dat ) に変更しました *\n"
                        u8"* 合計 1 個のロック名が変更されました *\n"),
                   {"n.dat", "b.dat", "C.DAT"}},
        RenameCase{"name_of_80_bytes",
                   {"b.dat;" + name_80},
                   utf8(u8"* ロック名 ( b.dat ) を ( ") + name_80 +
                       utf8(u8" ) に変更しました *\n* 合計 1 個のロック名が変更されました *\n"),
                   {"a.dat", name_80, "C.DAT"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Rename, RenamedLockFreesWithItsDataAndDate) {
    Scratch s;
    const std::vector<Record> records = fixture();
    write_archive(s.host("lock.zol"), "kej", records);
    ASSERT_EQ(run_zol({"-p", "kej", "-r", "lock.zol", "b.dat;new.dat"}, s.path()).status, 0);
    Scratch out;
    const RunResult r = run_zol({"-p", "kej", "-f", s.dos("lock.zol"), "new.dat"}, out.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(out.read("new.dat"), records[1].data);
    out.write("probe", "");
    const zol::LockDate& d = records[1].date;
    set_mtime(out.host("probe"), d.year, d.month, d.day, d.hour, d.minute, d.second);
    struct stat freed, probe;
    ASSERT_EQ(stat(out.host("new.dat").c_str(), &freed), 0);
    ASSERT_EQ(stat(out.host("probe").c_str(), &probe), 0);
    EXPECT_EQ(freed.st_mtime, probe.st_mtime);
}

// Headers that no writer of the suite lays out: rewriting them with a 102- or 103-byte layout would
// run into the data, so the rename stops with the read error, and the renames before it are not
// kept either.
struct LayoutCase {
    const char* label;
    std::size_t name_width, name_length, date_width, date_length;
};

std::string field_head(char tag, std::size_t width, std::size_t length) {
    std::string head(1, tag);
    head += static_cast<char>(width);
    for (std::size_t i = 0; i < width; ++i) head += static_cast<char>((length >> (8 * i)) & 0xFF);
    return head;
}

class RenameLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RenameLayoutTest, OtherLayoutIsRefused) {
    const LayoutCase& c = GetParam();
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", {make_record("a.dat", "alpha")});
    std::string bytes = s.read("lock.zol");
    const std::string data = "odd data";
    std::string name_field = "odd.dat";
    name_field.resize(c.name_length, '\0');
    std::string header = field_head('N', c.name_width, c.name_length) + name_field +
                         field_head('T', c.date_width, c.date_length) +
                         std::string("\xD2\x07\x01\x02\x03\x04\x06", 7) +
                         std::string(c.date_length - 7, '\0') + field_head('F', 4, data.size());
    std::string record = header + data;
    const zol::Key key = zol::derive_key("kej")
                             .value_or(zol::Key{})
                             .with_archive_key(static_cast<std::uint8_t>(bytes[check_length() - 1]));
    zol::KeyStream(key).apply(record.data(), record.size());
    bytes += record;
    s.write("lock.zol", bytes);
    ASSERT_EQ(names_in_order(catalogue_of(s)), (std::vector<std::string>{"a.dat", "odd.dat"}));

    const RunResult r = run_zol({"-p", "kej", "-r", "lock.zol", "a.dat;x.dat", "odd.dat;new.dat"}, s.path());
    // Nothing was renamed in the end, so no line says a.dat was.
    EXPECT_EQ(r.out, utf8(u8"--- ロックファイルからの読み込み時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("lock.zol"), bytes);
    EXPECT_TRUE(leftovers(s).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameLayoutTest,
                         ::testing::Values(LayoutCase{"same_length_other_fields", 2, 80, 2, 9},
                                           LayoutCase{"longer_date_field", 2, 81, 2, 9},
                                           LayoutCase{"same_length_other_widths", 1, 81, 4, 8}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Rename, NewNamesOver80BytesAreRefusedByTheParse) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej", fixture());
    const std::string before = s.read("lock.zol");
    const std::string n81(81, 'n'), m82 = std::string(78, 'm') + ".dat";
    const RunResult r =
        run_zol({"-p", "kej", "-r", "lock.zol", "a.dat;" + n81, "b.dat", "c.dat;" + m82}, s.path());
    EXPECT_EQ(r.out, format(u8"--- ロック名 ( %s ) の長さが 80 文字を越えています ---\n", n81.c_str()) +
                         utf8(u8"--- 変更後のロック名が指定されていません ---\n") +
                         format(u8"--- ロック名 ( %s ) の長さが 80 文字を越えています ---\n", m82.c_str()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("lock.zol"), before);
}

}  // namespace
