/*
 * Checks that a lookup below an open folder handle cannot be led outside it, whether by links, by
 * dot-dot or by a folder swapped while the lookup runs. One parameterised suite puts the same
 * table and the same race through both ways of looking up; the plain tests after it cover host
 * path splitting, opening by DOS path and sharing of handles. The tests work on real trees, and
 * returned descriptors are judged by device and inode, because a path's text may name another
 * object a moment later.
 */
#include "platform/dos/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/store/work_file.h"
#include "tests/support/scoped_env.h"

namespace {

using zol_test::TestFolder;

// Device and inode together identify an object, so the answer does not depend on which spelling or
// link led to it. stat follows links, so host may itself pass through one; a failed call on either
// side counts as not the same.
bool same_object(int fd, const std::string& host) {
    struct stat a {
    }, b{};
    return fstat(fd, &a) == 0 && stat(host.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// root/ holds the cases; outside/ is what no lookup may reach.
struct Layout {
    // Must stay the first member: root and outside are initialised from it, and members are
    // initialised in the order they are declared.
    TestFolder folder;
    std::string root = folder.host_at("root");
    std::string outside = folder.host_at("outside");
    Layout() {
        folder.folder("root/sub/deep");
        folder.folder("outside");
        folder.file("root/sub/f", "inner");
        folder.file("root/plain", "plain");
        folder.file("outside/f", "secret");
        folder.link("root/in_link", "sub/f");
        // Relative link text counts from the folder that holds the link, not from root: "../plain"
        // in root/sub leads to root/plain and stays inside, while "../outside/f" directly in root
        // already leaves it.
        folder.link("root/sub/up_link", "../plain");
        folder.link("root/dir_link", "sub");
        folder.link("root/abs_in", root + "/sub/f");
        folder.link("root/abs_out", outside + "/f");
        folder.link("root/rel_out", "../outside/f");
        folder.link("root/dir_out", "../outside");
        folder.link("root/abs_dir_out", outside);
        // The two dangling links point to names that would lie inside root, yet the table expects
        // them refused: a link whose target is missing is not a way to make a new file.
        folder.link("root/dangling", "nothing");
        folder.link("root/dangling_dir", "nowhere/deeper");
        folder.link("root/self", ".");
        folder.link("root/abs_self", root);
        // These two name each other, so following them never ends; the lookup has to give up with
        // ELOOP.
        folder.link("root/loop_a", "loop_b");
        folder.link("root/loop_b", "loop_a");
        // The root named through a link of its own: the absolute link's text is not the real path.
        folder.link("alias", root);
        folder.link("root/via_alias", folder.host_at("alias") + "/plain");
    }
};

// A non-null folder marks a row that must succeed, and error is then not looked at. In a refused
// row only error counts; entry and exists are not read.
struct Case {
    const char* name;
    const char* relative;
    const char* folder;  // folder the result lies in, below root ("" for root); nullptr: refused
    const char* entry;   // its name there
    bool exists;
    int error;  // errno when refused
};

// A missing last name is a success with exists false, but a missing folder before it is ENOENT.
// EXDEV covers more than escapes: the empty path, dangling links and paths that end at the root
// itself get it too, the last because no entry name is left. Traced: "sub/up_link" enters sub,
// reads "../plain", climbs to root and ends as folder "" with entry "plain".
const Case cases[] = {
    {"new file in root", "new", "", "new", false, 0},
    {"existing file in a subfolder", "sub/f", "sub", "f", true, 0},
    {"new file in a subfolder", "sub/deep/n", "sub/deep", "n", false, 0},
    {"final link inside", "in_link", "sub", "f", true, 0},
    {"link that climbs back inside", "sub/up_link", "", "plain", true, 0},
    {"folder link inside", "dir_link/f", "sub", "f", true, 0},
    {"absolute link into the folder", "abs_in", "sub", "f", true, 0},
    {"absolute link through another name of it", "via_alias", "", "plain", true, 0},
    {"link to the folder itself, then a name", "self/new", "", "new", false, 0},
    {"absolute link to the folder, then a name", "abs_self/plain", "", "plain", true, 0},
    {"dot and dot-dot inside", "sub/./deep/../f", "sub", "f", true, 0},
    {"a folder as the target", "sub/deep", "sub", "deep", true, 0},
    {"absolute link outside", "abs_out", nullptr, nullptr, false, EXDEV},
    {"relative link outside", "rel_out", nullptr, nullptr, false, EXDEV},
    {"folder link outside", "dir_out/f", nullptr, nullptr, false, EXDEV},
    {"absolute folder link outside", "abs_dir_out/new", nullptr, nullptr, false, EXDEV},
    {"dot-dot above the folder", "../outside/f", nullptr, nullptr, false, EXDEV},
    {"the folder itself", "sub/..", nullptr, nullptr, false, EXDEV},
    {"empty path", "", nullptr, nullptr, false, EXDEV},
    {"link to the folder itself", "self", nullptr, nullptr, false, EXDEV},
    {"dangling link", "dangling", nullptr, nullptr, false, EXDEV},
    {"dangling folder link", "dangling_dir/f", nullptr, nullptr, false, EXDEV},
    {"missing folder", "missing/f", nullptr, nullptr, false, ENOENT},
    {"file used as a folder", "plain/f", nullptr, nullptr, false, ENOTDIR},
    {"link loop", "loop_a", nullptr, nullptr, false, ELOOP},
};

class Beneath : public ::testing::TestWithParam<dos::BeneathLookup> {};

TEST_P(Beneath, FollowsLinksThatStayInsideAndRefusesTheRest) {
    Layout layout;
    dos::Folder root;
    ASSERT_TRUE(root.open_host(layout.root));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row so that an errno left by an earlier row cannot pass for this one's
        // cause.
        errno = 0;
        auto target = dos::resolve_beneath(root, c.relative, GetParam());
        if (!c.folder) {
            EXPECT_FALSE(target);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            continue;
        }
        ASSERT_TRUE(target) << std::strerror(errno);
        // The test on the first character keeps a trailing slash off the root: "" gives root
        // itself, "sub" gives root + "/sub".
        const std::string folder = layout.root + (*c.folder ? std::string("/") + c.folder : "");
        // The handle must be the folder the final target lies in, not the one the link stood in:
        // "in_link" is in root, but its handle is that of sub.
        EXPECT_TRUE(same_object(target->folder.fd(), folder));
        EXPECT_EQ(target->name, c.entry);
        EXPECT_EQ(target->exists, c.exists);
        std::error_code ec;
        // The error_code form gives false for a name that is not there, so new files expect
        // regular to be false, as does the row whose target is the folder sub/deep.
        EXPECT_EQ(target->regular, std::filesystem::is_regular_file(folder + "/" + c.entry, ec));
        EXPECT_EQ(target->folder.real_path(), std::filesystem::canonical(folder).string());
    }
    EXPECT_EQ(layout.folder.read("outside/f"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Lookups, Beneath,
                         ::testing::Values(dos::BeneathLookup::automatic, dos::BeneathLookup::walk),
                         [](const auto& info) {
                             // Test names within a suite must differ. Whatever is not walk is
                             // called Kernel here, so a third value added to the list needs a name
                             // of its own.
                             return info.param == dos::BeneathLookup::walk ? "Walk" : "Kernel";
                         });

// A folder swapped for a link to the outside while names are looked up and files made in it:
// every file ends up in the folder that was looked up (under either of its names), never outside.
TEST_P(Beneath, AFolderSwappedForALinkMidRunNeverLeadsOutside) {
    Layout layout;
    layout.folder.folder("root/swap");
    // Made beside the real folder first; exchanging the two names then makes "swap" the folder at
    // one moment and a link to outside at the next.
    layout.folder.link("root/swap_link", layout.outside);
    dos::Folder root;
    ASSERT_TRUE(root.open_host(layout.root));
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::string a = layout.root + "/swap", b = layout.root + "/swap_link";
        while (!stop.load()) {
            // RENAME_EXCHANGE trades both names in one step, so "swap" is never missing and a
            // lookup meets either the folder or the link. Only exchanges that succeeded are
            // counted.
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    int made = 0;
    constexpr int runs = 400;
    // On a loaded machine every one of the first lookups may meet the link: go on, within a
    // deadline, until some file was made while swaps happened.
    const std::time_t deadline = std::time(nullptr) + 30;  // <chrono> cannot take this build's character set
    // Runs 400 times at least, then goes on only while one of the counts is still zero and the
    // deadline has not passed. The number in each file name keeps the names distinct, so each
    // commit adds one entry and the count at the end can be exact.
    for (int i = 0; i < runs || ((made == 0 || swaps.load() == 0) && std::time(nullptr) < deadline); ++i) {
        auto target = dos::resolve_beneath(root, "swap/f" + std::to_string(i), GetParam());
        if (!target) continue;  // looked up while it was the link: refused
        store::WorkFile work;
        // Created through the handle from the lookup, not through the path, so an exchange between
        // the two steps cannot move the file elsewhere.
        if (!work.create(target->folder, target->name)) continue;
        ASSERT_TRUE(work.file().write("plaintext", 9));
        if (work.commit(0600)) ++made;
    }
    // The swapper has to be finished before the folders are read, or the names could trade places
    // in the middle of the checks below.
    stop = true;
    swapper.join();
    EXPECT_GT(made, 0);
    EXPECT_GT(swaps.load(), 0);
    std::vector<std::string> outside;
    for (const auto& e : std::filesystem::directory_iterator(layout.outside))
        outside.push_back(e.path().filename().string());
    // The only entry allowed is the one Layout put there; a single file made through the link
    // would lengthen the list.
    EXPECT_EQ(outside, std::vector<std::string>{"f"});
    EXPECT_EQ(layout.folder.read("outside/f"), "secret");
    // What was made is inside, in the swapped folder under whichever name it has now.
    int inside = 0;
    for (const char* name : {"root/swap", "root/swap_link"}) {
        std::error_code ec;
        // One of the two names is the link at this point. Listing through it would count the
        // entries of outside, so it is passed over.
        if (std::filesystem::is_symlink(layout.folder.host_at(name))) continue;
        for (const auto& e : std::filesystem::directory_iterator(layout.folder.host_at(name), ec)) {
            (void)e;
            ++inside;
        }
    }
    // Equality works both ways: a committed file that went missing breaks it, and so does a work
    // file left behind by an attempt that was not committed.
    EXPECT_EQ(inside, made);
}

// Below means by whole components: "/a/bc/d" begins with the text "/a/b" but is not below it, and
// a folder is not below itself. Slashes at the end are dropped on both sides, so "/a/b/" and
// "/a/b/c/d/" give "c/d".
TEST(HostBelow, GivesThePartBelowAFolder) {
    struct Row {
        const char* folder;
        const char* target;
        const char* below;  // nullptr: not below
    } rows[] = {
        {"/a/b", "/a/b/c", "c"}, {"/a/b/", "/a/b/c/d/", "c/d"}, {"/", "/x", "x"},
        {"", "/x/y", "x/y"},     {"/a/b", "/a/b", nullptr},     {"/a/b", "/a/bc/d", nullptr},
        {"/a/b", "/a", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.folder) + " " + r.target);
        auto below = dos::host_below(r.folder, r.target);
        if (r.below)
            EXPECT_EQ(below, std::optional<std::string>(r.below));
        else
            EXPECT_FALSE(below);
    }
    EXPECT_EQ(dos::split_host_parent("/a/b/c"), (std::pair<std::string, std::string>{"/a/b", "c"}));
    EXPECT_EQ(dos::split_host_parent("/c/"), (std::pair<std::string, std::string>{"/", "c"}));
    EXPECT_EQ(dos::split_host_parent("c"), (std::pair<std::string, std::string>{".", "c"}));
}

TEST(Folder, OpensByDosPathAndReportsTheCause) {
    TestFolder folder;
    folder.folder("Sub");
    dos::Folder f;
    ASSERT_TRUE(f.open("SUB"));
    EXPECT_TRUE(same_object(f.fd(), folder.host_at("Sub")));
    dos::Folder copy = f.duplicate();
    ASSERT_TRUE(copy.is_open());
    // A duplicate has its own descriptor for the same folder, in contrast to share(), which hands
    // out the same number.
    EXPECT_NE(copy.fd(), f.fd());
    EXPECT_EQ(copy.real_path(), folder.host_at("Sub"));
    EXPECT_FALSE(f.open("missing"));
    EXPECT_EQ(f.error(), ENOENT);
    folder.file("plain");
    EXPECT_FALSE(f.open("plain"));
    EXPECT_EQ(f.error(), ENOTDIR);
}

// A shared handle is the same descriptor, open until its last holder lets go, whichever order
// they close in; a lookup of a name in the root itself lends the root's descriptor that way.
TEST(Folder, ASharedHandleStaysOpenUntilItsLastHolderCloses) {
    TestFolder folder;
    folder.folder("Sub");
    // Asks about the descriptor number itself. The answer holds only while nothing else opens a
    // descriptor in between, since a freed number is given out again.
    const auto fd_open = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    for (bool original_first : {true, false}) {
        dos::Folder f;
        ASSERT_TRUE(f.open_host(folder.host_at("Sub")));
        const int fd = f.fd();
        std::optional<dos::Folder> shared(f.share());
        EXPECT_EQ(shared->fd(), fd);
        EXPECT_EQ(shared->real_path(), folder.host_at("Sub"));
        // The share passes to moved, and destroying the emptied source must not count as a holder
        // letting go; otherwise the close below would shut the descriptor too early.
        dos::Folder moved = std::move(*shared);
        shared.reset();
        EXPECT_EQ(moved.fd(), fd);
        if (original_first)
            f.close();
        else
            moved.close();
        ASSERT_TRUE(fd_open(fd));
        EXPECT_TRUE(same_object(fd, folder.host_at("Sub")));
        if (original_first)
            moved.close();
        else
            f.close();
        EXPECT_FALSE(fd_open(fd));
    }

    dos::Folder root;
    ASSERT_TRUE(root.open_host(folder.host));
    auto in_root = dos::resolve_beneath(root, "new.txt");
    ASSERT_TRUE(in_root);
    // An equal number shows that the target shares the root's handle instead of opening the folder
    // again, so the target must stay usable after root is closed below.
    EXPECT_EQ(in_root->folder.fd(), root.fd());
    EXPECT_FALSE(in_root->exists);
    const int fd = root.fd();
    root.close();
    EXPECT_TRUE(fd_open(fd));
    EXPECT_TRUE(same_object(in_root->folder.fd(), folder.host));
}

}  // namespace
