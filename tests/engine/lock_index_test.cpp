/*
 * Checks the name index of a catalogue against the plain walk through it, along with the name
 * folding both depend on and the steps in which progress is told. The lookups run over a small
 * catalogue whose record offsets are simply positions, so an offset tells which entry was found.
 * The index has to follow entries appended to the catalogue by itself, but a name changed in place
 * needs a call of rebuild.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/names.h"

namespace {

zol::Catalogue catalogue_of(const std::vector<std::string>& names) {
    zol::Catalogue c;
    std::uint32_t offset = 0;
    for (const auto& n : names) {
        zol::CatalogueEntry e;
        e.name = n;
        e.record_offset = offset++;
        c.push_back(e);
    }
    return c;
}

struct LookupCase {
    const char* name;
    const char* wanted;
    int found_offset;  // -1: none
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LockIndexLookup : public ::testing::TestWithParam<LookupCase> {};

// 0x83 0x41 and 0x83 0x61 are two double-byte characters whose second bytes are "A" and "a": the
// comparison folds second bytes too, so the index must find one under the other.
TEST_P(LockIndexLookup, FindsWhatTheWalkFinds) {
    // "a.txt" and "a.TXT" fold alike, as do "B.TXT" and "b.txt"; the earlier entry must win, at
    // offsets 0 and 1.
    zol::Catalogue c = catalogue_of({"a.txt", "B.TXT", "a.TXT", "\x83\x41.txt", "b.txt"});
    zol::LockIndex index(c);
    const auto& p = GetParam();
    const zol::CatalogueEntry* walk = zol::find_lock(c, p.wanted);
    const zol::CatalogueEntry* found = index.find(p.wanted);
    // Compares pointers: the index must return the catalogue's own entry, not an equal copy.
    EXPECT_EQ(found, walk);
    if (p.found_offset < 0) {
        EXPECT_EQ(found, nullptr);
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->record_offset, static_cast<std::uint32_t>(p.found_offset));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LockIndexLookup,
                         ::testing::Values(LookupCase{"exact", "a.txt", 0},
                                           LookupCase{"other_case_first_kept", "A.TXT", 0},
                                           LookupCase{"upper_stored", "b.txt", 1},
                                           LookupCase{"second_byte_folds", "\x83\x61.TXT", 3},
                                           LookupCase{"absent", "c.txt", -1},
                                           LookupCase{"prefix_is_not_equal", "a.tx", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockIndex, TakesInAppendedEntriesAndRebuildsAfterARename) {
    zol::Catalogue c = catalogue_of({"one"});
    zol::LockIndex index(c);
    // This lookup comes before the append, so a miss must not be remembered once the name exists.
    EXPECT_EQ(index.find("TWO"), nullptr);
    // The append may move the vector's storage, so entry addresses taken earlier cannot be relied
    // on.
    c.push_back(c.front());
    c.back().name = "two";
    c.back().record_offset = 7;
    ASSERT_NE(index.find("TWO"), nullptr);
    EXPECT_EQ(index.find("TWO")->record_offset, 7u);
    // A rename leaves the entry count as it was, so the size gives no sign of it.
    c.front().name = "renamed";
    index.rebuild();
    EXPECT_EQ(index.find("one"), nullptr);
    EXPECT_EQ(index.find("RENAMED"), &c.front());
}

TEST(FoldName, IsWhatTheComparisonSees) {
    EXPECT_EQ(zol::fold_name("AbC\x83\x41Z"), "abc\x83\x61z");
    EXPECT_TRUE(zol::names_equal(zol::fold_name("MiXeD"), "mixed"));
}

struct StepCase {
    const char* name;
    std::uint64_t before, now;
    std::vector<std::uint64_t> told;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class ProgressSteps : public ::testing::TestWithParam<StepCase> {};

// A large piece tells progress as the 8192-byte steps it stands for would have.
TEST_P(ProgressSteps, TellsEveryStepThenWhereItIs) {
    struct Log final : zol::Progress {
        std::vector<std::uint64_t> told;
        void advanced(std::uint64_t done, std::uint64_t) override { told.push_back(done); }
    } log;
    const auto& p = GetParam();
    // From 0 to 24581 it tells 8192, 16384, 24576 and then 24581. From 8197 to 24576 it tells
    // 16384 and 24576, the end only once because it falls on a step.
    zol::tell_progress(&log, p.before, p.now, 1 << 20);
    EXPECT_EQ(log.told, p.told);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressSteps,
    ::testing::Values(
        StepCase{"inside_one_step", 0, 5000, {5000}}, StepCase{"exactly_one_step", 0, 8192, {8192}},
        StepCase{"three_steps_and_a_tail", 0, 3 * 8192 + 5, {8192, 2 * 8192, 3 * 8192, 3 * 8192 + 5}},
        StepCase{"from_a_tail_on", 8192 + 5, 3 * 8192, {2 * 8192, 3 * 8192}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
