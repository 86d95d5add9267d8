// Password key schedule and record cipher.
//
// The key state is an explicit value, not process-wide: zol and SFZOL own one KeyState for the
// run, WINZOL one per open archive (kept from the moment the password is taken until another
// archive is chosen). Every engine function that enciphers, deciphers or checks a password takes
// the state it works on.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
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
inline constexpr std::size_t check_pattern_capacity = 512;

// The key stream repeats after ring length x 8 / gcd(rotation, 8) bytes; cipher_bytes keeps one
// period of it so that long runs are a word-wise XOR.
inline constexpr std::size_t key_stream_period_max = max_password_length * 8;

struct KeyState {
    // Derived key (L' bytes, may contain zeros: always handled by its length).
    std::array<std::uint8_t, max_password_length + 1> key{};
    std::size_t key_length = 0;
    // Check pattern (N bytes); its last byte is the slot of the archive key byte.
    std::array<std::uint8_t, check_pattern_capacity> check{};
    std::size_t check_length = 0;
    // Key ring as loaded by reset_key_ring (before any rotation), its length and the position
    // within the key stream period; the ring's current bytes follow from these (key_ring_byte).
    std::array<std::uint8_t, max_password_length> ring_start{};
    std::size_t ring_length = 0;
    std::size_t stream_position = 0;  // 0 .. period - 1
    std::size_t period = 0;
    std::array<std::uint8_t, key_stream_period_max> stream{};  // one period of the key stream

    bool derived() const { return key_length > 0; }
    std::uint8_t archive_key_byte() const { return check_length ? check[check_length - 1] : 0; }
    void set_archive_key_byte(std::uint8_t k) {
        if (check_length) check[check_length - 1] = k;
    }
    // Ring position as the algorithm defines it (0 .. L' - 1).
    std::size_t ring_position() const { return ring_length ? stream_position % ring_length : 0; }
    // Forgets the derived key (WINZOL clears the state before every new password).
    void clear();
};

// Turns a password of 1 to 80 bytes (any byte values) into the derived key and the check pattern,
// leaving the archive key byte slot 0. Returns 1; -1 for a password outside 1 to 80 bytes (the
// callers refuse those first, so nothing is printed).
int derive_key(KeyState& state, std::string_view password);

// Loads the key ring from the derived key and the archive key byte; position 0. Called at the first
// byte of every record.
void reset_key_ring(KeyState& state);

// XORs the run in place with the next key stream bytes and advances the ring. Enciphers and
// deciphers alike; any split of a run into several calls gives the same bytes.
void cipher_bytes(KeyState& state, void* data, std::size_t length);

// Current value of ring byte i (what the next use of position i XORs with).
std::uint8_t key_ring_byte(const KeyState& state, std::size_t i);

// One mix step: adds x * multiplier to the accumulator and returns the XOR of its four bytes.
std::uint8_t mix_step(std::uint32_t& accumulator, std::uint8_t x);

}  // namespace zol
