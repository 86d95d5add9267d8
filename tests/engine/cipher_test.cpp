/*
 * Checks key derivation and the key stream against a slow byte-at-a-time model, ReferenceKey and
 * ReferenceRing, and against properties that need no model. A password goes through derived() to a
 * zol::Key holding a derived key and a check pattern; a KeyStream built on that key then XORs its
 * ring over a buffer in place. The stream keeps its ring and position between apply() calls, so
 * undoing or repeating a pass needs a fresh or restarted stream. Random passwords and data come
 * from fixed seeds, so a failing case can be repeated.
 */
#include <numeric>

#include "engine/cipher.h"
#include "engine_test_util.h"

namespace {

using engine_test::random_bytes;
using engine_test::ReferenceKey;
using engine_test::ReferenceRing;

// EXPECT_TRUE only records a refused password and carries on, so value_or supplies a default Key
// rather than reading an empty optional.
zol::Key derived(std::string_view password, std::uint8_t archive_key = 0) {
    const std::optional<zol::Key> key = zol::derive_key(password);
    EXPECT_TRUE(key.has_value());
    return key.value_or(zol::Key{}).with_archive_key(archive_key);
}

std::vector<std::uint8_t> key_of(const zol::Key& k) {
    return {k.derived_key().begin(), k.derived_key().end()};
}
// The last byte is the archive key slot, so this equals ReferenceKey::check, which ends in 0, only
// when the archive key byte is 0.
std::vector<std::uint8_t> check_of(const zol::Key& k) {
    return {k.check_pattern().begin(), k.check_pattern().end()};
}

struct PasswordCase {
    const char* name;
    std::string password;
};

// Takes ints because 0xFF in a braced list of signed chars would be a narrowing error. push_back
// keeps a zero byte as part of the password, where a C string would end at it.
std::string bytes_password(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

class KeySchedule : public testing::TestWithParam<PasswordCase> {};

TEST_P(KeySchedule, MatchesTheDefinitionAndRepeats) {
    const std::string& pw = GetParam().password;
    const ReferenceKey ref(pw);
    zol::Key a = derived(pw), b = derived(pw, 0x5A);
    EXPECT_EQ(key_of(a), ref.key);
    EXPECT_EQ(check_of(a), ref.check);
    // The archive key byte only fills the slot; key and pattern are the password's alone.
    EXPECT_EQ(key_of(b), key_of(a));
    const auto pa = a.check_pattern(), pb = b.check_pattern();
    EXPECT_TRUE(std::equal(pa.begin(), pa.end() - 1, pb.begin()));
    EXPECT_EQ(pb.back(), 0x5A);
    EXPECT_GE(a.derived_key().size(), pw.size());
    EXPECT_LE(a.derived_key().size(), zol::max_password_length);
    // A key byte puts itself and at most expansion_modulus - 1 mixed bytes into the pattern; the
    // final 1 is the archive key slot.
    EXPECT_LE(a.check_length(), zol::max_password_length * zol::cipher_constants::expansion_modulus + 1);
    EXPECT_EQ(pa.back(), 0);
}

// The high bytes would expose a char sign-extended before mixing, the inner zero byte a password
// cut short at it. 80 bytes is the longest length accepted; 81 is refused further down.
INSTANTIATE_TEST_SUITE_P(Passwords, KeySchedule,
                         testing::Values(PasswordCase{"one_byte", "k"}, PasswordCase{"short", "kej"},
                                         PasswordCase{"high_bytes", bytes_password({0xFF, 0xFE, 0xFD})},
                                         PasswordCase{"double_byte", "パスワード"},
                                         PasswordCase{"blanks_and_tabs", "a b\tc"},
                                         PasswordCase{"zero_byte_inside", bytes_password({'a', 0, 'b'})},
                                         PasswordCase{"length_78", std::string(78, 'q')},
                                         PasswordCase{"length_80", std::string(80, 'x')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyScheduleLength, EightyBytesGiveEightyAndTheLongestPatternsFit) {
    for (unsigned seed = 1; seed <= 50; ++seed) {
        auto bytes = random_bytes(80, seed);
        std::string pw(bytes.begin(), bytes.end());
        zol::Key s = derived(pw);
        EXPECT_EQ(s.derived_key().size(), 80u);
        // Each of the 80 key bytes gives at least itself to the pattern and the slot adds one: 80
        // + 1 = 81.
        EXPECT_GE(s.check_length(), 81u);
    }
}

TEST(KeyScheduleLength, ShortPasswordsGrowBelowTheBoundAndLongOnesNeverShrink) {
    // The schedule divides the sum of the mixed bytes by divisor until sum / divisor is below
    // threshold. What remains is the length a short key grows to, so it stays below divisor *
    // threshold.
    constexpr std::size_t bound = zol::cipher_constants::divisor * zol::cipher_constants::threshold;
    bool grew = false;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        // Covers every length from 1 to 80: seed 1 gives 2 bytes, seed 79 gives 80, and seed 80
        // wraps to 1.
        auto bytes = random_bytes(1 + seed % 80, seed);
        std::string pw(bytes.begin(), bytes.end());
        zol::Key s = derived(pw);
        if (s.derived_key().size() > pw.size()) {
            grew = true;
            EXPECT_LT(s.derived_key().size(), bound);
        } else {
            EXPECT_EQ(s.derived_key().size(), pw.size());
        }
    }
    // Without this the test would pass even if no password had grown.
    EXPECT_TRUE(grew);
}

TEST(KeyScheduleLength, RefusesEmptyAndOverlongPasswords) {
    EXPECT_FALSE(zol::derive_key(""));
    EXPECT_FALSE(zol::derive_key(std::string(81, 'a')));
    EXPECT_FALSE(zol::Key{}.derived());
}

// The fast path against the byte-at-a-time ring, over random runs, keys and archive key bytes,
// including the ring's state afterwards.
TEST(Cipher, FastPathEqualsTheDefinition) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        auto pwb = random_bytes(1 + seed % 80, seed);
        const std::string pw(pwb.begin(), pwb.end());
        const std::uint8_t archive_key = static_cast<std::uint8_t>(seed * 37);
        const zol::Key key = derived(pw, archive_key);
        zol::KeyStream state(key);
        // The reference ring starts from the engine's own derived key, so a mismatch here points
        // to the stream and not to the key schedule.
        ReferenceRing ref(key_of(key), archive_key);
        auto data = random_bytes(1 + seed * 997 % 5000, seed + 1000);
        auto expected = data;
        // Calls of varied sizes, so runs start and end anywhere in the period.
        std::size_t at = 0, step = 1;
        while (at < data.size()) {
            const std::size_t n = std::min(step, data.size() - at);
            state.apply(data.data() + at, n);
            ref.apply(expected.data() + at, n);
            at += n;
            // Gives sizes 1, 8, 57, 400, 1301, 108 and so on. The + 1 keeps the step above zero,
            // so the loop always advances.
            step = step * 7 % 1500 + 1;
            ASSERT_EQ(state.ring_position(), ref.position);
            for (std::size_t i = 0; i < ref.ring.size(); ++i) ASSERT_EQ(state.ring_byte(i), ref.ring[i]);
        }
        EXPECT_EQ(data, expected) << "seed " << seed;
    }
}

TEST(Cipher, RoundTripFromAFreshRing) {
    const zol::Key key = derived("kej", 0x21);
    const auto plain = random_bytes(10000, 7);
    auto data = plain;
    zol::KeyStream(key).apply(data.data(), data.size());
    EXPECT_NE(data, plain);
    // XOR with the same bytes undoes itself, but only from the same starting ring, hence a second
    // new KeyStream instead of reusing the first.
    zol::KeyStream(key).apply(data.data(), data.size());
    EXPECT_EQ(data, plain);
}

// A reader runs one stream over every record, restarted at each record's first byte: whatever
// it had covered before, a restarted stream gives the bytes of a fresh one.
TEST(Cipher, RestartGivesTheStreamOfAFreshRing) {
    const zol::Key key = derived("restart key", 0x5C);
    const auto plain = random_bytes(3000, 11);
    auto fresh = plain;
    zol::KeyStream(key).apply(fresh.data(), fresh.size());
    zol::KeyStream stream(key);
    for (std::size_t covered : {std::size_t{0}, std::size_t{1}, std::size_t{103}, stream.period(),
                                stream.period() + 7, std::size_t{5000}}) {
        SCOPED_TRACE(covered);
        // The contents do not matter; these bytes only move the ring on by the given count before
        // the restart.
        std::vector<std::uint8_t> before(covered);
        stream.apply(before.data(), before.size());
        stream.restart();
        EXPECT_EQ(stream.stream_position(), 0u);
        auto data = plain;
        stream.apply(data.data(), data.size());
        EXPECT_EQ(data, fresh);
        // The stream is shared by all rounds, so it goes back to the start here for the next count
        // to be measured from position 0.
        stream.restart();
    }
}

TEST(Cipher, OtherArchiveKeyByteGivesOtherStream) {
    zol::Key a = derived("kej", 1), b = derived("kej", 2);
    // Zero buffers come out of the XOR as the bare key stream, so x and y are the two streams
    // themselves.
    std::vector<std::uint8_t> x(64), y(64);
    zol::KeyStream(a).apply(x.data(), x.size());
    zol::KeyStream(b).apply(y.data(), y.size());
    EXPECT_NE(x, y);
}

class SplitRun : public testing::TestWithParam<std::size_t> {};

// A header and its data deciphered in two calls give the bytes of one call, wherever the split
// falls relative to the key stream's period.
TEST_P(SplitRun, TwoCallsEqualOne) {
    const zol::Key key = derived("split-run", 0x77);
    zol::KeyStream one(key), two(key);
    const std::size_t period = one.period();
    // A ring byte returns to its first value after 8 / gcd(rotation, 8) rotations, one for each
    // pass over the key. A rotation of 2, for example, would need 4 passes, a rotation of 3 all 8.
    const std::size_t expected_period =
        key.derived_key().size() * 8 / std::gcd<unsigned, unsigned>(zol::cipher_constants::rotation, 8);
    ASSERT_EQ(period, expected_period);
    const auto plain = random_bytes(3 * period + 17, 3);
    auto whole = plain, parts = plain;
    one.apply(whole.data(), whole.size());
    // The period is known only once the key is derived, so the parameter list uses values near
    // SIZE_MAX as markers that are turned into real splits here. The largest, 2 * period + 5,
    // still leaves period + 12 bytes for the second call.
    std::size_t split = GetParam();
    if (split == SIZE_MAX) split = period;  // exactly one period
    if (split == SIZE_MAX - 1) split = period - 1;
    if (split == SIZE_MAX - 2) split = period + 1;
    if (split == SIZE_MAX - 3) split = 2 * period + 5;
    two.apply(parts.data(), split);
    two.apply(parts.data() + split, parts.size() - split);
    EXPECT_EQ(whole, parts);
    EXPECT_EQ(one.stream_position(), two.stream_position());
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitRun,
                         testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                         std::size_t{103}, SIZE_MAX - 1, SIZE_MAX, SIZE_MAX - 2,
                                         SIZE_MAX - 3));

