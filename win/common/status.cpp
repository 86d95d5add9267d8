#include "win/common/status.h"

#include <cstdarg>
#include <cstdio>

#include "platform/dos/cp932.h"
#include "platform/dos/display.h"
#include "win/common/text.h"

namespace winzol {

namespace {
constexpr std::size_t kStatusMax = 255;
}  // namespace

StatusLines PushStatus(const StatusLines& lines, std::string_view message) {
    StatusLines out = lines;
    if (!IsBlankText(lines.current)) out.previous = lines.current;
    // A status line is one line: a lock name with a line feed or an escape shows them as "?".
    out.current = std::string(dos::cut_cp932(dos::display_name(message), kStatusMax));
    return out;
}

std::string FormatStatus(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(dos::cut_cp932(buffer, kStatusMax));
}

}  // namespace winzol
