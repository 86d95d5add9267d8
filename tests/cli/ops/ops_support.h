// Helpers of the operation tests: runs of the built zol in a scratch folder and what its
// listings show. Scratch folders, program runs and engine-made archives are the shared ones.
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace opstest {

using zoltest::format;
using zoltest::Record;
using zoltest::RunResult;
using zoltest::Scratch;
using zoltest::set_mtime;
using zoltest::table_line;
using zoltest::utf8;
using zoltest::write_archive;

// Runs zol with the arguments in cwd under LC_ALL=C.UTF-8 and the extra environment, with nothing
// on standard input.
RunResult run_zol(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env = {});

// The text with every "{D}" replaced by the scratch folder's DOS path.
std::string in_folder(const std::string& text, const Scratch& s);

// The lock names of archive (in folder s) as zol -t lists them, sorted by name bytes.
std::vector<std::string> listed_names(const Scratch& s, const std::string& archive = "lock.zol",
                                      const std::string& password = "kej");
std::vector<std::string> sorted(std::vector<std::string> names);

// The programs started meanwhile may open only `files` files: a free's groups are smaller then.
class FileLimit {
  public:
    explicit FileLimit(rlim_t files) {
        getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = files;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    }
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;

  private:
    rlimit old_{};
};

}  // namespace opstest
