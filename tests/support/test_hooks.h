// The tests that make a program fail on purpose (ZOL_FAULT) need a build with the test hooks; a
// build without them (ZOL_TEST_HOOKS=OFF) skips those tests and says why.
#pragma once
#include <gtest/gtest.h>

#include "platform/dos/file.h"

#define SKIP_WITHOUT_TEST_HOOKS()                                                        \
    do {                                                                                 \
        if constexpr (!::dos::test_hooks) {                                              \
            GTEST_SKIP() << "needs the test hooks (configure with -DZOL_TEST_HOOKS=ON)"; \
        }                                                                                \
    } while (false)
