// Delete, rename, add and update under injected faults: a write that fails, or the process killed, at
// each step in turn (ZOL_FAULT, counted over every write, sync, truncate and replace). Afterwards
// the archive must open and hold either all its old locks or all the new ones, each freeing intact;
// a run that reports failure must have changed nothing, and a killed run's leftovers must not stand
// in the way of the next run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "faults_support.h"
#include "ops_support.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace opstest;

struct FaultCase {
    const char* label;
    std::vector<Record> records;
    std::vector<std::pair<std::string, std::string>> files;  // free files on disk
    std::vector<std::string> args;                           // after "-p kej"
    Contents changed;                                        // what the archive frees to after the change
};

constexpr int max_fault_points = 400;

class FaultTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void set_up(const Scratch& s) const {
        write_archive(s.host("lock.zol"), "kej", GetParam().records);
        for (const auto& [name, data] : GetParam().files) s.write(name, data);
    }

    RunResult run(const Scratch& s, const std::string& fault = "") const {
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        if (fault.empty()) return run_zol(args, s.path());
        return run_zol(args, s.path(), {{"ZOL_FAULT", fault}});
    }

    // What the archive holds now, through zol itself: the names -t lists must be the names the
    // locks free to.
    Contents state(const Scratch& s) const {
        std::vector<std::string> listed;
        for (const std::string& name : listed_names(s)) listed.push_back(lower_ascii(name));
        const Contents contents = freed_contents(s);
        std::vector<std::string> freed;
        for (const auto& [name, data] : contents) freed.push_back(name);
        EXPECT_EQ(sorted(listed), freed);
        return contents;
    }

    Contents original() const { return contents_of(GetParam().records); }
};

// Output with the scratch folder's path as "{D}", so that runs in different folders compare.
std::string in_template(std::string out, const Scratch& s) {
    const std::string dir = s.dos();
    for (std::size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at + 3))
        out.replace(at, dir.size(), "{D}");
    return out;
}

TEST_P(FaultTest, KilledAtEachStep) {
    SKIP_WITHOUT_TEST_HOOKS();
    Scratch clean;
    set_up(clean);
    const RunResult expected = run(clean);
    ASSERT_EQ(expected.status, 0) << expected.out;
    ASSERT_EQ(state(clean), GetParam().changed);

    // Without free files the result does not depend on when the scratch was made: it must be
    // the clean run's byte for byte.
    const bool same_bytes = GetParam().files.empty();
    const std::string new_bytes = clean.read("lock.zol");
    int n = 1;
    for (; n <= max_fault_points; ++n) {
        SCOPED_TRACE("kill:" + std::to_string(n));
        Scratch s;
        set_up(s);
        const std::string old_bytes = s.read("lock.zol");
        const RunResult r = run(s, "kill:" + std::to_string(n));
        if (!r.killed) {
            EXPECT_EQ(in_template(r.out, s), in_template(expected.out, clean));
            EXPECT_EQ(state(s), GetParam().changed);
            break;
        }
        const Contents now = state(s);
        if (now == original()) {
            EXPECT_TRUE(s.read("lock.zol") == old_bytes);
        } else if (same_bytes) {
            EXPECT_TRUE(s.read("lock.zol") == new_bytes);
        }
        if (now == original()) {
            // The change never happened: running it again does it, over whatever was left behind.
            const RunResult again = run(s);
            EXPECT_EQ(again.status, 0) << again.out;
            EXPECT_EQ(state(s), GetParam().changed);
            EXPECT_TRUE(leftovers(s).empty());
        } else {
            EXPECT_EQ(now, GetParam().changed);
        }
    }
    EXPECT_GT(n, 1) << "the run reached no fault point";
    EXPECT_LE(n, max_fault_points);
}

TEST_P(FaultTest, WriteFailsAtEachStep) {
    SKIP_WITHOUT_TEST_HOOKS();
    Scratch clean;
    set_up(clean);
    const RunResult expected = run(clean);
    ASSERT_EQ(expected.status, 0) << expected.out;

    // The clean run's number of fault points, counted by killing it at each in turn.
    int points = 0;
    for (int n = 1; n <= max_fault_points; ++n) {
        Scratch s;
        set_up(s);
        if (!run(s, "kill:" + std::to_string(n)).killed) break;
        points = n;
    }
    ASSERT_GT(points, 0);

    const std::string delete_write_error =
        utf8(u8"--- ロックファイルへの書き込み時にエラーが発生しました ---\n");
    const std::string progress = utf8(u8"処理中");
    for (int n = 1; n <= points + 1; ++n) {
        SCOPED_TRACE("write:" + std::to_string(n));
        Scratch s;
        set_up(s);
        const std::string before = s.read("lock.zol");
        const RunResult r = run(s, "write:" + std::to_string(n));
        if (n > points) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(in_template(r.out, s), in_template(expected.out, clean));
            EXPECT_EQ(state(s), GetParam().changed);
            continue;
        }
        // Every fault point is one the change depends on: none may be passed over as success.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(s.read("lock.zol"), before);
        EXPECT_TRUE(leftovers(s).empty());
        EXPECT_EQ(state(s), original());
        // Update: a failed delete phase is never followed by the add phase.
        if (r.out.find(delete_write_error) != std::string::npos) {
            EXPECT_EQ(r.out.find(progress), std::string::npos);
        }
    }
}

