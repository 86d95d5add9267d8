// The strong format's primitives and whole archives against the known answers of an independent
// generator (tests/engine/format/strong_kat, made from the layout's description, never from this
// engine): key schedule, subkeys, record keys, sealed chunks, Padmé, header blocks, the chain,
// superblocks, the fixed randomness, and two archives as a new one is written.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "strong_test_util.h"

namespace {

using namespace strong_test;
namespace st = zol::strong;

using Case = std::map<std::string, Bytes>;

// Two digits make one byte, so "0aff" becomes {0x0a, 0xff} and an empty string gives no bytes.
// Text that does not begin as a hex number makes std::stoi throw, which ends the test.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    // Counting with i + 1 < size() rather than i < size() - 1 keeps an empty string from wrapping
    // around, and drops a single digit left over at the end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The build has to define the macro as a string literal naming the folder of the answer files.
const std::string kat_dir = std::string(ZOL_STRONG_KAT_DIR);

// The cases of a file: "name = hex" lines, a blank line between cases, "#" lines skipped.
std::vector<Case> cases_of(const std::string& file) {
    // Values stay raw bytes here; each test decides whether one is a number, a text or a key. A
    // name that a test needs but the file lacks makes Case::at throw, so a gap cannot pass
    // unnoticed.
    std::ifstream in(kat_dir + "/" + file);
    // EXPECT, not ASSERT, because gtest's fatal checks need a function that returns void.
    EXPECT_TRUE(in) << file;
    std::vector<Case> cases;
    Case current;
    for (std::string line; std::getline(in, line);) {
        // A "#" line is skipped before the separator test, so a remark in the middle of a case
        // does not split it.
        if (!line.empty() && line[0] == '#') continue;
        const std::size_t eq = line.find(" = ");
        // Any line without " = " ends the case, not just a blank one. Several in a row add
        // nothing, since an empty case is not pushed.
        if (eq == std::string::npos) {
            if (!current.empty()) cases.push_back(std::move(current));
            // A moved-from map is valid but its content is unspecified, so it is cleared before
            // the next case fills it.
            current.clear();
            continue;
        }
        // The three characters of " = " are stepped over. A name given twice in one case keeps its
        // last value.
        current[line.substr(0, eq)] = from_hex(line.substr(eq + 3));
    }
    // The last case has no separator behind it when the file ends straight after its lines.
    if (!current.empty()) cases.push_back(std::move(current));
    // Without this a missing or empty file would let the loops over the cases run zero times and
    // pass.
    EXPECT_FALSE(cases.empty()) << file;
    return cases;
}

// Little-endian: {0x34, 0x12} is read from the back, first 0x12, then 0x1234. No bytes give 0;
// beyond eight bytes the highest ones are shifted out.
std::uint64_t number(const Bytes& b) {
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
    return v;
}

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

Bytes key_bytes(const st::SecretKey& k) { return {k.bytes.begin(), k.bytes.end()}; }

// A value of the wrong length fails the test, but the copy is still limited to the shorter of the
// two so that it cannot run past either buffer.
st::SecretKey key_of(const Bytes& b) {
    st::SecretKey k;
    EXPECT_EQ(b.size(), k.bytes.size());
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), k.bytes.size())),
              k.bytes.begin());
    return k;
}

// The year is two bytes, low byte first: {0xe8, 0x07} gives 0x07e8, which is 2024. The next five
// bytes fill one field each and the last field is set to 0. At least seven bytes are needed;
// nothing here checks that.
zol::LockDate date_of(const Bytes& d) {
    return {static_cast<std::uint16_t>(d[0] | (d[1] << 8)), d[2], d[3], d[4], d[5], d[6], 0};
}

