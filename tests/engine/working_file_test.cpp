// Working files and their groups report a failure as an Outcome that names the target and carries
// the cause, whatever errno holds by the time the caller looks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/change.h"
#include "platform/dos/file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_hooks.h"

namespace {

using zol_test::ScopedEnv;
using zol_test::TestFolder;

std::unique_ptr<zol::WorkingFile> written(const std::string& target, const std::string& data) {
    auto working = std::make_unique<zol::WorkingFile>();
    const zol::Outcome begun = zol::begin_working_file(*working, target);
    EXPECT_TRUE(begun) << std::strerror(begun.error);
    EXPECT_TRUE(working->file.write(data.data(), data.size()));
    return working;
}

TEST(WorkingFile, BeginNamesTheTargetAndTheCauseItsOpenGives) {
    TestFolder folder;
    folder.folder("dir");
    zol::WorkingFile working;
    const zol::Outcome begun = zol::begin_working_file(working, folder.dos_at("dir"));
    EXPECT_EQ(begun.failure, zol::Failure::file_create);
    EXPECT_EQ(begun.error, EISDIR);
    EXPECT_EQ(begun.name, folder.dos_at("dir"));
    EXPECT_FALSE(working.active());
}

// Fault points of a commit: the file's sync (1), its rename (2).
struct FinishRow {
    const char* name;
    const char* fault;
    int error;
};

void PrintTo(const FinishRow& row, std::ostream* os) { *os << row.name; }

class FinishFails : public ::testing::TestWithParam<FinishRow> {};

TEST_P(FinishFails, WithTheTargetAndTheCauseAndTheTargetAsItWas) {
    SKIP_WITHOUT_TEST_HOOKS();
    TestFolder folder;
    folder.file("target", "old");
    auto working = written(folder.dos_at("target"), "new");
    ScopedEnv fault("ZOL_FAULT", GetParam().fault);
    dos::reset_fault_injection();
    const zol::Outcome put = zol::finish_working_file(*working);
    dos::reset_fault_injection();
    EXPECT_EQ(put.failure, zol::Failure::file_write);
    EXPECT_EQ(put.error, GetParam().error);
    EXPECT_EQ(put.name, folder.dos_at("target"));
    EXPECT_EQ(folder.read("target"), "old");
}

INSTANTIATE_TEST_SUITE_P(Rows, FinishFails,
                         ::testing::Values(FinishRow{"sync", "write:1", EIO},
                                           FinishRow{"rename", "full:2", ENOSPC}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault points of a group of three committed: each file's sync (1-3), each rename (4-6), then
// the folder's sync (7), which counts as the last file's failure.
struct GroupRow {
    const char* name;
    const char* fault;
    int error;
    std::size_t failed_at;
    std::vector<const char*> left;  // what the three targets hold afterwards
};

void PrintTo(const GroupRow& row, std::ostream* os) { *os << row.name; }

class GroupCommitFails : public ::testing::TestWithParam<GroupRow> {};

TEST_P(GroupCommitFails, WithTheFailedFilesTargetAndTheCause) {
    SKIP_WITHOUT_TEST_HOOKS();
    const GroupRow& row = GetParam();
    TestFolder folder;
    const std::vector<std::string> names{"a", "b", "c"};
    zol::WorkingFileGroup group;
    for (const std::string& n : names) {
        folder.file(n, "old");
        group.add(written(folder.dos_at(n), "new"), 3, {});
    }
    ScopedEnv fault("ZOL_FAULT", row.fault);
    dos::reset_fault_injection();
    std::size_t failed_at = 99;
    // The files removed after the failure may leave errno anything: the outcome holds the cause.
    const zol::Outcome put = group.commit(failed_at);
    dos::reset_fault_injection();
    EXPECT_EQ(put.failure, zol::Failure::file_write);
    EXPECT_EQ(put.error, row.error);
    EXPECT_EQ(failed_at, row.failed_at);
    EXPECT_EQ(put.name, folder.dos_at(names[row.failed_at]));
    EXPECT_TRUE(group.empty());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(folder.read(names[i]), row.left[i]) << names[i];
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GroupCommitFails,
    ::testing::Values(GroupRow{"second_sync", "full:2", ENOSPC, 1, {"new", "old", "old"}},
                      GroupRow{"third_rename", "write:6", EIO, 2, {"new", "new", "old"}},
                      GroupRow{"folder_sync", "full:7", ENOSPC, 2, {"new", "new", "new"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
