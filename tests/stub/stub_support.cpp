#include "stub_support.h"

#include <sys/stat.h>

#include <sstream>

namespace stubtest {

int file_mode(const std::string& host_path) {
    struct stat st;
    if (stat(host_path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

long long file_mtime(const std::string& host_path) {
    struct stat st;
    if (stat(host_path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtime);
}

int executable_mode() {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<int>(0777 & ~mask);
}

RunResult build_self_free(const Scratch& s, const std::string& archive, const std::string& name,
                          const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-p", "kej", "-x"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    args.push_back(name);
    return opstest::run_zol(args, s.path());
}

bool build_hooked_self_free(const Scratch& s, const std::string& archive, const std::string& name) {
    const std::string stub = file_bytes(SFZOL_TEST_HOOKS_PROGRAM), lock = file_bytes(s.host(archive));
    if (stub.empty() || lock.empty()) return false;
    s.write(name, stub + lock);
    return chmod(s.host(name).c_str(), executable_mode()) == 0;
}

std::vector<std::string> lock_lines(const std::string& listing) {
    std::vector<std::string> lines;
    const std::string mark = opstest::utf8(u8" 日付：");
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(mark, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace stubtest
