// The engine's free run, listing and self-free copy, below the programs: what each way of putting
// files in place guarantees when free_lock returns, which step a failure names and with which
// file, and the listing's order and grouping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/edit/free.h"
#include "engine/edit/self_free.h"
#include "engine/edit/table.h"
#include "engine/format/classic.h"
#include "platform/dos/file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_hooks.h"
#include "tests/support/test_support.h"

namespace {

using zoltest::Record;
using zoltest::Scratch;

const char* const password = "secret";

// Records what a run tells and answers the listed question as told.
struct Recorder : zol::FreeObserver {
    bool listed = true;
    std::vector<std::string> freeing_targets;
    std::vector<std::uint64_t> progress;  // every done told
    std::size_t held_count = 0;
    bool is_listed(const zol::RecordHeader&) override { return listed; }
    void freeing(const zol::RecordHeader&, std::string_view target) override {
        freeing_targets.emplace_back(target);
    }
    void advanced(std::uint64_t done, std::uint64_t) override { progress.push_back(done); }
    void held() override { ++held_count; }
};

struct Fixture {
    Scratch s;
    zol::Key key = *zol::derive_key(password);
    zol::Catalogue catalogue;

    explicit Fixture(const std::vector<Record>& records, std::size_t cut = 0) {
        zoltest::write_archive(s.host("lock.zol"), password, records, cut);
        EXPECT_TRUE(zol::verify_password(key, s.dos("lock.zol")));
        format.emplace(key);
    }
    std::optional<zol::ClassicFormat> format;  // under the archive's key byte
    zol::ArchiveLocation location() const {
        zol::ArchiveLocation l;
        l.file = l.shown = s.dos("lock.zol");
        return l;
    }
    // A run with its archive open and the catalogue read.
    void open(zol::FreeRun& run) {
        ASSERT_TRUE(run.open(location()));
        ASSERT_TRUE(run.load_catalogue(catalogue));
    }
};

int mtime_year(const std::string& host) {
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) return -1;
    struct tm tm {};
    localtime_r(&st.st_mtime, &tm);
    return tm.tm_year + 1900;
}

// One by one, a file is whole under its name when free_lock returns; grouped, it is held until
// the group goes in place, and then whole. Small, large and piece-sized data alike, each with its
// lock's date.
TEST(FreeRun, EachWayPutsFilesInPlaceWhenItSays) {
    const std::size_t big = zol::data_piece_length + 300;  // two pieces, past what writers take
    struct Row {
        const char* what;
        std::size_t length;
    };
    const Row sizes[] = {
        {"empty", 0}, {"small", 5}, {"at the writers' limit", 64 * 1024}, {"two pieces", big}};
    for (zol::FreeGrouping grouping : {zol::FreeGrouping::one_by_one, zol::FreeGrouping::grouped}) {
        const bool one_by_one = grouping == zol::FreeGrouping::one_by_one;
        std::vector<Record> records;
        for (const Row& row : sizes) {
            Record r{std::string("f") + std::to_string(records.size()) + ".txt",
                     std::string(row.length, 'x')};
            for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = static_cast<char>('a' + i % 23);
            r.date = zol::LockDate{static_cast<std::uint16_t>(1990 + records.size()), 3, 4, 5, 6, 8, 0};
            records.push_back(r);
        }
        Fixture f(records);
        Recorder told;
        zol::FreeRun run(*f.format, grouping, told);
        f.open(run);
        ASSERT_EQ(f.catalogue.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(std::string(one_by_one ? "one by one, " : "grouped, ") + sizes[i].what);
            const std::string target = f.s.dos(records[i].name);
            const zol::FreeResult freed =
                run.free_lock(f.catalogue[i].record_offset, {target, target, nullptr});
            ASSERT_TRUE(freed) << static_cast<int>(freed.step);
            if (one_by_one) {
                EXPECT_EQ(f.s.read(records[i].name), records[i].data);
                EXPECT_EQ(mtime_year(f.s.host(records[i].name)), 1990 + static_cast<int>(i));
            }
            EXPECT_EQ(run.held_count(), one_by_one ? 0u : i + 1);
            EXPECT_EQ(run.holds(target, target), !one_by_one);
        }
        if (!one_by_one) {
            EXPECT_FALSE(f.s.exists(records[0].name)) << "held files have no name yet";
            ASSERT_TRUE(run.put_in_place());
        }
        EXPECT_EQ(told.held_count, one_by_one ? 0u : records.size());
        EXPECT_EQ(told.freeing_targets.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(f.s.read(records[i].name), records[i].data) << records[i].name;
            EXPECT_EQ(mtime_year(f.s.host(records[i].name)), 1990 + static_cast<int>(i)) << records[i].name;
        }
        EXPECT_FALSE(run.holds(f.s.dos(records[0].name), f.s.dos(records[0].name)));
    }
}

