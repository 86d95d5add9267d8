// Renaming in place: a rewritten header keeps the length it has (zol's 103 bytes, WINZOL's 102), so
// the data behind it and every other record stay byte for byte; what cannot be rewritten is left
// alone and said why; the walk chooses by patterns or by listed records with the header check.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/edit/rename.h"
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

// A record of 103 header bytes that the reader takes but no writer of the suite lays out so: a name
// field of 82 bytes and a date of 7.
std::string foreign_record(const std::string& name, const std::string& data) {
    std::string h;
    h += 'N';
    h += '\x02';
    h += '\x52';
    h += '\0';
    std::string field = name;
    field.resize(82, '\0');
    h += field;
    h += "T\x02\x07";
    h += '\0';
    h += std::string("\xD1\x07\x02\x03\x04\x05\x06", 7);
    h += "F\x04";
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) h += static_cast<char>((n >> (8 * i)) & 0xFF);
    std::string record = h + data;
    zol::KeyStream(archive_key()).apply(record.data(), record.size());
    return record;
}

void make_archive(const Folder& folder) {
    zoltest::write_archive(
        folder.host_at("lock.zol"), password,
        {{"a.dat", "alpha data"},
         {"w.dat", std::string(700, 'w'), {2001, 2, 3, 4, 5, 6, 0}, zol::winzol_header_length},
         {"b.dat", "beta"}});
    std::ofstream(folder.host_at("lock.zol"), std::ios::binary | std::ios::app)
        << foreign_record("o.dat", "odd");
}

zol::Catalogue catalogue_of(const Folder& folder) {
    zol::Key key = archive_key();
    zol::Catalogue catalogue;
    EXPECT_TRUE(zol::load_catalogue(key, folder.dos_at("lock.zol"), catalogue).ok());
    return catalogue;
}

// The archive above, its bytes and its catalogue before the rename.
struct Fixture {
    Folder folder;
    std::string before;
    zol::Catalogue old;
    Fixture() {
        make_archive(folder);
        before = zoltest::file_bytes(folder.host_at("lock.zol"));
        old = catalogue_of(folder);
    }
};

// The deciphered data of every record, in archive order.
std::vector<std::string> data_of(const Folder& folder) {
    zol::LockArchive archive;
    EXPECT_TRUE(archive.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read).ok());
    const zol::Key key = archive_key();
    zol::RecordReader reader(key, archive);
    zol::RecordHeader h;
    std::vector<std::string> out;
    for (int r = reader.first_header(h); r > 0; r = reader.next_header(h)) {
        std::string d(h.data_length, '\0');
        EXPECT_EQ(reader.read_data(d.data(), d.size()), d.size());
        out.push_back(d);
    }
    return out;
}

const zol::CatalogueEntry& entry(const zol::Catalogue& c, const std::string& name) {
    for (const zol::CatalogueEntry& e : c)
        if (e.name == name) return e;
    ADD_FAILURE() << name;
    return c.front();
}

struct Rewrite {
    const char* old_name;
    std::string new_name;
    zol::RewriteRefusal refused;
};

const std::vector<Rewrite> rewrites = {
    {"a.dat", "renamed.dat", zol::RewriteRefusal::none},
    {"w.dat", "x", zol::RewriteRefusal::none},
    {"w.dat", std::string(80, 'n'), zol::RewriteRefusal::none},
    {"b.dat", std::string(81, 'n'), zol::RewriteRefusal::name_too_long},
    {"o.dat", "p.dat", zol::RewriteRefusal::layout},
};

class Rewriting : public testing::TestWithParam<std::size_t> {};