// A derived key byte 0 is a key byte like the others: counted in the length and, with archive
// key byte 0, leaving its stream byte 0.
TEST(Cipher, ZeroKeyByteStaysInTheKey) {
    std::string found;
    std::size_t zero_at = 0;
    // The break below leaves only the inner loop; found becoming non-empty is what ends this one.
    // Passwords have 1 to 12 bytes, so an empty found can only mean that no zero was met.
    for (unsigned seed = 1; seed < 100000 && found.empty(); ++seed) {
        auto b = random_bytes(1 + seed % 12, seed);
        const std::string pw(b.begin(), b.end());
        const ReferenceKey ref(pw);
        for (std::size_t i = 0; i < ref.key.size(); ++i)
            if (ref.key[i] == 0) {
                found = pw;
                zero_at = i;
                break;
            }
    }
    ASSERT_FALSE(found.empty());
    const zol::Key key = derived(found, 0);
    EXPECT_EQ(key_of(key), ReferenceKey(found).key);
    const std::size_t length = key.derived_key().size();
    std::vector<std::uint8_t> data(length * 8, 0x5C);
    zol::KeyStream(key).apply(data.data(), data.size());
    // With archive key byte 0 the ring byte is 0, and rotating 0 gives 0, so the data at zero_at
    // is unchanged in every pass. With length 5 and zero_at 2 the places would be 2, 7, 12 and on
    // to 37.
    for (std::size_t round = 0; round < 8; ++round) EXPECT_EQ(data[round * length + zero_at], 0x5C);
}

}  // namespace