// Each step a free can fail at is named, with the file as the program chose it (not the file a
// link there leads to), and the old file stays as it was.
TEST(FreeRun, AFailureNamesItsStepAndTheTargetAsChosen) {
    struct Row {
        const char* what;
        zol::FreeGrouping grouping;
        std::size_t data_length;
        std::size_t cut;      // bytes cut off the archive's end
        bool listed;          // the observer's answer
        bool place_refused;   // a confined place whose lookup failed (ENOENT)
        bool target_is_link;  // the target leads to a folder (its open gives EISDIR)
        zol::FreeStep step;
        zol::Failure failure;
        int error;
        bool progress_before;  // what came before the failure was written and told
    };
    using G = zol::FreeGrouping;
    using S = zol::FreeStep;
    using F = zol::Failure;
    const std::size_t big = 200 * 1024;
    const Row rows[] = {
        {"not the lock listed", G::one_by_one, 10, 0, false, false, false, S::header, F::archive_read, 0,
         false},
        {"a refused place", G::grouped, 10, 0, true, true, false, S::create, F::file_create, ENOENT, false},
        {"a link to a folder", G::one_by_one, 10, 0, true, false, true, S::create, F::file_create, EISDIR,
         false},
        {"a small lock cut short, grouped", G::grouped, 10, 3, true, false, false, S::data_read,
         F::archive_read, 0, false},
        {"a large lock cut short, grouped", G::grouped, big, 3, true, false, false, S::data_read,
         F::archive_read, 0, false},
        // WINZOL has always written what a cut archive gave before telling the read error.
        {"a large lock cut short, one by one", G::one_by_one, big, 3, true, false, false, S::data_read,
         F::archive_read, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f(std::vector<Record>{{"a.txt", std::string(row.data_length, 'n')}}, row.cut);
        f.s.write("target.txt", "old");
        f.s.make_folder("dir");
        ASSERT_EQ(symlink("dir", f.s.host("link.txt").c_str()), 0);
        const std::string target = f.s.dos(row.target_is_link ? "link.txt" : "target.txt");
        const std::string linked = zol::linked_file(target);
        Recorder told;
        told.listed = row.listed;
        zol::FreeRun run(*f.format, row.grouping, told);
        f.open(run);
        zol::FreeTargetPlace refused;
        refused.open_error = ENOENT;
        zol::FreeResult freed = run.free_lock(f.catalogue[0].record_offset,
                                              {target, linked, row.place_refused ? &refused : nullptr});
        if (freed) freed = run.put_in_place();
        EXPECT_EQ(freed.step, row.step);
        EXPECT_EQ(freed.outcome.failure, row.failure);
        EXPECT_EQ(freed.outcome.error, row.error);
        if (row.failure == F::archive_read)
            EXPECT_EQ(freed.outcome.name, f.s.dos("lock.zol"));
        else
            EXPECT_EQ(freed.outcome.name, target);
        EXPECT_EQ(!told.progress.empty(), row.progress_before);
        EXPECT_EQ(f.s.read("target.txt"), "old");
        EXPECT_EQ(f.s.entries(), (std::vector<std::string>{"dir", "link.txt", "lock.zol", "target.txt"}));
    }
}

// A file held that cannot take its target's place is named as the program chose it, at its place
// among those held; the file before it is in place, the target of the failed one as it was.
TEST(FreeRun, AGroupThatFailsNamesTheFileAsChosen) {
    SKIP_WITHOUT_TEST_HOOKS();
    Fixture f(std::vector<Record>{{"a.txt", "alpha"}, {"b.txt", "beta"}});
    f.s.write("real.txt", "old");
    ASSERT_EQ(symlink("real.txt", f.s.host("link.txt").c_str()), 0);
    Recorder told;
    zol::FreeRun run(*f.format, zol::FreeGrouping::grouped, told);
    f.open(run);
    const std::string first = f.s.dos("first.txt"), link = f.s.dos("link.txt");
    ASSERT_TRUE(run.free_lock(f.catalogue[0].record_offset, {first, first, nullptr}));
    ASSERT_TRUE(run.free_lock(f.catalogue[1].record_offset, {link, zol::linked_file(link), nullptr}));
    // The group's fault points: the sync of each file (1, 2; too few for one sync of the whole
    // file system), the first file's rename (3), the second's (4).
    zol_test::ScopedEnv fault("ZOL_FAULT", "write:4");
    dos::reset_fault_injection();
    const zol::FreeResult put = run.put_in_place();
    dos::reset_fault_injection();
    EXPECT_EQ(put.step, zol::FreeStep::put);
    EXPECT_EQ(put.failed_at, 1u);
    EXPECT_EQ(put.outcome.name, link);
    EXPECT_EQ(f.s.read("first.txt"), "alpha");
    EXPECT_EQ(f.s.read("real.txt"), "old");
    EXPECT_EQ(run.held_count(), 0u);
}

TEST(FreeRun, TheArchiveIsKnownByItsNameAndThroughLinks) {
    Fixture f(std::vector<Record>{{"a.txt", "alpha"}});
    f.s.write("other.zol", "x");
    ASSERT_EQ(symlink("lock.zol", f.s.host("alias.zol").c_str()), 0);
    Recorder told;
    zol::FreeRun run(*f.format, zol::FreeGrouping::grouped, told);
    f.open(run);
    struct Row {
        std::string target;
        bool archive;
    };
    std::string upper = f.s.dos("LOCK.ZOL");
    const Row rows[] = {
        {f.s.dos("lock.zol"), true},  {upper, true},
        {f.s.dos("alias.zol"), true}, {f.s.dos("other.zol"), false},
        {f.s.dos("none.zol"), false},
    };
    for (const Row& row : rows) EXPECT_EQ(run.is_archive(row.target), row.archive) << row.target;
}

// zol -t's listing: sorted byte for byte (a double-byte name after every ASCII one), each lock
// under the first pattern that shows it and never twice, a pattern that finds nothing new empty.
TEST(LockListing, SortsAndGroupsByPattern) {
    const std::string kana = "\x83\x41.txt";  // CP932, first byte 0x83
    struct Row {
        const char* what;
        std::vector<std::string> patterns;
        std::vector<std::vector<std::string>> groups;
        std::size_t shown;
    };
    const Row rows[] = {
        {"no patterns", {}, {}, 0},
        {"one pattern", {"*.txt"}, {{"b.txt", "c.txt", kana}}, 3},
        {"a later pattern shows nothing twice", {"b*.*", "*.*"}, {{"b.txt"}, {"a.doc", "c.txt", kana}}, 4},
        {"a pattern that finds nothing new", {"*.*", "a.doc"}, {{"a.doc", "b.txt", "c.txt", kana}, {}}, 4},
    };
    zol::Catalogue catalogue;
    for (const std::string& name : {std::string("c.txt"), kana, std::string("a.doc"), std::string("b.txt")}) {
        zol::CatalogueEntry e;
        e.name = name;
        catalogue.push_back(e);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zol::LockListing listing;
        listing.catalogue = catalogue;
        zol::lay_out_listing(row.patterns, listing);
        std::vector<std::string> sorted;
        for (const zol::CatalogueEntry* e : listing.sorted) sorted.push_back(e->name);
        EXPECT_EQ(sorted, (std::vector<std::string>{"a.doc", "b.txt", "c.txt", kana}));
        std::vector<std::vector<std::string>> groups;
        for (const zol::TableGroup& g : listing.groups) {
            groups.emplace_back();
            for (const zol::CatalogueEntry* e : g.entries) groups.back().push_back(e->name);
        }
        EXPECT_EQ(groups, row.groups);
        EXPECT_EQ(listing.shown, row.shown);
    }
}

TEST(LockListing, ReadsTheArchiveItIsGiven) {
    Fixture f(std::vector<Record>{{"b.txt", "B"}, {"a.txt", "A"}});
    zol::LockListing listing;
    ASSERT_TRUE(zol::read_listing(*f.format, f.location(), {"a*"}, listing));
    ASSERT_EQ(listing.sorted.size(), 2u);
    EXPECT_EQ(listing.sorted[0]->name, "a.txt");
    ASSERT_EQ(listing.groups.size(), 1u);
    EXPECT_EQ(listing.groups[0].entries.size(), 1u);
    zol::ArchiveLocation missing = f.location();
    missing.file = f.s.dos("none.zol");
    EXPECT_EQ(zol::read_listing(*f.format, missing, {}, listing).failure, zol::Failure::archive_open);
}

// The self-free copy takes the tail from its offset, whole, in any piece size, and tells how far
// it got out of the tail's length.
TEST(SelfFreeCopy, CopiesTheTailInPieces) {
    struct Row {
        std::size_t length, offset, piece;
    };
    const Row rows[] = {{0, 0, 512},       {1000, 0, 512},  {1000, 999, 512},
                        {1000, 1000, 512}, {5000, 17, 512}, {5000, 17, zol::data_piece_length},
                        {1024, 0, 512}};
    struct Told : zol::Progress {
        std::vector<std::uint64_t> done;
        std::uint64_t total = 0;
        void advanced(std::uint64_t d, std::uint64_t t) override {
            done.push_back(d);
            total = t;
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.length) + " from " + std::to_string(row.offset) + " by " +
                     std::to_string(row.piece));
        Scratch s;
        std::string bytes(row.length, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        s.write("from", bytes);
        s.write("to", "head");
        dos::File from, to;
        ASSERT_TRUE(from.open(s.dos("from"), dos::OpenMode::read));
        ASSERT_TRUE(to.open(s.dos("to"), dos::OpenMode::read_write));
        ASSERT_TRUE(to.seek_end());
        Told told;
        ASSERT_TRUE(zol::copy_file_tail(from, row.offset, to, row.piece, &told));
        to.close();
        EXPECT_EQ(s.read("to"), "head" + bytes.substr(row.offset));
        const std::uint64_t tail = row.length - row.offset;
        EXPECT_EQ(told.done.size(), (tail + row.piece - 1) / row.piece);
        if (!told.done.empty()) {
            EXPECT_EQ(told.done.back(), tail);
            EXPECT_EQ(told.total, tail);
        }
    }
}

TEST(SelfFreeCopy, TellsWhichSideFailed) {
    Scratch s;
    s.write("from", "data");
    s.write("to", "");
    dos::File from, to, closed;
    ASSERT_TRUE(from.open(s.dos("from"), dos::OpenMode::read));
    ASSERT_TRUE(to.open(s.dos("to"), dos::OpenMode::read));  // not open for writing
    const zol::Outcome write = zol::copy_file_tail(from, 0, to, 512);
    EXPECT_EQ(write.failure, zol::Failure::file_write);
    EXPECT_NE(write.error, 0);
    const zol::Outcome read = zol::copy_file_tail(closed, 0, to, 512);
    EXPECT_EQ(read.failure, zol::Failure::archive_read);
    EXPECT_NE(read.error, 0);
}

// The build is an executable file under the target's name only once finished: an existing file
// stays whole until then, and a build given up leaves it as it was.
TEST(SelfFreeBuild, ReplacesTheTargetOnlyWhenFinished) {
    Scratch s;
    s.write("stub", "STUB");
    s.write("out.exe", "old");
    ASSERT_EQ(chmod(s.host("out.exe").c_str(), 0600), 0);
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "finished" : "given up");
        {
            zol::SelfFreeBuild build;
            ASSERT_TRUE(build.begin(s.dos("out.exe"), s.dos("out.exe")));
            dos::File stub;
            ASSERT_TRUE(stub.open(s.dos("stub"), dos::OpenMode::read));
            ASSERT_TRUE(build.append(stub, 0, 512));
            ASSERT_TRUE(build.stamp(zol::LockDate{1999, 12, 31, 23, 59, 58, 0}));
            EXPECT_EQ(s.read("out.exe"), "old");
            if (finish) {
                ASSERT_TRUE(build.finish());
            }
        }
        EXPECT_EQ(s.read("out.exe"), finish ? "STUB" : "old");
        EXPECT_EQ(s.entries(), (std::vector<std::string>{"out.exe", "stub"}));
    }
    struct stat st {};
    ASSERT_EQ(stat(s.host("out.exe").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(mtime_year(s.host("out.exe")), 1999);
    zol::SelfFreeBuild refused;
    s.make_folder("dir.exe");
    const zol::Outcome begun = refused.begin(s.dos("dir.exe"), s.dos("dir.exe"));
    EXPECT_EQ(begun.failure, zol::Failure::file_create);
    EXPECT_EQ(begun.name, s.dos("dir.exe"));
}

}  // namespace
