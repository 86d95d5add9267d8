// The lock archive: check block, record headers, the buffered writer, the password check, the
// record reader and the catalogue.
//
// Offsets here are counted from the start of the lock archive, which is `base` bytes into its file:
// 0 for a plain archive, the stub's image size inside a self-free archive. Lengths and offsets in
// the format are 32-bit; record_fits refuses what would not fit before anything is written.
//
// Archives opened for reading deny writing to others, archives opened for changing deny reading to
// others (advisory locks of the DOS layer); a conflict fails the open (its outcome's error is
// dos::sharing_violation). Every open first puts back a change that was cut short (a rollback
// record beside the archive that the archive's mark vouches for, engine/change.h); an opener that
// may not write there fails with dos::unfinished_change rather than read a half-made archive.
// Two opens never look for a record: a self-free archive's own image, which no program of the
// suite changes, and an archive that a new one is to replace.
//
// Nothing here prints: every function that can fail returns an Outcome and the program says what it
// means. Reading goes through a RecordReader, writing through an ArchiveWriter, and every change of
// an existing archive through an ArchiveChange (engine/change.h).
//
// What the bytes of a record are is the format's business (engine/format/format.h): the reader,
// write_record and the catalogue take an ArchiveFormat. Their forms that take a Key, and the check
// block and header functions below, are the classic format's (engine/format/classic.h).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/outcome.h"
#include "engine/cipher.h"
#include "platform/dos/file.h"

