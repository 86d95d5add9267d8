// Status messages: what the operations format and what the main dialog's two status lines hold.
#pragma once
#include <string>
#include <string_view>

namespace winzol {

// What SetStatus leaves in the previous (128) and current (158) status lines; the message in its
// display form (control characters as "?").
struct StatusLines {
    std::string previous;
    std::string current;
};
StatusLines PushStatus(const StatusLines& lines, std::string_view message);
// printf formatting cut to the 255 bytes a status message holds.
std::string FormatStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace winzol
