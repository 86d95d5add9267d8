// Locking through the engine: the search and open that give one status per free file, the
// expansion that makes a folder's part of the paths once, the writer that collects records, and
// the operations' records and returned catalogue.
#include "engine/edit/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/fileserv.h"
#include "engine/names.h"
#include "engine/wildcard.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"
#include "platform/dos/search.h"
#include "tests/engine/engine_test_util.h"

namespace {

using engine_test::Folder;
using engine_test::random_bytes;

// A password that yields no key fails the calling test but still returns a default Key, so the
// test runs on instead of dereferencing an empty optional. EXPECT is used because gtest's ASSERT
// macros return void and cannot stand in a function that returns a value.
zol::Key key_for(std::string_view pw) {
    const std::optional<zol::Key> key = zol::derive_key(pw);
    EXPECT_TRUE(key.has_value());
    return key.value_or(zol::Key{});
}

// Works on its own copy, since lower_name changes the string in place; callers keep the path in
// its original case.
std::string lowered(std::string s) {
    zol::lower_name(s);
    return s;
}

// The expansion builds each path from its folder's full path, made once; every path must be what
// the full-path function gives for that file on its own, and the 256-byte limit must fall on the
// same byte.
TEST(LockExpansion, PathsAreThoseOfTheFullPathFunctionFileByFile) {
    // The relative patterns below find these files only while this folder is the current one. The
    // mixed case of Sub and One.TXT gives the lower-casing something to change.
    Folder folder;
    folder.folder("Sub");
    folder.folder("Sub/Deeper");
    folder.file("Sub/One.TXT", "1");
    folder.file("Sub/two.txt", "2");
    folder.file("Sub/Deeper/three.txt", "3");
    folder.file("top.txt", "t");
    struct Row {
        const char* what;
        std::string pattern;
    };
    // The dot-dot row climbs back out of Deeper, so it finds One.TXT and two.txt in Sub and not
    // three.txt.
    const Row rows[] = {
        {"current folder", "*"},
        {"relative folder in another case", "SUB\\*"},
        {"dot and dot-dot on the way", ".\\sub\\deeper\\..\\*.txt"},
        {"slash as the separator", "sub/deeper/*"},
        {"absolute DOS path", folder.dos + "\\Sub\\*"},
        {"one plain name", "sub\\ONE.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const zol::FreeFileList list = zol::expand_free_files(row.pattern, "", false);
        ASSERT_FALSE(list.files.empty());
        // found counts the matches and files holds those whose path fits. No path here is near the
        // limit, so the two agree; the next test makes them differ.
        EXPECT_EQ(list.found, list.files.size());
        // found_name has no folder part, so the pattern's own drive and folder are put in front of
        // it. That gives full_path the same file on its own, without the folder path the expansion
        // made once.
        const dos::PathParts parts = dos::split_path(row.pattern);
        for (const zol::FreeFile& file : list.files) {
            const auto full = dos::full_path(parts.drive + parts.dir + file.found_name);
            ASSERT_TRUE(full.has_value());
            EXPECT_EQ(file.path, lowered(*full));
            // The host name opens beneath the list's folder.
            dos::File opened;
            dos::File::Status status;
            // host_name keeps the spelling on disk, which a case-sensitive host needs. The
            // descriptor belongs to list.folder, so the list must live as long as names are opened
            // beneath it.
            EXPECT_TRUE(opened.open_beneath(list.folder.fd(), file.host_name, status)) << file.host_name;
        }
    }
}

TEST(LockExpansion, TheLengthLimitFallsOnTheSameByte) {
    Folder folder;
    // A folder whose full path leaves room for names of a chosen length up to 256 bytes.
    std::string rel;
    // Counts the bytes of the full path in front of the file name, the separator included.
    std::size_t at = folder.dos.size() + 1;
    // Each pass adds a folder of 40 letters and a separator, 41 bytes, until at reaches 140 or
    // more. With a base path of 20 bytes, at goes 21, 62, 103, 144: three folders, which leave 112
    // bytes for the name.
    for (char c = 'a'; at + 60 < 200; ++c) {
        rel += std::string(40, c) + "/";
        at += 41;
    }
    folder.folder(rel);
    const std::size_t room = 256 - at;  // a name of this length makes a full path of 256 bytes
    // The extension takes 4 bytes, so this name has exactly room bytes and the next has one more.
    // With room at 112 that is 108 letters against 109, and full paths of 256 and 257 bytes.
    const std::string fits = std::string(room - 4, 'f') + ".txt";
    const std::string over = std::string(room - 3, 'g') + ".txt";
    folder.file(rel + fits, "x");
    folder.file(rel + over, "y");
    std::string dos_rel = rel;
    std::replace(dos_rel.begin(), dos_rel.end(), '/', '\\');
    const zol::FreeFileList list = zol::expand_free_files(dos_rel + "*.txt", "", false);
    // Both files count as found although only one can be used. The limit is inclusive: a path of
    // exactly 256 bytes stays in files.
    EXPECT_EQ(list.found, 2u);
    ASSERT_EQ(list.files.size(), 1u);
    EXPECT_EQ(list.files[0].path.size(), 256u);
    EXPECT_EQ(list.files[0].found_name, fits);
    ASSERT_EQ(list.too_long.size(), 1u);
    // A name that is too long is told as the pattern reached it, the relative folder with the
    // found name, and not as a full path.
    EXPECT_EQ(list.too_long[0], dos_rel + over);
}

// Without the status of each entry the search must still report exactly what it reported with it:
// only what the listing itself calls a regular file goes unasked.
TEST(FolderSearch, WithoutStatusReportsWhatTheSearchWithStatusReports) {
    Folder folder;
    folder.file("plain.dat", "12345");
    folder.file("Upper.DAT", "abc");
    // A folder listing calls a link a link, whatever it leads to. Only a status can tell
    // to_plain.dat, which is reported, from dangling.dat, which is not, so links must be asked
    // about even in the search without status.
    folder.link("to_plain.dat", "plain.dat");
    folder.link("dangling.dat", "nowhere.dat");
    folder.fifo("pipe.dat");
    folder.folder("dir.dat");
    folder.link("to_dir.dat", "dir.dat");
    // The directory attribute adds folders to the files instead of selecting folders alone: three
    // names become five. The FIFO and the dangling link appear in neither search.
    for (const std::uint8_t attribute : {std::uint8_t{0}, dos::attr_directory}) {
        SCOPED_TRACE(static_cast<int>(attribute));
        const dos::FolderSearch asked = dos::search_folder("*.dat", attribute, true);
        const dos::FolderSearch unasked = dos::search_folder("*.dat", attribute, false);
        // The sizes must agree before the loop, which uses one index for both results. host_names
        // runs parallel to entries, so index i means the same file in each.
        ASSERT_EQ(unasked.entries.size(), asked.entries.size());
        for (std::size_t i = 0; i < asked.entries.size(); ++i) {
            EXPECT_EQ(unasked.entries[i].name, asked.entries[i].name);
            EXPECT_EQ(unasked.entries[i].attribute, asked.entries[i].attribute);
            EXPECT_EQ(unasked.host_names[i], asked.host_names[i]);
        }
        std::vector<std::string> names;
        for (const dos::FoundEntry& e : asked.entries) names.push_back(e.name);
        // Vectors compare in order, so these lists also fix the sorting and the lower-casing:
        // Upper.DAT is expected as upper.dat, and last.
        const std::vector<std::string> files = {"plain.dat", "to_plain.dat", "upper.dat"};
        const std::vector<std::string> with_folders = {"dir.dat", "plain.dat", "to_dir.dat", "to_plain.dat",
                                                       "upper.dat"};
        EXPECT_EQ(names, attribute ? with_folders : files);
        // The same entries as the search that keeps no folder.
        std::vector<std::string> plain;
        for (const dos::FoundEntry& e : dos::search_directory("*.dat", attribute)) plain.push_back(e.name);
        EXPECT_EQ(plain, names);
    }
    const dos::FolderSearch unasked = dos::search_folder("*.dat", 0, false);
    ASSERT_EQ(unasked.host_names.size(), 3u);
    // Entry 2 is the one reported as upper.dat; its host name must keep the case on disk, or it
    // could not be opened on a case-sensitive host.
    EXPECT_EQ(unasked.host_names[2], "Upper.DAT");
}

// What opens beneath a folder and what one status of it says; nothing waits on a FIFO.
TEST(OpenBeneath, OpensRegularFilesOnlyAndTellsTheirSizeAndDate) {
    Folder folder;
    folder.file("five.dat", "12345");
    folder.link("link.dat", "five.dat");
    folder.fifo("pipe.dat");
    folder.folder("dir.dat");
    folder.link("dangling.dat", "nowhere.dat");
    // UTIME_OMIT leaves the access time alone; the second element sets the modification time to
    // the exact second checked below.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.host_at("five.dat").c_str(), times, 0), 0);
    dos::Folder held;
    ASSERT_TRUE(held.open_host(folder.host));
    struct Row {
        const char* name;
        int error;  // 0: opens
    };
    // Links are followed, so link.dat must show the size and date of five.dat, and a dangling link
    // fails just like an absent name. An ordinary blocking open of a FIFO for reading waits for a
    // writer, so an open that waited would hang the test at pipe.dat instead of failing it.
    const Row rows[] = {
        {"five.dat", 0},     {"link.dat", 0},          {"pipe.dat", EACCES},
        {"dir.dat", EISDIR}, {"dangling.dat", ENOENT}, {"absent.dat", ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dos::File file;
        dos::File::Status status;
        const bool opened = file.open_beneath(held.fd(), row.name, status);
        EXPECT_EQ(opened, row.error == 0);
        if (!opened) {
            EXPECT_EQ(file.error(), row.error);
            continue;
        }
        EXPECT_EQ(status.size, 5);
        EXPECT_EQ(status.mtime, 1700000000);
        // The buffer is larger than the file, so a count of 5 shows that the read stops at the
        // file's end, and that it starts at the first byte after the open.
        char bytes[8] = {};
        EXPECT_EQ(file.read(bytes, sizeof bytes), 5u);
        EXPECT_EQ(std::string(bytes, 5), "12345");
    }
}

TEST(WriterCollect, HoldsRecordsUntilTheBufferIsFullAndKeepsEveryByteInOrder) {
    Folder folder;
    struct Row {
        const char* what;
        std::vector<std::size_t> appends;
        std::int64_t written_before_flush;  // bytes the file holds before the flush (10 held first)
    };
    const std::size_t c = zol::ArchiveWriter::collect_length;
    // In the first row 10 + 103 + 400 + 103 + 5000 = 5616 bytes all stay held. In the second, 10 +
    // (c - 10) fills the buffer exactly, so c bytes are in the file and the last 20 wait for the
    // flush. In the third, the 113 bytes held must go out before the large piece to keep the
    // order, and the file has c + 120 bytes with nothing left to flush.
    const Row rows[] = {
        {"small records stay in memory", {103, 400, 103, 5000}, 0},
        {"a full buffer is written", {c - 10, 20}, static_cast<std::int64_t>(c)},
        {"a large piece goes behind what is held", {103, c + 7}, static_cast<std::int64_t>(10 + 103 + c + 7)},
    };
    const std::string name = folder.dos_at("w.zol");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::create));
        zol::ArchiveWriter writer(archive);
        const auto head = random_bytes(10, 3);
        // This append must come before collect(): the first row expects a file length of 0, which
        // shows that starting to collect does not write out what was already held.
        ASSERT_TRUE(writer.append(head.data(), head.size()));  // held before collecting begins
        writer.collect();
        std::vector<std::uint8_t> expected = head;
        unsigned seed = 5;
        for (const std::size_t n : row.appends) {
            // Each piece has its own seed, 6, 7 and so on, so pieces swapped, repeated or lost
            // show up when the whole file is compared.
            const auto bytes = random_bytes(n, ++seed);
            ASSERT_TRUE(writer.append(bytes.data(), bytes.size()));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        // Measured before the flush, the length counts only what has really reached the file.
        EXPECT_EQ(archive.length(), row.written_before_flush);
        ASSERT_TRUE(writer.flush());
        archive.close();
        EXPECT_EQ(folder.read_bytes("w.zol"), expected);
    }
}

// Records written by a lock run take the layout they were asked for, whichever operation writes
// them, and the archive reads back as the files it was made of.
TEST(LockOperations, RecordsTakeTheWritersLayout) {
    // Ignores everything a run tells. A file that was skipped still shows, because the locked
    // counts and the catalogue are checked afterwards.
    struct Quiet : zol::LockObserver {
        void no_current_directory() override {}
        void path_too_long(std::string_view) override {}
        void is_the_archive(std::string_view) override {}
        void name_too_long(std::string_view) override {}
        void name_in_use(std::string_view) override {}
        void does_not_fit(const zol::Outcome&) override {}
        void nothing_found(std::string_view) override {}
        void locking(std::string_view, std::string_view) override {}
        void locked() override {}
    };
    for (const zol::RecordLayout layout : {zol::RecordLayout::zol, zol::RecordLayout::winzol}) {
        SCOPED_TRACE(layout == zol::RecordLayout::zol ? "zol" : "winzol");
        Folder folder;
        folder.file("a.dat", std::string(3000, 'a'));
        folder.file("b.dat", "bb");
        folder.file("c.dat", std::string(20000, 'c'));
        const std::string name = folder.dos_at("lock.zol");
        // Goes in with the format module and the password; create_with_locks fills in made, the
        // format that add_locks then works with.
        zol::NewArchiveFormat key{zol::format_module(zol::FormatId::classic), "kej", nullptr};
        Quiet quiet;
        // The second string of each pair is the name to store, and an empty one keeps the file's
        // own name. So b.dat must come back as bee.dat, and a.dat unchanged.
        const zol::LockResult made =
            zol::create_with_locks(lowered(name), key, layout, {{"a.dat", ""}, {"b.dat", "bee.dat"}}, quiet);
        ASSERT_TRUE(made.ok()) << static_cast<int>(made.step);
        EXPECT_TRUE(made.created);
        EXPECT_EQ(made.locked, 2);
        ASSERT_TRUE(key.made);
        // Adds through the other operation, so the third record shows whether it keeps the layout
        // as creation does.
        const zol::LockResult added =
            zol::add_locks(lowered(name), *key.made, layout, {{"c.dat", ""}}, quiet);
        ASSERT_TRUE(added.ok()) << static_cast<int>(added.step);
        EXPECT_EQ(added.locked, 1);

        // Derived afresh from the password and not taken from key.made, so the archive has to be
        // readable by someone who has only the password.
        zol::Key check = key_for("kej");
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::read));
        ASSERT_TRUE(zol::check_password(check, archive));
        zol::Catalogue catalogue;
        ASSERT_TRUE(zol::load_catalogue(check, archive, catalogue));
        ASSERT_EQ(catalogue.size(), 3u);
        const char* names[] = {"a.dat", "bee.dat", "c.dat"};
        const std::size_t lengths[] = {3000, 2, 20000};
        // Records must lie back to back from the end of the password check, in the order they were
        // locked. The second starts at check_length() + header length + 3000. After the loop, at
        // must equal the file's length, so no byte is left over behind the last record.
        std::uint64_t at = check.check_length();
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(catalogue[i].name, names[i]);
            EXPECT_EQ(catalogue[i].header_length,
                      layout == zol::RecordLayout::zol ? zol::zol_header_length : zol::winzol_header_length);
            EXPECT_EQ(catalogue[i].data_length, lengths[i]);
            EXPECT_EQ(catalogue[i].record_offset, at);
            at += catalogue[i].header_length + catalogue[i].data_length;
        }
        EXPECT_EQ(static_cast<std::uint64_t>(archive.length()), at);
        // The last record's data decipher to the file.
        zol::RecordReader reader(check, archive);
        zol::RecordHeader header;
        // header_at leaves the reader at the data behind the header, so read_data has to follow it
        // directly.
        ASSERT_EQ(reader.header_at(catalogue[2].record_offset, header), 1);
        std::string data(20000, '\0');
        EXPECT_EQ(reader.read_data(data.data(), data.size()), data.size());
        EXPECT_EQ(data, std::string(20000, 'c'));
    }
}