TEST(StrongKat, Argon2id) {
    for (const Case& c : cases_of("argon2id.txt")) {
        st::SecretKey kek;
        // "t" and "m" are passed as the passes and the memory, in that order. ASSERT stops at a
        // failed derivation, as comparing an unfilled key would say nothing.
        ASSERT_TRUE(st::derive_kek(text(c.at("password")), c.at("salt").data(),
                                   static_cast<std::uint32_t>(number(c.at("t"))),
                                   static_cast<std::uint32_t>(number(c.at("m"))), kek));
        EXPECT_EQ(key_bytes(kek), c.at("kek"));
    }
}

TEST(StrongKat, SubkeysAndRecordKeys) {
    for (const Case& c : cases_of("subkeys.txt")) {
        // The file mixes two kinds of case: one with "fk" gives the four subkeys, any other gives
        // a body key and a record id from which one record key follows.
        if (c.count("fk")) {
            st::Subkeys keys;
            st::derive_subkeys(key_of(c.at("fk")), keys);
            EXPECT_EQ(key_bytes(keys.header), c.at("header_key"));
            EXPECT_EQ(key_bytes(keys.state), c.at("state_key"));
            EXPECT_EQ(key_bytes(keys.list), c.at("list_key"));
            EXPECT_EQ(key_bytes(keys.body), c.at("body_key"));
        } else {
            st::SecretKey key;
            st::record_key(key_of(c.at("body_key")), c.at("record_id").data(), key);
            EXPECT_EQ(key_bytes(key), c.at("record_key"));
        }
    }
}

TEST(StrongKat, Padme) {
    for (const Case& c : cases_of("padme.txt")) {
        const std::uint64_t length = number(c.at("length"));
        EXPECT_EQ(st::padded_length(length, true), number(c.at("padded"))) << length;
        // The stored length is worked out from the file's padded length, not from the engine's, so
        // a mistake in the padding does not show up as a second one here.
        EXPECT_EQ(st::record_stored_length(number(c.at("padded"))), number(c.at("stored"))) << length;
    }
}

// A record's data sealed chunk by chunk as the writer cuts them, and opened again.
TEST(StrongKat, Chunks) {
    for (const Case& c : cases_of("chunks.txt")) {
        const std::uint64_t length = number(c.at("length"));
        SCOPED_TRACE(length);
        const std::uint64_t padded = st::padded_length(length, c.at("pad")[0] != 0);
        ASSERT_EQ(padded, number(c.at("padded")));
        // The plain bytes have the padded length and start as zeros; whatever the pattern below
        // does not cover is the padding.
        Bytes plain(padded, 0);
        // The pattern runs 0 to 250 and starts again, so byte 251 is 0. The generator has to fill
        // its data the same way for the tags to agree.
        for (std::uint64_t j = 0; j < length; ++j) plain[j] = static_cast<std::uint8_t>(j % 251);
        const st::SecretKey key = key_of(c.at("record_key"));
        Bytes sealed, tags;
        const std::uint64_t n = st::chunk_count(padded);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::size_t size = st::chunk_plain_length(padded, i);
            Bytes chunk(size + st::tag_length);
            // The index and the last-chunk flag go into the seal along with the data. Every chunk
            // but the last starts a full chunk_length after the one before, hence the offset into
            // the plain bytes.
            st::seal_chunk(key, i, i + 1 == n, plain.data() + i * st::chunk_length, size, chunk.data());
            Bytes back(size);
            EXPECT_TRUE(st::open_chunk(key, i, i + 1 == n, chunk.data(), size, back.data()));
            // The same chunk opened with the flag turned round must fail, or a record could be cut
            // after a middle chunk without the seal noticing.
            EXPECT_FALSE(st::open_chunk(key, i, i + 1 != n, chunk.data(), size, back.data()));
            sealed.insert(sealed.end(), chunk.begin(), chunk.end());
            // The tag is the end of each sealed chunk, so the tags can be compared on their own
            // and show which chunk is wrong.
            tags.insert(tags.end(), chunk.end() - st::tag_length, chunk.end());
        }
        EXPECT_EQ(sealed.size(), number(c.at("sealed_length")));
        EXPECT_EQ(tags, c.at("tags"));
        // A case holds either all the sealed bytes or just a hash of them, which is an unkeyed
        // 32-byte BLAKE2b over all chunks joined in order.
        if (c.count("sealed")) {
            EXPECT_EQ(sealed, c.at("sealed"));
        } else {
            Bytes hash(32);
            crypto_generichash(hash.data(), hash.size(), sealed.data(), sealed.size(), nullptr, 0);
            EXPECT_EQ(hash, c.at("sealed_blake2b256"));
        }
    }
}

