// Rollback records beside files changed in place.
#include "platform/store/rollback.h"

#include <fcntl.h>
#include <limits.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos/folder.h"
#include "platform/dos/interrupts.h"
#include "platform/dos/name_index.h"
#include "platform/store/cleanup.h"

namespace store {

using namespace dos;
using zol::Failure;
using zol::Outcome;

namespace {

// A record larger than this is not one of ours: it keeps at most what an archive holds.
constexpr std::uint64_t max_record_length = std::uint64_t{5} << 30;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u32_at(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64_at(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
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

using Mark = std::array<std::uint8_t, crypto_generichash_BYTES>;
static_assert(crypto_generichash_BYTES == rollback_token_length);

// The mark of a token: its hash, so that whoever may read the file's attributes learns nothing
// of the token. False when the hash cannot be had (libsodium would not start).
[[nodiscard]] bool mark_of(const std::uint8_t* token, Mark& mark) {
    static const bool ready = sodium_init() >= 0;
    return ready &&
           crypto_generichash(mark.data(), mark.size(), token, rollback_token_length, nullptr, 0) == 0;
}

// The mark the file carries; false for none (none set, or a file system without user attributes).
[[nodiscard]] bool read_mark(int fd, Mark& mark) {
    return fgetxattr(fd, rollback_mark_name, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size());
}

// Reads exactly length bytes at offset; false at an error or the end of the file.
[[nodiscard]] bool read_at(int fd, void* out, std::size_t length, std::uint64_t offset) {
    auto* p = static_cast<std::uint8_t*>(out);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, p + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts the kept bytes back from the record, newest first, then the original length, then syncs.
// False with errno.
[[nodiscard]] bool write_back(File& file, int record_fd, const std::vector<RollbackEntry>& entries,
                              std::uint64_t length, std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < rollback_piece_length) buffer.resize(rollback_piece_length);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        for (std::uint64_t done = 0; done < e->length;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(e->length - done, buffer.size()));
            if (!read_at(record_fd, buffer.data(), n, e->at + done)) return false;
            if (!file.seek(static_cast<std::int64_t>(e->offset + done)) || !file.write(buffer.data(), n)) {
                errno = file.error();
                return false;
            }
            done += n;
        }
    }
    if (!file.truncate(static_cast<std::int64_t>(length)) || !file.sync()) {
        errno = file.error();
        return false;
    }
    return true;
}

// A descriptor closed with its owner.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A record as read from disk; its bytes stay there.
struct Parsed {
    enum Kind { stray, unfinished, whole, unreadable } kind = stray;
    bool ours = false;    // a regular file of one name beginning with the magic
    bool marked = false;  // the file carries the mark of this record's token
    std::uint64_t device = 0, inode = 0, original_length = 0;
    std::uint32_t flags = 0;
    std::uint8_t token[rollback_token_length] = {};
    std::vector<RollbackEntry> entries;
    Descriptor record;     // open for reading the kept bytes
    dev_t own_device = 0;  // the record file's identity, so only it is removed
    ino_t own_inode = 0;
};

// Reads the record at path, which must be a regular file of one name owned by owner. Every entry's
// check is made here, over the bytes in pieces.
[[nodiscard]] bool read_record(const std::string& path, uid_t owner, Parsed& parsed) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Someone's record that this opener may not read: it cannot tell that nothing is pending.
        if (errno == EACCES) parsed.kind = Parsed::unreadable;
        return errno == EACCES;
    }
    parsed.record.fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1 ||
        static_cast<std::uint64_t>(st.st_size) > max_record_length)
        return false;
    parsed.own_device = st.st_dev;
    parsed.own_inode = st.st_ino;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

    // Made but cut short before its header was whole: nothing was changed under it.
    if (size == 0) {
        parsed.kind = Parsed::unfinished;
        return true;
    }
    std::uint8_t header[rollback_header_length];
    const std::size_t header_seen = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof header));
    if (!read_at(fd, header, header_seen, 0)) return false;
    const std::size_t magic_seen = std::min(header_seen, sizeof rollback_magic);
    if (std::memcmp(header, rollback_magic, magic_seen) != 0) return true;  // stray
    parsed.ours = true;
    // A version of 0 is a header finish() spoiled.
    if (header_seen < 12 || get_u32(header + 8) == 0) {
        parsed.kind = Parsed::unfinished;
        return true;
    }
    // Records of earlier versions carry no token: no file's mark can vouch for them.
    if (get_u32(header + 8) != rollback_version) return true;
    if (header_seen < rollback_header_length ||
        get_u32(header + rollback_header_length - 4) != crc32(header, rollback_header_length - 4)) {
        parsed.kind = Parsed::unfinished;
        return true;
    }
    if (get_u32(header + 12) != rollback_header_length) return true;
    parsed.device = get_u64(header + 16);
    parsed.inode = get_u64(header + 24);
    parsed.original_length = get_u64(header + 32);
    parsed.flags = get_u32(header + 40);
    std::memcpy(parsed.token, header + rollback_token_offset, rollback_token_length);
    // Entries up to the first that is not whole: its bytes were never changed, since each is
    // synced before they are.
    std::vector<std::uint8_t> piece;
    std::uint64_t at = rollback_header_length;
    while (size - at >= rollback_entry_overhead) {
        std::uint8_t head[16];
        if (!read_at(fd, head, sizeof head, at)) return false;
        if (std::memcmp(head, rollback_entry_tag, sizeof rollback_entry_tag) != 0) break;
        const std::uint64_t n = get_u32(head + 4);
        if (size - at - rollback_entry_overhead < n) break;
        std::uint32_t crc = crc32(head, sizeof head);
        piece.resize(rollback_piece_length);
        for (std::uint64_t done = 0; done < n;) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, piece.size()));
            if (!read_at(fd, piece.data(), k, at + 16 + done)) return false;
            crc = crc32(piece.data(), k, crc);
            done += k;
        }
        std::uint8_t check[4];
        if (!read_at(fd, check, sizeof check, at + 16 + n)) return false;
        if (get_u32(check) != crc) break;
        parsed.entries.push_back({get_u64(head + 8), n, at + 16});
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
Parsed look(const File& file, const std::string& path, std::uint64_t max_length) {
    Parsed parsed;
    struct stat rs;
    if (path.empty() || lstat(path.c_str(), &rs) != 0) return parsed;
    struct stat fs;
    if (fstat(file.fd(), &fs) != 0) return parsed;
    if (!S_ISREG(rs.st_mode) || rs.st_uid != fs.st_uid) return parsed;
    // Without the file's mark no record can be its own; with one, a record this opener may not
    // read could be the change that marked it.
    Mark mark;
    const bool has_mark = read_mark(file.fd(), mark);
    if (!read_record(path, fs.st_uid, parsed)) return Parsed{};
    if (parsed.kind == Parsed::unreadable && !has_mark) parsed.kind = Parsed::stray;
    if (parsed.kind != Parsed::whole) return parsed;
    Mark expected;
    parsed.marked = has_mark && mark_of(parsed.token, expected) &&
                    sodium_memcmp(mark.data(), expected.data(), mark.size()) == 0;
    const std::uint64_t length = static_cast<std::uint64_t>(fs.st_size);
    // A change that cuts the file short may leave it shorter than it was; one that does not only
    // makes it longer. Either keeps nothing beyond the original length.
    const bool shortens = (parsed.flags & rollback_may_shorten) != 0;
    const std::uint64_t original = parsed.original_length;
    bool belongs = parsed.marked && parsed.device == static_cast<std::uint64_t>(fs.st_dev) &&
                   parsed.inode == static_cast<std::uint64_t>(fs.st_ino) && original <= max_length &&
                   (shortens || original <= length);
    for (const auto& e : parsed.entries)
        belongs = belongs && e.offset <= original && e.length <= original - e.offset;
    if (!belongs) parsed.kind = Parsed::stray;
    // Nothing was changed yet: the record is as good as one never acted on.
    if (belongs && parsed.entries.empty() && original == length) parsed.kind = Parsed::unfinished;
    return parsed;
}

