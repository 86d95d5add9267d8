#include "engine/cipher.h"

#include <cstring>
#include <numeric>

namespace zol {

namespace {

[[nodiscard]] constexpr std::uint8_t rotate_left(std::uint8_t b) {
    constexpr unsigned r = cipher_constants::rotation;
    return static_cast<std::uint8_t>((b << r) | (b >> (8 - r)));
}

}  // namespace

Key::~Key() { wipe(); }

void Key::wipe() {
    // Volatile stores so the derived key does not outlive the value in memory.
    volatile std::uint8_t* p = key_.data();
    for (std::size_t i = 0; i < key_.size(); ++i) p[i] = 0;
    key_length_ = 0;
}

Key Key::with_archive_key(std::uint8_t archive_key) const {
    Key k = *this;
    // A Key without a password has no slot, and the index would wrap below zero.
    if (k.check_length_) k.check_[k.check_length_ - 1] = archive_key;
    return k;
}

std::uint8_t mix_step(std::uint32_t& accumulator, std::uint8_t x) {
    // The sum wraps at 32 bits. From accumulator 0, x = 2 gives 334 (0x14E) and returns 0x4E ^
    // 0x01 = 0x4F.
    accumulator += static_cast<std::uint32_t>(x) * cipher_constants::multiplier;
    return static_cast<std::uint8_t>(accumulator ^ (accumulator >> 8) ^ (accumulator >> 16) ^
                                     (accumulator >> 24));
}

std::optional<Key> derive_key(std::string_view password) {
    if (password.empty() || password.size() > max_password_length) return std::nullopt;
    Key made;
    auto& k = made.key_;
    std::uint32_t acc = 0;
    const std::size_t length = password.size();
    for (std::size_t i = 0; i < length; ++i) k[i] = mix_step(acc, static_cast<std::uint8_t>(password[i]));

    std::size_t target = 0;
    for (std::size_t i = 0; i < length; ++i) target += k[i];
    // Ends below 78, so the target fits the key: a sum of 1000 goes to 333, 111, then 37, where 37
    // / 3 = 12 is under 26.
    while (target / cipher_constants::divisor >= cipher_constants::threshold)
        target /= cipher_constants::divisor;

    std::size_t derived = length;
    if (target > length) {
        // Sources run from the start of the key and may be bytes made earlier in this loop.
        for (std::size_t j = length; j < target; ++j) k[j] = mix_step(acc, k[j - length]);
        derived = target;
    }
    // Runs from the last byte back to the first with acc carried on, so early bytes also depend on
    // the later ones.
    for (std::size_t i = derived; i-- > 0;) k[i] = mix_step(acc, k[i]);

    std::size_t n = 0;
    for (std::size_t i = 0; i < derived; ++i) {
        made.check_[n++] = k[i];
        // Fixed before the inner loop because mix_step moves acc; 0 to 5 fillers follow the key
        // byte.
        const std::uint32_t filler = (acc + k[i]) % cipher_constants::expansion_modulus;
        for (std::uint32_t f = 0; f < filler; ++f) made.check_[n++] = mix_step(acc, k[i]);
    }
    made.check_[n++] = 0;  // slot of the archive key byte
    made.check_length_ = n;
    made.key_length_ = derived;
    return made;
}

KeyStream::KeyStream(const Key& key) {
    const auto derived = key.derived_key();
    const std::size_t length = derived.size();
    const std::uint8_t archive_key = key.archive_key_byte();
    std::array<std::uint8_t, max_password_length> ring{};
    for (std::size_t i = 0; i < length; ++i) ring[i] = derived[i] ^ archive_key;
    ring_length_ = length;
    if (length == 0) return;
    // With rotation 3, a ring byte is back at its first value after 8 uses (24 bits), so 5 ring
    // bytes give a period of 40.
    period_ = length * 8 / std::gcd<unsigned, unsigned>(cipher_constants::rotation, 8);
    // One period of the stream, made by the byte-at-a-time definition.
    for (std::size_t s = 0, pos = 0; s < period_; ++s) {
        stream_[s] = ring[pos];
        ring[pos] = rotate_left(ring[pos]);
        if (++pos == length) pos = 0;
    }
    volatile std::uint8_t* p = ring.data();
    for (std::size_t i = 0; i < ring.size(); ++i) p[i] = 0;
}

void KeyStream::apply(void* data, std::size_t length) {
    if (period_ == 0) return;
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t s = position_;
    while (length > 0) {
        std::size_t run = period_ - s;
        if (run > length) run = length;
        const std::uint8_t* k = stream_.data() + s;
        std::size_t i = 0;
        for (; i + 8 <= run; i += 8) {
            std::uint64_t a, b;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, k + i, 8);
            a ^= b;
            std::memcpy(p + i, &a, 8);
        }
        for (; i < run; ++i) p[i] ^= k[i];
        p += run;
        length -= run;
        s += run;
        // Wrapping here keeps position_ below period_; otherwise the next run would be 0 bytes
        // long and the loop would not end.
        if (s == period_) s = 0;
    }
    position_ = s;
}

std::uint8_t KeyStream::ring_byte(std::size_t i) const {
    if (period_ == 0 || i >= ring_length_) return 0;
    const std::size_t s = position_;
    // Steps until ring byte i is used next: with 5 ring bytes at position 7, byte 1 is 4 steps
    // ahead, at 11.
    const std::size_t ahead = (i + ring_length_ - s % ring_length_) % ring_length_;
    return stream_[(s + ahead) % period_];
}

}  // namespace zol
