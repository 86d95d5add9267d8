// The lock archive: check block, record headers, the buffered writer, the password check, the
// record reader and the catalogue.
//
// Offsets here are counted from the start of the lock archive, which is `base` bytes into its file:
// 0 for a plain archive, the stub's image size inside a self-free archive. Lengths and offsets in
// the format are 32-bit; record_fits refuses what would not fit before anything is written.
//
// Archives opened for reading deny writing to others, archives opened for changing deny reading to
// others (advisory locks of the DOS layer); a conflict fails the open with its message.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cipher.h"
#include "platform/dos/file.h"

namespace zol {

inline constexpr std::size_t max_lock_name_length = 80;
inline constexpr std::size_t name_field_length = 81;      // name, its zero, filler
inline constexpr std::size_t zol_header_length = 103;     // date field of 8 bytes
inline constexpr std::size_t winzol_header_length = 102;  // date field of 7 bytes
inline constexpr std::size_t max_header_length = zol_header_length;
inline constexpr std::size_t write_buffer_length = 512;
inline constexpr std::size_t max_field_value_length = 512;  // longer N or T values are damage
inline constexpr std::size_t min_date_field_length = 7;
inline constexpr std::size_t copy_chunk_length = 8192;              // free file data move in pieces of this
inline constexpr std::uint64_t max_archive_length = 0xFFFFFFFFull;  // 32-bit offsets

// Record header layout offsets (zol's 103-byte layout; WINZOL's differs from the F tag on).
namespace header_offset {
inline constexpr std::size_t name_tag = 0, name_width = 1, name_length = 2, name_value = 4;
inline constexpr std::size_t date_tag = 85, date_width = 86, date_length = 87, date_value = 89;
inline constexpr std::size_t zol_data_tag = 97, winzol_data_tag = 96;
}  // namespace header_offset

// The date of a lock: the free file's last-write time to DOS's 2 seconds. `reserved` is the 8th
// byte of zol's date field (written 0; WINZOL's 7-byte field has none).
struct LockDate {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint8_t reserved = 0;
    bool operator==(const LockDate&) const = default;
};

// A record header as read back.
struct RecordHeader {
    std::string name;                     // N value up to its first zero
    std::uint32_t data_length = 0;        // F value
    LockDate date;                        // first 7 (or 8) bytes of the T value
    std::uint32_t header_length = 0;      // bytes from the record's first byte to its data
    std::uint32_t date_field_length = 0;  // length of the T value, 0 when the record has none
};

struct CatalogueEntry {
    std::uint16_t flag = 0;  // set and cleared by the operations
    std::string name;
    std::uint32_t record_offset = 0;  // from the start of the lock archive
    std::uint32_t data_length = 0;
    LockDate date;
    std::uint32_t header_length = 0;  // 102 or 103 for records of this suite's writers
};
using Catalogue = std::vector<CatalogueEntry>;

enum class ArchiveAccess {
    read,    // existing archive, deny write to others
    change,  // existing archive, reading and writing, deny read to others
    create,  // new or emptied archive, deny read to others
};

// An open lock archive with its 512-byte write buffer.
struct LockArchive {
    dos::File file;
    std::string name;        // as shown in messages (full, lower-cased DOS path)
    std::uint32_t base = 0;  // file offset of the lock archive's first byte
    std::array<std::uint8_t, write_buffer_length> buffer{};
    std::size_t fill = 0;

