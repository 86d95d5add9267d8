// Password key schedule and record cipher.
//
// Two values, kept apart: the Key (derived key and check pattern, made once from the password and
// never changed afterwards: the password check makes a new Key that holds the archive's key byte)
// and a KeyStream per record (the key ring, loaded from the Key at the record's first byte and
// run on over its header and data). Nothing here is process-wide: zol and SFZOL own one Key for
// the run, WINZOL one per open archive. Readers and writers take the Key as const and make the
// streams they need.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zol {

// The five numbers of the format. Changing any of them makes every existing archive unreadable;
// they are written down in docs/FORMAT.md.
namespace cipher_constants {
inline constexpr std::uint8_t multiplier = 0xA7;      // odd; byte x multiplier is formed in 32 bits
inline constexpr std::uint8_t divisor = 3;            // shrinks the target length
inline constexpr std::uint8_t threshold = 26;         // divisor x threshold = 78, inside 80 bytes
inline constexpr std::uint8_t expansion_modulus = 6;  // 80 x 6 + 1 = 481, inside 512 bytes
inline constexpr std::uint8_t rotation = 3;           // bits a ring byte rotates left after use
static_assert(multiplier % 2 == 1);
static_assert(divisor >= 2 && divisor * threshold <= 80);
static_assert(expansion_modulus >= 2 && 80 * expansion_modulus + 1 <= 512);
static_assert(rotation >= 1 && rotation <= 7);
}  // namespace cipher_constants

inline constexpr std::size_t max_password_length = 80;
// Whether every format takes the password: 1 to max_password_length bytes.
[[nodiscard]] inline constexpr bool password_fits(std::string_view password) {
    return !password.empty() && password.size() <= max_password_length;
}
inline constexpr std::size_t check_pattern_capacity = 512;

// The key stream repeats after ring length x 8 / gcd(rotation, 8) bytes; a KeyStream keeps one
// period of it so that long runs are a word-wise XOR.
inline constexpr std::size_t key_stream_period_max = max_password_length * 8;

class Key {
  public:
    Key() = default;  // no password yet
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key();  // the derived key does not outlive the value in memory

    [[nodiscard]] bool derived() const { return key_length_ > 0; }
    // Derived key (L' bytes, may contain zeros: always handled by its length).
    std::span<const std::uint8_t> derived_key() const { return {key_.data(), key_length_}; }
    // Check pattern (N bytes); its last byte is the slot of the archive key byte.
    std::span<const std::uint8_t> check_pattern() const { return {check_.data(), check_length_}; }
    [[nodiscard]] std::size_t check_length() const { return check_length_; }
    [[nodiscard]] std::uint8_t archive_key_byte() const {
        return check_length_ ? check_[check_length_ - 1] : 0;
    }
    // The same key for an archive with that key byte (a new archive's, or the one its block holds).
    Key with_archive_key(std::uint8_t archive_key) const;

  private:
    friend std::optional<Key> derive_key(std::string_view password);
    void wipe();

    std::array<std::uint8_t, max_password_length + 1> key_{};
    std::size_t key_length_ = 0;
    std::array<std::uint8_t, check_pattern_capacity> check_{};
    std::size_t check_length_ = 0;
};

// Turns a password of 1 to 80 bytes (any byte values) into the derived key and the check pattern,
// the archive key byte slot 0. nullopt for a password outside 1 to 80 bytes (the callers refuse
// those first, so nothing is said).
[[nodiscard]] std::optional<Key> derive_key(std::string_view password);

// The key ring of one record: loaded from the derived key and the archive key byte, position 0.
class KeyStream {
  public:
    explicit KeyStream(const Key& key);

    // XORs the run in place with the next key stream bytes and advances the ring. Enciphers and
    // deciphers alike; any split of a run into several calls gives the same bytes.
    void apply(void* data, std::size_t length);
    // Back to position 0, as a new stream of the same key (the next record's first byte).
    void restart() { position_ = 0; }

    // Current value of ring byte i (what the next use of position i XORs with).
    [[nodiscard]] std::uint8_t ring_byte(std::size_t i) const;
    // Ring position as the algorithm defines it (0 .. L' - 1).
    [[nodiscard]] std::size_t ring_position() const { return ring_length_ ? position_ % ring_length_ : 0; }
    [[nodiscard]] std::size_t ring_length() const { return ring_length_; }
    [[nodiscard]] std::size_t period() const { return period_; }
    [[nodiscard]] std::size_t stream_position() const { return position_; }  // 0 .. period - 1

  private:
    std::size_t ring_length_ = 0;
    std::size_t position_ = 0;
    std::size_t period_ = 0;
    std::array<std::uint8_t, key_stream_period_max> stream_{};  // one period of the key stream
};

// One mix step: adds x * multiplier to the accumulator and returns the XOR of its four bytes.
[[nodiscard]] std::uint8_t mix_step(std::uint32_t& accumulator, std::uint8_t x);

}  // namespace zol
