// The strong format: a superblock whose file key FK is sealed under a memory-hard key from the
// password, records whose headers and data are sealed under keys derived from FK, and a state in
// the superblock (count, length and a keyed chain over every header) that vouches for the list of
// records. Its bytes are written down in docs/FORMAT.md ("Strong format"); libsodium does the
// cryptography.
//
// The primitives (namespace zol::strong, strong_crypto.cpp) are plain functions on bytes, so a
// known-answer test can hold each one against an independent generator. Reading (StrongSource,
// StrongModule::open) is in strong_read.cpp, writing (StrongSink, the leading block, seal, rewrap,
// StrongModule::create) in strong_write.cpp.
//
// Damage is Failure::archive_damaged: a superblock, header or state that does not unseal or is not
// as written, a walk whose count, chain or length is not the state's. A chunk that fails while its
// data are read is the lock's damage, not the archive's: the read comes back short with the archive
// not failed and RecordSource::data_damaged() set, so an operation names the lock
// (Failure::lock_damaged).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "engine/archive.h"
#include "engine/format/format.h"

namespace zol {

namespace strong {

inline constexpr std::size_t key_length = 32;
inline constexpr std::size_t salt_length = 16;
inline constexpr std::size_t id_length = 16;      // archive id, record id
inline constexpr std::size_t xnonce_length = 24;  // XChaCha20-Poly1305
inline constexpr std::size_t tag_length = 16;
inline constexpr std::size_t chunk_nonce_length = 12;
inline constexpr std::size_t chain_length = 32;

inline constexpr std::size_t superblock_length = 272;
inline constexpr std::size_t header_block_length = 168;
inline constexpr std::size_t meta_length = 128;
inline constexpr std::size_t state_length = 64;
inline constexpr std::size_t chunk_length = 65536;
inline constexpr std::size_t sealed_chunk_length = chunk_length + tag_length;
inline constexpr std::size_t min_padded_length = 256;

inline constexpr std::uint16_t version = 1;
inline constexpr std::uint8_t kdf_argon2id13 = 1;
inline constexpr std::uint32_t min_passes = 1, max_passes = 16;
inline constexpr std::uint32_t min_memory_kib = 8 * 1024, max_memory_kib = 4 * 1024 * 1024;

inline constexpr std::array<std::uint8_t, 16> magic = {0x89, 'Z', 'O',  'L',  'S',  'T',  'R', 'O',
                                                       'N',  'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,   0};

// Superblock offsets.
namespace sb {
inline constexpr std::size_t version = 16, length = 18, flags = 20, kdf = 24, lanes = 25, reserved1 = 26;
inline constexpr std::size_t passes = 28, memory = 32, salt = 36, archive_id = 52, wrap_nonce = 68;
inline constexpr std::size_t sealed_fk = 92, state_nonce = 140, sealed_state = 164, reserved2 = 244;
inline constexpr std::size_t checksum = 256;
inline constexpr std::size_t fk_ad = 68;      // bytes 0-67 are the wrap's additional data
inline constexpr std::size_t state_ad = 140;  // bytes 0-139 are the state's
}  // namespace sb

// A key that is wiped when its holder dies (sodium_memzero), copies included.
struct SecretKey {
    std::array<std::uint8_t, key_length> bytes{};
    SecretKey() = default;
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();
    [[nodiscard]] const std::uint8_t* data() const { return bytes.data(); }
    [[nodiscard]] std::uint8_t* data() { return bytes.data(); }
};

struct Subkeys {
    SecretKey header, state, list, body;  // kdf ids 1, 2, 3, 4
};

using Chain = std::array<std::uint8_t, chain_length>;

// The state sealed in the superblock.
struct State {
    std::uint64_t generation = 0;
    std::uint32_t count = 0;
    std::uint64_t length = 0;
    Chain chain{};
};

// A record's sealed meta, opened.
struct Meta {
    std::array<std::uint8_t, id_length> record_id{};
    std::uint32_t data_length = 0;
    std::uint32_t padded_length = 0;
    LockDate date;
    std::string name;
};

// libsodium made ready, once per process, from any thread. False: it cannot run here.
[[nodiscard]] bool ready();

// Every random byte the module uses: randombytes_buf; in test builds, when ZOL_FIXED_RANDOM is
// set, the fixed draws of docs/FORMAT.md (the k-th call of the process is the k-th draw).
void random_bytes(std::uint8_t* out, std::size_t length);

// KEK = Argon2id v1.3 (one lane) of the password over the salt. Failure::kdf_memory with done the
// bytes needed when that memory cannot be had; Failure::wrong_password for passes or memory outside
// the bounds (nothing is allocated then).
[[nodiscard]] Outcome derive_kek(std::string_view password, const std::uint8_t* salt, std::uint32_t passes,
                                 std::uint32_t memory_kib, SecretKey& kek);
[[nodiscard]] bool cost_in_bounds(std::uint32_t passes, std::uint32_t memory_kib);

// The four subkeys of FK (crypto_kdf_derive_from_key, context "ZOLSTRNG").
void derive_subkeys(const SecretKey& fk, Subkeys& keys);
// A record's key: BLAKE2b-256 keyed with the body key over the record id.
void record_key(const SecretKey& body, const std::uint8_t* record_id, SecretKey& key);

// Padmé: at least 256 bytes, else L rounded up to the length's top bits; without pad, L.
[[nodiscard]] std::uint64_t padded_length(std::uint64_t data_length, bool pad);
// Chunks of a record with P padded bytes: max(1, ceil(P / 65536)).
[[nodiscard]] std::uint64_t chunk_count(std::uint64_t padded);
// Plain bytes of chunk i of a record with P padded bytes.
[[nodiscard]] std::size_t chunk_plain_length(std::uint64_t padded, std::uint64_t index);
// A record's size on disk: 168 + P + 16 n.
[[nodiscard]] std::uint64_t record_stored_length(std::uint64_t padded);

// Chunk nonce: the index as 11 bytes big-endian, then 1 for the last chunk, else 0.
void chunk_nonce(std::uint64_t index, bool last, std::uint8_t* out);
// Seals length plain bytes (ChaCha20-Poly1305 IETF, no additional data) into out: length cipher
// bytes, then the tag. plain and out may be the same.
void seal_chunk(const SecretKey& key, std::uint64_t index, bool last, const std::uint8_t* plain,
                std::size_t length, std::uint8_t* out);
// Opens a sealed chunk of length cipher bytes (its tag behind them) into out (length bytes; may be
// sealed itself). False: it does not open, out is not to be used.
[[nodiscard]] bool open_chunk(const SecretKey& key, std::uint64_t index, bool last,
                              const std::uint8_t* sealed, std::size_t length, std::uint8_t* out);

// Runs work(first, end) over [0, n) split among up to `most_workers` threads, the caller's one
// among them; fewer than `least_shared` items, or a thread that cannot be had, run on the caller's
// thread alone. Sealing and opening chunks is most of a lock's or free's processor time, and the
// chunks of a record are independent.
inline constexpr std::size_t most_workers = 3;
inline constexpr std::size_t least_shared = 4;
using WorkItems = void (*)(void* context, std::size_t first, std::size_t end);
void share_work(std::size_t n, WorkItems work, void* context);

// Work on [0, n) handed to the module's workers (two threads, made at the first job of the
// process, joined at its exit; none in a forked child, whose jobs run on its caller) item by item,
// so the caller can read or write meanwhile. finish() takes the items no worker has begun and
// returns once every item is done; no worker touches the job after that. A job must be finished
// before it dies, and finished by the thread that started it.
class SharedJob {
  public:
    SharedJob() = default;
    SharedJob(const SharedJob&) = delete;
    SharedJob& operator=(const SharedJob&) = delete;
    ~SharedJob() { finish(); }
    void start(std::size_t n, WorkItems work, void* context);
    void finish();
    [[nodiscard]] bool running() const { return running_; }

    // The pool's side, under its lock.
    WorkItems work_ = nullptr;
    void* context_ = nullptr;
    std::size_t n_ = 0, next_ = 0, finished_ = 0;
    bool queued_ = false;

  private:
    bool running_ = false;
    bool pooled_ = false;  // handed to the pool
};

// The 128 meta bytes. False: the name is empty or longer than 80 bytes (nothing written).
[[nodiscard]] bool encode_meta(const Meta& meta, std::uint8_t* out);
// False: P < L, an empty name, a byte after the name's first zero that is not 0, reserved bytes
// not 0. Dates are not checked.
[[nodiscard]] bool decode_meta(const std::uint8_t* in, Meta& meta);

// A header block: the nonce, then the meta sealed with XChaCha20-Poly1305 under the header key,
// the archive id as additional data.
void seal_header(const SecretKey& header_key, const std::uint8_t* archive_id, const std::uint8_t* nonce,
                 const std::uint8_t* meta, std::uint8_t* block);
[[nodiscard]] bool open_header(const SecretKey& header_key, const std::uint8_t* archive_id,
                               const std::uint8_t* block, std::uint8_t* meta);

// c0 = BLAKE2b-256 keyed with the list key over the archive id; each record's step over the
// chain value, its header's nonce and its tag.
[[nodiscard]] Chain chain_start(const SecretKey& list_key, const std::uint8_t* archive_id);
[[nodiscard]] Chain chain_step(const SecretKey& list_key, const Chain& chain, const std::uint8_t* block);

void encode_state(const State& state, std::uint8_t* out);
// False: reserved bytes not 0.
[[nodiscard]] bool decode_state(const std::uint8_t* in, State& state);

// The superblock's plain fields before the sealed FK (bytes 0-91): magic, version 1, length 272,
// no flags, Argon2id, one lane, the cost, salt, archive id, wrap nonce.
void encode_prefix(std::uint32_t passes, std::uint32_t memory_kib, const std::uint8_t* salt,
                   const std::uint8_t* archive_id, const std::uint8_t* wrap_nonce, std::uint8_t* superblock);
// Seals FK at bytes 92-139 under KEK, bytes 0-67 as additional data; unwraps it.
void wrap_fk(const SecretKey& kek, const SecretKey& fk, std::uint8_t* superblock);
[[nodiscard]] bool unwrap_fk(const SecretKey& kek, const std::uint8_t* superblock, SecretKey& fk);
// Seals the state at bytes 140-243 under the state key with the nonce, bytes 0-139 as additional
// data; zeroes bytes 244-255 and puts the checksum at 256-271. open_state: false when it does not
// open or its reserved bytes are not 0.
void seal_state(const SecretKey& state_key, const State& state, const std::uint8_t* nonce,
                std::uint8_t* superblock);
[[nodiscard]] bool open_state(const SecretKey& state_key, const std::uint8_t* superblock, State& state);
// BLAKE2b-128 of bytes 0-255.
void put_checksum(std::uint8_t* superblock);

// What the superblock's plain fields say, checked in the order of opening.
enum class SuperblockCheck {
    fits,
    newer,    // a version above this one's
    damaged,  // short, version 0, the length, checksum, flags, KDF id, lanes or reserved bytes
    cost,     // passes or memory outside the bounds
};
[[nodiscard]] SuperblockCheck check_superblock(std::span<const std::uint8_t> superblock);

[[nodiscard]] std::uint16_t get_u16(const std::uint8_t* p);
[[nodiscard]] std::uint32_t get_u32(const std::uint8_t* p);
[[nodiscard]] std::uint64_t get_u64(const std::uint8_t* p);
void put_u16(std::uint8_t* p, std::uint16_t v);
void put_u32(std::uint8_t* p, std::uint32_t v);
void put_u64(std::uint8_t* p, std::uint64_t v);

}  // namespace strong

// A new strong archive's cost and its writers' padding.
struct StrongSettings {
    std::uint32_t passes = 3;
    std::uint32_t memory_kib = 256 * 1024;
    bool pad = true;
};

// An archive of the strong format under its file key.
class StrongFormat final : public ArchiveFormat {
  public:
    // The superblock's first 140 bytes (cost, salt, archive id, the sealed FK) and FK.
    StrongFormat(const std::uint8_t* prefix, const strong::SecretKey& fk, bool pad);