// WINZOL's append returns the catalogue its LockTable takes: it must be the committed file's,
// offsets included, whichever record is replaced and whether the records behind it moved in place
// or through a working copy.
TEST(LockOperations, AppendOneRecordReturnsTheCommittedCatalogue) {
    struct Row {
        const char* what;
        int replaced;     // index of the record replaced, -1 for none
        std::size_t big;  // data length of the records, large ones push the change to a copy
    };
    // In the last row each record has at least 6 MiB (6291456 bytes), so replacing the first
    // leaves over 12 MiB behind it to move.
    const Row rows[] = {
        {"none replaced", -1, 500},
        {"first replaced", 0, 500},
        {"middle replaced", 1, 500},
        {"last replaced", 2, 500},
        {"first replaced, records behind large", 0, std::size_t{6} << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Folder folder;
        const std::string name = lowered(folder.dos_at("lock.zol"));
        zol::NewArchiveFormat made{zol::format_module(zol::FormatId::classic), "kej", nullptr};
        ASSERT_TRUE(zol::create_archive(name, made).ok());
        ASSERT_TRUE(made.made);
        // Refers to the object made.made points to, so made must stay in scope as long as key is
        // used.
        const zol::ArchiveFormat& key = *made.made;
        // The lengths differ by one byte, 500, 501 and 502 in the small rows, so entries mixed up
        // in the returned catalogue show in data_length as well as in the name.
        for (int i = 0; i < 3; ++i) {
            const std::string file = "r" + std::to_string(i) + ".dat";
            folder.write(file,
                         random_bytes(row.big + static_cast<std::size_t>(i), static_cast<unsigned>(i + 1)));
            dos::File free;
            ASSERT_TRUE(free.open(folder.dos_at(file), dos::OpenMode::read));
            ASSERT_TRUE(zol::append_one_record(name, key, zol::RecordLayout::winzol, free,
                                               folder.dos_at(file), file, nullptr)
                            .ok());
        }
        // Read from the file before the change, this gives the offset, name and length that a
        // replacement must state.
        zol::Catalogue before;
        ASSERT_TRUE(zol::load_catalogue(key, name, before));
        ASSERT_EQ(before.size(), 3u);
        folder.write("new.dat", random_bytes(777, 9));
        dos::File free;
        ASSERT_TRUE(free.open(folder.dos_at("new.dat"), dos::OpenMode::read));
        std::optional<zol::ReplacedRecord> replaced;
        if (row.replaced >= 0) {
            const zol::CatalogueEntry& e = before[static_cast<std::size_t>(row.replaced)];
            // The name as the table shows it, in another case.
            std::string shown = e.name;
            // Turns r0.dat into R0.dat, so the record must be matched without regard to case. The
            // arithmetic holds only for a first character from a to z.
            shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
            replaced = zol::ReplacedRecord{e.record_offset, shown, e.data_length};
        }
        // A null last argument means a plain append. Otherwise it points into replaced, which has
        // to outlive the call.
        const zol::AppendResult r =
            zol::append_one_record(name, key, zol::RecordLayout::winzol, free, folder.dos_at("new.dat"),
                                   "new.dat", replaced ? &*replaced : nullptr);
        ASSERT_TRUE(r.ok()) << static_cast<int>(r.step);
        zol::Catalogue now;
        ASSERT_TRUE(zol::load_catalogue(key, name, now));
        ASSERT_EQ(r.entries.size(), now.size());
        // A replacement takes one record out and puts one in, so three stay three; a plain append
        // makes four.
        EXPECT_EQ(now.size(), row.replaced >= 0 ? 3u : 4u);
        // The offsets are what a stale catalogue would get wrong. When the middle record goes, the
        // third moves forward by one WINZOL header and 501 bytes, and the returned entry must
        // already say so.
        for (std::size_t i = 0; i < now.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.entries[i].name, now[i].name);
            EXPECT_EQ(r.entries[i].record_offset, now[i].record_offset);
            EXPECT_EQ(r.entries[i].data_length, now[i].data_length);
            EXPECT_EQ(r.entries[i].date, now[i].date);
            EXPECT_EQ(r.entries[i].header_length, now[i].header_length);
        }
        // The new record goes to the end even when it replaces the first one; it does not take
        // over the old place.
        EXPECT_EQ(now.back().name, "new.dat");
        EXPECT_EQ(now.back().header_length, zol::winzol_header_length);
    }
}

