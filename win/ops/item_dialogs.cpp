/*
 * Runs the three modal dialogs that ask for a lock name, a file path, or a rename or deletion.
 * Each Ask function builds its dialog object on the stack and passes it to Run, which returns when
 * the dialog has closed. OnInitDialog fills the controls and places the window; OnCommand checks
 * the input and writes the caller's string only once it is accepted. Close then keeps the window's
 * rectangle in a variable that outlives the dialog, for the next opening.
 */
#include "win/ops/item_dialogs.h"

#include "platform/dos/display.h"
#include "win/common/msgbox.h"
#include "win/common/text.h"

namespace winzol {

using namespace win;

namespace {

constexpr const char* kReenterTitle = "ロック名の再入力";

// One placement for each dialog, kept between calls, so that moving one does not affect where the
// others open.
ItemPlacement add_place, free_place, rendel_place;

// What the three dialogs share: placement at opening, the rectangle kept at closing, and a refusal
// shown with the focus put back on the edit.
class ItemDialog : public DialogHandler {
  public:
    // place is held by reference: the rectangle has to reach the variable above and not die with
    // the dialog object.
    ItemDialog(ItemPlacement& place, bool first, int edit) : place_(place), first_(first), edit_(edit) {}

  protected:
    void Place(HWND dlg) {
        RECT r = GetWindowRect(dlg);
        POINT cursor = GetCursorPos();
        Box b = PlaceItemDialog(place_, first_, r.width(), r.height(), cursor.x, cursor.y,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        MoveWindow(dlg, b.x, b.y, b.width, b.height);
        // Read back after the move, so place_ holds the rectangle the window really has, even if
        // the user never moves it.
        Remember(dlg);
    }
    // The rectangle in the terms MoveWindow takes, so coming back to it moves nothing.
    void Remember(HWND dlg) {
        RECT r = GetWindowRect(dlg);
        place_ = ItemPlacement{true, r.left, r.top, r.width(), r.height()};
    }
    void Close(HWND dlg, int result) {
        // Must come before EndDialog, while the window still has its rectangle.
        Remember(dlg);
        EndDialog(dlg, result);
    }
    void Refocus(HWND dlg) {
        HWND e = GetDlgItem(dlg, edit_);
        SetFocus(e);
        // 0 to -1 selects the whole text, so the next key typed replaces the refused entry.
        SendMessage(e, EM_SETSEL, 0, -1);
    }
    // True when the check accepts; otherwise the user has been told and the edit has the focus.
    bool Accepted(HWND dlg, const ItemCheckFn& check, std::string_view typed) {
        // With no check function a default-built ItemCheck decides.
        ItemCheck c = check ? check(typed) : ItemCheck{};
        if (c.ok) return true;
        // A cause other than 0 means a file operation failed and selects the file error box;
        // otherwise the check's own message is shown.
        if (c.error_cause != 0)
            ShowFileError(c.error_heading, c.error_file, c.error_cause, dlg);
        else
            ShowMessageBox(c.message, kReenterTitle, 1, dlg);
        Refocus(dlg);
        return false;
    }

    ItemPlacement& place_;
    bool first_;
    int edit_;
};

// ADDLCKNAM and FREEFILENAM: a label showing the item, an edit with the proposed text.
class NameDialog : public ItemDialog {
  public:
    // The control ids, length limit and blank-input message that distinguish the two dialogs run
    // by NameDialog.
    struct Texts {
        int shown, edit, limit;
        const char* blank_text;
        const char* blank_title;
    };
    NameDialog(ItemPlacement& place, bool first, const Texts& t, std::string_view shown, std::string& text,
               const ItemCheckFn& check)
        : ItemDialog(place, first, t.edit), t_(t), shown_(shown), text_(text), check_(check) {}

    bool OnInitDialog(HWND dlg) override {
        // Labels show the name's control characters as "?"; the edit keeps the text that is used.
        SetDlgItemText(dlg, t_.shown, dos::display_name(shown_));
        // The limit binds what the user types, not the proposed text set on the next line.
        SendDlgItemMessage(dlg, t_.edit, EM_LIMITTEXT, static_cast<WPARAM>(t_.limit), 0);
        SetDlgItemText(dlg, t_.edit, text_);
        Place(dlg);
        return true;
    }
    void OnCommand(HWND dlg, int id, int, HWND) override {
        // Cancelling leaves the caller's text as it was.
        if (id == IDCANCEL) return Close(dlg, -1);
        if (id != IDOK) return;
        // The buffer holds the limit including its terminator: one byte less is taken.
        std::string typed = GetDlgItemText(dlg, t_.edit, t_.limit);
        if (IsBlankText(typed)) {
            ShowMessageBox(t_.blank_text, t_.blank_title, 1, dlg);
            Refocus(dlg);
            return;
        }
        // The check runs on the local copy; a refusal keeps the dialog open, and text_ still has
        // its old value.
        if (!Accepted(dlg, check_, typed)) return;
        text_ = typed;
        Close(dlg, 1);
    }

