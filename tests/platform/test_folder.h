// A fresh host folder per test, made the current directory while the test runs, and small
// helpers to lay out host entries in it.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/dos/path.h"

namespace zol_test {

// Host names in the tests are written as u8 literals; ordinary literals are CP932.
inline std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

class TestFolder {
public:
    TestFolder() {
        char pattern[] = "/tmp/zol-dos-XXXXXX";
        char* made = mkdtemp(pattern);
        if (!made) std::abort();
        host = std::filesystem::canonical(made).string();
        char* cwd = getcwd(nullptr, 0);
        saved_cwd_ = cwd ? cwd : "/";
        free(cwd);
        if (chdir(host.c_str()) != 0) std::abort();
        dos::reset_drive_table();
        dos_path = dos::dos_from_host(host).value_or("");
    }
    ~TestFolder() {
        if (chdir(saved_cwd_.c_str()) != 0) std::perror("chdir");
        std::error_code ec;
        std::filesystem::remove_all(host, ec);
        dos::reset_drive_table();
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string at(const std::string& relative) const { return host + "/" + relative; }

    void file(const std::string& relative, const std::string& content = "data") const {
        std::ofstream(at(relative), std::ios::binary) << content;
    }
    void folder(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
    void link(const std::string& relative, const std::string& target) const {
        std::filesystem::create_symlink(target, at(relative));
    }
    void fifo(const std::string& relative) const {
        if (mkfifo(at(relative).c_str(), 0600) != 0) std::abort();
    }
    std::optional<std::string> read(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& relative) const {
        struct stat st;
        return lstat(at(relative).c_str(), &st) == 0;
    }

    std::string host;      // host path of the folder (UTF-8, no trailing "/")
    std::string dos_path;  // the same in DOS form, e.g. c:\tmp\zol-dos-abc123

private:
    std::string saved_cwd_;
};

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
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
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
