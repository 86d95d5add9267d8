#include "engine/cipher.h"

#include <cstring>
#include <numeric>

namespace zol {

namespace {

constexpr std::uint8_t rotate_left(std::uint8_t b) {
    constexpr unsigned r = cipher_constants::rotation;
    return static_cast<std::uint8_t>((b << r) | (b >> (8 - r)));
}

}  // namespace

void KeyState::clear() {
    // Volatile stores so the derived key does not outlive the state in memory.
    volatile std::uint8_t* p = key.data();
    for (std::size_t i = 0; i < key.size(); ++i) p[i] = 0;
    *this = KeyState{};
}

std::uint8_t mix_step(std::uint32_t& accumulator, std::uint8_t x) {
    accumulator += static_cast<std::uint32_t>(x) * cipher_constants::multiplier;
    return static_cast<std::uint8_t>(accumulator ^ (accumulator >> 8) ^ (accumulator >> 16) ^
                                     (accumulator >> 24));
}

int derive_key(KeyState& state, std::string_view password) {
    if (password.empty() || password.size() > max_password_length) return -1;
    state.clear();
    auto& k = state.key;
    std::uint32_t acc = 0;
    const std::size_t length = password.size();
    for (std::size_t i = 0; i < length; ++i) k[i] = mix_step(acc, static_cast<std::uint8_t>(password[i]));

    std::size_t target = 0;
    for (std::size_t i = 0; i < length; ++i) target += k[i];
    while (target / cipher_constants::divisor >= cipher_constants::threshold)
        target /= cipher_constants::divisor;

    std::size_t derived = length;
    if (target > length) {
        // Sources run from the start of the key and may be bytes made earlier in this loop.
        for (std::size_t j = length; j < target; ++j) k[j] = mix_step(acc, k[j - length]);
        derived = target;
    }
    for (std::size_t i = derived; i-- > 0;) k[i] = mix_step(acc, k[i]);

    std::size_t n = 0;
    for (std::size_t i = 0; i < derived; ++i) {
        state.check[n++] = k[i];
        const std::uint32_t filler = (acc + k[i]) % cipher_constants::expansion_modulus;
        for (std::uint32_t f = 0; f < filler; ++f) state.check[n++] = mix_step(acc, k[i]);
    }
    state.check[n++] = 0;  // slot of the archive key byte
    state.check_length = n;
    state.key_length = derived;
    return 1;
}

void reset_key_ring(KeyState& state) {
    const std::size_t length = state.key_length;
    const std::uint8_t archive_key = state.archive_key_byte();
    std::array<std::uint8_t, max_password_length> ring{};
    for (std::size_t i = 0; i < length; ++i) {
        ring[i] = state.key[i] ^ archive_key;
        state.ring_start[i] = ring[i];
    }
    state.ring_length = length;
    state.stream_position = 0;
    state.period = length * 8 / std::gcd<unsigned, unsigned>(cipher_constants::rotation, 8);
    if (length == 0) {
        state.period = 0;
        return;
    }
    // One period of the stream, made by the byte-at-a-time definition.
    for (std::size_t s = 0, pos = 0; s < state.period; ++s) {
        state.stream[s] = ring[pos];
        ring[pos] = rotate_left(ring[pos]);
        if (++pos == length) pos = 0;
    }
}

void cipher_bytes(KeyState& state, void* data, std::size_t length) {
    if (state.period == 0) return;
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t s = state.stream_position;
    while (length > 0) {
        std::size_t run = state.period - s;
        if (run > length) run = length;
        const std::uint8_t* k = state.stream.data() + s;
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
        if (s == state.period) s = 0;
    }
    state.stream_position = s;
}

std::uint8_t key_ring_byte(const KeyState& state, std::size_t i) {
    if (state.period == 0 || i >= state.ring_length) return 0;
    const std::size_t s = state.stream_position;
    const std::size_t ahead = (i + state.ring_length - s % state.ring_length) % state.ring_length;
    return state.stream[(s + ahead) % state.period];
}

}  // namespace zol