// A record to replace that is no longer where the table saw it leaves the archive as it was.
TEST(LockOperations, AReplacedRecordThatMovedChangesNothing) {
    struct Row {
        const char* what;
        std::int64_t offset_shift;
        const char* name;
        std::int64_t length_shift;
    };
    // Each row gets one of the three values wrong and leaves the others right, so each value must
    // be checked for itself. The wrong name has the same length as the right one, so a check of
    // the name's length alone would not do.
    const Row rows[] = {
        {"other offset", 1, "r0.dat", 0},
        {"other name", 0, "r1.dat", 0},
        {"other length", 0, "r0.dat", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Folder folder;
        const std::string name = lowered(folder.dos_at("lock.zol"));
        zol::NewArchiveFormat made{zol::format_module(zol::FormatId::classic), "kej", nullptr};
        ASSERT_TRUE(zol::create_archive(name, made).ok());
        ASSERT_TRUE(made.made);
        const zol::ArchiveFormat& key = *made.made;
        folder.write("r0.dat", random_bytes(300, 1));
        folder.write("new.dat", random_bytes(30, 2));
        dos::File free;
        ASSERT_TRUE(free.open(folder.dos_at("r0.dat"), dos::OpenMode::read));
        ASSERT_TRUE(zol::append_one_record(name, key, zol::RecordLayout::winzol, free,
                                           folder.dos_at("r0.dat"), "r0.dat", nullptr)
                        .ok());
        // Taken once the first record is in the file, so the comparison at the end covers the
        // whole archive and not just its catalogue.
        const std::vector<std::uint8_t> bytes = folder.read_bytes("lock.zol");
        // The archive holds one record, so it starts at records_offset() and has 300 bytes of
        // data. The last row therefore claims the right offset and name with a length of 301.
        const zol::ReplacedRecord replaced{
            static_cast<std::uint32_t>(key.records_offset() + row.offset_shift), row.name,
            static_cast<std::uint32_t>(300 + row.length_shift)};
        dos::File other;
        ASSERT_TRUE(other.open(folder.dos_at("new.dat"), dos::OpenMode::read));
        const zol::AppendResult r = zol::append_one_record(name, key, zol::RecordLayout::winzol, other,
                                                           folder.dos_at("new.dat"), "new.dat", &replaced);
        // The mismatch is told as a failure to read the archive, and entries stays empty, so the
        // caller gets no catalogue to take over for a change that was not made.
        EXPECT_EQ(r.step, zol::AppendStep::read);
        EXPECT_EQ(r.outcome.failure, zol::Failure::archive_read);
        EXPECT_TRUE(r.entries.empty());
        EXPECT_EQ(folder.read_bytes("lock.zol"), bytes);
    }
}

}  // namespace
