// The viewer's window tests share one window system for the whole run (offscreen unless the run
// chose a platform, as the X11 check does).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/win.h"
#include "tests/platform/win/private_registry.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    use_private_window_registry();
    ::testing::InitGoogleTest(&argc, argv);
    win::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