    std::int64_t length() const;  // bytes of the lock archive (file size less base), -1 on error
};

// Opens the archive. On failure prints "--- ロックファイルのオープン時にエラーが発生しました ---"
// and the system error line (a sharing conflict shows as such there), returns -1.
int open_archive(LockArchive& archive, std::string_view name, ArchiveAccess access, std::uint32_t base = 0);
void close_archive(LockArchive& archive);
// Positions the file at an offset of the lock archive; -1 on failure (no message).
int seek_archive(LockArchive& archive, std::uint32_t offset);
// Positions at the end; -1 on failure (no message).
int seek_archive_end(LockArchive& archive);

enum class WriteMode { append, flush };
// Append fills the 512-byte buffer and writes it whenever it is full; flush writes what it holds.
// A write failure prints "--- ロックファイル ( %s ) への書き込み中にエラーが発生しました ---".
int write_archive_bytes(LockArchive& archive, WriteMode mode, const void* data, std::size_t length);

// Archive key byte of a new archive: the low byte of the clock in seconds.
std::uint8_t archive_key_from_clock();
// Stores the key byte in the check pattern's slot, writes the check block at the archive's start
// through the buffer and flushes it.
int write_check_block(KeyState& state, LockArchive& archive);
int write_check_block(KeyState& state, LockArchive& archive, std::uint8_t archive_key);

// What a password check prints when the block cannot be read or does not fit (no arguments).
struct PasswordCheckTexts {
    const char* read_error;
    const char* wrong_password;
};

// zol's texts for a plain lock archive.
extern const PasswordCheckTexts lock_file_check_texts;

// Reads the check block at offset base of an open file and compares it with the state's pattern;
// on success the check pattern's slot holds the archive's key byte, on failure the state is as it
// was. A file that ends inside the block fits no password. 1, or -1 after the text.
int check_password_block(KeyState& state, dos::File& file, std::uint32_t base,
                         const PasswordCheckTexts& texts);

// Opens the archive (deny write) and checks its block as above with zol's texts; the open error is
// the archive open's own. -1 on any failure.
int verify_password(KeyState& state, std::string_view archive_name, std::uint32_t base = 0);

// The 81 bytes of a name field: filler made from the name, the name and its zero over its start.
// The name must be at most 80 bytes.
std::array<std::uint8_t, name_field_length> make_name_field(std::string_view lock_name);

// Lays out zol's 103 plain header bytes in out (at least 103 bytes) and returns 103; -1 with the
// lock-name length message when the name is longer than 80 bytes.
int build_record_header(std::string_view lock_name, std::uint32_t data_length, const LockDate& date,
                        std::uint8_t* out);
// WINZOL's 102-byte layout (7-byte date field); returns 102 or -1 as above.
int build_winzol_record_header(std::string_view lock_name, std::uint32_t data_length, const LockDate& date,
                               std::uint8_t* out);
// The layout of a given length (102 or 103), for rewriting a header in place; -1 otherwise.
int build_record_header_of_length(std::size_t header_length, std::string_view lock_name,
                                  std::uint32_t data_length, const LockDate& date, std::uint8_t* out);

// Reads one record header at the current position: 1 with the header filled and the file at the
// first data byte (the key ring runs on into the data), 0 at the end of the archive (end of file
// exactly where the record's first tag would be), -1 for damage or a read error (no message: the
// callers print their own). The end of the file anywhere inside a header that has begun, later tags
// included, widths other than 1, 2 and 4, N or T values over 512 bytes, a T value under 7 bytes and
// an unknown field running past the end of the file are damage. Unknown fields are skipped without
// advancing the key stream.
int read_record_header(KeyState& state, LockArchive& archive, RecordHeader& header);

// Reads every record header into the catalogue (archive order). -1 after printing the open or the
// read error message.
int load_catalogue(KeyState& state, std::string_view archive_name, Catalogue& catalogue,
                   std::uint32_t base = 0);
// The same on an archive the caller has open (it stays open and is left at the archive's end),
// printing read_error_text (no arguments) when a read fails; nullptr for zol's text.
int load_catalogue(KeyState& state, LockArchive& archive, Catalogue& catalogue,
                   const char* read_error_text = nullptr);

// Case-insensitive lookup of a lock name; nullptr when absent.
const CatalogueEntry* find_lock(const Catalogue& catalogue, std::string_view name);
CatalogueEntry* find_lock(Catalogue& catalogue, std::string_view name);

// Whether a record of header_length + data_length bytes can be appended to an archive now
// archive_length bytes long without leaving 32 bits. Refusals print a "* ... *" note naming the
// free file (data of 4 GiB or more) or the archive (it would pass 4 GiB) and return -1; 1 when it fits.
int record_fits(std::uint64_t archive_length, std::size_t header_length, std::uint64_t data_length,
                std::string_view free_path, std::string_view archive_name);

// Writes one record at the current position: reset_key_ring, zol's 103-byte header, the free
// file's data (read from its start in 8192-byte chunks), all enciphered as one stream, then a
// flush. The free file is open; data_length is its size (checked with record_fits before).
// Failures print, in this order, "\n" and the free file read message, or the write message and
// "\n" (the caller has a progress line open); -1.
int write_record(KeyState& state, LockArchive& archive, std::string_view lock_name, const LockDate& date,
                 dos::File& free_file, std::uint32_t data_length, std::string_view free_path);

}  // namespace zol
