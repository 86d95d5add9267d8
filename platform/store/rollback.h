// Rollback records: how a file changed in place (bytes appended, overwritten or cut off its end)
// survives any failure without being copied. Before the file is first touched, the file is marked
// (the extended attribute user.zol.undo holds a BLAKE2b hash of a random token) and a record is
// made beside it, in the folder of the file itself (a symbolic link's target, not the link): the
// token, the file's identity (device, inode) and length, and before each overwrite or cut the
// bytes that will be lost, synced before they change. Only someone who may write the file can set
// its attributes, and only the record (mode 0600) holds the token: a record is the file's own only
// while the file carries the mark of its token. Nothing else in it can vouch for it: anyone in the
// folder can learn the file's device and inode, and the key of an archive can be read off its
// check block. When the change is complete on disk the record's header is spoiled (synced), the
// mark and the record removed; until then whoever finds both can put the file back as it was. On
// a file system that keeps no user attributes no record is made: the caller changes the file
// another way.
//
// Name: "." + the file's name + ".zol-undo" (hidden, so DOS searches never show it). It is made
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600): a name that exists already is never used
// (unless it is a dead record of this user's own, which is removed first), and the caller changes
// the file another way. Layout (little-endian):
//
//   header, 80 bytes: "ZOL-UNDO", u32 version 2, u32 header length 80, u64 device, u64 inode,
//                     u64 original length, u32 flags, 32-byte token, u32 CRC-32 of the 76 bytes
//                     before it (flags: 1 = the change may shorten the file)
//   entry, 20 + n:    "UNDO", u32 n, u64 offset, the n bytes the offset held, u32 CRC-32 of the
//                     16 + n bytes before it (n at most rollback_piece_length; longer runs are
//                     kept as several entries)
//
// The kept bytes stay in the record file only: memory holds where they are, so a change may keep
// as much as the file holds.
//
// What an opener does with a record it finds (find_rollback): one that is not a regular file of
// the file's owner, or does not begin with the magic, is not this file's and is left alone. One
// that is empty, whose header is cut short, spoiled or fails its check, was made but never acted
// on, or finished: the record is removed. Another version (records of the suite's earlier
// programs had no token), a file without the mark or with another token's, another file (device,
// inode), an original length beyond max_length, or (unless the change may shorten the file) beyond
// the file's length, or an entry beyond the original length: a stray file, left alone and never a
// reason to refuse. A record that cannot be read, beside a marked file, refuses. Otherwise the file
// is put back (restore_from_rollback): the entries that are whole, newest first, whatever the file
// holds there now, then the original length; the file is synced, the record removed, then the
// mark.
//
// A signal that ends the run (cleanup.h) puts the file back itself before the run ends.
//
// What remains: a user who may write the file can mark it and make a record for it, and can as
// well write the file itself.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "platform/dos/file.h"
#include "platform/dos/folder.h"

namespace store {

inline constexpr char rollback_magic[8] = {'Z', 'O', 'L', '-', 'U', 'N', 'D', 'O'};
inline constexpr char rollback_entry_tag[4] = {'U', 'N', 'D', 'O'};
inline constexpr std::uint32_t rollback_version = 2;
inline constexpr std::uint32_t rollback_may_shorten = 1;  // header flag
inline constexpr std::size_t rollback_token_length = 32;
inline constexpr std::size_t rollback_token_offset = 44;
inline constexpr std::size_t rollback_header_length = 80;
inline constexpr std::size_t rollback_entry_overhead = 20;
inline constexpr const char* rollback_suffix = ".zol-undo";
// The extended attribute that marks a file changed under a record: the hash of the record's token.
inline constexpr const char* rollback_mark_name = "user.zol.undo";
// Most bytes of one entry.
inline constexpr std::size_t rollback_piece_length = std::size_t{1} << 20;

// CRC-32 (the common reflected polynomial 0xEDB88320, zlib's), as the record's checks use it;
// crc continues an earlier result.
[[nodiscard]] std::uint32_t crc32(const void* data, std::size_t length, std::uint32_t crc = 0);

// Host path of the record that belongs beside the file open in `file`; empty when its place cannot
// be told.
[[nodiscard]] std::string rollback_path(const dos::File& file);

// Bytes of the file a record keeps: where they were, how many, and where the record holds them.
struct RollbackEntry {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t at;
};

// The record of one change, from before the file's first change to its end.
class RollbackRecord {
  public:
    RollbackRecord() = default;
    ~RollbackRecord();  // closes the record; what is on disk stays (the change decides)
    RollbackRecord(const RollbackRecord&) = delete;
    RollbackRecord& operator=(const RollbackRecord&) = delete;

