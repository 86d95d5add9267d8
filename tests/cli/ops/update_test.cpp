// zol -u: which file updates which lock, the notes for the rest, the records afterwards, and the
// refusal of an archive whose last record runs past its end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "faults_support.h"
#include "ops_support.h"

namespace {

using namespace opstest;

// Between them the records cover a plain lock, one under the other header length, and one stored
// in upper case. Because b.dat starts with winzol_header_length, the header check proves something
// when chosen_lock_skipped_for_next_file replaces it: the length has to change.
std::vector<Record> fixture() {
    return {make_record("a.dat", "old-a"),
            make_record("b.dat", "old-b from winzol", zol::winzol_header_length),
            make_record("U.DAT", "old-u")};
}

// Free files laid beside the archive. Their data differs from that of the lock they would replace,
// so a replaced lock can be told from a kept one; new.dat and x.txt have no lock of their own
// name.
const std::vector<std::pair<std::string, std::string>> disk_files = {{"a.dat", "new-a"},
                                                                     {"b.dat", std::string(10000, 'b')},
                                                                     {"u.dat", "new-u"},
                                                                     {"new.dat", "fresh"},
                                                                     {"x.txt", "x"}};
const zol::LockDate disk_date{2010, 5, 6, 7, 8, 10, 0};

// A name missing from disk_files gives an empty string. None of the files is empty, so a mistyped
// file name in a case shows up as a mismatch when the contents are compared.
std::string disk_data(const std::string& name) {
    for (const auto& [n, data] : disk_files)
        if (n == name) return data;
    return {};
}

// In updated, the lock is spelled as the archive stores it (U.DAT) and the file as disk_files has
// it (u.dat), since both are looked up by exact comparison. An empty updated also demands that the
// archive stays the same byte for byte.
struct UpdateCase {
    const char* label;
    std::vector<std::string> names;                            // after "-u lock.zol"
    std::string expected;                                      // UTF-8, "{D}" for the folder
    std::vector<std::string> order;                            // lock names afterwards, archive order
    std::vector<std::pair<std::string, std::string>> updated;  // lock name, free file it now holds
};

class UpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTest, ReplacesChosenLocks) {
    const UpdateCase& c = GetParam();
    Scratch s;
    std::vector<Record> records = fixture();
    write_archive(s.host("lock.zol"), "kej", records);
    for (const auto& [name, data] : disk_files) {
        s.write(name, data);
        // Has to follow the write, which would otherwise leave the current time on the file; the
        // date of a replaced record is later compared with disk_date.
        set_mtime(s.host(name), disk_date.year, disk_date.month, disk_date.day, disk_date.hour,
                  disk_date.minute, disk_date.second);
    }
    const std::string before = s.read("lock.zol");
    // Taken before the run, because zol changes lock.zol in place of the bytes these slices are
    // compared with. The slices run parallel to records, so one index serves both.
    const std::vector<std::string> old_slices = record_slices(before, records);

    std::vector<std::string> args = {"-p", "kej", "-u", "lock.zol"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, in_folder(c.expected, s));
    EXPECT_EQ(r.status, 0);

    const std::string after = s.read("lock.zol");
    if (c.updated.empty()) {
        EXPECT_EQ(after, before);
    }
    const zol::Catalogue catalogue = catalogue_of(s);
    EXPECT_EQ(names_in_order(catalogue), c.order);
    for (const zol::CatalogueEntry& entry : catalogue) {
        bool was_updated = false;
        for (const auto& [lock, file] : c.updated) was_updated = was_updated || lock == entry.name;
        if (was_updated) {
            // A new record as zol writes it, dated as the free file.
            EXPECT_EQ(entry.header_length, zol::zol_header_length) << entry.name;
            EXPECT_EQ(entry.date, disk_date) << entry.name;
        } else {
            // Kept records moved unchanged.
            std::size_t i = 0;
            while (i < records.size() && records[i].name != entry.name) ++i;
            // A name that is not in the fixture leaves i at records.size(), so the test must stop
            // here before old_slices[i] is read.
            ASSERT_LT(i, records.size()) << entry.name;
            // The offset comes from the new catalogue because a kept record may have moved: once
            // a.dat is replaced, b.dat goes from second place to first.
            EXPECT_EQ(after.substr(entry.record_offset, old_slices[i].size()), old_slices[i]) << entry.name;
        }
    }
    // Turns the fixture into the expected result by changing data alone. The list keeps its old
    // order, which does no harm: the contents are compared by lock name, and the order was checked
    // against c.order above.
    for (const auto& [lock, file] : c.updated)
        for (Record& rec : records)
            if (rec.name == lock) rec.data = disk_data(file);
    EXPECT_EQ(freed_contents(s), contents_of(records));
    EXPECT_TRUE(leftovers(s).empty());
}

