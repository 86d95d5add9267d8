/*
 * Runs the tests on Qt's offscreen platform unless QT_QPA_PLATFORM is already set, pointing the
 * window registry at a private folder before the application starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers.h"
#include "tests/platform/win/private_registry.h"

void add_template(const std::string& text) {
    std::string error;
    ASSERT_TRUE(win::AddTemplateResource(text, &error)) << error;
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    use_private_window_registry();
    testing::InitGoogleTest(&argc, argv);
    win::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