  private:
    Texts t_;
    std::string shown_;
    // Both references belong to the caller and must outlive the dialog, which they do because Run
    // returns only after it has closed.
    std::string& text_;
    const ItemCheckFn& check_;
};

class RenDelDialog : public ItemDialog {
  public:
    RenDelDialog(bool first, int remaining, std::string_view old_name, std::string& new_name,
                 const ItemCheckFn& check)
        : ItemDialog(rendel_place, first, item_id::rendel_new),
          remaining_(remaining),
          old_name_(old_name),
          new_name_(new_name),
          check_(check) {}

    bool OnInitDialog(HWND dlg) override {
        SetDlgItemText(dlg, item_id::rendel_old, dos::display_name(old_name_));
        SendDlgItemMessage(dlg, item_id::rendel_new, EM_LIMITTEXT, 80, 0);
        SetDlgItemText(dlg, item_id::rendel_new, new_name_);
        SetDlgItemText(dlg, item_id::rendel_remaining, std::to_string(remaining_));
        // Deleting everything is offered only in the dialog opened with first set.
        EnableWindow(GetDlgItem(dlg, item_id::rendel_delete_all), first_);
        Place(dlg);
        return true;
    }
    void OnCommand(HWND dlg, int id, int code, HWND) override {
        if (id == IDCANCEL) return Close(dlg, -1);
        // The button only empties the edit. The deletion itself is asked for when OK finds the
        // field blank, so both ways pass the same question.
        if (id == item_id::rendel_delete && code == BN_CLICKED) {
            SetDlgItemText(dlg, item_id::rendel_new, "");
            SetFocus(GetDlgItem(dlg, item_id::rendel_new));
            return;
        }
        if (id == item_id::rendel_delete_all && code == BN_CLICKED) {
            int answer = ShowMessageBox(
                "全ての選択されているロックを削除します。\n　　　　　よろしいですか？", "削除の確認", 2, dlg);
            // Result 2 stands for deleting all selected locks; new_name_ is left alone.
            if (answer == IDYES) return Close(dlg, 2);
            SetFocus(GetDlgItem(dlg, item_id::rendel_new));
            return;
        }
        if (id != IDOK) return;
        std::string typed = GetDlgItemText(dlg, item_id::rendel_new, 80);
        // A blank name means deletion here, not an error as in NameDialog, and it does not go
        // through check_.
        if (IsBlankText(typed)) {
            int answer = ShowMessageBox("ロック ( " + dos::display_name(old_name_) + " ) を削除しますか？",
                                        "削除の問い合わせ", 2, dlg);
            if (answer != IDYES) return Refocus(dlg);
            // Result 1 covers both outcomes: an empty new_name_ tells the caller to delete, any
            // other text to rename.
            new_name_.clear();
            return Close(dlg, 1);
        }
        // Only a rename reaches the check.
        if (!Accepted(dlg, check_, typed)) return;
        new_name_ = typed;
        Close(dlg, 1);
    }

  private:
    int remaining_;
    std::string old_name_;
    std::string& new_name_;
    const ItemCheckFn& check_;
};

int Run(std::string_view name, HWND owner, DialogHandler& dialog) {
    int r = DialogBox(name, owner ? owner : MainOwner(), dialog);
    // Everything but 1 and 2, including a dialog that could not be opened, becomes -1, so callers
    // see it as a cancel.
    return r == 1 || r == 2 ? r : -1;
}

}  // namespace

int AskLockName(bool first, std::string_view file_path, std::string& lock_name, const ItemCheckFn& check,
                HWND owner) {
    NameDialog::Texts t{item_id::add_file, item_id::add_name, 80, "ロック名が指定されていません。",
                        "ロック名未指定"};
    NameDialog d(add_place, first, t, file_path, lock_name, check);
    // NameDialog closes only with 1 or -1, so 2 has no meaning here and is folded into -1.
    return Run("ADDLCKNAM", owner, d) == 1 ? 1 : -1;
}

int AskFreeFileName(bool first, std::string_view lock_name, std::string& file_path, const ItemCheckFn& check,
                    HWND owner) {
    NameDialog::Texts t{item_id::free_lock, item_id::free_path, 512, "ファイル名が指定されていません。",
                        "ファイル名未指定"};
    NameDialog d(free_place, first, t, lock_name, file_path, check);
    return Run("FREEFILENAM", owner, d) == 1 ? 1 : -1;
}

int AskRenameOrDelete(bool first, int remaining, std::string_view old_name, std::string& new_name,
                      const ItemCheckFn& check, HWND owner) {
    RenDelDialog d(first, remaining, old_name, new_name, check);
    // Passed through whole, because 2 is a real answer of this dialog.
    return Run("RENDELLCK", owner, d);
}

// Default-built placements drop the kept rectangles, so the next opening of each dialog starts
// without one.
void ForgetItemDialogPlaces() { add_place = free_place = rendel_place = ItemPlacement{}; }

}  // namespace winzol