TEST_P(FaultTest, ChangedArchiveKeepsPermissionBits) {
    Scratch s;
    set_up(s);
    ASSERT_EQ(chmod(s.host("lock.zol").c_str(), 0604), 0);
    ASSERT_EQ(run(s).status, 0);
    struct stat st;
    ASSERT_EQ(stat(s.host("lock.zol").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// An archive reached through a symbolic link is changed where it lies: the link stays a link, and
// the working copy goes beside the file, not beside the link.
TEST_P(FaultTest, ChangesTheFileALinkNames) {
    Scratch s;
    set_up(s);
    s.make_folder("store");
    ASSERT_EQ(rename(s.host("lock.zol").c_str(), s.host("store/real.zol").c_str()), 0);
    ASSERT_EQ(chmod(s.host("store/real.zol").c_str(), 0640), 0);
    ASSERT_EQ(symlink("store/real.zol", s.host("lock.zol").c_str()), 0);
    const RunResult r = run(s);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::is_symlink(s.host("lock.zol")));
    EXPECT_EQ(state(s), GetParam().changed);
    struct stat st;
    ASSERT_EQ(stat(s.host("store/real.zol").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(leftovers(s).empty());
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(s.host("store")))
        stored.push_back(entry.path().filename().string());
    EXPECT_EQ(stored, std::vector<std::string>{"real.zol"});
}

std::vector<Record> fixture() {
    return {make_record("a.dat", "alpha"),
            make_record("b.dat", std::string(9000, 'b'), zol::winzol_header_length),
            make_record("c.dat", std::string(20000, 'c'))};
}

Contents with(Contents contents, const std::vector<std::pair<std::string, std::string>>& changes,
              const std::vector<std::string>& removed = {}) {
    for (const std::string& name : removed) contents.erase(name);
    for (const auto& [name, data] : changes) contents[name] = data_key(data);
    return contents;
}

const Contents fixture_contents = contents_of(fixture());
const std::string new_c(12000, 'C');

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(
        FaultCase{"delete_first",
                  fixture(),
                  {},
                  {"-d", "lock.zol", "a.dat"},
                  with(fixture_contents, {}, {"a.dat"})},
        FaultCase{"delete_winzol_record",
                  fixture(),
                  {},
                  {"-d", "lock.zol", "b.dat"},
                  with(fixture_contents, {}, {"b.dat"})},
        FaultCase{
            "delete_last", fixture(), {}, {"-d", "lock.zol", "c.dat"}, with(fixture_contents, {}, {"c.dat"})},
        FaultCase{"delete_last_two",
                  fixture(),
                  {},
                  {"-d", "lock.zol", "c.dat", "b.dat"},
                  with(fixture_contents, {}, {"b.dat", "c.dat"})},
        FaultCase{"update_last",
                  fixture(),
                  {{"c.dat", new_c}},
                  {"-u", "lock.zol", "c.dat"},
                  with(fixture_contents, {{"c.dat", new_c}})},
        FaultCase{"rename_two",
                  fixture(),
                  {},
                  {"-r", "lock.zol", "a.dat;x.dat", "b.dat;y.dat"},
                  with(fixture_contents, {{"x.dat", "alpha"}, {"y.dat", std::string(9000, 'b')}},
                       {"a.dat", "b.dat"})},
        FaultCase{"add_two",
                  fixture(),
                  {{"d.dat", "delta"}, {"e.dat", new_c}},
                  {"-a", "lock.zol", "d.dat", "e.dat"},
                  with(fixture_contents, {{"d.dat", "delta"}, {"e.dat", new_c}})},
        FaultCase{"update_two",
                  fixture(),
                  {{"a.dat", "new-a"}, {"c.dat", new_c}},
                  {"-u", "lock.zol", "a.dat", "c.dat"},
                  with(fixture_contents, {{"a.dat", "new-a"}, {"c.dat", new_c}})}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