    FormatId id() const override { return FormatId::strong; }
    [[nodiscard]] std::uint32_t records_offset() const override {
        return static_cast<std::uint32_t>(strong::superblock_length);
    }
    // Generation 0, count 0, length 272, c0, under a new state nonce.
    Outcome write_leading_block(ArchiveWriter& writer) const override;
    [[nodiscard]] std::uint32_t header_length(RecordLayout) const override {
        return static_cast<std::uint32_t>(strong::header_block_length);
    }
    [[nodiscard]] std::uint64_t stored_length(RecordLayout layout, std::uint64_t data_length) const override;
    std::unique_ptr<RecordSource> record_source() const override;
    std::unique_ptr<RecordSink> record_sink() const override;
    // The header at offset opened, the name replaced, sealed again under a new nonce (the record
    // id stays). Failure::archive_damaged when it does not open, archive_read after a read error.
    Outcome rewrite_header(LockArchive& archive, std::uint32_t offset, const RecordHeader& header,
                           std::string_view new_name, std::vector<std::uint8_t>& bytes) const override;
    // Bytes 140-271 under a new state nonce: generation one more than the file's, count, length and
    // chain walked from the file. Failure::archive_damaged for a superblock, state or header that
    // does not open or a record that runs past length, archive_read after a read error.
    Outcome seal(LockArchive& work, std::uint64_t length, std::uint32_t& at,
                 std::vector<std::uint8_t>& bytes) const override;
    [[nodiscard]] Failure damage() const override { return Failure::archive_damaged; }

