// Rollback records beside files changed in place.
#include "platform/dos/rollback.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/dos/cleanup.h"
#include "platform/dos/folder.h"
#include "platform/dos/name_index.h"

namespace dos {
namespace {

// A record larger than this is not one of ours (a rename of 100,000 locks keeps about 12 MB).
constexpr std::uint64_t max_record_length = std::uint64_t{1} << 30;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// An entry as the record holds it.
std::vector<std::uint8_t> entry_bytes(const RollbackEntry& e) {
    std::vector<std::uint8_t> out(rollback_entry_tag, rollback_entry_tag + sizeof rollback_entry_tag);
    put_u32(out, static_cast<std::uint32_t>(e.bytes.size()));
    put_u64(out, e.offset);
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    put_u32(out, crc32(out.data(), out.size()));
    return out;
}

// Puts the kept bytes back, newest first, then the original length, then syncs. False with errno.
bool write_back(File& file, const std::vector<RollbackEntry>& entries, std::uint64_t length) {
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        if (!file.seek(static_cast<std::int64_t>(e->offset)) ||
            !file.write(e->bytes.data(), e->bytes.size())) {
            errno = file.error();
            return false;
        }
    }
    if (!file.truncate(static_cast<std::int64_t>(length)) || !file.sync()) {
        errno = file.error();
        return false;
    }
    return true;
}

// A record as read from disk.
struct Parsed {
    enum Kind { stray, unfinished, whole, unreadable } kind = stray;
    std::uint64_t device = 0, inode = 0, original_length = 0;
    std::uint32_t flags = 0;
    std::vector<RollbackEntry> entries;
    dev_t own_device = 0;  // the record file's identity, so only it is removed
    ino_t own_inode = 0;
};

// Reads the record at path, which must be a regular file of one name owned by owner.
bool read_record(const std::string& path, uid_t owner, Parsed& parsed) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Someone's record that this opener may not read: it cannot tell that nothing is pending.
        if (errno == EACCES) parsed.kind = Parsed::unreadable;
        return errno == EACCES;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1 ||
        static_cast<std::uint64_t>(st.st_size) > max_record_length) {
        ::close(fd);
        return false;
    }
    parsed.own_device = st.st_dev;
    parsed.own_inode = st.st_ino;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);

    // Made but cut short before its header was whole: nothing was changed under it.
    if (bytes.empty()) {
        parsed.kind = Parsed::unfinished;
        return true;
    }
    const std::size_t magic_seen = std::min(bytes.size(), sizeof rollback_magic);
    if (std::memcmp(bytes.data(), rollback_magic, magic_seen) != 0) return true;  // stray
    if (bytes.size() < rollback_header_length || get_u32(bytes.data() + 44) != crc32(bytes.data(), 44)) {
        parsed.kind = Parsed::unfinished;
        return true;
    }
    if (get_u32(bytes.data() + 8) != rollback_version || get_u32(bytes.data() + 12) != rollback_header_length)
        return true;
    parsed.device = get_u64(bytes.data() + 16);
    parsed.inode = get_u64(bytes.data() + 24);
    parsed.original_length = get_u64(bytes.data() + 32);
    parsed.flags = get_u32(bytes.data() + 40);
    // Entries up to the first that is not whole: its bytes were never overwritten, since each is
    // synced before they are.
    std::size_t at = rollback_header_length;
    while (bytes.size() - at >= rollback_entry_overhead) {
        const std::uint8_t* e = bytes.data() + at;
        if (std::memcmp(e, rollback_entry_tag, sizeof rollback_entry_tag) != 0) break;
        const std::uint64_t n = get_u32(e + 4);
        if (bytes.size() - at - rollback_entry_overhead < n) break;
        if (get_u32(e + 16 + n) != crc32(e, 16 + n)) break;
        parsed.entries.push_back({get_u64(e + 8), std::vector<std::uint8_t>(e + 16, e + 16 + n)});
        at += rollback_entry_overhead + n;
    }
    parsed.kind = Parsed::whole;
    return true;
}

// Removes the record at path when it is still the file that was read.
void remove_record(const std::string& path, const Parsed& parsed) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || st.st_dev != parsed.own_device || st.st_ino != parsed.own_inode)
        return;
    note_changing(path);
    if (unlink(path.c_str()) == 0) note_removed(path);
}

