// What an engine function reports instead of printing: what failed, the host's error, the name
// concerned and how far the work got. The programs turn an outcome into their own texts (zol and
// SFZOL through their message tables, WINZOL through its message and file error boxes).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zol {

enum class Failure : std::uint8_t {
    none,
    archive_open,        // the archive (name) could not be opened; error says why
    archive_read,        // reading the archive failed, or what it holds is damaged
    archive_write,       // writing the archive (name) failed
    wrong_password,      // the check block does not fit the key
    lock_name_too_long,  // name is longer than a name field holds
    free_read,           // reading the free file (name) failed
    free_too_large,      // the free file (name) holds 4 GiB or more
    archive_too_large,   // the archive (name) would pass 4 GiB with the free file (other)
    stamp,               // the file (name) could not be given its date
    file_create,         // the working file for the file (name) could not be made; error says why
    file_write,          // the working file for the file (name) could not be put in its place
    archive_damaged,     // a strong archive (name) fails a check of its own: damaged or altered
    archive_newer,       // the archive (name) was made by a newer version of the format
    kdf_memory,          // the password's key needs more memory than there is; done: bytes needed
    lock_damaged,        // the data of the lock (name) fail their check; nothing took its name
};

struct [[nodiscard]] Outcome {
    Failure failure = Failure::none;
    int error = 0;           // host error number (errno), 0 when there is none
    std::string name;        // the file or lock name concerned
    std::string other;       // a second name, where a failure has one
    std::uint64_t done = 0;  // bytes done before the failure, where that is counted

    [[nodiscard]] bool ok() const { return failure == Failure::none; }
    explicit operator bool() const { return ok(); }

    static Outcome success() { return {}; }
    static Outcome failed(Failure failure, std::string_view name = {}, int error = 0) {
        Outcome o;
        o.failure = failure;
        o.name.assign(name);
        o.error = error;
        return o;
    }
};

// Told how far a long piece of work has got (a record's data written, an archive copied).
class Progress {
  public:
    virtual ~Progress() = default;
    virtual void advanced(std::uint64_t done, std::uint64_t total) = 0;
};

}  // namespace zol
