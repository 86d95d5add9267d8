// Update's two phases on one change: the chosen locks' records go, the new ones are appended behind
// the rest, and a lock the add phase refused keeps its old record behind the new ones instead of
// vanishing. A failure anywhere leaves the archive as it was.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/update.h"
#include "engine/format/classic.h"
#include "platform/dos/file.h"
#include "test_support.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/test_hooks.h"

namespace {

using engine_test::Folder;

const std::string password = "kej";

zol::Key archive_key() { return zol::derive_key(password)->with_archive_key(0x5A); }
const zol::ArchiveFormat& classic() {
    static const zol::ClassicFormat format(archive_key());
    return format;
}

// What the two phases told.
class Notes : public zol::UpdateObserver, public zol::LockObserver {
  public:
    void unmatched(const std::string& lock_name) override { said.push_back("unmatched " + lock_name); }
    void no_current_directory() override { said.push_back("no current directory"); }
    void path_too_long(std::string_view) override { said.push_back("path too long"); }
    void is_the_archive(std::string_view) override { said.push_back("is the archive"); }
    void name_too_long(std::string_view) override { said.push_back("name too long"); }
    void name_in_use(std::string_view lock_name) override {
        said.push_back("in use " + std::string(lock_name));
    }
    void does_not_fit(const zol::Outcome&) override { said.push_back("does not fit"); }
    void nothing_found(std::string_view) override { said.push_back("nothing found"); }
    void locking(std::string_view, std::string_view lock_name) override {
        said.push_back("locking " + std::string(lock_name));
    }
    void locked() override {}
    std::vector<std::string> said;
};

// a.dat, b.dat and two locks whose names differ only in case.
const std::vector<zoltest::Record> records = {
    {"a.dat", "alpha"}, {"X.dat", "upper x"}, {"b.dat", "beta"}, {"x.dat", "lower x"}};

struct Row {
    const char* label;
    std::vector<zol::UpdatePair> pairs;  // paths in the test folder
    std::vector<std::string> said;
    std::vector<std::string> names_after;  // in archive order, with the data of each
    std::vector<std::string> data_after;
    int replaced;
};

// The records of the archive: names and deciphered data.
void read_back(const Folder& folder, std::vector<std::string>& names, std::vector<std::string>& data) {
    zol::Key key = archive_key();
    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
    zol::RecordReader reader(key, archive);
    zol::RecordHeader h;
    for (int r = reader.first_header(h); r > 0; r = reader.next_header(h)) {
        names.push_back(h.name);
        std::string d(h.data_length, '\0');
        EXPECT_EQ(reader.read_data(d.data(), d.size()), d.size());
        data.push_back(d);
    }
}

void make_folder(const Folder& folder) {
    zoltest::write_archive(folder.host_at("lock.zol"), password, records);
    folder.file("new_a", "NEW A");
    folder.file("new_b", "NEW B");
}

TEST(Updating, ReplacesChosenRecordsAndKeepsRefusedOnes) {
    const std::vector<Row> rows = {
        {"two replaced, appended behind the rest",
         {{"new_a", "a.dat"}, {"new_b", "b.dat"}},
         {"locking a.dat", "locking b.dat"},
         {"X.dat", "x.dat", "a.dat", "b.dat"},
         {"upper x", "lower x", "NEW A", "NEW B"},
         2},
        // X.dat goes in the delete phase; the add phase finds x.dat and refuses the name.
        {"one refused keeps its old record behind the new",
         {{"new_a", "X.dat"}, {"new_b", "b.dat"}},
         {"in use X.dat", "locking b.dat"},
         {"a.dat", "x.dat", "b.dat", "X.dat"},
         {"alpha", "lower x", "NEW B", "upper x"},
         1},
        {"a file gone meanwhile keeps its lock",
         {{"gone", "a.dat"}, {"new_b", "b.dat"}},
         {"nothing found", "locking b.dat"},
         {"X.dat", "x.dat", "b.dat", "a.dat"},
         {"upper x", "lower x", "NEW B", "alpha"},
         1},
        {"all refused leaves the archive",
         {{"gone", "b.dat"}},
         {"nothing found"},
         {"a.dat", "X.dat", "b.dat", "x.dat"},
         {"alpha", "upper x", "beta", "lower x"},
         0},
        {"a name not there is told",
         {{"new_a", "a.dat"}, {"new_b", "q.dat"}},
         {"unmatched q.dat", "locking a.dat", "locking q.dat"},
         {"X.dat", "b.dat", "x.dat", "a.dat", "q.dat"},
         {"upper x", "beta", "lower x", "NEW A", "NEW B"},
         2},
    };
    for (const Row& row : rows) {
        Folder folder;
        make_folder(folder);
        std::vector<zol::UpdatePair> pairs = row.pairs;
        for (zol::UpdatePair& p : pairs) p.path = folder.dos_at(p.path);
        zol::Key key = archive_key();
        {
            zol::ArchiveChange change;
            ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::empty).ok());
            zol::Catalogue catalogue;
            ASSERT_TRUE(zol::load_catalogue(key, change.original(), catalogue).ok());
            Notes notes;
            zol::UpdateResult result;
            const zol::Outcome o = zol::update_locks(classic(), zol::RecordLayout::zol, change, catalogue,
                                                     pairs, notes, notes, result);
            ASSERT_TRUE(o.ok()) << row.label;
            EXPECT_EQ(result.stopped, zol::UpdateStep::none) << row.label;
            EXPECT_EQ(result.replaced, row.replaced) << row.label;
            EXPECT_EQ(notes.said, row.said) << row.label;
            EXPECT_FALSE(change.active()) << row.label << ": neither committed nor abandoned";
        }
        std::vector<std::string> names, data;
        read_back(folder, names, data);
        EXPECT_EQ(names, row.names_after) << row.label;
        EXPECT_EQ(data, row.data_after) << row.label;
    }
}