TEST(StrongKat, HeaderBlocks) {
    for (const Case& c : cases_of("headers.txt")) {
        st::Meta meta;
        std::copy(c.at("record_id").begin(), c.at("record_id").end(), meta.record_id.begin());
        meta.data_length = static_cast<std::uint32_t>(number(c.at("length")));
        meta.padded_length = static_cast<std::uint32_t>(number(c.at("padded")));
        meta.date = date_of(c.at("date"));
        meta.name = text(c.at("name"));
        SCOPED_TRACE(meta.name);
        Bytes plain(st::meta_length), block(st::header_block_length);
        ASSERT_TRUE(st::encode_meta(meta, plain.data()));
        EXPECT_EQ(plain, c.at("meta"));
        const st::SecretKey key = key_of(c.at("header_key"));
        // The nonce comes from the file instead of being drawn, which makes the sealed block
        // repeatable and lets it be compared whole.
        st::seal_header(key, c.at("archive_id").data(), c.at("nonce").data(), plain.data(), block.data());
        EXPECT_EQ(block, c.at("header"));
        Bytes opened(st::meta_length);
        // The generator's block is opened here, not the one just sealed, so an error made alike in
        // sealing and opening cannot cancel out.
        ASSERT_TRUE(st::open_header(key, c.at("archive_id").data(), c.at("header").data(), opened.data()));
        st::Meta back;
        ASSERT_TRUE(st::decode_meta(opened.data(), back));
        EXPECT_EQ(back.name, meta.name);
        EXPECT_EQ(back.date, meta.date);
        EXPECT_EQ(back.data_length, meta.data_length);
        EXPECT_EQ(back.padded_length, meta.padded_length);
    }
}

TEST(StrongKat, Chain) {
    for (const Case& c : cases_of("chain.txt")) {
        const st::SecretKey list = key_of(c.at("list_key"));
        // The chain starts from the list key and the archive id, then takes in one header at a
        // time: c1 comes from c0 and header0, c2 from c1 and header1.
        st::Chain chain = st::chain_start(list, c.at("archive_id").data());
        if (c.count("c0")) {
            EXPECT_EQ(Bytes(chain.begin(), chain.end()), c.at("c0"));
        }
        for (int k = 0; k < 3; ++k) {
            chain = st::chain_step(list, chain, c.at("header" + std::to_string(k)).data());
            // A case may leave out links in between. The chain is still run over all three
            // headers, so a later link that is given also depends on the ones not compared.
            if (c.count("c" + std::to_string(k + 1))) {
                EXPECT_EQ(Bytes(chain.begin(), chain.end()), c.at("c" + std::to_string(k + 1))) << k;
            }
        }
    }
}