// An argument reads file;lock, and a bare name or pattern serves for both. One argument updates at
// most one lock: ?.dat matches a.dat, b.dat and u.dat, passes over a.dat as already chosen, takes
// b.dat and leaves u.dat alone. Replaced records go to the end, so a, b, U becomes b, U, a when
// a.dat is updated. Lock names are matched without regard to letter case, yet U.DAT keeps its
// stored spelling. Notes about ignored arguments come before the progress lines and leave the exit
// status at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateTest,
    ::testing::Values(
        UpdateCase{"file_for_named_lock",
                   {"new.dat;a.dat"},
                   utf8(u8"処理中 ( ファイル名：{D}\\new.dat  ロック名：a.dat ) ...\n"
                        u8"* 合計 1 個のロックデータが更新されました *\n"),
                   {"b.dat", "U.DAT", "a.dat"},
                   {{"a.dat", "new.dat"}}},
        UpdateCase{"wildcard_updates_first_match_only",
                   {"*.dat"},
                   utf8(u8"処理中 ( ファイル名：{D}\\a.dat  ロック名：a.dat ) ...\n"
                        u8"* 合計 1 個のロックデータが更新されました *\n"),
                   {"b.dat", "U.DAT", "a.dat"},
                   {{"a.dat", "a.dat"}}},
        UpdateCase{"chosen_lock_skipped_for_next_file",
                   {"a.dat", "?.dat"},
                   utf8(u8"* ( a.dat ) は既に更新の対象になっています：無視します *\n"
                        u8"処理中 ( ファイル名：{D}\\a.dat  ロック名：a.dat ) ...\n"
                        u8"処理中 ( ファイル名：{D}\\b.dat  ロック名：b.dat ) ...\n"
                        u8"* 合計 2 個のロックデータが更新されました *\n"),
                   {"U.DAT", "a.dat", "b.dat"},
                   {{"a.dat", "a.dat"}, {"b.dat", "b.dat"}}},
        UpdateCase{"chosen_lock_named_again",
                   {"a.dat", "new.dat;a.dat"},
                   utf8(u8"* ( new.dat;a.dat ) は既に更新の対象になっています：無視します *\n"
                        u8"処理中 ( ファイル名：{D}\\a.dat  ロック名：a.dat ) ...\n"
                        u8"* 合計 1 個のロックデータが更新されました *\n"),
                   {"b.dat", "U.DAT", "a.dat"},
                   {{"a.dat", "a.dat"}}},
        UpdateCase{"lock_stored_in_upper_case",
                   {"u.dat"},
                   utf8(u8"処理中 ( ファイル名：{D}\\u.dat  ロック名：U.DAT ) ...\n"
                        u8"* 合計 1 個のロックデータが更新されました *\n"),
                   {"a.dat", "b.dat", "U.DAT"},
                   {{"U.DAT", "u.dat"}}},
        UpdateCase{"missing_lock",
                   {"x.txt"},
                   utf8(u8"* ロック名 ( x.txt ) は存在しません：無視します *\n"
                        u8"* 合計 0 個のロックデータが更新されました *\n"),
                   {"a.dat", "b.dat", "U.DAT"},
                   {}},
        UpdateCase{"no_free_file",
                   {"nothing*"},
                   utf8(u8"* ( nothing* ) に該当するフリーファイルは存在しません：無視します *\n"
                        u8"* 合計 0 個のロックデータが更新されました *\n"),
                   {"a.dat", "b.dat", "U.DAT"},
                   {}},
        UpdateCase{"archive_itself",
                   {"lock.zol;a.dat"},
                   utf8(u8"* フリーファイル ( {D}\\lock.zol ) はロックファイルです：無視します *\n"
                        u8"* 合計 0 個のロックデータが更新されました *\n"),
                   {"a.dat", "b.dat", "U.DAT"},
                   {}}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusedPairCase {
    const char* label;
    std::vector<std::string> names;                          // after "-u lock.zol"
    std::string expected;                                    // UTF-8, "{D}" for the folder
    std::vector<std::string> order;                          // lock names afterwards, archive order
    // For -f the lock comes first and the target file second, the reverse of the file;lock order
    // in names. An empty list marks a case where nothing is replaced, and the archive must then be
    // unchanged.
    std::vector<std::pair<std::string, std::string>> freed;  // name argument of -f, data it frees to
};

class UpdateRefusedPairTest : public ::testing::TestWithParam<RefusedPairCase> {};

// The add phase refuses U.DAT, whose name u.dat also holds in another letter case: the lock keeps
// its old record instead of vanishing, and the total counts only the locks replaced.
TEST_P(UpdateRefusedPairTest, LockKeepsItsOldRecord) {
    const RefusedPairCase& c = GetParam();
    Scratch s;
    // U.DAT has to stand before u.dat: the argument new.dat;u.dat ignores letter case and so picks
    // the first of the two. Adding it again then collides with the u.dat still in the archive,
    // which is the refusal under test.
    const std::vector<Record> records = {make_record("U.DAT", "old-U"), make_record("a.dat", "old-a"),
                                         make_record("u.dat", "old-u")};
    write_archive(s.host("lock.zol"), "kej", records);
    s.write("new.dat", "fresh");
    s.write("a.dat", "new-a");
    const std::string before = s.read("lock.zol");
    std::vector<std::string> args = {"-p", "kej", "-u", "lock.zol"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const RunResult r = run_zol(args, s.path());
    EXPECT_EQ(r.out, in_folder(c.expected, s));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(leftovers(s).empty());

    const std::string after = s.read("lock.zol");
    const zol::Catalogue catalogue = catalogue_of(s);
    EXPECT_EQ(names_in_order(catalogue), c.order);
    // U.DAT (which zol's lower-cased patterns cannot pick out to free) is carried over byte for byte.
    const std::string old_u = record_slices(before, records)[0];
    // This loop would pass if U.DAT were gone; it is the order check above that catches a lost
    // lock.
    for (const zol::CatalogueEntry& entry : catalogue) {
        if (entry.name == "U.DAT") {
            EXPECT_EQ(after.substr(entry.record_offset, old_u.size()), old_u);
        }
    }
    if (c.freed.empty()) {
        EXPECT_EQ(after, before);
    }
    for (const auto& [argument, data] : c.freed) {
        // The targets fa.out and fu.out are names the test never writes itself. Freeing to a.dat
        // would prove nothing, as that file already holds new-a. For an argument without a
        // semicolon, npos + 1 wraps to 0 and the whole argument becomes the target.
        const std::string target = argument.substr(argument.find(';') + 1);
        const RunResult f = run_zol({"-p", "kej", "-f", "lock.zol", argument}, s.path());
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_EQ(s.read(target), data) << argument;
    }
}

// In the second case both chosen locks leave their places: u.dat stays, the new a.dat follows it,
// and the old U.DAT record is carried over last, giving u, a, U. The total is 1 although two locks
// were chosen. With the refused pair alone, even the order stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRefusedPairTest,
    ::testing::Values(RefusedPairCase{"only_pair_refused",
                                      {"new.dat;u.dat"},
                                      utf8(u8"* ロック名 ( U.DAT ) は既に使用されています：無視します *\n"
                                           u8"* 合計 0 個のロックデータが更新されました *\n"),
                                      {"U.DAT", "a.dat", "u.dat"},
                                      {}},
                      RefusedPairCase{"one_of_two_refused",
                                      {"new.dat;u.dat", "a.dat"},
                                      utf8(u8"* ロック名 ( U.DAT ) は既に使用されています：無視します *\n"
                                           u8"処理中 ( ファイル名：{D}\\a.dat  ロック名：a.dat ) ...\n"
                                           u8"* 合計 1 個のロックデータが更新されました *\n"),
                                      {"u.dat", "a.dat", "U.DAT"},
                                      {{"a.dat;fa.out", "new-a"}, {"u.dat;fu.out", "old-u"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// The final 1000 cuts the archive short within the 5000 bytes of big.dat, whose header still
// claims the full length. The run names only a.dat, which is whole and has a free file waiting, so
// the refusal comes from the damaged record that the update would merely have kept.
TEST(Update, ArchiveClaimingMoreDataThanItHoldsIsRefused) {
    Scratch s;
    write_archive(s.host("lock.zol"), "kej",
                  {make_record("a.dat", "old-a"), make_record("big.dat", std::string(5000, 'g'))}, 1000);
    s.write("a.dat", "new-a");
    // Read after the cut, so the comparison below is with the shortened archive: a refused update
    // neither repairs nor trims it.
    const std::string before = s.read("lock.zol");
    const RunResult r = run_zol({"-p", "kej", "-u", "lock.zol", "a.dat"}, s.path());
    EXPECT_EQ(r.out, utf8(u8"--- ロックファイルからの読み込み時にエラーが発生しました ---\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("lock.zol"), before);
    EXPECT_TRUE(leftovers(s).empty());
}

}  // namespace
