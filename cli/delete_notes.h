// What -d and the delete phase of -u tell of a delete.
#pragma once
#include <vector>

#include "base/outcome.h"
#include "cli/operations.h"

namespace zol {

// The delete's failure in its own words: the read error, the open error of a working copy made
// again, else "--- ロックファイルへの書き込み時にエラーが発生しました ---" and the system error line.
void tell_delete_failure(const Outcome& failure);

// "* ロック名 ( %s ) に該当するデータはロックされていません *" for a name that selected nothing.
void tell_unmatched(const std::string& name);

}  // namespace zol
