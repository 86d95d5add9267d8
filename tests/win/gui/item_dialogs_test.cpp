// The per-item dialogs of the operations, driven on their own: their refusals, their buttons and
// the rectangles they remember.
#include <gtest/gtest.h>

#include <functional>

#include "driver.h"
#include "platform/win/win.h"
#include "win/ops/item_dialogs.h"

using namespace guitest;
using namespace winzol;

namespace {

std::string TextOf(win::HWND dlg, int id) { return win::GetDlgItemText(dlg, id, 600); }

class ItemDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        ForgetItemDialogPlaces();
        win::SetCursorPos(400, 300);
    }
};

TEST_F(ItemDialogs, LockNameRefusesBlankAndCheckedNamesAndTakesAtMost79Bytes) {
    std::vector<std::string> checked;
    ItemCheckFn check = [&](std::string_view typed) {
        checked.emplace_back(typed);
        ItemCheck c;
        if (typed == "taken") {
            c.ok = false;
            c.message = "refused";
        }
        return c;
    };
    std::string name = "proposed.txt";
    std::string shown_file, shown_name;
    int result = 0;
    Drive([&] { result = AskLockName(true, "c:\\w\\proposed.txt", name, check, win::NULL_HWND); },
          {{"ADDLCKNAM",
            [&](win::HWND d) {
                shown_file = TextOf(d, item_id::add_file);
                shown_name = TextOf(d, item_id::add_name);
                TypeOver("   ");
                PressEnter();
            }},
           {"ロック名未指定", [](win::HWND) { PressEnter(); }},
           {"ADDLCKNAM",
            [](win::HWND) {
                TypeOver("taken");
                PressEnter();
            }},
           {"ロック名の再入力", [](win::HWND) { PressEnter(); }},
           {"ADDLCKNAM", [](win::HWND) {
                TypeOver(std::string(85, 'n'));
                PressEnter();
            }}});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown_file, "c:\\w\\proposed.txt");
    EXPECT_EQ(shown_name, "proposed.txt");
    // The edit takes 80 characters; the 80th is not used.
    EXPECT_EQ(name, std::string(79, 'n'));
    EXPECT_EQ(checked, (std::vector<std::string>{"taken", std::string(79, 'n')}));

    // CANCEL leaves the name as it was.
    Drive([&] { result = AskLockName(false, "f", name, check, win::NULL_HWND); },
          {{"ADDLCKNAM", [](win::HWND) { PressEscape(); }}});
    EXPECT_EQ(result, -1);
    EXPECT_EQ(name, std::string(79, 'n'));
}

TEST_F(ItemDialogs, FreeFileNameShowsTheFileErrorOfACheck) {
    ItemCheckFn check = [](std::string_view typed) {
        ItemCheck c;
        if (typed == "c:\\locked.txt") {
            c.ok = false;
            c.error_heading = kOpenDataError;
            c.error_file = "c:\\locked.txt";
            c.error_cause = 5;
        }
        return c;
    };
    std::string path = "c:\\locked.txt";
    std::string shown_lock;
    int result = 0;
    Drive([&] { result = AskFreeFileName(true, "lock.txt", path, check, win::NULL_HWND); },
          {{"FREEFILENAM",
            [&](win::HWND d) {
                shown_lock = TextOf(d, item_id::free_lock);
                PressEnter();
            }},
           // The box over the dialog hands the keyboard back to it.
           {"ファイルＩ／Ｏエラー", [](win::HWND) { PressEnter(); }},
           {"FREEFILENAM",
            [](win::HWND) {
                TypeOver("  ");
                PressEnter();
            }},
           {"ファイル名未指定", [](win::HWND) { PressEnter(); }},
           // A host path typed with "/" comes back in its DOS form.
           {"FREEFILENAM", [](win::HWND) {
                TypeOver("sub/new.txt");
                PressEnter();
            }}});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown_lock, "lock.txt");
    EXPECT_EQ(path, "sub\\new.txt");
}