    enum class Begin {
        made,      // the record is on disk (file and folder synced): the file may be changed
        not_made,  // no record could be made there (a name taken, a folder not writable, a file of
                   // several names, a file system without user attributes): nothing was left
                   // behind, change the file another way
        failed,    // writing or syncing the record failed (error()); nothing was left behind
    };
    // Makes the record for the file open in `file` (regular, one name), of its current length.
    // may_shorten: the change may cut the file short (the bytes cut kept before, by keep()).
    [[nodiscard]] Begin create(const dos::File& file, bool may_shorten = false);

    // Keeps the length bytes at offset (of the file) that are about to be overwritten or cut off:
    // appended and synced before the caller changes them. Bytes past the original length are not
    // kept (the truncation takes them). Failure::file_write naming the record, with the cause.
    zol::Outcome keep(const dos::File& file, std::uint64_t offset, std::uint64_t length);

    // Reads back, as the file held them before the change, length bytes at offset that keep()
    // kept. Failure::file_write naming the record, with the cause (EINVAL: not all of them are
    // kept).
    zol::Outcome read_kept(std::uint64_t offset, void* out, std::size_t length);

    // The change is complete and synced: the record's header check is spoiled (synced), then the
    // file's mark and the record are removed. A failure (Failure::file_write naming the record):
    // the change must be put back (roll_back).
    zol::Outcome finish();

    // Puts the file back as it was: the kept bytes (newest first), then its original length, then
    // a sync; then the record and the file's mark are removed. A failure (Failure::file_write
    // naming the record): the record stays for the next opener.
    zol::Outcome roll_back(dos::File& file);

    [[nodiscard]] bool active() const { return record_.is_open(); }
    // Why create() failed (Begin::failed).
    [[nodiscard]] int error() const { return error_; }
    const std::string& path() const { return path_; }

  private:
    zol::Outcome fail(int error_number);
    zol::Outcome append(const std::uint8_t* data, std::size_t length);
    void remove();
    void unmark();
    static void undo_on_interrupt(void* self);  // the interrupt handler's way back (cleanup.h)

    dos::File record_;
    dos::Folder folder_;  // the record's folder
    std::string name_;    // the record's name there
    int file_fd_ = -1;    // the file changed, for the interrupt handler
    std::string path_;
    dev_t device_ = 0;  // the record's own identity, so only it is ever removed
    ino_t inode_ = 0;
    std::uint64_t original_length_ = 0;
    std::vector<std::uint8_t> header_;  // the record's header, to write it again after finish()
    bool marked_ = false;               // the file carries the mark of this record's token
    std::vector<RollbackEntry> entries_;
    std::uint64_t record_length_ = 0;
    std::vector<std::uint8_t> buffer_;  // one entry; the interrupt handler's too (it ends the run)
    bool emptied_ = false;              // the header's check is spoiled
    int error_ = 0;
};

// What find_rollback found beside a file.
enum class Rollback {
    none,     // no record of this file (none at all, a stray one, or one never acted on)
    pending,  // a change of this file was cut short: it must be put back before the file is read
};
// Looks for a record beside the file open in `file` (one lstat when there is none). A record never
// acted on is removed when the folder allows it. max_length: the longest the file may have been
// (a record that says more is stray).
[[nodiscard]] Rollback find_rollback(const dos::File& file, std::uint64_t max_length);

// Puts back the change a record describes, on the file open in `file` for reading and writing and
// held exclusively, and removes the record and the mark. Success when nothing is pending any
// more; else Failure::file_write naming the record, with the cause (EACCES or EROFS when the file
// or its folder may not be written, or the record may not be read).
zol::Outcome restore_from_rollback(dos::File& file, std::uint64_t max_length);

// After a new file took `name` in folder (an archive made anew over an old one), whatever record
// its name has is no file's any more: the entry "." + name + ".zol-undo" is removed when it is a
// regular file (not followed when it is a link). Nothing is reported.
void remove_replaced_rollback(const dos::Folder& folder, std::string_view name);

}  // namespace store
