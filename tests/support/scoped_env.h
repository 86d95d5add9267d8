// What the DOS layer's tests share beyond the common test folder: a scoped environment variable
// with the drive table rebuilt around it.
#pragma once
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "platform/dos/path.h"
#include "test_folder.h"
#include "test_support.h"

namespace zol_test {

// Host names in the tests are written as u8 literals; ordinary literals are CP932.
using zoltest::TestFolder;
using zoltest::utf8;

// Sets an environment variable for one scope and rebuilds the drive table around it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
        tzset();  // localtime_r reads TZ only through tzset
        dos::reset_drive_table();
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
        tzset();
        dos::reset_drive_table();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace zol_test