TEST_P(Rewriting, KeepsTheHeaderLengthAndEverythingElse) {
    const Rewrite& w = rewrites[GetParam()];
    const Fixture f;
    const Folder& folder = f.folder;
    const std::string& before = f.before;
    const zol::Catalogue& old = f.old;
    const std::vector<std::string> old_data = data_of(folder);
    const zol::CatalogueEntry target = entry(old, w.old_name);

    zol::ArchiveChange change;
    ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::in_place).ok());
    const zol::Key key = archive_key();
    zol::RecordReader reader(key, change.work());
    zol::RecordHeader h;
    ASSERT_EQ(reader.header_at(target.record_offset, h), 1);
    zol::RewriteRefusal refused = zol::RewriteRefusal::none;
    ASSERT_TRUE(
        zol::rewrite_record_header(classic(), change, target.record_offset, h, w.new_name, refused).ok());
    EXPECT_EQ(refused, w.refused);
    ASSERT_TRUE(change.commit().ok());

    const std::string after = zoltest::file_bytes(folder.host_at("lock.zol"));
    ASSERT_EQ(after.size(), before.size());
    const zol::Catalogue now = catalogue_of(folder);
    ASSERT_EQ(now.size(), old.size());
    EXPECT_EQ(data_of(folder), old_data);
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool renamed =
            old[i].record_offset == target.record_offset && w.refused == zol::RewriteRefusal::none;
        EXPECT_EQ(now[i].name, renamed ? w.new_name : old[i].name);
        EXPECT_EQ(now[i].record_offset, old[i].record_offset);
        EXPECT_EQ(now[i].header_length, old[i].header_length);
        EXPECT_EQ(now[i].data_length, old[i].data_length);
        EXPECT_EQ(now[i].date, old[i].date);
    }
    // Nothing but the header itself changed.
    const std::size_t from = target.record_offset, to = from + target.header_length;
    EXPECT_TRUE(before.substr(0, from) == after.substr(0, from));
    EXPECT_TRUE(before.substr(to) == after.substr(to));
    if (w.refused != zol::RewriteRefusal::none) {
        EXPECT_TRUE(before == after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rewriting, testing::Range<std::size_t>(0, rewrites.size()));

// What a walk told, in order.
class Recorder : public zol::RenameObserver {
  public:
    bool new_name(const zol::Catalogue&, const zol::CatalogueEntry& lock, std::string&) override {
        if (lock.name == veto) {
            said.push_back("veto " + lock.name);
            return false;
        }
        return true;
    }
    bool refused(const zol::RecordHeader& header, zol::RewriteRefusal why) override {
        said.push_back("refused " + header.name +
                       (why == zol::RewriteRefusal::name_too_long ? " too long" : " layout"));
        return go_on;
    }
    void renamed(const std::string& old_name, const std::string& new_name, int remaining) override {
        said.push_back(old_name + ">" + new_name + " " + std::to_string(remaining));
    }
    void unmatched(const zol::RenameSelection::Pattern& pattern) override {
        said.push_back("none " + pattern.pattern);
    }

    std::string veto;
    bool go_on = true;
    std::vector<std::string> said;
};

using Selector = std::function<zol::RenameSelection(const zol::Catalogue&)>;

zol::RenameSelection::Listed listed(const zol::Catalogue& c, std::size_t i, std::string new_name,
                                    std::string as = "", std::uint32_t length_change = 0) {
    return {{as.empty() ? c[i].name : as, c[i].record_offset, c[i].data_length + length_change},
            std::move(new_name)};
}

struct Walk {
    const char* label;
    Selector select;
    std::string veto;
    bool go_on;
    std::vector<std::string> said;
    std::vector<std::string> names_after;  // empty: the walk fails and the archive stays as it was
    zol::Failure failure;
    zol::DeleteStep stopped;
};

const std::vector<Walk> walks = {
    {"a lock renamed twice is one rename",
     [](const zol::Catalogue&) {
         return zol::RenameSelection::patterns({{"a.*", "z.dat"}, {"q*", "q"}, {"z.*", "y.dat"}});
     },
     "",
     true,
     {"a.dat>z.dat 0", "none q*", "z.dat>y.dat 0"},
     {"y.dat", "w.dat", "b.dat", "o.dat"},
     zol::Failure::none,
     zol::DeleteStep::none},
    {"the observer keeps a lock and a foreign layout is skipped",
     [](const zol::Catalogue&) {
         return zol::RenameSelection::patterns({{"?.dat", "k.dat"}});
     },
     "w.dat",
     true,
     {"a.dat>k.dat 0", "veto w.dat", "b.dat>k.dat 0", "refused o.dat layout"},
     {"k.dat", "w.dat", "k.dat", "o.dat"},
     zol::Failure::none,
     zol::DeleteStep::none},
    {"a refusal the observer does not pass ends the walk",
     [](const zol::Catalogue&) {
         return zol::RenameSelection::patterns({{"x*", "k"}, {"o.dat", "k"}});
     },
     "",
     false,
     {"none x*", "refused o.dat layout"},
     {},
     zol::Failure::archive_read,
     zol::DeleteStep::moving},
    {"a name too long ends the walk naming it",
     [](const zol::Catalogue&) {
         return zol::RenameSelection::patterns({{"a.dat", "k"}, {"b.dat", std::string(81, 'n')}});
     },
     "",
     false,
     {"a.dat>k 0", "refused b.dat too long"},
     {},
     zol::Failure::lock_name_too_long,
     zol::DeleteStep::moving},
    {"listed records, case of A to Z aside, with what remains",
     [](const zol::Catalogue& c) {
         return zol::RenameSelection::records(
             {listed(c, 2, "w.dat"), listed(c, 3, "p"), listed(c, 1, "b.dat", "W.DAT")});
     },
     "",
     true,
     {"b.dat>w.dat 2", "refused o.dat layout", "w.dat>b.dat 0"},
     {"a.dat", "b.dat", "w.dat", "o.dat"},
     zol::Failure::none,
     zol::DeleteStep::none},
    {"a listed record of another length stops the walk",
     [](const zol::Catalogue& c) {
         return zol::RenameSelection::records({listed(c, 0, "k"), listed(c, 2, "m", "", 1)});
     },
     "",
     true,
     {"a.dat>k 1"},
     {},
     zol::Failure::archive_read,
     zol::DeleteStep::records},
};

class Renaming : public testing::TestWithParam<std::size_t> {};

TEST_P(Renaming, WalksAsChosenAndTellsEachStep) {
    const Walk& w = walks[GetParam()];
    const Fixture f;
    const Folder& folder = f.folder;
    const std::string& before = f.before;
    const zol::Catalogue& old = f.old;
    Recorder recorder;
    recorder.veto = w.veto;
    recorder.go_on = w.go_on;
    zol::RenameResult result;
    {
        zol::ArchiveChange change;
        ASSERT_TRUE(change.begin(folder.dos_at("lock.zol"), zol::ChangeStart::in_place).ok());
        const zol::Outcome o = zol::rename_records(classic(), change, w.select(old), recorder, result);
        EXPECT_EQ(o.failure, w.failure);
        EXPECT_EQ(result.stopped, w.stopped);
        if (w.failure == zol::Failure::lock_name_too_long) {
            EXPECT_EQ(o.name, std::string(81, 'n'));
        }
        if (o) {
            ASSERT_TRUE(change.commit().ok());
        }
    }
    EXPECT_EQ(recorder.said, w.said);
    if (w.names_after.empty()) {
        EXPECT_TRUE(zoltest::file_bytes(folder.host_at("lock.zol")) == before);
        return;
    }
    const zol::Catalogue now = catalogue_of(folder);
    std::vector<std::string> names;
    for (const zol::CatalogueEntry& e : now) names.push_back(e.name);
    EXPECT_EQ(names, w.names_after);
    // One entry per record renamed, with its last name.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i].name == old[i].name) continue;
        ++changed;
        bool found = false;
        for (const zol::RenameResult::Renamed& r : result.renamed)
            found = found || (r.record_offset == now[i].record_offset && r.name == now[i].name);
        EXPECT_TRUE(found) << now[i].name;
    }
    EXPECT_EQ(result.renamed.size(), changed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Renaming, testing::Range<std::size_t>(0, walks.size()));

}  // namespace
