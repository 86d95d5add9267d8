// Update's two phases on one change: the chosen locks' records go, the new ones are appended, and a
// lock the add phase refused keeps its old record behind the new ones instead of vanishing.
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/update.h"
#include "engine_test_util.h"
#include "platform/dos/file.h"
#include "test_support.h"

namespace {

using engine_test::Folder;

const std::string password = "kej";

zol::Key archive_key() { return zol::derive_key(password)->with_archive_key(0x5A); }

// Appends a record per pair from its free file, except for the paths it refuses.
class Adder : public zol::UpdateObserver {
  public:
    void unmatched(const std::string& lock_name) override { unmatched_names.push_back(lock_name); }
    bool add(zol::ArchiveChange& change, const std::vector<zol::UpdatePair>& pairs, int& added) override {
        added = 0;
        if (fail) return false;
        if (!change.writer().flush() || !change.work().seek_end()) return false;
        for (const zol::UpdatePair& pair : pairs) {
            if (pair.path.find("refused") != std::string::npos) continue;
            dos::File free;
            if (!free.open(pair.path, dos::OpenMode::read, dos::Share::deny_write)) return false;
            const auto length = static_cast<std::uint32_t>(free.size());
            if (!zol::write_record(archive_key(), change.writer(), pair.lock_name, {2020, 1, 2, 3, 4, 6, 0},
                                   free, length, pair.path))
                return false;
            ++added;
        }
        return true;
    }
    bool fail = false;
    std::vector<std::string> unmatched_names;
};

struct Row {
    const char* label;
    std::vector<zol::UpdatePair> pairs;
    bool fail;
    std::vector<std::string> names_after;  // in archive order, with the data of each
    std::vector<std::string> data_after;
    int replaced;
    std::vector<std::string> unmatched;
    zol::UpdateStep stopped;
};

TEST(Updating, ReplacesChosenRecordsAndKeepsRefusedOnes) {
    const std::vector<Row> rows = {
        {"two replaced",
         {{"new_a", "a.dat"}, {"new_c", "c.dat"}},
         false,
         {"b.dat", "a.dat", "c.dat"},
         {"beta", "NEW A", "NEW C"},
         2,
         {},
         zol::UpdateStep::none},
        {"one refused keeps its record behind the new",
         {{"new_a", "a.dat"}, {"refused_b", "b.dat"}, {"new_c", "c.dat"}},
         false,
         {"a.dat", "c.dat", "b.dat"},
         {"NEW A", "NEW C", "beta"},
         2,
         {},
         zol::UpdateStep::none},
        {"all refused leaves the archive",
         {{"refused_b", "b.dat"}},
         false,
         {"a.dat", "b.dat", "c.dat"},
         {"alpha", "beta", "gamma"},
         0,
         {},
         zol::UpdateStep::none},
        {"a name not there is told",
         {{"new_a", "a.dat"}, {"new_c", "C.dat"}},
         false,
         {"b.dat", "c.dat", "a.dat", "C.dat"},
         {"beta", "gamma", "NEW A", "NEW C"},
         2,
         {"C.dat"},
         zol::UpdateStep::none},
        {"a failed add phase changes nothing",
         {{"new_a", "a.dat"}},
         true,
         {"a.dat", "b.dat", "c.dat"},
         {"alpha", "beta", "gamma"},
         0,
         {},
         zol::UpdateStep::add_phase},
    };
    for (const Row& row : rows) {
        Folder folder;
        zoltest::write_archive(folder.host_at("lock.zol"), password,
                               {{"a.dat", "alpha"}, {"b.dat", "beta"}, {"c.dat", "gamma"}});
        folder.file("new_a", "NEW A");
        folder.file("new_c", "NEW C");
        std::vector<zol::UpdatePair> pairs = row.pairs;
        for (zol::UpdatePair& p : pairs) p.path = folder.dos_at(p.path);
        zol::Key key = archive_key();
        zol::Catalogue catalogue;
        {
            zol::ArchiveChange change;
            ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::empty).ok());
            ASSERT_TRUE(zol::load_catalogue(key, change.original(), catalogue).ok());
            Adder adder;
            adder.fail = row.fail;
            zol::UpdateResult result;
            const zol::Outcome o = zol::update_locks(key, change, catalogue, pairs, adder, result);
            EXPECT_EQ(o.ok(), row.stopped == zol::UpdateStep::none) << row.label;
            EXPECT_EQ(result.stopped, row.stopped) << row.label;
            EXPECT_EQ(result.replaced, row.replaced) << row.label;
            EXPECT_EQ(adder.unmatched_names, row.unmatched) << row.label;
            EXPECT_FALSE(o.ok() && change.active()) << row.label << ": neither committed nor abandoned";
        }
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
        zol::RecordReader reader(key, archive);
        zol::RecordHeader h;
        std::vector<std::string> names, data;
        for (int r = reader.first_header(h); r > 0; r = reader.next_header(h)) {
            names.push_back(h.name);
            std::string d(h.data_length, '\0');
            EXPECT_EQ(reader.read_data(d.data(), d.size()), d.size());
            data.push_back(d);
        }
        EXPECT_EQ(names, row.names_after) << row.label;
        EXPECT_EQ(data, row.data_after) << row.label;
    }
}

}  // namespace
