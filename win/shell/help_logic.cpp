/*
 * Builds the paths and the command line of the help viewer, and tells the viewer's windows from
 * others by comparing window lists taken before and after it starts; the same list later shows
 * which of them are still open.
 */
#include "win/shell/help_logic.h"

#include <algorithm>

namespace winzol {

std::string ViewerPath(std::string_view program_directory) {
    return std::string(program_directory) + kViewerFile;
}

std::string HelpLibraryPath(std::string_view program_directory) {
    return std::string(program_directory) + kHelpLibrary;
}

std::string ViewerCommand(std::string_view program_directory) {
    return ViewerPath(program_directory) + " " + kHelpLibrary;
}

void RecordHelpWindows(std::vector<HelpWindow>& list, const std::vector<WindowId>& snapshot,
                       const std::vector<WindowId>& now, std::uint32_t instance) {
    for (WindowId w : now) {
        bool old = std::find(snapshot.begin(), snapshot.end(), w) != snapshot.end();
        bool listed =
            std::any_of(list.begin(), list.end(), [w](const HelpWindow& h) { return h.window == w; });
        // The list grows inside the loop, so a window repeated in now is still added once. With an
        // empty list, snapshot {1, 2} and now {1, 2, 7}, only 7 is added.
        if (!old && !listed) list.push_back(HelpWindow{w, instance});
    }
}

std::vector<HelpWindow> HelpWindowsToClose(const std::vector<HelpWindow>& list,
                                           const std::vector<WindowId>& now) {
    std::vector<HelpWindow> out;
    for (WindowId w : now)
        for (const HelpWindow& h : list)
            if (h.window == w) {
                out.push_back(h);
                break;
            }
    return out;
}

}  // namespace winzol