// A write that fails at any step leaves the archive byte for byte as it was.
TEST(Updating, AFailedStepLeavesTheArchive) {
    SKIP_WITHOUT_TEST_HOOKS();
    std::set<zol::UpdateStep> stopped;
    bool done = false;
    for (int step = 1; !done && step < 200; ++step) {
        Folder folder;
        make_folder(folder);
        const std::string before = zoltest::file_bytes(folder.host_at("lock.zol"));
        const std::vector<zol::UpdatePair> pairs = {{folder.dos_at("new_a"), "X.dat"},
                                                    {folder.dos_at("new_b"), "b.dat"}};
        zol::Key key = archive_key();
        zol::UpdateResult result;
        zol::Outcome o;
        {
            zol::ArchiveChange change;
            ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::empty).ok());
            zol::Catalogue catalogue;
            ASSERT_TRUE(zol::load_catalogue(key, change.original(), catalogue).ok());
            Notes notes;
            setenv("ZOL_FAULT", ("write:" + std::to_string(step)).c_str(), 1);
            dos::reset_fault_injection();
            o = zol::update_locks(classic(), zol::RecordLayout::zol, change, catalogue, pairs, notes, notes,
                                  result);
            unsetenv("ZOL_FAULT");
            dos::reset_fault_injection();
        }
        if (o.ok()) {
            done = true;  // the step lies past the last write
            EXPECT_EQ(result.replaced, 1);
            continue;
        }
        EXPECT_NE(result.stopped, zol::UpdateStep::none) << step;
        stopped.insert(result.stopped);
        EXPECT_TRUE(zoltest::file_bytes(folder.host_at("lock.zol")) == before) << step;
    }
    EXPECT_TRUE(done);
    // The new records reach the file before the add phase ends, so a write of theirs that fails stops
    // it there, as a run writing each record at once would; the sweep meets each place.
    EXPECT_EQ(stopped, (std::set<zol::UpdateStep>{zol::UpdateStep::delete_phase, zol::UpdateStep::add_phase,
                                                  zol::UpdateStep::carry, zol::UpdateStep::commit}));
}

}  // namespace
