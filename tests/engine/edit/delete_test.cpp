// The delete planner and the delete itself: each way of choosing takes exactly the records it should,
// the records that stay come out byte for byte where the plan says, in place and by the walk alike,
// and a listed record that is no longer what was listed stops the delete before anything changes.
#include <functional>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/delete.h"
#include "engine/format/classic.h"
#include "test_support.h"
#include "tests/engine/engine_test_util.h"

namespace {

using engine_test::Folder;

const std::string password = "kej";

zol::Key archive_key() { return zol::derive_key(password)->with_archive_key(0x5A); }
const zol::ArchiveFormat& classic() {
    static const zol::ClassicFormat format(archive_key());
    return format;
}

// b.txt is upper-case in the archive: exact names and patterns see its case, listed records do not.
const std::vector<zoltest::Record> records = {
    {"a.dat", "alpha"},
    {"B.txt", std::string(3000, 'b')},
    {"c.dat", "gamma!!"},
    {"d.txt", std::string(100, 'd'), {2001, 2, 3, 4, 5, 6, 0}, zol::winzol_header_length},
    {"e.dat", "epsilon"},
};

zol::Catalogue catalogue_of(const std::string& dos_archive) {
    zol::Key key = archive_key();
    zol::Catalogue catalogue;
    EXPECT_TRUE(zol::load_catalogue(key, dos_archive, catalogue).ok());
    return catalogue;
}

// The archive less the records of these names, cut from its bytes without the planner.
std::string without(const std::string& bytes, const zol::Catalogue& catalogue,
                    const std::vector<std::string>& gone) {
    std::string out = bytes.substr(0, archive_key().check_length());
    for (const zol::CatalogueEntry& e : catalogue) {
        bool goes = false;
        for (const std::string& g : gone) goes = goes || g == e.name;
        if (!goes) out += bytes.substr(e.record_offset, e.stored_length);
    }
    return out;
}

// A selection made from the archive's catalogue (records are listed by their offsets).
using Chooser = std::function<zol::DeleteSelection(const zol::Catalogue&)>;

zol::ListedRecord listed(const zol::Catalogue& c, std::size_t i, std::string name = "",
                         int length_change = 0) {
    return {name.empty() ? c[i].name : name, c[i].record_offset,
            static_cast<std::uint32_t>(static_cast<int>(c[i].data_length) + length_change)};
}

struct Case {
    const char* label;
    Chooser choose;
    std::vector<std::string> taken;  // in archive order
    std::vector<bool> matched;
};

const std::vector<Case> cases = {
    {"first pattern that fits takes",
     [](const zol::Catalogue&) {
         return zol::DeleteSelection::patterns({"*.txt", "B*", "?.dat", "none"});
     },
     {"a.dat", "B.txt", "c.dat", "d.txt", "e.dat"},
     {true, false, true, false}},
    {"patterns see case",
     [](const zol::Catalogue&) {
         return zol::DeleteSelection::patterns({"b*", "c.*"});
     },
     {"c.dat"},
     {false, true}},
    {"exact names byte for byte",
     [](const zol::Catalogue&) {
         return zol::DeleteSelection::names({"b.txt", "e.dat", "d.txt", "d"});
     },
     {"d.txt", "e.dat"},
     {false, true, true, false}},
    {"a middle and the last",
     [](const zol::Catalogue&) {
         return zol::DeleteSelection::names({"B.txt", "e.dat"});
     },
     {"B.txt", "e.dat"},
     {true, true}},
    {"listed records, case of A to Z aside",
     [](const zol::Catalogue& c) {
         return zol::DeleteSelection::records({listed(c, 3), listed(c, 1, "b.TXT")});
     },
     {"B.txt", "d.txt"},
     {true, true}},
    {"the first listed record",
     [](const zol::Catalogue& c) { return zol::DeleteSelection::records({listed(c, 0)}); },
     {"a.dat"},
     {true}},
};

// The archive of the records above, its bytes and its catalogue.
struct Fixture {
    Folder folder;
    std::string bytes;
    zol::Catalogue catalogue;
    Fixture() {
        zoltest::write_archive(folder.host_at("lock.zol"), password, records);
        bytes = zoltest::file_bytes(folder.host_at("lock.zol"));
        catalogue = catalogue_of(folder.dos_at("lock.zol"));
    }
};

class Deleting : public testing::TestWithParam<std::size_t> {};

TEST_P(Deleting, PlanTakesTheChosenRecordsAndMovesTheRestDown) {
    const Case& c = cases[GetParam()];
    const Fixture f;
    const std::string& bytes = f.bytes;
    const zol::Catalogue& catalogue = f.catalogue;
    const zol::DeleteSelection selection = c.choose(catalogue).listing_kept();

    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(f.folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
    const zol::DeletePlan read = zol::plan_delete(classic(), archive, selection);
    const zol::DeletePlan given =
        zol::plan_delete(catalogue, static_cast<std::int64_t>(bytes.size()), selection);
    // Without the listing the plan is the same but holds nothing per record that stays.
    const zol::DeletePlan plain =
        zol::plan_delete(catalogue, static_cast<std::int64_t>(bytes.size()), c.choose(catalogue));
    EXPECT_TRUE(plain.usable);
    EXPECT_TRUE(plain.kept.empty());
    EXPECT_EQ(plain.taken, c.taken);
    EXPECT_EQ(plain.runs.size(), given.runs.size());
    for (const zol::DeletePlan* plan : {&read, &given}) {
        ASSERT_TRUE(plan->usable);
        EXPECT_EQ(plan->taken, c.taken);
        EXPECT_EQ(plan->matched, c.matched);
        // What stays before the first record taken, then the runs: the archive without the records.
        std::string after = bytes.substr(0, plan->first);
        for (const zol::ArchiveRun& run : plan->runs) after += bytes.substr(run.offset, run.length);
        const std::string expected = without(bytes, catalogue, c.taken);
        EXPECT_EQ(after.size(), expected.size());
        EXPECT_TRUE(after == expected);
        // Adjacent runs are one.
        for (std::size_t i = 1; i < plan->runs.size(); ++i)
            EXPECT_NE(plan->runs[i - 1].offset + plan->runs[i - 1].length, plan->runs[i].offset);
        ASSERT_EQ(plan->kept.size(), catalogue.size() - c.taken.size());
        std::uint64_t at = archive_key().check_length();
        for (const zol::CatalogueEntry& k : plan->kept) {
            EXPECT_EQ(k.record_offset, at) << k.name;
            at += k.stored_length;
        }
    }
}

class Names : public zol::DeleteObserver {
  public:
    void taken(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

enum class Way { planned, walked };

class DeletingBy : public testing::TestWithParam<std::tuple<std::size_t, Way>> {};

TEST_P(DeletingBy, TheCommittedArchiveIsTheOldLessTheChosenRecords) {
    const Case& c = cases[std::get<0>(GetParam())];
    const Way way = std::get<1>(GetParam());
    const Fixture f;
    const std::string& bytes = f.bytes;
    const zol::Catalogue& catalogue = f.catalogue;
    const zol::DeleteSelection selection = c.choose(catalogue).listing_kept();

    zol::ArchiveChange change;
    ASSERT_TRUE(change.begin(f.folder.dos_at("lock.zol"), zol::ChangeStart::empty).ok());
    Names names;
    zol::DeleteResult result;
    zol::DeletePlan plan =
        way == Way::planned ? zol::plan_delete(classic(), change.original(), selection) : zol::DeletePlan{};
    ASSERT_TRUE(zol::delete_records(classic(), change, selection, std::move(plan), names, result).ok());
    EXPECT_EQ(change.in_place(), way == Way::planned);
    ASSERT_TRUE(change.commit().ok());

    EXPECT_EQ(names.names, c.taken);
    EXPECT_EQ(result.taken, static_cast<int>(c.taken.size()));
    EXPECT_EQ(result.matched, c.matched);
    EXPECT_EQ(result.stopped, zol::DeleteStep::none);
    EXPECT_TRUE(zoltest::file_bytes(f.folder.host_at("lock.zol")) == without(bytes, catalogue, c.taken));
    const zol::Catalogue now = catalogue_of(f.folder.dos_at("lock.zol"));
    ASSERT_EQ(result.kept.size(), now.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(result.kept[i].name, now[i].name);
        EXPECT_EQ(result.kept[i].record_offset, now[i].record_offset);
        EXPECT_EQ(result.kept[i].data_length, now[i].data_length);
        EXPECT_EQ(result.kept[i].header_length, now[i].header_length);
    }
}

std::string case_label(const testing::TestParamInfo<std::size_t>& info) {
    std::string s;
    for (const char* p = cases[info.param].label; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, Deleting, testing::Range<std::size_t>(0, cases.size()), case_label);
INSTANTIATE_TEST_SUITE_P(Cases, DeletingBy,
                         testing::Combine(testing::Range<std::size_t>(0, cases.size()),
                                          testing::Values(Way::planned, Way::walked)),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, Way>>& info) {
                             return case_label({std::get<0>(info.param), info.index}) +
                                    (std::get<1>(info.param) == Way::planned ? "_planned" : "_walked");
                         });

// A listed record that is not what the program saw stops the delete, whichever way it would run,
// and nothing of the archive is lost.
struct Stale {
    const char* label;
    Chooser choose;
    std::vector<std::string> told;  // taken before the walk stopped
};

const std::vector<Stale> stale = {
    {"another name",
     [](const zol::Catalogue& c) { return zol::DeleteSelection::records({listed(c, 2, "x.dat")}); },
     {}},
    {"another length",
     [](const zol::Catalogue& c) { return zol::DeleteSelection::records({listed(c, 2, "", 1)}); },
     {}},
    {"no record there",
     [](const zol::Catalogue& c) {
         zol::ListedRecord r = listed(c, 2);
         r.record_offset += 1;
         return zol::DeleteSelection::records({listed(c, 0), r});
     },
     {"a.dat"}},
    {"the last listed changed",
     [](const zol::Catalogue& c) {
         return zol::DeleteSelection::records({listed(c, 1), listed(c, 4, "e.dot")});
     },
     {"B.txt"}},
    // The walk ends at the record that is not as listed: what follows is not told as deleted.
    {"a changed one before a good one",
     [](const zol::Catalogue& c) {
         return zol::DeleteSelection::records({listed(c, 3), listed(c, 1, "x.txt")});
     },
     {}},
};

class StaleListing : public testing::TestWithParam<std::tuple<std::size_t, Way>> {};

TEST_P(StaleListing, StopsTheDelete) {
    const Stale& s = stale[std::get<0>(GetParam())];
    const Fixture f;
    const std::string& bytes = f.bytes;
    const zol::DeleteSelection selection = s.choose(f.catalogue);
    {
        zol::ArchiveChange change;
        ASSERT_TRUE(change.begin(f.folder.dos_at("lock.zol"), zol::ChangeStart::empty).ok());
        const zol::DeletePlan plan = zol::plan_delete(classic(), change.original(), selection);
        EXPECT_FALSE(plan.usable);
        Names names;
        zol::DeleteResult result;
        const zol::Outcome o = zol::delete_records(
            classic(), change, selection, std::get<1>(GetParam()) == Way::planned ? plan : zol::DeletePlan{},
            names, result);
        EXPECT_EQ(o.failure, zol::Failure::archive_read);
        EXPECT_EQ(result.stopped, zol::DeleteStep::records);
        EXPECT_EQ(names.names, s.told);
    }
    EXPECT_TRUE(zoltest::file_bytes(f.folder.host_at("lock.zol")) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleListing,
                         testing::Combine(testing::Range<std::size_t>(0, stale.size()),
                                          testing::Values(Way::planned, Way::walked)));

// A record whose data run past the end of the file cannot be moved, but it can go: whole. A header
// cut short is damage, told as such.
TEST(DeletingACutArchive, TakesACutLastRecordWholeAndStopsOnAKeptOne) {
    struct Row {
        std::vector<std::string> names;
        std::size_t cut;
        zol::Failure failure;
        zol::DeleteStep stopped;
    };
    for (const Row& row : {Row{{"e.dat"}, 3, zol::Failure::none, zol::DeleteStep::none},
                           Row{{"a.dat"}, 3, zol::Failure::archive_read, zol::DeleteStep::moving},
                           Row{{"a.dat"}, 7 + 50, zol::Failure::archive_read, zol::DeleteStep::records}}) {
        Folder folder;
        zoltest::write_archive(folder.host_at("lock.zol"), password, records);
        const zol::Catalogue whole = catalogue_of(folder.dos_at("lock.zol"));
        const std::string all = zoltest::file_bytes(folder.host_at("lock.zol"));
        zoltest::write_archive(folder.host_at("lock.zol"), password, records, row.cut);
        const zol::DeleteSelection selection = zol::DeleteSelection::names(row.names);
        zol::ArchiveChange change;
        ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::empty).ok());
        EXPECT_FALSE(zol::plan_delete(classic(), change.original(), selection).usable);
        Names names;
        zol::DeleteResult result;
        const zol::Outcome o = zol::delete_records(classic(), change, selection, names, result);
        EXPECT_EQ(o.failure, row.failure) << row.names[0] << row.cut;
        EXPECT_EQ(result.stopped, row.stopped) << row.names[0] << row.cut;
        if (!o) continue;
        ASSERT_TRUE(change.commit().ok());
        EXPECT_EQ(names.names, row.names);
        EXPECT_TRUE(zoltest::file_bytes(folder.host_at("lock.zol")) == without(all, whole, row.names));
    }
}

}  // namespace
