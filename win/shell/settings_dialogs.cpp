/*
 * Lets the user pick one settings value in a modal box of radio buttons and returns the choice
 * without storing it. Each Ask function pairs button ids with values as ints, Run shows the box,
 * and the handler follows clicks until OK or CANCEL ends it. The int that comes back is cast to
 * the caller's type, so the pairs may hold only valid values of that type.
 */
#include "win/shell/settings_dialogs.h"

#include <string>
#include <utility>
#include <vector>

#include "win/common/msgbox.h"
#include "win/shell/ids.h"

namespace winzol {

namespace {

using namespace win;

// A dialog of radio buttons, each standing for one value; a click makes its value the dialog's.
class RadioDialog : public DialogHandler {
  public:
    RadioDialog(std::vector<std::pair<int, int>> buttons, int value, std::string caption = {})
        : buttons_(std::move(buttons)), value_(value), caption_(std::move(caption)) {}

    bool OnInitDialog(HWND dlg) override {
        if (!caption_.empty()) SetWindowText(dlg, caption_);
        // The list must not be empty, since front() seeds all three. If no pair matches value_,
        // the first listed button is checked while value_ stays as passed in.
        int first = buttons_.front().first, last = buttons_.front().first, checked = first;
        for (auto [id, v] : buttons_) {
            first = std::min(first, id);
            last = std::max(last, id);
            if (v == value_) checked = id;
        }
        // Unchecks every button with an id from first to last except the checked one, so the ids
        // of a group should be consecutive.
        CheckRadioButton(dlg, first, last, checked);
        MoveToCursor(dlg);
        return true;
    }
    void OnCommand(HWND dlg, int id, int code, HWND) override {
        for (auto [button, v] : buttons_)
            if (id == button && code == BN_CLICKED) value_ = v;
        if (id == IDOK) EndDialog(dlg, IDOK);
        if (id == IDCANCEL) EndDialog(dlg, IDCANCEL);
    }
    int value() const { return value_; }

  private:
    std::vector<std::pair<int, int>> buttons_;
    int value_;
    std::string caption_;
};

// Any result but IDOK gives nullopt, which drops clicks already recorded in d.
std::optional<int> Run(const char* name, HWND owner, RadioDialog& d) {
    if (DialogBox(name, owner, d) != IDOK) return std::nullopt;
    return d.value();
}

}  // namespace

std::optional<Overwrite> AskOverwrite(HWND owner, Overwrite current) {
    RadioDialog d({{id::overwrite_no, static_cast<int>(Overwrite::no)},
                   {id::overwrite_if_new, static_cast<int>(Overwrite::if_new)},
                   {id::overwrite_always, static_cast<int>(Overwrite::always)}},
                  static_cast<int>(current));
    if (auto v = Run("OVER_WRITE_BOX", owner, d)) return static_cast<Overwrite>(*v);
    return std::nullopt;
}

std::optional<LetterCase> AskCase(HWND owner, LetterCase current) {
    RadioDialog d({{id::case_upper, static_cast<int>(LetterCase::upper)},
                   {id::case_lower, static_cast<int>(LetterCase::lower)}},
                  static_cast<int>(current));
    auto v = Run("CASE_BOX", owner, d);
    // Compares the final choice, not the clicks: from upper, clicking lower, then upper, then OK
    // yields nullopt.
    if (!v || *v == static_cast<int>(current)) return std::nullopt;  // the box ends with 2
    return static_cast<LetterCase>(*v);
}

std::optional<SelectMethod> AskSelectMethod(HWND owner, SelectMethod current, bool lock_list) {
    RadioDialog d({{id::method_single, static_cast<int>(SelectMethod::single)},
                   {id::method_multi, static_cast<int>(SelectMethod::multi)},
                   {id::method_extend, static_cast<int>(SelectMethod::extend)}},
                  static_cast<int>(current), lock_list ? "ロック選択形式の設定" : "ファイル選択形式の設定");
    if (auto v = Run("SELECT_METHOD", owner, d)) return static_cast<SelectMethod>(*v);
    return std::nullopt;
}

std::optional<bool> AskUnselectAfterDo(HWND owner, bool current) {
    RadioDialog d({{id::unselect_yes, 1}, {id::unselect_no, 0}}, current ? 1 : 0);
    // An answer of no is an optional holding false, distinct from nullopt, so callers must test
    // for a value first.
    if (auto v = Run("UNSAFTRDO", owner, d)) return *v == 1;
    return std::nullopt;
}

}  // namespace winzol
