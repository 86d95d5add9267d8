#include "ops_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/cipher.h"
#include "platform/dos/cp932.h"

namespace opstest {

std::string format(const char8_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, reinterpret_cast<const char*>(fmt), args);
    va_end(args);
    return buffer;
}

Scratch::Scratch() {
    static std::atomic<int> counter{0};
    const std::string base = std::filesystem::temp_directory_path().string();
    for (;;) {
        path_ = base + "/zolops-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (mkdir(path_.c_str(), 0700) == 0) return;
        if (errno != EEXIST) throw std::runtime_error("cannot make a scratch folder");
    }
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string Scratch::dos(const std::string& name) const {
    std::string s = "c:" + (name.empty() ? path_ : host(name));
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

void Scratch::write(const std::string& name, const std::string& content) const {
    std::ofstream(host(name), std::ios::binary) << content;
}

std::string Scratch::read(const std::string& name) const {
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
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Scratch::make_folder(const std::string& name) const { std::filesystem::create_directories(host(name)); }

RunResult run_zol(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    const std::string program = ZOL_PROGRAM;
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("ZOL_FAULT");
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return result;
}

void set_mtime(const std::string& host_path, int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::mktime(&tm);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, host_path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

void write_archive(const std::string& host_path, const std::string& password, const std::vector<Record>& records,
                   std::size_t cut_data) {
    zol::KeyState state;
    if (zol::derive_key(state, password) != 1) throw std::runtime_error("password");
    const std::uint8_t archive_key = 0x5A;
    state.set_archive_key_byte(archive_key);
    std::string bytes;
    for (std::size_t i = 0; i + 1 < state.check_length; ++i) bytes += static_cast<char>(state.check[i] ^ archive_key);
    bytes += static_cast<char>(archive_key);
    for (const Record& r : records) {
        std::string name = r.name;
        if (!r.raw_name) {
            auto converted = dos::cp932_from_utf8(r.name);
            if (!converted) throw std::runtime_error("name has no CP932 form");
            name = *converted;
        }
        std::uint8_t header[zol::max_header_length];
        const int n = zol::build_record_header_of_length(r.header_length, name, static_cast<std::uint32_t>(r.data.size()),
                                                         r.date, header);
        if (n < 0) throw std::runtime_error("header");
        std::string record(reinterpret_cast<const char*>(header), static_cast<std::size_t>(n));
        record += r.data;
        zol::reset_key_ring(state);
        zol::cipher_bytes(state, record.data(), record.size());
        bytes += record;
    }
    bytes.resize(bytes.size() - cut_data);
    std::ofstream(host_path, std::ios::binary) << bytes;
}

std::string table_line(const Record& r) {
    const zol::LockDate& d = r.date;
    return format(u8" 日付：%d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d サイズ： %8lu ロック名： %s\n", d.year, d.month, d.day,
                  d.hour, d.minute, d.second, static_cast<unsigned long>(r.data.size()), r.name.c_str());
}

}  // namespace opstest

namespace opstest {
std::string in_folder(const std::string& text, const Scratch& s) {
    std::string out = text;
    const std::string dir = s.dos();
    for (std::size_t at = out.find("{D}"); at != std::string::npos; at = out.find("{D}", at + dir.size()))
        out.replace(at, 3, dir);
    return out;
}
}  // namespace opstest

namespace opstest {
std::vector<std::string> listed_names(const Scratch& s, const std::string& archive, const std::string& password) {
    const RunResult r = run_zol({"-p", password, "-t", archive}, s.path());
    std::vector<std::string> names;
    const std::string mark = utf8(u8"ロック名： ");
    for (std::size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at)) {
        at += mark.size();
        names.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    }
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace opstest