// What the record beside the file says: kind stray also for none at all.
Parsed look(const File& file, const std::string& path) {
    Parsed parsed;
    struct stat rs;
    if (path.empty() || lstat(path.c_str(), &rs) != 0) return parsed;
    struct stat fs;
    if (fstat(file.fd(), &fs) != 0) return parsed;
    if (!S_ISREG(rs.st_mode) || rs.st_uid != fs.st_uid) return parsed;
    if (!read_record(path, fs.st_uid, parsed)) return Parsed{};
    if (parsed.kind != Parsed::whole) return parsed;
    const std::uint64_t length = static_cast<std::uint64_t>(fs.st_size);
    // A change that cuts the file short leaves it shorter than it was, and the bytes cut beyond
    // its end; they must still lie within the original length.
    const bool shortens = (parsed.flags & rollback_may_shorten) != 0;
    const std::uint64_t limit = shortens ? parsed.original_length : length;
    bool belongs = parsed.device == static_cast<std::uint64_t>(fs.st_dev) &&
                   parsed.inode == static_cast<std::uint64_t>(fs.st_ino) &&
                   (shortens || parsed.original_length <= length);
    for (const auto& e : parsed.entries) belongs = belongs && e.offset + e.bytes.size() <= limit;
    if (!belongs) parsed.kind = Parsed::stray;
    // Nothing was changed yet: the record is as good as one never acted on.
    if (belongs && parsed.entries.empty() && parsed.original_length == length)
        parsed.kind = Parsed::unfinished;
    return parsed;
}

}  // namespace

