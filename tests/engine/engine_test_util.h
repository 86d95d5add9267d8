// Shared pieces of the engine tests: the cipher as its definition reads (one byte at a time), a
// fresh folder per test, and a look at what the engine printed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cipher.h"
#include "platform/dos/cp932.h"
#include "platform/dos/path.h"
#include "test_folder.h"

namespace engine_test {

inline std::uint8_t ref_rotate(std::uint8_t b) {
    constexpr unsigned r = zol::cipher_constants::rotation;
    return static_cast<std::uint8_t>((b << r) | (b >> (8 - r)));
}

// The key schedule and the ring, one byte at a time, independent of the engine's fast path.
struct ReferenceKey {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> check;

    explicit ReferenceKey(std::string_view password) {
        using namespace zol::cipher_constants;
        std::uint32_t acc = 0;
        auto mix = [&acc](std::uint8_t x) {
            acc += static_cast<std::uint32_t>(x) * multiplier;
            return static_cast<std::uint8_t>((acc & 0xFF) ^ ((acc >> 8) & 0xFF) ^ ((acc >> 16) & 0xFF) ^
                                             (acc >> 24));
        };
        for (char c : password) key.push_back(mix(static_cast<std::uint8_t>(c)));
        int s = 0;
        for (auto b : key) s += b;
        while (s / divisor >= threshold) s /= divisor;
        const std::size_t l = key.size();
        for (std::size_t j = l; j < static_cast<std::size_t>(s); ++j) key.push_back(mix(key[j - l]));
        for (std::size_t i = key.size(); i-- > 0;) key[i] = mix(key[i]);
        for (auto b : key) {
            check.push_back(b);
            const std::uint32_t r = (acc + b) % expansion_modulus;
            for (std::uint32_t f = 0; f < r; ++f) check.push_back(mix(b));
        }
        check.push_back(0);
    }
};

struct ReferenceRing {
    std::vector<std::uint8_t> ring;
    std::size_t position = 0;

    ReferenceRing(const std::vector<std::uint8_t>& key, std::uint8_t archive_key) {
        for (auto b : key) ring.push_back(b ^ archive_key);
    }
    void apply(std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            p[i] ^= ring[position];
            ring[position] = ref_rotate(ring[position]);
            if (++position == ring.size()) position = 0;
        }
    }
};

inline std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

using Folder = zoltest::TestFolder;

// Output of the engine's messages, as the console layer passes them on (CP932 unchanged, or UTF-8).
inline bool printed(const std::string& output, std::string_view cp932) {
    if (output.find(cp932) != std::string::npos) return true;
    auto utf8 = ::dos::utf8_from_cp932(cp932);
    return utf8 && output.find(*utf8) != std::string::npos;
}

}  // namespace engine_test
