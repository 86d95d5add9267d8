// Every test run gets a window registry of its own: the registry lists the top-level windows of all
// of the user's programs, so runs side by side (ctest -j, a desktop session) would otherwise see each
// other's windows. Started programs inherit the folder through the environment.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline void use_private_window_registry() {
    static std::string folder = (std::filesystem::temp_directory_path() / "zol-test-runtime-XXXXXX").string();
    if (!mkdtemp(folder.data())) return;  // mkdtemp makes it 0700, as the registry requires
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}