std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    const auto* p = static_cast<const std::uint8_t*>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string rollback_path(const File& file) {
    // The file itself, wherever the name it was opened by leads.
    std::string real;
    char buffer[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
    const ssize_t n = readlink(self.c_str(), buffer, sizeof buffer - 1);
    if (n > 0 && buffer[0] == '/') {
        real.assign(buffer, static_cast<std::size_t>(n));
    } else if (char* resolved = realpath(file.host_path().c_str(), nullptr)) {
        real = resolved;
        free(resolved);
    } else {
        return {};
    }
    auto [parent, name] = split_host_parent(real);
    if (name.empty() || name == "/") return {};
    return parent + (parent == "/" ? "" : "/") + "." + name + rollback_suffix;
}

RollbackRecord::~RollbackRecord() {
    if (record_.is_open()) set_interrupt_undo(nullptr, nullptr);
    record_.close();
}

// Runs in the signal handler: only pwrite, ftruncate, fsync, fstatat and unlinkat, over what the
// record keeps (changed only with interrupts held).
void RollbackRecord::undo_on_interrupt(void* self) {
    auto* r = static_cast<RollbackRecord*>(self);
    if (!r || !r->record_.is_open() || r->emptied_ || r->file_fd_ < 0) return;
    for (auto e = r->entries_.rbegin(); e != r->entries_.rend(); ++e) {
        std::size_t done = 0;
        while (done < e->bytes.size()) {
            const ssize_t n = pwrite(r->file_fd_, e->bytes.data() + done, e->bytes.size() - done,
                                     static_cast<off_t>(e->offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the record stays: the next opener puts the file back
            done += static_cast<std::size_t>(n);
        }
    }
    if (ftruncate(r->file_fd_, static_cast<off_t>(r->original_length_)) != 0 || fsync(r->file_fd_) != 0)
        return;
    struct stat st;
    if (fstatat(r->folder_.fd(), r->name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == r->device_ && st.st_ino == r->inode_)
        unlinkat(r->folder_.fd(), r->name_.c_str(), 0);
}

bool RollbackRecord::fail(int error_number) {
    error_ = error_number;
    errno = error_number;
    return false;
}

void RollbackRecord::remove() {
    InterruptsHeld held;
    set_interrupt_undo(nullptr, nullptr);
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
        note_changing(path_);
        if (unlink(path_.c_str()) == 0) note_removed(path_);
    }
    record_.close();
    entries_.clear();
    header_.clear();
}

bool RollbackRecord::append(const std::vector<std::uint8_t>& piece) {
    if (!record_.write(piece.data(), piece.size()) || !record_.sync()) return fail(record_.error());
    return true;
}

RollbackRecord::Begin RollbackRecord::create(const File& file, bool may_shorten) {
    record_.close();
    entries_.clear();
    header_.clear();
    emptied_ = false;
    error_ = 0;
    struct stat fs;
    if (fstat(file.fd(), &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_nlink != 1) return Begin::not_made;
    path_ = rollback_path(file);
    if (path_.empty()) return Begin::not_made;
    auto [parent, name] = split_host_parent(path_);
    Folder& folder = folder_;
    if (!folder.open_host(parent)) return Begin::not_made;
    name_ = name;
    note_changing(path_);
    int fd;
    do fd = openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        return Begin::not_made;
    }
    note_created(path_);
    struct stat rs;
    if (::fstat(fd, &rs) != 0) {
        error_ = errno;
        ::close(fd);
        unlinkat(folder.fd(), name.c_str(), 0);
        return Begin::not_made;
    }
    {
        InterruptsHeld held;
        device_ = rs.st_dev;
        inode_ = rs.st_ino;
        record_.adopt(fd, path_);
        file_fd_ = file.fd();
        original_length_ = static_cast<std::uint64_t>(fs.st_size);
        set_interrupt_undo(&RollbackRecord::undo_on_interrupt, this);
    }

    std::vector<std::uint8_t> header(rollback_magic, rollback_magic + sizeof rollback_magic);
    put_u32(header, rollback_version);
    put_u32(header, rollback_header_length);
    put_u64(header, static_cast<std::uint64_t>(fs.st_dev));
    put_u64(header, static_cast<std::uint64_t>(fs.st_ino));
    put_u64(header, original_length_);
    put_u32(header, may_shorten ? rollback_may_shorten : 0);
    put_u32(header, crc32(header.data(), header.size()));
    // The record's name must be on disk too before the file changes, or a crash could lose it.
    header_ = header;
    if (!append(header) || fault_point() || !folder.sync()) {
        const int e = error_ ? error_ : errno;
        remove();
        fail(e);
        return Begin::failed;
    }
    return Begin::made;
}

bool RollbackRecord::keep(const File& file, std::uint64_t offset, std::size_t length) {
    if (!record_.is_open()) return fail(EBADF);
    std::vector<std::uint8_t> old(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(file.fd(), old.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    old.resize(got);
    return keep(offset, std::move(old));
}

bool RollbackRecord::keep(std::uint64_t offset, std::vector<std::uint8_t> old) {
    if (!record_.is_open()) return fail(EBADF);
    // Bytes past the original end go with the truncation; only those before it are kept.
    if (offset >= original_length_) return true;
    if (offset + old.size() > original_length_)
        old.resize(static_cast<std::size_t>(original_length_ - offset));
    RollbackEntry entry{offset, std::move(old)};
    if (!append(entry_bytes(entry))) return false;
    InterruptsHeld held;
    entries_.push_back(std::move(entry));
    return true;
}

bool RollbackRecord::finish() {
    if (!record_.is_open()) return fail(EBADF);
    InterruptsHeld held;
    // An empty record is one never acted on: once this is on disk the change stands.
    if (!record_.truncate(0)) return fail(record_.error());
    emptied_ = true;
    if (!record_.sync()) return fail(record_.error());
    remove();
    return true;
}

bool RollbackRecord::roll_back(File& file) {
    if (!record_.is_open()) return true;
    InterruptsHeld held;
    if (emptied_) {
        // finish() got as far as emptying it: it must hold the change again before the file moves.
        std::vector<std::uint8_t> whole = header_;
        for (const RollbackEntry& e : entries_) {
            const std::vector<std::uint8_t> piece = entry_bytes(e);
            whole.insert(whole.end(), piece.begin(), piece.end());
        }
        if (!record_.seek(0) || !record_.write(whole.data(), whole.size()) || !record_.sync())
            return fail(record_.error());
        emptied_ = false;
    }
    if (!write_back(file, entries_, original_length_)) return fail(errno);
    remove();
    return true;
}

Rollback find_rollback(const File& file) {
    const std::string path = rollback_path(file);
    const Parsed parsed = look(file, path);
    if (parsed.kind == Parsed::whole || parsed.kind == Parsed::unreadable) return Rollback::pending;
    if (parsed.kind == Parsed::unfinished) remove_record(path, parsed);
    return Rollback::none;
}

bool restore_from_rollback(File& file) {
    const std::string path = rollback_path(file);
    const Parsed parsed = look(file, path);
    if (parsed.kind == Parsed::unfinished) remove_record(path, parsed);
    if (parsed.kind == Parsed::unreadable) {
        errno = EACCES;
        return false;
    }
    if (parsed.kind != Parsed::whole) return true;
    auto [parent, name] = split_host_parent(path);
    // The record must go once the file is back, or the next opener would put it back again.
    if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    if (!write_back(file, parsed.entries, parsed.original_length)) return false;
    remove_record(path, parsed);
    Folder folder;
    if (folder.open_host(parent)) folder.sync();
    return true;
}

}  // namespace dos
