#include <gtest/gtest.h>

#include "win/shell/help_logic.h"

using namespace winzol;

namespace {

TEST(Help, CommandAndPaths) {
    EXPECT_EQ(ViewerPath("c:\\bin\\"), "c:\\bin\\KIRAVU.EXE");
    EXPECT_EQ(HelpLibraryPath("c:\\bin\\"), "c:\\bin\\WINZOL.HLB");
    EXPECT_EQ(ViewerCommand("c:\\my bin\\"), "c:\\my bin\\KIRAVU.EXE WINZOL.HLB");
}

TEST(Help, TwoStartsRecordTheirOwnWindowsAndBothAreClosed) {
    std::vector<HelpWindow> list;
    RecordHelpWindows(list, {1, 2}, {1, 2, 10, 11}, 0x40);
    RecordHelpWindows(list, {1, 2, 10, 11}, {1, 2, 10, 11, 20}, 0x41);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].window, 20u);
    EXPECT_EQ(list[2].instance, 0x41u);
    // Window 11 was closed by the user meanwhile: it gets nothing; the rest in enumeration order.
    std::vector<HelpWindow> close = HelpWindowsToClose(list, {20, 1, 10, 2});
    ASSERT_EQ(close.size(), 2u);
    EXPECT_EQ(close[0].window, 20u);
    EXPECT_EQ(close[0].instance, 0x41u);
    EXPECT_EQ(close[1].window, 10u);
    EXPECT_EQ(close[1].instance, 0x40u);
}

TEST(Help, AWindowAlreadyListedIsNotAddedAgain) {
    std::vector<HelpWindow> list;
    RecordHelpWindows(list, {}, {5}, 0x40);
    RecordHelpWindows(list, {}, {5, 6}, 0x41);  // a snapshot that missed 5 does not list it twice
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].instance, 0x40u);
}

}  // namespace
