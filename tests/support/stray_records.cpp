#include "stray_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/dos/file.h"
#include "platform/store/rollback.h"

namespace zoltest {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::uint32_t get_u32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in[at + i]);
    return v;
}
void set_u64(std::string& in, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) in[at + i] = static_cast<char>(v >> (8 * i));
}

// The header's check again, over what its length field says, whatever the layout's version.
void seal_header(std::string& header) {
    const std::size_t length = get_u32(header, 12);
    const std::uint32_t crc = store::crc32(header.data(), length - 4);
    for (int i = 0; i < 4; ++i) header[length - 4 + i] = static_cast<char>(crc >> (8 * i));
}

std::string entry(std::uint64_t offset, const std::string& bytes) {
    std::string e = "UNDO";
    put_u32(e, static_cast<std::uint32_t>(bytes.size()));
    put_u64(e, offset);
    e += bytes;
    put_u32(e, store::crc32(e.data(), e.size()));
    return e;
}

struct stat stat_of(const std::string& host) {
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) throw std::runtime_error("no file " + host);
    return st;
}

std::string read(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The record replaced by bytes, the owner's alone.
void replace_record(const std::string& target, const std::string& bytes) {
    const std::string path = record_beside(target);
    std::filesystem::remove(path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + path);
    close(fd);
}

// In the layout of the suite's earlier programs (version 1, no token), naming the file.
std::string earlier_record(const std::string& target, std::uint64_t old_length, bool shortens,
                           const std::string& entries = "") {
    const struct stat st = stat_of(target);
    std::string r = "ZOL-UNDO";
    put_u32(r, 1);
    put_u32(r, 48);
    put_u64(r, st.st_dev);
    put_u64(r, st.st_ino);
    put_u64(r, old_length);
    put_u32(r, shortens ? 1 : 0);
    put_u32(r, 0);
    seal_header(r);
    return r + entries;
}

// A real change of the file begun and cut short, as a kill would end it: its record made (and the
// file marked, where the suite marks), then, with touch, 17 bytes at offset 200 kept and
// overwritten.
void cut_short_change(const std::string& target, bool touch) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dos::File file;
        store::RollbackRecord change;
        if (!file.open_host(target, dos::OpenMode::read_write) ||
            change.create(file) != store::RollbackRecord::Begin::made)
            _exit(2);
        if (touch && (!change.keep(file, 200, 17) || !file.seek(200) || !file.write("YYYYYYYYYYYYYYYYY", 17)))
            _exit(3);
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the change was not made");
}

}  // namespace

std::string record_beside(const std::string& target) {
    const std::filesystem::path p(target);
    return (p.parent_path() / ("." + p.filename().string() + store::rollback_suffix)).string();
}

std::vector<StrayRecord> stray_records(const std::string& older) {
    auto size = [](const std::string& t) { return static_cast<std::uint64_t>(stat_of(t).st_size); };
    return {
        {"earlier layout: cut to nothing",
         [](const std::string& t) { replace_record(t, earlier_record(t, 0, true)); }},
        {"earlier layout: 17 bytes at offset 200",
         [size](const std::string& t) {
             replace_record(t, earlier_record(t, size(t), false, entry(200, std::string(17, 'Z'))));
         }},
        {"earlier layout: the check block overwritten",
         [size](const std::string& t) {
             replace_record(t, earlier_record(t, size(t), false, entry(0, std::string(64, '\xA5'))));
         }},
        {"earlier layout: old length 2^40",
         [](const std::string& t) { replace_record(t, earlier_record(t, std::uint64_t{1} << 40, true)); }},
        {"earlier layout: old length 2^62",
         [](const std::string& t) { replace_record(t, earlier_record(t, std::uint64_t{1} << 62, true)); }},
        // Other bytes to put back and another token (what lies between the flags and the check).
        {"a marked file, its record replaced",
         [](const std::string& t) {
             cut_short_change(t, false);
             const std::string bytes = read(record_beside(t));
             std::string header = bytes.substr(0, get_u32(bytes, 12));
             for (std::size_t i = 44; i + 4 < header.size(); ++i)
                 header[i] = static_cast<char>(header[i] ^ 0x5A);
             seal_header(header);
             replace_record(t, header + entry(200, std::string(17, 'Z')));
         }},
        // As ext4 gives the inode back to a new file of the name: the record names the copy's.
        {"a stale record, an older copy put in place",
         [older](const std::string& t) {
             cut_short_change(t, true);
             std::filesystem::rename(older, t);
             std::string bytes = read(record_beside(t));
             const struct stat st = stat_of(t);
             set_u64(bytes, 16, st.st_dev);
             set_u64(bytes, 24, st.st_ino);
             std::string header = bytes.substr(0, get_u32(bytes, 12));
             seal_header(header);
             replace_record(t, header + bytes.substr(header.size()));
         }},
        {"a file of the owner's at the record's name",
         [](const std::string& t) { replace_record(t, "a diary, not a record\n"); }, true},
    };
}

}  // namespace zoltest
