/*
 * Checks the index that spares name resolution from listing a folder again at each lookup. A
 * NameIndexScope puts an index in use, and dos::resolve and the file functions then work with it
 * without being handed it. The tests pull two ways: changes made through the layer must be
 * followed while listings() stays at one, and changes made directly on the host must be noticed at
 * the next lookup. The later tests cover the folder handles the index lends, which must give way
 * when another folder takes the same path, and the nesting of scopes.
 */
#include "platform/dos/name_index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/file.h"
#include "platform/dos/path.h"
#include "tests/support/scoped_env.h"

namespace {

using zol_test::TestFolder;

// A name that is not there still yields the host path it would get, so callers check exists
// separately. "(none)" appears only when resolution is refused, and cannot equal an absolute host
// path.
std::string host_of(const std::string& dos_path) {
    auto r = dos::resolve(dos_path);
    return r ? r->host : "(none)";
}

TEST(NameIndex, ListsAFolderOnceForManyNamesThatAreNotThere) {
    TestFolder folder;
    folder.file("Present.TXT");
    // The index is declared before its scope, so the scope ends first and the index outlasts its
    // use.
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    // To say that a name is absent, whatever its case, takes knowledge of all names in the folder.
    // One listing has to serve these 50 lookups and the one for the present file after them.
    for (int i = 0; i < 50; ++i) {
        auto r = dos::resolve(folder.dos_at("missing" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->exists);
    }
    EXPECT_EQ(host_of(folder.dos_at("present.txt")), folder.host_at("Present.TXT"));
    EXPECT_EQ(index.listings(), 1u);
}

// Each row: a change made through the layer, then the name looked up again; the index follows
// without listing the folder again.
struct OwnChange {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // comes from the TestFolder argument.
    void (*change)(const TestFolder&);
    const char* lookup;    // DOS name resolved after the change
    // For a name that is gone this is the lower-case form a new file would get: looking up
    // "OLD.txt" after the removal gives "old.txt", not the former "Old.TXT".
    const char* expected;  // host name it resolves to
    bool exists;
};
void PrintTo(const OwnChange& c, std::ostream* os) { *os << c.name; }

class NameIndexOwnChanges : public ::testing::TestWithParam<OwnChange> {};

TEST_P(NameIndexOwnChanges, KeepTheIndexInStep) {
    TestFolder folder;
    folder.file("Old.TXT");
    // The source of the renames in the table; it has to exist before the folder is listed, so that
    // the index knows it and must forget it when it moves.
    folder.file(".work");
    const auto& c = GetParam();
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    // Looking up a missing name fills the index before the change. Without this the first listing
    // would come after the change and hide an update the index had missed.
    ASSERT_FALSE(dos::resolve(folder.dos_at("nothing-here"))->exists);  // the folder is listed now
    c.change(folder);
    auto r = dos::resolve(folder.dos_at(c.lookup));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, folder.host_at(c.expected));
    EXPECT_EQ(r->exists, c.exists);
    // Still the one listing from before the change, so the right answer above came from the index
    // being updated and not from reading the folder again.
    EXPECT_EQ(index.listings(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameIndexOwnChanges,
    ::testing::Values(OwnChange{"create_is_found_in_another_case",
                                [](const TestFolder& f) {
                                    dos::File file;
                                    // open_host takes a host path, so the mixed case is kept as
                                    // given. The index has to record "Made.TXT" in that spelling
                                    // for "MADE.txt" to find it.
                                    ASSERT_TRUE(file.open_host(f.host_at("Made.TXT"), dos::OpenMode::create));
                                },
                                "MADE.txt", "Made.TXT", true},
                      OwnChange{
                          "removal_is_gone",
                          [](const TestFolder& f) { ASSERT_TRUE(dos::remove_file(f.dos_at("old.txt"))); },
                          "OLD.txt", "old.txt", false},
                      OwnChange{"rename_takes_the_new_name",
                                [](const TestFolder& f) {
                                    // No entry matches "Fresh.txt" in any case, so the target is a
                                    // new name and is made in lower case.
                                    ASSERT_TRUE(dos::replace_file(f.dos_at(".work"), f.dos_at("Fresh.txt")));
                                },
                                "FRESH.TXT", "fresh.txt", true},
                      OwnChange{"rename_over_a_case_variant_keeps_its_host_name",
                                [](const TestFolder& f) {
                                    // "old.txt" matches the existing "Old.TXT", so the rename
                                    // lands on that file and keeps its spelling instead of leaving
                                    // two names that differ only in case.
                                    ASSERT_TRUE(dos::replace_file(f.dos_at(".work"), f.dos_at("old.txt")));
                                },
                                "OLD.TXT", "Old.TXT", true},
                      OwnChange{"renamed_away_is_gone",
                                [](const TestFolder& f) {
                                    // Here the lookup is for the source: a rename must take the
                                    // old name out of the index as well as put the new one in.
                                    ASSERT_TRUE(dos::replace_file(f.dos_at(".work"), f.dos_at("other")));
                                },
                                ".WORK", ".work", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NameIndex, SeesWhatAnotherProgramChanged) {
    TestFolder folder;
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    // Fills the index with a listing that lacks the name, so the file made next contradicts what
    // is known.
    EXPECT_FALSE(dos::resolve(folder.dos_at("late.txt"))->exists);
    std::ofstream(folder.host_at("LATE.txt")) << "x";  // not through the layer
    EXPECT_EQ(host_of(folder.dos_at("late.txt")), folder.host_at("LATE.txt"));
    // A second spelling made outside makes the name ambiguous at once.
    std::ofstream(folder.host_at("Late.TXT")) << "y";
    dos::ResolveError error;
    // The folder now holds "LATE.txt" and "Late.TXT". Neither equals "late.txt" exactly and both
    // match without case, so there is no single answer to give.
    EXPECT_FALSE(dos::resolve(folder.dos_at("late.txt"), &error));
    EXPECT_EQ(error, dos::ResolveError::ambiguous);
}

// Files made as one batch: the index follows them without listing the folder again; what another
// program changed before a batch, or after it, is still seen.
TEST(NameIndex, ABatchOfOwnChangesStaysInStep) {
    TestFolder folder;
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    // The file object ends with the call, so each file is closed again before the next is made and
    // before the batch ends.
    auto make = [&](const std::string& name) {
        dos::File file;
        ASSERT_TRUE(file.open_host(folder.host_at(name), dos::OpenMode::create));
    };
    EXPECT_FALSE(dos::resolve(folder.dos_at("nothing.txt"))->exists);  // the folder is listed now
    {
        // The batch is given no index and is opened while the scope is in force. Its block ends
        // before the lookups, so they see the state after the batch is closed.
        const dos::NameIndexBatch batch;
        for (int i = 0; i < 20; ++i) make("Made" + std::to_string(i) + ".TXT");
    }
    EXPECT_EQ(host_of(folder.dos_at("made7.txt")), folder.host_at("Made7.TXT"));
    EXPECT_EQ(index.listings(), 1u);

    // Made between the last listing and the next batch. If that batch's own files were taken to
    // explain every change in the folder, this name would stay unseen.
    std::ofstream(folder.host_at("BEFORE.txt")) << "x";  // not through the layer
    {
        const dos::NameIndexBatch batch;
        make("Other1.TXT");
        make("Other2.TXT");
    }
    EXPECT_EQ(host_of(folder.dos_at("before.txt")), folder.host_at("BEFORE.txt"));
    EXPECT_EQ(host_of(folder.dos_at("other2.txt")), folder.host_at("Other2.TXT"));
    // The same from the other side: closing a batch must not make the index trust its picture of
    // the folder from then on.
    std::ofstream(folder.host_at("AFTER.txt")) << "y";
    EXPECT_EQ(host_of(folder.dos_at("after.txt")), folder.host_at("AFTER.txt"));
}

TEST(NameIndex, AnEntryRemovedBehindItsBackIsNotUsed) {
    TestFolder folder;
    folder.file("Gone.TXT");
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    // Puts the entry with its mixed-case spelling into the index, so that the removal leaves the
    // index holding a name that no longer exists.
    EXPECT_EQ(host_of(folder.dos_at("gone.txt")), folder.host_at("Gone.TXT"));
    ASSERT_EQ(std::remove(folder.host_at("Gone.TXT").c_str()), 0);
    auto r = dos::resolve(folder.dos_at("gone.txt"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->exists);
    // With the old entry gone, the name counts as new and comes back in lower case; "Gone.TXT"
    // here would mean the stale spelling was still used.
    EXPECT_EQ(r->host, folder.host_at("gone.txt"));
}

// Each row: a path into a folder resolved once (so the index knows the folder), the folder's
// surroundings then changed by another program, and the same path resolved again: the answer is
// what a resolution without the index gives.
struct FolderChange {
    const char* name;
    // Either "Sub" or "sub", while the path looked up is "sub\f.txt" throughout. The first kind is
    // found by case variant and the second as written, and the index has to recheck both.
    const char* made;  // host folder made before the first resolution
    void (*change)(const TestFolder&);
    const char* expected;  // host path (below the test folder) the path resolves to, "" when ambiguous
    bool exists;
};
void PrintTo(const FolderChange& c, std::ostream* os) { *os << c.name; }

class NameIndexResolvedFolders : public ::testing::TestWithParam<FolderChange> {};

TEST_P(NameIndexResolvedFolders, FollowWhatChanged) {
    TestFolder folder;
    const auto& c = GetParam();
    folder.folder(c.made);
    folder.file(std::string(c.made) + "/f.txt");
    const std::string path = folder.dos_at("sub\\f.txt");
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    ASSERT_EQ(host_of(path), folder.host_at(std::string(c.made) + "/f.txt"));
    ASSERT_EQ(host_of(path), folder.host_at(std::string(c.made) + "/f.txt"));  // from what is known now
    // Changes the host after two resolutions, so the next one starts from an index that already
    // holds an answer for this path.
    c.change(folder);
    dos::ResolveError error = dos::ResolveError::none;
    auto r = dos::resolve(path, &error);
    {
        // The inner scope takes precedence over the outer one until the block ends. The answer
        // under test was taken before it, so r still comes from the index that knew the old state.
        dos::NameIndex fresh;  // knows nothing yet: resolves as a first look does
        dos::NameIndexScope first_look(fresh);
        const auto expected = dos::resolve(path);
        EXPECT_EQ(r.has_value(), expected.has_value());
        if (r && expected) {
            EXPECT_EQ(r->host, expected->host);
        }
    }
    if (std::string(c.expected).empty()) {
        EXPECT_FALSE(r);
        EXPECT_EQ(error, dos::ResolveError::ambiguous);
        return;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, folder.host_at(c.expected));
    EXPECT_EQ(r->exists, c.exists);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameIndexResolvedFolders,
    ::testing::Values(FolderChange{"the_spelling_as_written_appears_and_is_taken", "Sub",
                                   [](const TestFolder& f) {
                                       // "Sub" remains beside the new "sub". An exact spelling
                                       // wins over a case variant, so the remembered answer
                                       // "Sub/f.txt" has to give way though that file still
                                       // exists.
                                       f.folder("sub");
                                       f.file("sub/f.txt");
                                   },
                                   "sub/f.txt", true},
                      FolderChange{"a_second_spelling_makes_it_ambiguous", "Sub",
                                   [](const TestFolder& f) { f.folder("SUB"); }, "", false},
                      FolderChange{"the_folder_renamed_away_is_not_used", "Sub",
                                   [](const TestFolder& f) {
                                       // No spelling of sub is left, so the path is that of a new
                                       // file in a new folder, both in lower case.
                                       std::filesystem::rename(f.host_at("Sub"), f.host_at("Other"));
                                   },
                                   "sub/f.txt", false},
                      FolderChange{"a_folder_as_written_replaced_by_a_case_variant", "sub",
                                   [](const TestFolder& f) {
                                       // The exact match the index knew is gone and only a variant
                                       // in another case is left, so the folder must be searched
                                       // again without case.
                                       std::filesystem::remove_all(f.host_at("sub"));
                                       f.folder("SUB");
                                       f.file("SUB/f.txt");
                                   },
                                   "SUB/f.txt", true},
                      FolderChange{"a_folder_as_written_replaced_by_a_file", "sub",
                                   [](const TestFolder& f) {
                                       // A plain file now has the folder's name. The path still
                                       // resolves, to "sub/f.txt" with exists false, and is not
                                       // refused.
                                       std::filesystem::remove_all(f.host_at("sub"));
                                       f.file("sub");
                                   },
                                   "sub/f.txt", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NameIndex, LendsAFolderHandleWhileTheFolderIsTheSame) {
    TestFolder folder;
    folder.folder("d");
    dos::NameIndex index;
    const dos::Folder* first = index.folder_handle(folder.host_at("d"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(index.folder_handle(folder.host_at("d")), first);
    // The index's handle follows the renamed folder, so it is now a handle to "old" and must not
    // be lent for "d". Keeping "old" also keeps its inode number in use, so the new "d" cannot be
    // given the same one.
    std::filesystem::rename(folder.host_at("d"), folder.host_at("old"));
    folder.folder("d");
    const dos::Folder* again = index.folder_handle(folder.host_at("d"));
    ASSERT_NE(again, nullptr);
    struct stat handle {
    }, now{};
    ASSERT_EQ(fstat(again->fd(), &handle), 0);
    ASSERT_EQ(stat(folder.host_at("d").c_str(), &now), 0);
    // Inodes are compared and not pointers, because a new handle could be stored at the address of
    // the former one.
    EXPECT_EQ(handle.st_ino, now.st_ino);
    std::filesystem::remove_all(folder.host_at("d"));
    errno = 0;
    EXPECT_EQ(index.folder_handle(folder.host_at("d")), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Gives 0 for a null handle or a failed fstat, so a result can be passed in directly without a
// null check.
std::uint64_t inode_of_handle(const dos::Folder* folder) {
    struct stat st {};
    return folder && fstat(folder->fd(), &st) == 0 ? st.st_ino : 0;
}

std::uint64_t inode_at(const std::string& host) {
    struct stat st {};
    return stat(host.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The directory lock names are joined to: its handle is lent again while the folder at its path is
// the same one, judged by a resolution of a path in it when one is given; a folder put in its place
// gets a handle of its own, and a directory found by case is resolved again each time.
TEST(NameIndex, LendsADirectoryHandleWhileTheDirectoryIsTheSameFolder) {
    TestFolder folder;
    folder.folder("d");
    folder.folder("Case");
    dos::NameIndex index;
    dos::NameIndexScope scope(index);
    std::string host;
    // host is an output: it receives the host path the DOS directory resolved to, and the handle
    // returned stays with the index.
    const dos::Folder* first = index.directory_handle(folder.dos_at("d"), host);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(host, folder.host_at("d"));
    // The handle must be lent again in both modes: when the index judges the directory by itself,
    // and when it is given a resolution just made of a path inside it.
    for (bool with_resolution : {false, true}) {
        const auto seen = dos::resolve(folder.dos_at("d\\new.txt"));
        ASSERT_TRUE(seen && seen->folder_seen);
        // Emptied so that the check after the call proves host is filled in even when an existing
        // handle is lent.
        host.clear();
        EXPECT_EQ(index.directory_handle(folder.dos_at("d"), host, with_resolution ? &*seen : nullptr),
                  first);
        EXPECT_EQ(host, folder.host_at("d"));
    }

    const auto before_swap = inode_at(folder.host_at("d"));
    std::filesystem::rename(folder.host_at("d"), folder.host_at("old"));
    folder.folder("d");
    // The round with a resolution goes first, so that it is the one to meet the handle of the
    // folder moved away; the round without one then finds the replacement already known.
    for (bool with_resolution : {true, false}) {
        const auto seen = dos::resolve(folder.dos_at("d\\new.txt"));
        ASSERT_TRUE(seen);
        const dos::Folder* now =
            index.directory_handle(folder.dos_at("d"), host, with_resolution ? &*seen : nullptr);
        EXPECT_EQ(inode_of_handle(now), inode_at(folder.host_at("d")));
        EXPECT_NE(inode_of_handle(now), before_swap);
    }
    std::filesystem::remove_all(folder.host_at("d"));
    errno = 0;
    EXPECT_EQ(index.directory_handle(folder.dos_at("d"), host), nullptr);
    EXPECT_EQ(errno, ENOENT);

    const dos::Folder* by_case = index.directory_handle(folder.dos_at("case"), host);
    EXPECT_EQ(host, folder.host_at("Case"));
    EXPECT_EQ(inode_of_handle(by_case), inode_at(folder.host_at("Case")));
    // "Case" and "case" now both exist. The exact spelling wins, so the handle just lent for
    // "Case" must not be lent again for the same DOS name.
    folder.folder("case");
    const auto seen = dos::resolve(folder.dos_at("case\\new.txt"));
    ASSERT_TRUE(seen);
    const dos::Folder* exact = index.directory_handle(folder.dos_at("case"), host, &*seen);
    EXPECT_EQ(host, folder.host_at("case"));
    EXPECT_EQ(inode_of_handle(exact), inode_at(folder.host_at("case")));
}

// A scope puts back whatever index was in use before it, down to none, which is a null pointer.
// That needs scopes to end in the reverse of the order they began, as nested blocks do.
TEST(NameIndex, IsInUseOnlyForItsScope) {
    dos::NameIndex outer, inner;
    EXPECT_EQ(dos::name_index_in_use(), nullptr);
    {
        dos::NameIndexScope a(outer);
        EXPECT_EQ(dos::name_index_in_use(), &outer);
        {
            dos::NameIndexScope b(inner);
            EXPECT_EQ(dos::name_index_in_use(), &inner);
        }
        EXPECT_EQ(dos::name_index_in_use(), &outer);
    }
    EXPECT_EQ(dos::name_index_in_use(), nullptr);
}

}  // namespace
