// The four settings dialogs: OVER_WRITE_BOX, CASE_BOX, SELECT_METHOD and UNSAFTRDO, each a set of
// radio buttons with OK and CANCEL.
#pragma once
#include <optional>

#include "platform/win/win.h"
#include "win/shell/settings.h"

namespace winzol {

// Each returns the new value after OK, nullopt after CANCEL.
std::optional<Overwrite> AskOverwrite(win::HWND owner, Overwrite current);
// CASE_BOX ends with 1 only when the case changed; the value is returned only then.
std::optional<LetterCase> AskCase(win::HWND owner, LetterCase current);
std::optional<SelectMethod> AskSelectMethod(win::HWND owner, SelectMethod current, bool lock_list);
std::optional<bool> AskUnselectAfterDo(win::HWND owner, bool current);

}  // namespace winzol