namespace zol {

class ArchiveFormat;
class RecordSource;
enum class RecordLayout : std::uint8_t;

inline constexpr std::size_t max_lock_name_length = 80;
inline constexpr std::size_t name_field_length = 81;      // name, its zero, filler
inline constexpr std::size_t zol_header_length = 103;     // date field of 8 bytes
inline constexpr std::size_t winzol_header_length = 102;  // date field of 7 bytes
inline constexpr std::size_t max_header_length = zol_header_length;
inline constexpr std::size_t write_buffer_length = 512;
inline constexpr std::size_t max_field_value_length = 512;  // longer N or T values are damage
inline constexpr std::size_t min_date_field_length = 7;
// Free file data move in pieces of data_piece_length; progress is told after every
// progress_step_length bytes' worth (WINZOL's percentage moves in such steps) and at the end.
inline constexpr std::size_t data_piece_length = std::size_t{1} << 20;
inline constexpr std::size_t progress_step_length = 8192;
inline constexpr std::uint64_t max_archive_length = 0xFFFFFFFFull;  // 32-bit offsets

// A buffer for one piece of free file data, starting on a page boundary: the host copies between
// its cache and page-aligned memory faster (locking 256 MiB took a third less processor time than
// through a buffer 16 bytes into a page).
class DataPiece {
  public:
    // length bytes, at most data_piece_length, never fewer than 1.
    explicit DataPiece(std::uint64_t length);
    DataPiece(const DataPiece&) = delete;  // a copy would point into the original's storage
    DataPiece& operator=(const DataPiece&) = delete;
    DataPiece(DataPiece&&) noexcept = default;  // the storage moves with its pointer
    DataPiece& operator=(DataPiece&&) noexcept = default;
    std::uint8_t* data() { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t page = 4096;
    std::vector<std::uint8_t> store_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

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

// Year, month, day, hour, minute, second in turn (the reserved byte is not compared): <0, 0, >0.
[[nodiscard]] int compare_lock_dates(const LockDate& a, const LockDate& b);

// A record header as read back.
struct RecordHeader {
    std::string name;                     // N value up to its first zero
    std::uint32_t data_length = 0;        // F value
    LockDate date;                        // first 7 (or 8) bytes of the T value
    std::uint32_t header_length = 0;      // bytes from the record's first byte to its data
    std::uint32_t date_field_length = 0;  // length of the T value, 0 when the record has none
    std::uint64_t stored_length = 0;      // the record's size on disk (its format's to say)
};

struct CatalogueEntry {
    std::uint16_t flag = 0;  // set and cleared by the operations
    std::string name;
    std::uint32_t record_offset = 0;  // from the start of the lock archive
    std::uint32_t data_length = 0;
    LockDate date;
    std::uint32_t header_length = 0;  // 102 or 103 for records of this suite's writers
    // The record's size on disk: what a walk skips, a move moves and an end check adds. Not
    // data_length plus header_length in every format.
    std::uint64_t stored_length = 0;
    [[nodiscard]] std::uint64_t record_end() const { return record_offset + stored_length; }
};
using Catalogue = std::vector<CatalogueEntry>;

enum class ArchiveAccess {
    read,    // existing archive, deny write to others
    change,  // existing archive, reading and writing, deny read to others
    create,  // new or emptied archive, deny read to others
};

// Whether an open first puts back a change cut short.
enum class Recovery {
    first,  // every open of an archive that may be changed in place
    skip,   // the file is read as it is: nothing beside it is looked at
};

// An open lock archive: its file, the name outcomes give it, and where in the file it begins.
// Byte access here is raw (no cipher, no buffer), at offsets of the lock archive.
class LockArchive {
  public:
    LockArchive() = default;
    LockArchive(const LockArchive&) = delete;
    LockArchive& operator=(const LockArchive&) = delete;

    // Failure::archive_open with the host error and the name.
    Outcome open(std::string_view name, ArchiveAccess access, std::uint32_t base = 0,
                 Recovery recovery = Recovery::first);
    // The archive in a file without a DOS name: opened by its host path, `name` in outcomes.
    Outcome open_host(const std::string& host_path, std::string_view name, ArchiveAccess access,
                      std::uint32_t base = 0, Recovery recovery = Recovery::first);
    void close() {
        ahead_at_ = -1;
        file_.close();
    }
    [[nodiscard]] bool is_open() const { return file_.is_open(); }
    // Takes over a file opened elsewhere (a change's working file), `name` in outcomes, its lock
    // archive `base` bytes in (a self-free archive's stub in front); release gives it back.
    void adopt(dos::File&& file, std::string_view name, std::uint32_t base = 0) {
        file_ = std::move(file);
        name_.assign(name);
        base_ = base;
        ahead_at_ = -1;
    }
    dos::File release() { return std::move(file_); }

    const std::string& name() const { return name_; }
    void set_name(std::string_view name) { name_.assign(name); }
    [[nodiscard]] std::uint32_t base() const { return base_; }
    [[nodiscard]] std::int64_t length()
        const;  // bytes of the lock archive (file size less base), -1 on error

    // Small reads are served from a read-ahead piece of the file: the walk over the headers read
    // each field on its own, 11 reads and 3 seeks per record. A seek inside the piece moves in it;
    // writes and syncs put the file's position back first, and fail when it cannot be put back.
    [[nodiscard]] bool seek(std::uint64_t offset);
    [[nodiscard]] bool seek_end() {
        ahead_at_ = -1;
        return file_.seek_end();
    }
    [[nodiscard]] std::int64_t tell() const;  // offset in the lock archive, -1 on error
    // Bytes read (short at the end of the file); 0 with failed() after an error.
    [[nodiscard]] std::size_t read(void* data, std::size_t length);
    [[nodiscard]] bool write(const void* data, std::size_t length) {
        put_back_failed_ = !drop_ahead();
        return !put_back_failed_ && file_.write(data, length);
    }
    // Bytes the last write put into the file, also when it failed part way (File::last_written).
    [[nodiscard]] std::size_t last_written() const { return put_back_failed_ ? 0 : file_.last_written(); }
    [[nodiscard]] bool sync() { return drop_ahead() && file_.sync(); }
    [[nodiscard]] bool failed() const { return file_.failed(); }
    [[nodiscard]] int error() const { return file_.error(); }

    // An outcome naming this archive.
    Outcome failure(Failure failure) const { return Outcome::failed(failure, name_, file_.error()); }

    // The file itself (a change keeps its rollback record by it).
    dos::File& file() { return file_; }

  private:
    static constexpr std::size_t ahead_length = 64 * 1024;
    Outcome open_checked(const std::string& host, ArchiveAccess access, Recovery recovery);
    // Puts the file's own position back where the reader is and forgets the piece. False, with the
    // seek's error, when it cannot: the file stands at the end of the piece, where a write would
    // land on bytes that the caller never meant to touch.
    [[nodiscard]] bool drop_ahead();

    dos::File file_;
    std::string name_;
    std::uint32_t base_ = 0;
    std::vector<std::uint8_t> ahead_;
    std::int64_t ahead_at_ = -1;  // file offset of ahead_[0]; -1: no piece held
    std::size_t ahead_pos_ = 0, ahead_len_ = 0;
    bool put_back_failed_ = false;  // the last write never reached the file
};

// Told how far the file has got in what a writer was given: just before each write to the file
// and just after each that succeeded. A run that collects many records into one write learns from
// it which of them are in the file, and which one a kill or a failure would cut.
class WriteWatch {
  public:
    virtual ~WriteWatch() = default;
    // The file holds the first `sent` bytes the writer has been given (ArchiveWriter::sent).
    virtual void reached(std::uint64_t sent) = 0;
};

// The 512-byte write buffer in front of an archive. Appends fill it and write it whenever it is
// full; flush writes what it holds. A failed write empties the buffer and gives
// Failure::archive_write naming the archive.
class ArchiveWriter {
  public:
    explicit ArchiveWriter(LockArchive& archive) : archive_(archive), buffer_(small_.data()) {}
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    Outcome append(const void* data, std::size_t length);
    Outcome flush();
    [[nodiscard]] std::size_t held() const { return fill_; }  // bytes not yet written
    void discard() { fill_ = 0; }
    LockArchive& archive() { return archive_; }

    // Bytes given to this writer that reached the file, counted from its making; after a failed
    // write that includes the part of it the file took, so sent() is where the first byte that
    // did not fit lies. taken(): those and the bytes held.
    [[nodiscard]] std::uint64_t sent() const { return sent_; }
    [[nodiscard]] std::uint64_t taken() const { return sent_ + fill_; }
    // nullptr: none. The watch must outlive its use or be taken off first.
    void watch(WriteWatch* watch) { watch_ = watch; }

    // From now on the buffer holds collect_length bytes: records of many small files go to the
    // file in a few large writes instead of several per record (whatever is held is kept). Appends
    // of at least that length go straight to the file.
    static constexpr std::size_t collect_length = std::size_t{1} << 20;
    void collect();

  private:
    LockArchive& archive_;
    std::array<std::uint8_t, write_buffer_length> small_{};
    std::vector<std::uint8_t> large_;
    std::uint8_t* buffer_;
    std::size_t capacity_ = write_buffer_length;
    std::size_t fill_ = 0;
    std::uint64_t sent_ = 0;
    WriteWatch* watch_ = nullptr;
    [[nodiscard]] bool send(const std::uint8_t* data, std::size_t length);
};

// Archive key byte of a new archive: the low byte of the clock in seconds.
[[nodiscard]] std::uint8_t archive_key_from_clock();

// The classic format's check block and record headers, defined with that format
// (engine/format/classic_read.cpp, classic_write.cpp).

// Writes the check block at the archive's start (key's archive key byte in the slot) through the
// writer and flushes it.
Outcome write_check_block(const Key& key, ArchiveWriter& writer);

// Reads the check block at the start of an open archive and compares it with the key's pattern; on
// success key becomes the key with the archive's key byte, else it is as it was. A file that ends
// inside the block fits no password (Failure::wrong_password); a read error is
// Failure::archive_read with its host error.
Outcome check_password(Key& key, LockArchive& archive);

// Opens the archive (deny write) and checks its block as above.
Outcome verify_password(Key& key, std::string_view archive_name, std::uint32_t base = 0);

// The 81 bytes of a name field: filler made from the name, the name and its zero over its start.
// The name must be at most 80 bytes.
std::array<std::uint8_t, name_field_length> make_name_field(std::string_view lock_name);

// Lays out zol's 103 plain header bytes in out (at least 103 bytes) and returns 103; -1 when the
// name is longer than 80 bytes (nothing is written).
[[nodiscard]] int build_record_header(std::string_view lock_name, std::uint32_t data_length,
                                      const LockDate& date, std::uint8_t* out);
// WINZOL's 102-byte layout (7-byte date field); returns 102 or -1 as above.
[[nodiscard]] int build_winzol_record_header(std::string_view lock_name, std::uint32_t data_length,
                                             const LockDate& date, std::uint8_t* out);
// The layout of a given length (102 or 103), for rewriting a header in place; -1 otherwise.
[[nodiscard]] int build_record_header_of_length(std::size_t header_length, std::string_view lock_name,
                                                std::uint32_t data_length, const LockDate& date,
                                                std::uint8_t* out);

// Whether the plain header bytes are laid out as one of the suite's writers lays them out: N of 81
// bytes, T of 8 (zol, 103 bytes) or 7 (WINZOL, 102 bytes), then F with a 4-byte length. Only such
// a header can be rewritten without moving the data behind it.
[[nodiscard]] bool is_writer_layout(const std::uint8_t* plain, std::size_t length);

// Reads the records of an open archive: a header, then its data, record after record, in the
// archive's format.
//
// A header read gives 1 with the header filled and the reader at the record's first data byte, 0
// at the end of the archive (end of file exactly where a record would begin), -1 for damage or a
// read error (read_failure() tells which host error, if any); what is damage is the format's to
// say (the classic format's: engine/format/classic.h). A record is skipped by its size on disk,
// its data never read. The format, or the key, must not change while the reader is in use.
class RecordReader {
  public:
    // Records of the classic format under the key.
    RecordReader(const Key& key, LockArchive& archive);
    // Records of the format, which outlives the reader.
    RecordReader(const ArchiveFormat& format, LockArchive& archive);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The header of the first record (behind the archive's leading block).
    [[nodiscard]] int first_header(RecordHeader& header);
    // The header of the record that follows the current one (skipped by its size on disk).
    [[nodiscard]] int next_header(RecordHeader& header);
    // The header of the record at an offset of the archive.
    [[nodiscard]] int header_at(std::uint32_t offset, RecordHeader& header);

    // Up to length bytes of the current record's data, deciphered; fewer at the end of its data or
    // of the file, 0 with failed() after a read error.
    [[nodiscard]] std::size_t read_data(void* data, std::size_t length);
    [[nodiscard]] std::uint32_t data_left() const { return data_left_; }

    // Offset of the current record (the one the last header read began), and of the byte after it.
    [[nodiscard]] std::uint32_t record_offset() const { return record_offset_; }
    [[nodiscard]] std::uint64_t record_end() const { return record_end_; }

    // Once the current record's data are read: checks what its format keeps behind them
    // (RecordSource::finish_data). False when that fails.
    [[nodiscard]] bool finish_data();
    // Whether the last read_data or finish_data fell short because the record's data failed its
    // format's check (the lock is damaged): Failure::lock_damaged for the caller to name the lock.
    [[nodiscard]] bool data_damaged() const;

    [[nodiscard]] bool failed() const { return archive_.failed(); }
    // Failure::archive_read with the host error after a read error; else what the format calls
    // damage (ArchiveFormat::damage: archive_read in the classic format, archive_damaged in the
    // strong one).
    Outcome read_failure() const;

  private:
    [[nodiscard]] int read_header(RecordHeader& header);

    std::unique_ptr<const ArchiveFormat> owned_;  // the classic format of a key given
    const ArchiveFormat& format_;
    LockArchive& archive_;
    std::unique_ptr<RecordSource> source_;
    std::uint32_t record_offset_ = 0;
    std::uint64_t record_end_ = 0;
    std::uint32_t data_left_ = 0;
};

// Reads every record header of an open archive into the catalogue, in archive order (the archive
// stays open). Failure::archive_read when a header is damaged or a read fails; the entries read
// before stay in the catalogue.
Outcome load_catalogue(const ArchiveFormat& format, LockArchive& archive, Catalogue& catalogue);
Outcome load_catalogue(const Key& key, LockArchive& archive, Catalogue& catalogue);
// The same after opening the archive (deny write); Failure::archive_open when it cannot be opened.
Outcome load_catalogue(const ArchiveFormat& format, std::string_view archive_name, Catalogue& catalogue,
                       std::uint32_t base = 0);
Outcome load_catalogue(const Key& key, std::string_view archive_name, Catalogue& catalogue,
                       std::uint32_t base = 0);

// Case-insensitive lookup of a lock name; nullptr when absent. A walk: for one name.
const CatalogueEntry* find_lock(const Catalogue& catalogue, std::string_view name);
CatalogueEntry* find_lock(Catalogue& catalogue, std::string_view name);

// The lock names of a catalogue by their comparison fold, so that a lookup costs the same in a
// catalogue of 100,000 locks as in one of ten (a walk per name made locking n files cost n^2).
// The first entry of a name is the one found, as the walk in archive order finds it. Entries
// appended to the catalogue are taken in at the next lookup; after changing names in place, or
// removing entries, call rebuild().
class LockIndex {
  public:
    explicit LockIndex(Catalogue& catalogue) : catalogue_(catalogue) {}
    CatalogueEntry* find(std::string_view name);
    void rebuild();

  private:
    Catalogue& catalogue_;
    std::unordered_map<std::string, std::size_t> first_;
    std::size_t indexed_ = 0;
};

// Whether a record of header_length + data_length bytes can be appended to an archive now
// archive_length bytes long without leaving 32 bits: Failure::free_too_large naming the free file
// (data of 4 GiB or more), Failure::archive_too_large naming the archive and, as other, the free
// file (it would pass 4 GiB); success when it fits.
Outcome record_fits(std::uint64_t archive_length, std::size_t header_length, std::uint64_t data_length,
                    std::string_view free_path, std::string_view archive_name);
// The same for a record in the format and layout, by its size on disk.
Outcome record_fits(const ArchiveFormat& format, RecordLayout layout, std::uint64_t archive_length,
                    std::uint64_t data_length, std::string_view free_path, std::string_view archive_name);

// Writes one record through the writer in the format and layout: its header, the free file's data
// (read from its start in pieces of data_piece_length) and its end, then a flush. The free file is
// open; data_length is its size (checked with record_fits before). Failure::archive_write,
// Failure::free_read naming free_path (done: data bytes written before), or
// Failure::lock_name_too_long. Progress, when given, hears of every progress step and of the end.
Outcome write_record(const ArchiveFormat& format, RecordLayout layout, ArchiveWriter& writer,
                     std::string_view lock_name, const LockDate& date, dos::File& free_file,
                     std::uint32_t data_length, std::string_view free_path, Progress* progress = nullptr);
// The same in the classic format under the key, zol's 103-byte header and the data enciphered as
// one stream.
Outcome write_record(const Key& key, ArchiveWriter& writer, std::string_view lock_name, const LockDate& date,
                     dos::File& free_file, std::uint32_t data_length, std::string_view free_path,
                     Progress* progress = nullptr);

// Tells progress of the bytes from done_before to done_now: every multiple of progress_step_length
// between them, then done_now, as if the data had moved in steps of that length.
void tell_progress(Progress* progress, std::uint64_t done_before, std::uint64_t done_now,
                   std::uint64_t total);

}  // namespace zol
