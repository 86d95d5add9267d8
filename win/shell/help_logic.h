// Starting the help viewer and asking it to close: which windows are the viewer's, and which of
// them get the close message when WINZOL ends. Window handles and instance handles are plain
// numbers here, as the window layer gives them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winzol {

using WindowId = std::uint64_t;

struct HelpWindow {
    WindowId window = 0;
    std::uint32_t instance = 0;  // what WinExec returned for the viewer that made it
};

inline constexpr const char* kViewerFile = "KIRAVU.EXE";
inline constexpr const char* kHelpLibrary = "WINZOL.HLB";

// Files beside the program and the viewer's command line (the library named without a directory).
std::string ViewerPath(std::string_view program_directory);
std::string HelpLibraryPath(std::string_view program_directory);
std::string ViewerCommand(std::string_view program_directory);

// Appends every window of now that is neither in the snapshot nor already listed, with instance.
void RecordHelpWindows(std::vector<HelpWindow>& list, const std::vector<WindowId>& snapshot,
                       const std::vector<WindowId>& now, std::uint32_t instance);

// The listed windows that still exist, in the order of now, each with its viewer's instance.
std::vector<HelpWindow> HelpWindowsToClose(const std::vector<HelpWindow>& list,
                                           const std::vector<WindowId>& now);

}  // namespace winzol
