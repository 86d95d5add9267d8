/*
 * Supplies the scratch folder and the small file helpers the tests build on. A Scratch makes its
 * own folder on construction and deletes it with its content on destruction; its methods resolve
 * names against that path, in host or DOS form. The free functions work on full host paths or
 * plain text and share no state with it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

namespace zoltest {

std::string format(const char8_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[4096];
    // Text beyond 4095 bytes is cut, and the result still ends in a zero byte.
    std::vsnprintf(buffer, sizeof buffer, reinterpret_cast<const char*>(fmt), args);
    va_end(args);
    return buffer;
}

Scratch::Scratch() {
    static std::atomic<int> counter{0};
    const std::string base = std::filesystem::temp_directory_path().string();
    for (;;) {
        // The process id separates test programs running at once, the counter separates folders
        // within one. A leftover zoltest-1234-0 makes mkdir fail with EEXIST, and the loop goes on
        // to zoltest-1234-1.
        path_ = base + "/zoltest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (mkdir(path_.c_str(), 0700) == 0) return;
        if (errno != EEXIST) throw std::runtime_error("cannot make a scratch folder");
    }
}

Scratch::~Scratch() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string Scratch::dos(const std::string& name) const {
    // For the path /tmp/zoltest-7-0 and the name a.txt this gives c:\tmp\zoltest-7-0\a.txt; an
    // empty name gives the folder without a trailing separator.
    std::string s = "c:" + (name.empty() ? path_ : host(name));
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

void Scratch::write(const std::string& name, const std::string& content) const {
    std::ofstream(host(name), std::ios::binary) << content;
}

std::string Scratch::read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string here, whereas file_bytes throws.
    std::ifstream in(host(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Scratch::exists(const std::string& name) const {
    struct stat st;
    return lstat(host(name).c_str(), &st) == 0;
}

std::vector<std::string> Scratch::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Scratch::make_folder(const std::string& name) const { std::filesystem::create_directories(host(name)); }

std::string file_bytes(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + host_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void set_mtime(const std::string& host_path, int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so February 2001 becomes 101 and 1.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::mktime(&tm);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, host_path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat " + host_path);
}

}  // namespace zoltest
