// The per-item dialogs of the operations: ADDLCKNAM (a lock name for a file), FREEFILENAM (a file
// name for a lock) and RENDELLCK (a new name for a lock, or its deletion). Each remembers its own
// rectangle for the rest of the program: it is centred on the cursor the first time and for the
// first item of an operation, and comes back where the user left it for the following items.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/win/win.h"
#include "win/ops/ops_logic.h"

namespace winzol {

// Control numbers of the three templates.
namespace item_id {
constexpr int add_file = 159, add_name = 162;
constexpr int free_lock = 164, free_path = 166;
constexpr int rendel_old = 171, rendel_new = 173, rendel_remaining = 175, rendel_delete = 176,
              rendel_delete_all = 177;
}  // namespace item_id

// ADDLCKNAM: 1 with lock_name the confirmed text (at most 79 bytes), -1 when cancelled.
int AskLockName(bool first, std::string_view file_path, std::string& lock_name, const ItemCheckFn& check,
                win::HWND owner);
// FREEFILENAM: 1 with file_path the confirmed text (at most 511 bytes), -1 when cancelled.
int AskFreeFileName(bool first, std::string_view lock_name, std::string& file_path, const ItemCheckFn& check,
                    win::HWND owner);
// RENDELLCK: 1 with new_name the confirmed text (empty: delete this lock), 2 when the deletion of
// every selected lock was confirmed, -1 when cancelled.
int AskRenameOrDelete(bool first, int remaining, std::string_view old_name, std::string& new_name,
                      const ItemCheckFn& check, win::HWND owner);

// For tests: forget the remembered rectangles, as at the program's start.
void ForgetItemDialogPlaces();

}  // namespace winzol