    // The superblock of this archive under a new password and cost, FK and archive id kept (new
    // salt, wrap nonce and state nonce; the state as the file holds it): 272 bytes to write at
    // offset 0, before the change's seal. Failure::wrong_password for an empty password or a cost
    // outside the bounds, kdf_memory, archive_damaged (the file's superblock is not this one's),
    // archive_read.
    Outcome rewrap(LockArchive& archive, std::string_view new_password, const StrongSettings& cost,
                   std::vector<std::uint8_t>& superblock) const;

    // The cost the archive was opened or made with.
    [[nodiscard]] std::uint32_t passes() const {
        return strong::get_u32(prefix_.data() + strong::sb::passes);
    }
    [[nodiscard]] std::uint32_t memory_kib() const {
        return strong::get_u32(prefix_.data() + strong::sb::memory);
    }
    [[nodiscard]] bool pad() const { return pad_; }
    [[nodiscard]] const std::uint8_t* archive_id() const { return prefix_.data() + strong::sb::archive_id; }
    [[nodiscard]] const strong::Subkeys& keys() const { return keys_; }

  private:
    std::array<std::uint8_t, strong::sb::state_ad> prefix_{};
    strong::SecretKey fk_;
    strong::Subkeys keys_;
    bool pad_;
};

// The strong key schedule: Argon2id from the superblock's cost (open) or the settings' (create).
class StrongModule final : public FormatModule {
  public:
    explicit StrongModule(const StrongSettings& settings = {}) : settings_(settings) {}
    FormatId id() const override { return FormatId::strong; }
    [[nodiscard]] bool recognises(std::span<const std::uint8_t> first) const override;
    // The checks of opening in order: archive_newer, archive_damaged (also a cost outside the
    // bounds, refused before anything is allocated), kdf_memory (done: bytes needed),
    // wrong_password, archive_damaged (the state), each naming the archive; archive_read after a
    // read error.
    Outcome open(std::string_view password, LockArchive& archive,
                 std::shared_ptr<const ArchiveFormat>& format) const override;
    // A new superblock: random salt, archive id, FK and wrap nonce under the settings' cost.
    // Failure::wrong_password for an empty password or a cost outside the bounds, kdf_memory.
    Outcome create(std::string_view password, std::shared_ptr<const ArchiveFormat>& format) const override;
    const StrongSettings& settings() const { return settings_; }

  private:
    StrongSettings settings_;
};

// The default settings' module (the one the format list asks).
const StrongModule& strong_module();
// A module of other settings, for a program that creates archives at another cost.
[[nodiscard]] std::unique_ptr<FormatModule> make_strong_module(const StrongSettings& settings);

}  // namespace zol
