/*
 * Sets up a temporary folder as the process's current directory and undoes that when the object
 * goes away. The constructor enters the folder, resets the drive table and then asks for the DOS
 * name; the destructor goes back, deletes the tree and resets the table again. Since the current
 * directory belongs to the whole process, two such objects must be nested, not interleaved.
 */
#include "test_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/dos/path.h"

namespace zoltest {

TestFolder::TestFolder() {
    char pattern[] = "/tmp/zol-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    // The canonical path has its symbolic links resolved, so host agrees with what getcwd reports
    // after the chdir, even where /tmp is a link.
    host = std::filesystem::canonical(made).string();
    char* cwd = getcwd(nullptr, 0);
    saved_cwd_ = cwd ? cwd : "/";
    free(cwd);
    // This comes before the drive table reset and the DOS name lookup, so that both run with the
    // new folder as current directory.
    if (chdir(host.c_str()) != 0) std::abort();
    ::dos::reset_drive_table();
    dos = ::dos::dos_from_host(host).value_or("");
}

TestFolder::~TestFolder() {
    // The folder is left before it is deleted, so the process does not stay in a removed
    // directory.
    if (chdir(saved_cwd_.c_str()) != 0) std::perror("chdir");
    std::error_code ec;
    std::filesystem::remove_all(host, ec);
    ::dos::reset_drive_table();
}

void TestFolder::file(const std::string& relative, const std::string& content) const {
    std::ofstream(host_at(relative), std::ios::binary) << content;
}

void TestFolder::write(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(host_at(relative), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TestFolder::folder(const std::string& relative) const {
    std::filesystem::create_directories(host_at(relative));
}

void TestFolder::link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, host_at(relative));
}

void TestFolder::fifo(const std::string& relative) const {
    if (mkfifo(host_at(relative).c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + relative);
}

std::optional<std::string> TestFolder::read(const std::string& relative) const {
    std::ifstream in(host_at(relative), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> TestFolder::read_bytes(const std::string& relative) const {
    std::ifstream in(host_at(relative), std::ios::binary);
    // An unreadable file gives an empty vector, the same as an empty file; read tells the two
    // apart.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool TestFolder::exists(const std::string& relative) const {
    struct stat st;
    return lstat(host_at(relative).c_str(), &st) == 0;
}

}  // namespace zoltest