TEST(StrongKat, Superblocks) {
    for (const Case& c : cases_of("superblock.txt")) {
        const auto passes = static_cast<std::uint32_t>(number(c.at("t")));
        const auto memory = static_cast<std::uint32_t>(number(c.at("m")));
        st::SecretKey kek;
        ASSERT_TRUE(st::derive_kek(text(c.at("password")), c.at("salt").data(), passes, memory, kek));
        EXPECT_EQ(key_bytes(kek), c.at("kek"));
        st::State state;
        state.generation = number(c.at("generation"));
        state.count = static_cast<std::uint32_t>(number(c.at("count")));
        state.length = number(c.at("length"));
        std::copy(c.at("chain").begin(), c.at("chain").end(), state.chain.begin());
        Bytes plain(st::state_length);
        st::encode_state(state, plain.data());
        EXPECT_EQ(plain, c.at("state"));

        Bytes block(st::superblock_length);
        // The order matters: wrap_fk gets no nonce of its own, just the block, so the prefix with
        // the nonce has to be in place first. The state is sealed last, and the whole block must
        // then match without a further step.
        st::encode_prefix(passes, memory, c.at("salt").data(), c.at("archive_id").data(),
                          c.at("wrap_nonce").data(), block.data());
        const st::SecretKey fk = key_of(c.at("fk"));
        st::wrap_fk(kek, fk, block.data());
        st::Subkeys keys;
        st::derive_subkeys(fk, keys);
        EXPECT_EQ(key_bytes(keys.state), c.at("state_key"));
        st::seal_state(keys.state, state, c.at("state_nonce").data(), block.data());
        EXPECT_EQ(block, c.at("superblock"));

        const Bytes& given = c.at("superblock");
        EXPECT_EQ(st::check_superblock(given), st::SuperblockCheck::fits);
        st::SecretKey unwrapped;
        // From here on the reading side works on the generator's superblock, with the key
        // encryption key derived above.
        ASSERT_TRUE(st::unwrap_fk(kek, given.data(), unwrapped));
        EXPECT_EQ(key_bytes(unwrapped), c.at("fk"));
        st::State back;
        ASSERT_TRUE(st::open_state(keys.state, given.data(), back));
        EXPECT_EQ(back.generation, state.generation);
        EXPECT_EQ(back.count, state.count);
        EXPECT_EQ(back.length, state.length);
        EXPECT_EQ(back.chain, state.chain);
    }
}

#ifdef ZOL_TEST_HOOKS
// ZOL_FIXED_RANDOM for one scope; a value other than the last starts the draws again.
class FixedRandom {
  public:
    explicit FixedRandom(const std::string& value) {
        // Another value drawn from first, so that even the same text starts again at draw 0.
        setenv("ZOL_FIXED_RANDOM", (value + "-other").c_str(), 1);
        // The new value takes effect when something is drawn, so setting the variable twice
        // without this draw would leave the "-other" text unseen.
        std::uint8_t b;
        st::random_bytes(&b, 1);
        setenv("ZOL_FIXED_RANDOM", value.c_str(), 1);
    }
    // Later tests draw real randomness again. A value set before the constructor ran is not put
    // back.
    ~FixedRandom() { unsetenv("ZOL_FIXED_RANDOM"); }
    // A copy would unset the variable when it goes, while the first object is still in its scope.
    FixedRandom(const FixedRandom&) = delete;
    FixedRandom& operator=(const FixedRandom&) = delete;
};
#endif

TEST(StrongKat, FixedRandomness) {
#ifndef ZOL_TEST_HOOKS
    GTEST_SKIP() << "a build without test hooks has no fixed randomness";
#else
    for (const Case& c : cases_of("fixed_random.txt")) {
        const FixedRandom fixed(text(c.at("text")));
        // The draws follow one another in a single sequence, so they have to be made in the file's
        // order and in its sizes; the loop ends at the first number without an entry.
        for (int k = 0;; ++k) {
            const std::string name = "draw" + std::to_string(k);
            const auto it = c.count(name) ? c.find(name) : c.find(name + "_of_64");
            if (it == c.end()) {
                // Running out at k = 0 means that nothing was compared, which counts as a failure.
                EXPECT_GT(k, 0) << "no draws for " << text(c.at("text"));
                break;
            }
            Bytes drawn(it->second.size());
            st::random_bytes(drawn.data(), drawn.size());
            EXPECT_EQ(drawn, it->second) << text(c.at("text")) << ", " << it->first;
        }
    }
#endif
}

