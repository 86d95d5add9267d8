/*
 * Checks the file dialog's decisions as functions over strings and enums, with no window open. A
 * filter string is parsed into pairs of name and pattern, and these feed the rule for the name
 * first shown, beside the rules for the pattern listed and the name after a type change. The last
 * test covers the end of the dialog: the place of the focus decides the step, and a plain name is
 * joined to drive and directory.
 */
#include <gtest/gtest.h>

#include "win/common/filedlg_logic.h"

using namespace winzol;

namespace {

const char* kFilter = "Zol Files (*.zol)|*.zol|All Files (*.*)|*.*|";

TEST(FileDialog, FileTypesFromTheFilterString) {
    std::vector<FileType> types = ParseFileTypes(kFilter, LetterCase::upper);
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].name, "Zol Files (*.zol)");
    EXPECT_EQ(types[0].pattern, "*.ZOL");
    EXPECT_EQ(types[1].pattern, "*.*");
    // A pair without its closing '|' is not a pair; a double-byte name keeps its bytes.
    std::vector<FileType> odd = ParseFileTypes("表示 (*.t)|*.t|Half|", LetterCase::lower);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].name, "表示 (*.t)");
    EXPECT_EQ(ParseFileTypes("a|1|b|2|c|3|d|4|e|5|f|6|", LetterCase::lower).size(), kMaxFileTypes);
}

TEST(FileDialog, NameRules) {
    std::vector<FileType> types = ParseFileTypes(kFilter, LetterCase::upper);
    EXPECT_EQ(OpeningName("", ".zol", types, LetterCase::upper), "*.ZOL");
    EXPECT_EQ(OpeningName("arc", ".zol", types, LetterCase::upper), "ARC.ZOL");
    EXPECT_EQ(OpeningName("arc.x", ".zol", types, LetterCase::lower), "arc.x");
    EXPECT_EQ(ListPattern("*.EXE", "*.ZOL"), "*.EXE");
    // A plain name is no pattern, so the list falls back to the pattern given second.
    EXPECT_EQ(ListPattern("ARC.ZOL", "*.ZOL"), "*.ZOL");
    EXPECT_EQ(NameAfterTypeChange("*.ZOL", "*.*"), "*.*");
    EXPECT_EQ(NameAfterTypeChange("ARC.ZOL", "*.*"), "ARC.ZOL");
}

TEST(FileDialog, Finish) {
    EXPECT_EQ(FinishStepFor(FocusPlace::name_field), FinishStep::apply_if_changed);
    EXPECT_EQ(FinishStepFor(FocusPlace::ok_button), FinishStep::apply);
    EXPECT_EQ(FinishStepFor(FocusPlace::file_list), FinishStep::apply);
    EXPECT_FALSE(StepMayFinish(FinishStepFor(FocusPlace::directory_list)));
    EXPECT_FALSE(StepMayFinish(FinishStepFor(FocusPlace::other)));
    EXPECT_EQ(FinishedName("ARC.ZOL", "c:", "\\work"), "c:\\work\\ARC.ZOL");
    // The root already ends in a backslash, so the join must not add another one.
    EXPECT_EQ(FinishedName("ARC.ZOL", "c:", "\\"), "c:\\ARC.ZOL");
    EXPECT_EQ(FinishedName("*.ZOL", "c:", "\\"), std::nullopt);
}

}  // namespace
