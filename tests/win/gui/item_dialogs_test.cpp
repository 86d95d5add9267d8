// The per-item dialogs of the operations, driven on their own: their refusals, their buttons and
// the rectangles they remember.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "driver.h"
#include "platform/win/win.h"
#include "win/ops/item_dialogs.h"

using namespace guitest;
using namespace winzol;

namespace {

std::string Caption() { return win::GetWindowText(FocusDialog(), 256); }

// Waits, with a deadline, until the dialog of this caption holds the focus.
void Await(std::string_view caption_utf8) {
    std::string caption = cp932(caption_utf8);
    QElapsedTimer clock;
    clock.start();
    while (!(FocusDialog() != win::NULL_HWND && Caption() == caption)) {
        if (clock.elapsed() > 5000) {
            ADD_FAILURE() << "no dialog " << caption_utf8;
            return;
        }
        Settle(5);
    }
}

// A step whose action opens a box acts from a timer of its own, so the box's loop runs while the
// player goes on.
void Later(std::function<void()> act) { QTimer::singleShot(0, std::move(act)); }
void EnterLater() {
    Later([] { PressEnter(); });
}
void ClickLater(int id) {
    win::HWND b = Item(id);
    Later([b] { Click(b); });
}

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
    std::string shown_file, shown_name, blank_title, refused_title, refused_text_title;
    int result = 0;
    Drive([&] { result = AskLockName(true, "c:\\w\\proposed.txt", name, check, win::NULL_HWND); },
          {[&] {
               Await("ロック名の指定");
               shown_file = win::GetDlgItemText(FocusDialog(), item_id::add_file, 256);
               shown_name = win::GetDlgItemText(FocusDialog(), item_id::add_name, 256);
               TypeOver("   ");
               EnterLater();
           },
           [&] {
               Await("ロック名未指定");
               blank_title = Caption();
               PressEnter();
           },
           [&] {
               Await("ロック名の指定");
               TypeOver("taken");
               EnterLater();
           },
           [&] {
               Await("ロック名の再入力");
               refused_title = Caption();
               PressEnter();
           },
           [&] {
               Await("ロック名の指定");
               TypeOver(std::string(85, 'n'));
           },
           [] { PressEnter(); }});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown_file, "c:\\w\\proposed.txt");
    EXPECT_EQ(shown_name, "proposed.txt");
    EXPECT_EQ(blank_title, cp932("ロック名未指定"));
    EXPECT_EQ(refused_title, cp932("ロック名の再入力"));
    // The edit takes 80 characters; the 80th is not used.
    EXPECT_EQ(name, std::string(79, 'n'));
    EXPECT_EQ(checked, (std::vector<std::string>{"taken", std::string(79, 'n')}));

    // CANCEL leaves the name as it was.
    Drive([&] { result = AskLockName(false, "f", name, check, win::NULL_HWND); }, {[] {
              Await("ロック名の指定");
              PressEscape();
          }});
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
    std::string blank_title, error_title, shown_lock;
    int result = 0;
    Drive([&] { result = AskFreeFileName(true, "lock.txt", path, check, win::NULL_HWND); },
          {[&] {
               Await("ファイル名の指定");
               shown_lock = win::GetDlgItemText(FocusDialog(), item_id::free_lock, 256);
               EnterLater();
           },
           [&] {
               Await("ファイルＩ／Ｏエラー");
               error_title = Caption();
               PressEnter();
           },
           [&] {
               Await("ファイル名の指定");
               TypeOver("  ");
               EnterLater();
           },
           [&] {
               Await("ファイル名未指定");
               blank_title = Caption();
               PressEnter();
           },
           // A host path typed with "/" comes back in its DOS form.
           [] {
               Await("ファイル名の指定");
               TypeOver("sub/new.txt");
           },
           [] { PressEnter(); }});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown_lock, "lock.txt");
    EXPECT_EQ(error_title, cp932("ファイルＩ／Ｏエラー"));
    EXPECT_EQ(blank_title, cp932("ファイル名未指定"));
    EXPECT_EQ(path, "sub\\new.txt");
}

TEST_F(ItemDialogs, RenameOrDeleteButtons) {
    std::string new_name = "old.txt";
    bool all_enabled = true;
    std::string remaining, question_title;
    int result = 0;
    // Not the first dialog: "全てを削除" is disabled. 削除 empties the field; OK asks, NO keeps
    // the dialog, YES deletes.
    Drive([&] { result = AskRenameOrDelete(false, 2, "old.txt", new_name, nullptr, win::NULL_HWND); },
          {[&] {
               Await("ロック名の変更、削除");
               all_enabled = win::IsWindowEnabled(Item(item_id::rendel_delete_all));
               remaining = win::GetDlgItemText(FocusDialog(), item_id::rendel_remaining, 256);
               Click(Item(item_id::rendel_delete));
           },
           [] { EnterLater(); },
           [&] {
               Await("削除の問い合わせ");
               question_title = Caption();
               Click(Item(win::IDNO));
           },
           [] {
               Await("ロック名の変更、削除");
               EnterLater();
           },
           [] {
               Await("削除の問い合わせ");
               Click(Item(win::IDYES));
           }});
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(all_enabled);
    EXPECT_EQ(remaining, "2");
    EXPECT_EQ(question_title, cp932("削除の問い合わせ"));
    EXPECT_TRUE(new_name.empty());

    // The first dialog: "全てを削除", NO, then again and YES.
    new_name = "old.txt";
    std::string confirm_title;
    Drive([&] { result = AskRenameOrDelete(true, 0, "old.txt", new_name, nullptr, win::NULL_HWND); },
          {[&] {
               Await("ロック名の変更、削除");
               all_enabled = win::IsWindowEnabled(Item(item_id::rendel_delete_all));
               ClickLater(item_id::rendel_delete_all);
           },
           [&] {
               Await("削除の確認");
               confirm_title = Caption();
               Click(Item(win::IDNO));
           },
           [] {
               Await("ロック名の変更、削除");
               ClickLater(item_id::rendel_delete_all);
           },
           [] {
               Await("削除の確認");
               Click(Item(win::IDYES));
           }});
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(all_enabled);
    EXPECT_EQ(confirm_title, cp932("削除の確認"));
}

TEST_F(ItemDialogs, RectanglesAreRememberedWithoutCreeping) {
    std::string name = "n";
    win::RECT first{}, moved_to{}, second{}, third{}, again{};
    auto open = [&](bool first_flag, win::RECT& seen, std::function<void()> also = nullptr) {
        Drive([&] { AskLockName(first_flag, "f", name, nullptr, win::NULL_HWND); },
              {[&, also] {
                   Await("ロック名の指定");
                   seen = win::GetWindowRect(FocusDialog());
                   if (also) also();
               },
               [] { PressEnter(); }});
    };
    open(false, first);
    // Centred on the cursor the first time in the program's life.
    EXPECT_EQ((first.left + first.right) / 2, 400);
    EXPECT_EQ((first.top + first.bottom) / 2, 300);
    // The user moves it; the next item comes back exactly there, and again after that.
    open(false, second, [&] {
        win::HWND d = FocusDialog();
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