// The parameter is an archive's file name; the same name with ".txt" added holds its inputs first,
// then one case for each record.
class StrongKatArchive : public testing::TestWithParam<const char*> {};

// The generator's archive opens, lists its records at their places, and frees each one's data.
TEST_P(StrongKatArchive, ReadsBack) {
    const std::string file = GetParam();
    const std::vector<Case> all = cases_of(file + ".txt");
    // Checked before front() is used, since cases_of only reports an empty file and returns all
    // the same. It also makes sure that there is a record to compare.
    ASSERT_GT(all.size(), 1u);
    const Case& inputs = all.front();
    const std::vector<Case> records(all.begin() + 1, all.end());
    Folder folder;
    std::ifstream in(kat_dir + "/" + file, std::ios::binary);
    folder.write("kat.zol", Bytes(std::istreambuf_iterator<char>(in), {}));
    const Opened opened = open_and_list(folder, "kat.zol", text(inputs.at("password")));
    ASSERT_TRUE(opened.open) << describe(opened.open);
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    // The loop indexes both lists by the same number, so a different count has to stop the test
    // here.
    ASSERT_EQ(opened.entries.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const zol::CatalogueEntry& e = opened.entries[i];
        EXPECT_EQ(e.record_offset, number(records[i].at("record")));
        EXPECT_EQ(e.stored_length, number(records[i].at("stored")));
        EXPECT_EQ(e.name, text(records[i].at("name")));
        EXPECT_EQ(e.date, date_of(records[i].at("date")));
        Bytes data;
        EXPECT_TRUE(read_lock(folder, "kat.zol", *opened.format, e, data));
        EXPECT_EQ(data, records[i].at("data"));
    }
}

// Under the same fixed randomness a new archive of the same locks is the generator's, byte for byte.
TEST_P(StrongKatArchive, IsWrittenByteForByte) {
#ifndef ZOL_TEST_HOOKS
    GTEST_SKIP() << "a build without test hooks has no fixed randomness";
#else
    const std::string file = GetParam();
    const std::vector<Case> all = cases_of(file + ".txt");
    const Case& inputs = all.front();
    std::vector<Lock> locks;
    for (auto c = all.begin() + 1; c != all.end(); ++c)
        locks.push_back({text(c->at("name")), c->at("data"), zol::RecordLayout::zol, date_of(c->at("date"))});
    // Passes, memory and padding come from the file, because each of them changes the bytes of the
    // archive.
    const zol::StrongModule module({static_cast<std::uint32_t>(number(inputs.at("t"))),
                                    static_cast<std::uint32_t>(number(inputs.at("m"))),
                                    inputs.at("pad")[0] != 0});
    Folder folder;
    {
        // The draws start at 0 just before the archive is made. Anything drawn in between would
        // shift all the salts, ids and nonces that follow.
        const FixedRandom fixed(text(inputs.at("fixed_random")));
        ASSERT_TRUE(make_archive(folder, "new.zol", module, locks, text(inputs.at("password"))));
    }
    std::ifstream in(kat_dir + "/" + file, std::ios::binary);
    const Bytes expected(std::istreambuf_iterator<char>(in), {});
    const Bytes made = folder.read_bytes("new.zol");
    EXPECT_EQ(made.size(), number(inputs.at("size")));
    // Compared as a bool, so a failure prints this sentence and not a dump of bytes; the size
    // check above it narrows down the cause.
    EXPECT_TRUE(made == expected) << "the archive differs from the generator's";
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, StrongKatArchive, testing::Values("zol-pad.zol", "zol-nopad.zol"),
                         [](const auto& info) {
                             // gtest takes only letters, digits and underscores in these names, so
                             // "zol-pad.zol" becomes "zol_pad_zol".
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (ch == '-' || ch == '.') ch = '_';
                             return n;
                         });

}  // namespace