TEST_F(ItemDialogs, RenameOrDeleteButtons) {
    std::string new_name = "old.txt";
    bool all_enabled = true;
    std::string remaining;
    int result = 0;
    // Not the first dialog: "全てを削除" is disabled. 削除 empties the field; OK asks, NO keeps
    // the dialog, YES deletes.
    Drive([&] { result = AskRenameOrDelete(false, 2, "old.txt", new_name, nullptr, win::NULL_HWND); },
          {{"RENDELLCK",
            [&](win::HWND d) {
                all_enabled = win::IsWindowEnabled(win::GetDlgItem(d, item_id::rendel_delete_all));
                remaining = TextOf(d, item_id::rendel_remaining);
                Click(win::GetDlgItem(d, item_id::rendel_delete));
                PressEnter();
            }},
           {"削除の問い合わせ", [](win::HWND) { Click(Item(win::IDNO)); }},
           {"RENDELLCK", [](win::HWND) { PressEnter(); }},
           {"削除の問い合わせ", [](win::HWND) { Click(Item(win::IDYES)); }}});
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(all_enabled);
    EXPECT_EQ(remaining, "2");
    EXPECT_TRUE(new_name.empty());

    // The first dialog: "全てを削除", NO, then again and YES.
    new_name = "old.txt";
    Drive([&] { result = AskRenameOrDelete(true, 0, "old.txt", new_name, nullptr, win::NULL_HWND); },
          {{"RENDELLCK",
            [&](win::HWND d) {
                all_enabled = win::IsWindowEnabled(win::GetDlgItem(d, item_id::rendel_delete_all));
                Click(win::GetDlgItem(d, item_id::rendel_delete_all));
            }},
           {"削除の確認", [](win::HWND) { Click(Item(win::IDNO)); }},
           {"RENDELLCK", [](win::HWND d) { Click(win::GetDlgItem(d, item_id::rendel_delete_all)); }},
           {"削除の確認", [](win::HWND) { Click(Item(win::IDYES)); }}});
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(all_enabled);
}

// A name with an escape and a line feed: each dialog's label shows them as "?", the edit keeps
// the text the operation takes, and OK hands that back unchanged.
TEST_F(ItemDialogs, LabelsShowControlCharactersAsQuestionMarksAndEditsKeepTheText) {
    const std::string hostile = "evil\x1b[2J\nfake.txt", shown = "evil?[2J?fake.txt";
    struct Row {
        const char* dialog;
        int label, edit;
        std::function<int(std::string& edited)> ask;
    };
    const Row rows[] = {
        {"ADDLCKNAM", item_id::add_file, item_id::add_name,
         [&](std::string& e) { return AskLockName(true, hostile, e, nullptr, win::NULL_HWND); }},
        {"FREEFILENAM", item_id::free_lock, item_id::free_path,
         [&](std::string& e) { return AskFreeFileName(true, hostile, e, nullptr, win::NULL_HWND); }},
        {"RENDELLCK", item_id::rendel_old, item_id::rendel_new,
         [&](std::string& e) { return AskRenameOrDelete(true, 1, hostile, e, nullptr, win::NULL_HWND); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dialog);
        std::string edited = hostile;
        std::string label, edit;
        int result = 0;
        Drive([&] { result = r.ask(edited); }, {{r.dialog, [&](win::HWND d) {
                                                     label = TextOf(d, r.label);
                                                     edit = TextOf(d, r.edit);
                                                     PressEnter();
                                                 }}});
        EXPECT_EQ(result, 1);
        EXPECT_EQ(label, shown);
        EXPECT_EQ(edit, hostile);
        EXPECT_EQ(edited, hostile);
    }
}

TEST_F(ItemDialogs, RectanglesAreRememberedWithoutCreeping) {
    std::string name = "n";
    win::RECT first{}, moved_to{}, second{}, third{}, again{};
    auto open = [&](bool first_flag, win::RECT& seen, std::function<void(win::HWND)> also = nullptr) {
        Drive([&] { AskLockName(first_flag, "f", name, nullptr, win::NULL_HWND); },
              {{"ADDLCKNAM", [&, also](win::HWND d) {
                    seen = win::GetWindowRect(d);
                    if (also) also(d);
                    PressEnter();
                }}});
    };
    open(false, first);
    // Centred on the cursor the first time in the program's life.
    EXPECT_EQ((first.left + first.right) / 2, 400);
    EXPECT_EQ((first.top + first.bottom) / 2, 300);
    // The user moves it; the next item comes back exactly there, and again after that.
    open(false, second, [&](win::HWND d) {
        win::RECT r = win::GetWindowRect(d);
        win::MoveWindow(d, 120, 80, r.width(), r.height());
        moved_to = win::GetWindowRect(d);
    });
    EXPECT_EQ(second, first);
    open(false, third);
    EXPECT_EQ(third, moved_to);
    open(false, third);
    EXPECT_EQ(third, moved_to) << "the dialog creeps";
    // The first item of an operation is centred on the cursor again.
    open(true, again);
    EXPECT_EQ(again, first);
}

}  // namespace