// Removes a record never acted on, and the file's mark when it was that record's.
void remove_unfinished(const File& file, const std::string& path, const Parsed& parsed) {
    remove_record(path, parsed);
    if (parsed.marked) fremovexattr(file.fd(), rollback_mark_name);
}

}  // namespace

std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t crc) {
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), length));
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

// Runs in the signal handler: only pread, pwrite, ftruncate, fsync, fstatat, unlinkat and
// fremovexattr, over what the record keeps (changed only with interrupts held).
void RollbackRecord::undo_on_interrupt(void* self) {
    auto* r = static_cast<RollbackRecord*>(self);
    if (!r || !r->record_.is_open() || r->emptied_ || r->file_fd_ < 0 || r->buffer_.empty()) return;
    for (auto e = r->entries_.rbegin(); e != r->entries_.rend(); ++e) {
        for (std::uint64_t done = 0; done < e->length;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(e->length - done, r->buffer_.size()));
            const ssize_t got =
                pread(r->record_.fd(), r->buffer_.data(), want, static_cast<off_t>(e->at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;  // the record stays: the next opener puts the file back
            for (std::size_t put = 0; put < static_cast<std::size_t>(got);) {
                const ssize_t n =
                    pwrite(r->file_fd_, r->buffer_.data() + put, static_cast<std::size_t>(got) - put,
                           static_cast<off_t>(e->offset + done + put));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                put += static_cast<std::size_t>(n);
            }
            done += static_cast<std::uint64_t>(got);
        }
    }
    if (ftruncate(r->file_fd_, static_cast<off_t>(r->original_length_)) != 0 || fsync(r->file_fd_) != 0)
        return;
    struct stat st;
    if (fstatat(r->folder_.fd(), r->name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == r->device_ && st.st_ino == r->inode_)
        unlinkat(r->folder_.fd(), r->name_.c_str(), 0);
    // A mark left without its record vouches for nothing.
    if (r->marked_) fremovexattr(r->file_fd_, rollback_mark_name);
}

Outcome RollbackRecord::fail(int error_number) {
    error_ = error_number;
    return Outcome::failed(Failure::file_write, path_, error_number);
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
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void RollbackRecord::unmark() {
    InterruptsHeld held;
    if (marked_ && file_fd_ >= 0) fremovexattr(file_fd_, rollback_mark_name);
    marked_ = false;
}

Outcome RollbackRecord::append(const std::uint8_t* data, std::size_t length) {
    if (!record_.write(data, length)) return fail(record_.error());
    record_length_ += length;
    return {};
}

namespace {

// A dead record of this user's own in the way of a new one (a stray, or one never acted on, left
// by a crash or by an earlier program) is removed, or no change of the file could ever be made in
// place again. Only one that could not be put back for this file: the opener that holds the file
// has dealt with any other already.
[[nodiscard]] bool clear_dead_record(const File& file, const std::string& path, std::uint64_t max_length) {
    const Parsed parsed = look(file, path, max_length);
    struct stat st;
    if (!parsed.ours || parsed.kind == Parsed::whole || parsed.kind == Parsed::unreadable ||
        lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid())
        return false;
    remove_unfinished(file, path, parsed);
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

RollbackRecord::Begin RollbackRecord::create(const File& file, bool may_shorten) {
    record_.close();
    entries_.clear();
    header_.clear();
    record_length_ = 0;
    emptied_ = false;
    marked_ = false;
    error_ = 0;
    struct stat fs;
    if (fstat(file.fd(), &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_nlink != 1) return Begin::not_made;
    std::uint8_t token[rollback_token_length];
    Mark mark;
    if (getrandom(token, sizeof token, 0) != static_cast<ssize_t>(sizeof token) || !mark_of(token, mark))
        return Begin::not_made;
    path_ = rollback_path(file);
    if (path_.empty()) return Begin::not_made;
    auto [parent, name] = split_host_parent(path_);
    Folder& folder = folder_;
    if (!folder.open_host(parent)) return Begin::not_made;
    name_ = name;
    // A dead record in the way is looked at while the file still has the mark it had.
    struct stat in_the_way;
    if (fstatat(folder.fd(), name.c_str(), &in_the_way, AT_SYMLINK_NOFOLLOW) == 0 &&
        !clear_dead_record(file, path_, ~std::uint64_t{0})) {
        error_ = EEXIST;
        return Begin::not_made;
    }
    // The mark goes first, so that a record is never whole without it: the next opener removes
    // one that changed nothing, and would leave alone one without the mark. The mark is what a
    // stranger cannot make; a file system that keeps no user attributes (or refuses them here)
    // changes the file another way. It is synced with the file once the record is on disk.
    if (fsetxattr(file.fd(), rollback_mark_name, mark.data(), mark.size(), 0) != 0) {
        error_ = errno;
        return Begin::not_made;
    }
    file_fd_ = file.fd();
    marked_ = true;
    // Made before the handler may use it.
    buffer_.resize(rollback_entry_overhead + rollback_piece_length);
    note_changing(path_);
    int fd;
    do fd = openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        unmark();
        return Begin::not_made;
    }
    note_created(path_);
    struct stat rs;
    if (::fstat(fd, &rs) != 0) {
        error_ = errno;
        ::close(fd);
        unlinkat(folder.fd(), name.c_str(), 0);
        unmark();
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
    header.insert(header.end(), token, token + sizeof token);
    put_u32(header, crc32(header.data(), header.size()));
    sodium_memzero(token, sizeof token);
    // The record's name must be on disk too before the file changes, or a crash could lose it.
    header_ = header;
    if (!append(header.data(), header.size()) || !record_.sync() || fault_point() || !folder.sync() ||
        fault_point() || fsync(file.fd()) != 0) {
        const int e = error_ ? error_ : record_.error() ? record_.error() : errno;
        remove();
        unmark();
        error_ = e;
        return Begin::failed;
    }
    return Begin::made;
}

Outcome RollbackRecord::keep(const File& file, std::uint64_t offset, std::uint64_t length) {
    if (!record_.is_open()) return fail(EBADF);
    // Bytes past the original end go with the truncation; only those before it are kept.
    if (offset >= original_length_) return {};
    length = std::min(length, original_length_ - offset);
    std::vector<RollbackEntry> kept;
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - done, rollback_piece_length));
        std::uint8_t* e = buffer_.data();
        std::memcpy(e, rollback_entry_tag, sizeof rollback_entry_tag);
        put_u32_at(e + 4, static_cast<std::uint32_t>(n));
        put_u64_at(e + 8, offset + done);
        if (!read_at(file.fd(), e + 16, n, offset + done)) return fail(errno);
        put_u32_at(e + 16 + n, crc32(e, 16 + n));
        const std::uint64_t at = record_length_ + 16;
        if (Outcome appended = append(e, rollback_entry_overhead + n); !appended) return appended;
        kept.push_back({offset + done, n, at});
        done += n;
    }
    if (!record_.sync()) return fail(record_.error());
    InterruptsHeld held;
    entries_.insert(entries_.end(), kept.begin(), kept.end());
    return {};
}

Outcome RollbackRecord::read_kept(std::uint64_t offset, void* out, std::size_t length) {
    if (!record_.is_open()) return fail(EBADF);
    auto* p = static_cast<std::uint8_t*>(out);
    // Each byte as the oldest entry that holds it has it: what the file held before the change.
    for (std::uint64_t at = offset; at < offset + length;) {
        const RollbackEntry* from = nullptr;
        for (const RollbackEntry& e : entries_)
            if (e.offset <= at && at - e.offset < e.length) {
                from = &e;
                break;
            }
        if (!from) return fail(EINVAL);
        const std::uint64_t n = std::min(from->offset + from->length, offset + length) - at;
        if (!read_at(record_.fd(), p + (at - offset), static_cast<std::size_t>(n),
                     from->at + (at - from->offset)))
            return fail(errno);
        at += n;
    }
    return {};
}

Outcome RollbackRecord::finish() {
    if (!record_.is_open()) return fail(EBADF);
    InterruptsHeld held;
    // A header that fails its check is one never acted on: once this is on disk the change stands.
    // The magic stays, so that the next opener knows the record for ours and removes it.
    std::uint8_t spoiled[rollback_header_length - sizeof rollback_magic] = {};
    emptied_ = true;
    if (!record_.seek(sizeof rollback_magic) || !record_.write(spoiled, sizeof spoiled) || !record_.sync())
        return fail(record_.error());
    unmark();
    remove();
    return {};
}

Outcome RollbackRecord::roll_back(File& file) {
    if (!record_.is_open()) return {};
    InterruptsHeld held;
    if (emptied_) {
        // finish() went as far as spoiling the header: it must be whole again before the file moves.
        if (!record_.seek(0) || !record_.write(header_.data(), header_.size()) || !record_.sync())
            return fail(record_.error());
        emptied_ = false;
    }
    if (!write_back(file, record_.fd(), entries_, original_length_, buffer_)) return fail(errno);
    remove();
    unmark();
    return {};
}

Rollback find_rollback(const File& file, std::uint64_t max_length) {
    const std::string path = rollback_path(file);
    const Parsed parsed = look(file, path, max_length);
    if (parsed.kind == Parsed::whole || parsed.kind == Parsed::unreadable) return Rollback::pending;
    if (parsed.kind == Parsed::unfinished) remove_unfinished(file, path, parsed);
    return Rollback::none;
}

Outcome restore_from_rollback(File& file, std::uint64_t max_length) {
    const std::string path = rollback_path(file);
    const Parsed parsed = look(file, path, max_length);
    if (parsed.kind == Parsed::unfinished) remove_unfinished(file, path, parsed);
    if (parsed.kind == Parsed::unreadable) return Outcome::failed(Failure::file_write, path, EACCES);
    if (parsed.kind != Parsed::whole) return {};
    auto [parent, name] = split_host_parent(path);
    // The record must go once the file is back, or the next opener would put it back again.
    if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Outcome::failed(Failure::file_write, path, errno);
    std::vector<std::uint8_t> buffer;
    if (!write_back(file, parsed.record.fd, parsed.entries, parsed.original_length, buffer))
        return Outcome::failed(Failure::file_write, path, errno);
    remove_record(path, parsed);
    Folder folder;
    // Only makes the removal last: a record that comes back after a crash puts back the very bytes
    // and length the file holds now, so a failed sync here leaves nothing pending.
    if (folder.open_host(parent)) static_cast<void>(folder.sync());
    // Last: a crash before leaves a mark with no record, which vouches for nothing.
    fremovexattr(file.fd(), rollback_mark_name);
    return {};
}

void remove_replaced_rollback(const Folder& folder, std::string_view name) {
    if (!folder.is_open() || name.empty()) return;
    const std::string record = "." + std::string(name) + rollback_suffix;
    struct stat st;
    if (fstatat(folder.fd(), record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string path = folder.real_path() + (folder.real_path() == "/" ? "" : "/") + record;
    note_changing(path);
    if (unlinkat(folder.fd(), record.c_str(), 0) == 0) note_removed(path);
}

}  // namespace store
