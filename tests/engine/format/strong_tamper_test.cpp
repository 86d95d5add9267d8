// Every change to a strong archive is found, and told for what it is: a superblock that is not the
// format's (damaged, or made by a newer version), one that no longer fits the password, a list of
// records that is not the one the state vouches for (found when the headers are walked), and a
// lock whose data fail (found while reading it, naming the lock, the other locks still readable).
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "strong_test_util.h"

namespace {

using namespace strong_test;
namespace st = zol::strong;

// Three locks, padding on: the first of three chunks (its last with data and 3,360 bytes of
// padding), then two of one chunk each.
const std::vector<Lock> fixture_locks = {
    {"one.txt", engine_test::random_bytes(140000, 1)},
    {"two.txt", engine_test::random_bytes(10, 2), zol::RecordLayout::winzol},
    {"three.txt", engine_test::random_bytes(300, 3)},
};

// What the table's cases work on, made once.
struct Fixture {
    // An older state of the same archive, so its superblock is genuine and opens with the same
    // password, yet vouches for two records.
    Bytes two_records;  // the archive before the third lock was added
    Bytes archive;      // all three
    Bytes renamed;      // the archive with "two.txt" renamed
    Bytes header_before_rename;
    Bytes other;  // another archive under the same password, one lock
    // Keeps the keys and the archive id from the first opening. The later add and rename leave
    // both as they are, so the mutations can open headers with them.
    std::shared_ptr<const zol::ArchiveFormat> format;
    // Four numbers for three records: record i covers offsets[i] up to offsets[i + 1], and the
    // last one is the archive's size.
    std::vector<std::uint32_t> offsets;  // of each record, and the end

    // The cast to a reference throws if the archive was opened as some other format, so the keys
    // are never read from the wrong type.
    const zol::StrongFormat& strong() const { return dynamic_cast<const zol::StrongFormat&>(*format); }
    // The chunks before the last all have the full sealed length, so chunk 2 starts behind the
    // header block and two full sealed chunks. The result is a place in the whole archive, not in
    // the record.
    std::uint32_t chunk_at(std::size_t record, std::size_t chunk) const {
        return offsets[record] +
               static_cast<std::uint32_t>(st::header_block_length + chunk * st::sealed_chunk_length);
    }
};

// Built in a folder of its own that is gone afterwards: only the bytes and the format stay.
Fixture build_fixture() {
    Fixture f;
    Folder folder;
    const zol::StrongModule module(fast_settings());
    // Two locks first and the third added afterwards, because one case needs a superblock that was
    // really written before the last change.
    EXPECT_TRUE(make_archive(folder, "lock.zol", module, {fixture_locks[0], fixture_locks[1]}));
    f.two_records = folder.read_bytes("lock.zol");
    Opened opened = open_and_list(folder, "lock.zol");
    EXPECT_TRUE(opened.open && opened.catalogue) << describe(opened.open) << describe(opened.catalogue);
    f.format = opened.format;
    EXPECT_TRUE(add_locks(folder, "lock.zol", f.format, {fixture_locks[2]}));
    f.archive = folder.read_bytes("lock.zol");
    opened = open_and_list(folder, "lock.zol");
    EXPECT_TRUE(opened.catalogue) << describe(opened.catalogue);
    for (const auto& e : opened.entries) f.offsets.push_back(e.record_offset);
    f.offsets.push_back(static_cast<std::uint32_t>(f.archive.size()));
    // Without all three records the indexes below would run past the end. The tests check the size
    // themselves and fail there.
    if (f.offsets.size() != 4) return f;
    // Renamed only after the bytes of the full archive were saved. The record stays where it is,
    // which is why offsets[1] holds for the renamed archive too.
    EXPECT_TRUE(rename_lock(folder, "lock.zol", f.format, f.offsets[1], "zwei.txt"));
    f.renamed = folder.read_bytes("lock.zol");
    f.header_before_rename.assign(f.archive.begin() + f.offsets[1],
                                  f.archive.begin() + f.offsets[1] + st::header_block_length);
    // The same name and data as the second lock, so a record taken from here differs in what it
    // was sealed with, not in what it says.
    EXPECT_TRUE(make_archive(folder, "other.zol", module, {{"two.txt", fixture_locks[1].data}}));
    f.other = folder.read_bytes("other.zol");
    return f;
}

const Fixture& fixture() {
    // Built at the first call and kept for the rest of the run, since deriving keys for each case
    // would be slow. The cases get it as const and work on copies.
    static const Fixture made = build_fixture();
    return made;
}

// ---- Mutations ----

using Mutation = std::function<void(Bytes&, const Fixture&)>;

Mutation flip(std::size_t at, std::uint8_t bit = 0x01) {
    // Captured by value, as the parameters are gone by the time the mutation is called. The place
    // counts from the start of the archive, and XOR with a bit that is not 0 always changes the
    // byte.
    return [=](Bytes& b, const Fixture&) { b[at] ^= bit; };
}

// The superblock's field changed and its checksum made to fit: what someone who knows the format
// but not the password can do.
Mutation forge(std::size_t at, std::uint8_t bit = 0x01) {
    return [=](Bytes& b, const Fixture&) {
        b[at] ^= bit;
        // Made after the change, over the changed bytes; otherwise the reader would stop at the
        // checksum and the checks behind it would not be reached.
        st::put_checksum(b.data());
    };
}

// Sets the whole field, for values that one flipped bit cannot reach, such as 17 passes.
Mutation forge_u32(std::size_t at, std::uint32_t value) {
    return [=](Bytes& b, const Fixture&) {
        st::put_u32(b.data() + at, value);
        st::put_checksum(b.data());
    };
}

// Here the place counts from the start of the record, so small values fall into its header block.
Mutation record_flip(std::size_t record, std::size_t at) {
    return [=](Bytes& b, const Fixture& f) { b[f.offsets[record] + at] ^= 0x01; };
}

// The default place lies in the sealed data. A place of chunk_length or more reaches the tag
// behind a full chunk.
Mutation chunk_flip(std::size_t record, std::size_t chunk, std::size_t at = 10) {
    return [=](Bytes& b, const Fixture& f) { b[f.chunk_at(record, chunk) + at] ^= 0x01; };
}

Mutation cut_at(std::function<std::size_t(const Fixture&)> where) {
    return [=](Bytes& b, const Fixture& f) { b.resize(where(f)); };
}

// Right only while b is still laid out like the fixture's archive, so it has to be called before
// records are moved or cut.
Bytes record_bytes(const Bytes& b, const Fixture& f, std::size_t record) {
    return {b.begin() + f.offsets[record], b.begin() + f.offsets[record + 1]};
}

// The record's key, from its header opened with the archive's keys.
st::SecretKey key_of(const Bytes& b, const Fixture& f, std::size_t record, st::Meta& meta) {
    // The caller gets the meta as well, because the padded length in it decides how many chunks
    // there are and how long each one is.
    std::uint8_t plain[st::meta_length];
    EXPECT_TRUE(st::open_header(f.strong().keys().header, f.strong().archive_id(),
                                b.data() + f.offsets[record], plain));
    EXPECT_TRUE(st::decode_meta(plain, meta));
    st::SecretKey key;
    st::record_key(f.strong().keys().body, meta.record_id.data(), key);
    return key;
}

// A chunk opened and sealed again by someone who holds the keys: only its nonce's last-chunk byte
// or its plain bytes changed.
Mutation reseal_chunk(std::size_t record, std::size_t chunk, std::function<void(Bytes&, bool&)> change) {
    return [=](Bytes& b, const Fixture& f) {
        st::Meta meta;
        const st::SecretKey key = key_of(b, f, record, meta);
        // The true size and the true last-chunk flag, worked out as a reader would; the chunk
        // would not open with others.
        const std::size_t n = st::chunk_plain_length(meta.padded_length, chunk);
        bool last = chunk + 1 == st::chunk_count(meta.padded_length);
        std::uint8_t* at = b.data() + f.chunk_at(record, chunk);
        Bytes plain(n);
        // A failed ASSERT leaves just this lambda. The bytes are then unchanged, and the test
        // stops at its own check that the case changed something.
        ASSERT_TRUE(st::open_chunk(key, chunk, last, at, n, plain.data()));
        // Called between opening and sealing, so the tag will fit the changed content and the
        // reader has to find the fault by other means. The change must keep the length of the
        // plain bytes, as n is used again below.
        change(plain, last);
        st::seal_chunk(key, chunk, last, plain.data(), n, at);
    };
}

// A header opened and sealed again with the keys, its meta changed.
Mutation reseal_meta(std::size_t record, std::function<void(std::uint8_t*)> change) {
    return [=](Bytes& b, const Fixture& f) {
        std::uint8_t* block = b.data() + f.offsets[record];
        std::uint8_t plain[st::meta_length];
        ASSERT_TRUE(st::open_header(f.strong().keys().header, f.strong().archive_id(), block, plain));
        change(plain);
        // The block serves as nonce and as target: its first bytes are the old nonce, which is
        // used again. The header then opens properly, but it is no longer the one that the state's
        // chain was made from.
        st::seal_header(f.strong().keys().header, f.strong().archive_id(), block, plain, block);
    };
}

// ---- Where a change shows ----

enum class Stage {
    open,  // opening the format
    walk,  // listing the locks
    data,  // reading the data of one lock
};

struct Tamper {
    // Also the name of the test in gtest, so only letters, digits and underscores, and no name
    // twice in one table.
    const char* name;
    Mutation mutate;
    Stage stage;
    zol::Failure failure;
    std::size_t lock = 0;  // Stage::data: whose data fail
};

// gtest finds this by its name and the type's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const Tamper& t, std::ostream* os) { *os << t.name; }

class StrongTamper : public testing::TestWithParam<Tamper> {};

TEST_P(StrongTamper, IsToldForWhatItIs) {
    const Tamper& p = GetParam();
    const Fixture& f = fixture();
    ASSERT_EQ(f.offsets.size(), 4u);
    Bytes bytes = f.archive;
    p.mutate(bytes, f);
    // Guards the table: a mutation that hits nothing would otherwise test the sound archive.
    ASSERT_NE(bytes, f.archive) << "the case changes nothing";
    Folder folder;
    folder.write("t.zol", bytes);
    const Opened opened = open_and_list(folder, "t.zol");
    const std::string name = folder.dos_at("t.zol");
    if (p.stage == Stage::open) {
        EXPECT_EQ(opened.open.failure, p.failure) << describe(opened.open);
        // An archive that failed to open must not hand out a format that a caller could go on
        // using.
        EXPECT_FALSE(opened.format);
        return;
    }
    // For the other two stages the superblock has to pass, or the change was found too early and
    // told as the wrong thing.
    ASSERT_TRUE(opened.open) << describe(opened.open);
    if (p.stage == Stage::walk) {
        EXPECT_EQ(opened.catalogue.failure, p.failure) << describe(opened.catalogue);
        // The name is compared only when the failure is the right one, so that one mistake is not
        // reported twice. A fault in the list names the archive, not a lock.
        if (opened.catalogue.failure == p.failure) {
            EXPECT_EQ(opened.catalogue.name, name);
        }
        return;
    }
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    ASSERT_EQ(opened.entries.size(), fixture_locks.size());
    // Every lock is read, not just the damaged one, because a fault in one must not spread to the
    // others. The entries come in the order of fixture_locks.
    for (std::size_t i = 0; i < fixture_locks.size(); ++i) {
        Bytes data;
        const zol::Outcome o = read_lock(folder, "t.zol", *opened.format, opened.entries[i], data);
        if (i == p.lock) {
            EXPECT_EQ(o.failure, p.failure) << describe(o);
            EXPECT_EQ(o.name, fixture_locks[i].name);
            // Part of the data may have been handed out before the fault was met, so this asks
            // only that it is not the complete lock.
            EXPECT_NE(data, fixture_locks[i].data) << "a damaged lock read in full";
        } else {
            EXPECT_TRUE(o) << fixture_locks[i].name << ": " << describe(o);
            EXPECT_EQ(data, fixture_locks[i].data) << fixture_locks[i].name;
        }
    }
}

constexpr auto damaged = zol::Failure::archive_damaged;
constexpr auto wrong = zol::Failure::wrong_password;
constexpr auto newer = zol::Failure::archive_newer;
constexpr auto lock_damaged = zol::Failure::lock_damaged;
// A header block is the nonce, then the sealed meta, then the tag. These are the places of the
// second and third part within it, for use with record_flip.
constexpr std::size_t meta_at = st::xnonce_length;
constexpr std::size_t tag_at = st::xnonce_length + st::meta_length;

// The two halves differ in how far the reader gets. A plain flip is stopped by the checksum,
// except that the magic and a newer version are told first. With a fitting checksum, a changed
// salt, pass count or wrapped key only shows when the file key does not unwrap, which looks the
// same as a wrong password. Once it has unwrapped, the password is known to fit, so a state that
// will not open is damage.
const Tamper superblock_cases[] = {
    // A bit flipped, the checksum left as it is.
    {"magic", flip(0), Stage::open, wrong},  // no longer a strong archive: the classic check fails
    {"version_made_newer", flip(st::sb::version, 0x02), Stage::open, newer},
    {"version_made_0", flip(st::sb::version), Stage::open, damaged},
    {"length", flip(st::sb::length), Stage::open, damaged},
    {"flags", flip(st::sb::flags), Stage::open, damaged},
    {"kdf_id", flip(st::sb::kdf), Stage::open, damaged},
    {"lanes", flip(st::sb::lanes), Stage::open, damaged},
    {"reserved_after_lanes", flip(st::sb::reserved1), Stage::open, damaged},
    {"passes", flip(st::sb::passes, 0x02), Stage::open, damaged},
    {"memory", flip(st::sb::memory), Stage::open, damaged},
    {"salt", flip(st::sb::salt + 3), Stage::open, damaged},
    {"archive_id", flip(st::sb::archive_id + 5), Stage::open, damaged},
    {"wrap_nonce", flip(st::sb::wrap_nonce), Stage::open, damaged},
    {"sealed_fk", flip(st::sb::sealed_fk), Stage::open, damaged},
    {"state_nonce", flip(st::sb::state_nonce), Stage::open, damaged},
    {"sealed_state", flip(st::sb::sealed_state + 9), Stage::open, damaged},
    {"reserved_at_244", flip(st::sb::reserved2), Stage::open, damaged},
    {"checksum", flip(st::sb::checksum + 15), Stage::open, damaged},
    // The same with the checksum made to fit.
    {"forged_version_newer", forge(st::sb::version, 0x02), Stage::open, newer},
    {"forged_length", forge(st::sb::length), Stage::open, damaged},
    {"forged_flags", forge(st::sb::flags + 3, 0x80), Stage::open, damaged},
    {"forged_kdf_id", forge(st::sb::kdf), Stage::open, damaged},
    {"forged_lanes", forge(st::sb::lanes), Stage::open, damaged},
    {"forged_reserved_after_lanes", forge(st::sb::reserved1 + 1), Stage::open, damaged},
    {"forged_passes_in_bounds", forge(st::sb::passes, 0x02), Stage::open, wrong},
    {"forged_memory_in_bounds", forge(st::sb::memory), Stage::open, wrong},
    {"forged_salt", forge(st::sb::salt + 15), Stage::open, wrong},
    {"forged_archive_id", forge(st::sb::archive_id), Stage::open, wrong},
    {"forged_wrap_nonce", forge(st::sb::wrap_nonce + 23), Stage::open, wrong},
    {"forged_sealed_fk", forge(st::sb::sealed_fk + 31), Stage::open, wrong},
    {"forged_fk_tag", forge(st::sb::sealed_fk + 32), Stage::open, wrong},
    {"forged_state_nonce", forge(st::sb::state_nonce + 23), Stage::open, damaged},
    {"forged_sealed_state", forge(st::sb::sealed_state), Stage::open, damaged},
    {"forged_state_tag", forge(st::sb::sealed_state + st::state_length), Stage::open, damaged},
    {"forged_reserved_at_244", forge(st::sb::reserved2 + 11), Stage::open, damaged},
    // The key schedule's bounds, refused before anything is allocated.
    {"passes_0", forge_u32(st::sb::passes, 0), Stage::open, damaged},
    {"passes_17", forge_u32(st::sb::passes, 17), Stage::open, damaged},
    {"memory_below_8_mib", forge_u32(st::sb::memory, st::min_memory_kib - 1), Stage::open, damaged},
    {"memory_of_5_gib", forge_u32(st::sb::memory, 5u * 1024 * 1024), Stage::open, damaged},
    // Cut inside it.
    {"cut_inside_superblock", cut_at([](const Fixture&) { return std::size_t{100}; }), Stage::open, damaged},
    {"cut_before_checksum", cut_at([](const Fixture&) { return st::sb::checksum; }), Stage::open, damaged},
    {"cut_to_the_magic", cut_at([](const Fixture&) { return std::size_t{16}; }), Stage::open, damaged},
};

// Apart from the one older copy, the superblock belongs to the archive it stands in, so opening
// succeeds and the fault shows when the headers are compared with the state's count, length and
// chain. In the meta cases the four bytes at 20 are the padded length, 32 to 111 the name, and 127
// is the last reserved byte. A padded length of 9 is below the ten data bytes of the second lock.
const Tamper list_cases[] = {
    {"first_header_nonce", record_flip(0, 0), Stage::walk, damaged},
    {"middle_header_meta", record_flip(1, meta_at + 40), Stage::walk, damaged},
    {"last_header_tag", record_flip(2, tag_at + 15), Stage::walk, damaged},
    // Cut at each chunk and record boundary, and between.
    {"cut_behind_superblock", cut_at([](const Fixture& f) { return std::size_t{f.offsets[0]}; }), Stage::walk,
     damaged},
    {"cut_inside_a_header", cut_at([](const Fixture& f) { return f.offsets[0] + std::size_t{100}; }),
     Stage::walk, damaged},
    {"cut_behind_first_chunk", cut_at([](const Fixture& f) { return std::size_t{f.chunk_at(0, 1)}; }),
     Stage::walk, damaged},
    {"cut_behind_middle_chunk", cut_at([](const Fixture& f) { return std::size_t{f.chunk_at(0, 2)}; }),
     Stage::walk, damaged},
    {"cut_inside_a_chunk", cut_at([](const Fixture& f) { return f.chunk_at(0, 1) + std::size_t{1000}; }),
     Stage::walk, damaged},
    {"cut_behind_first_record", cut_at([](const Fixture& f) { return std::size_t{f.offsets[1]}; }),
     Stage::walk, damaged},
    {"cut_behind_second_record", cut_at([](const Fixture& f) { return std::size_t{f.offsets[2]}; }),
     Stage::walk, damaged},
    {"cut_one_byte", cut_at([](const Fixture& f) { return std::size_t{f.offsets[3]} - 1; }), Stage::walk,
     damaged},
    {"byte_appended", [](Bytes& b, const Fixture&) { b.push_back(0); }, Stage::walk, damaged},
    {"two_records_swapped",
     [](Bytes& b, const Fixture& f) {
         // Both are copied out before the resize drops them. Count and total length stay the same,
         // so only the order of the headers gives the swap away.
         const Bytes second = record_bytes(b, f, 1), third = record_bytes(b, f, 2);
         b.resize(f.offsets[1]);
         b.insert(b.end(), third.begin(), third.end());
         b.insert(b.end(), second.begin(), second.end());
     },
     Stage::walk, damaged},
    {"record_duplicated",
     [](Bytes& b, const Fixture& f) {
         // Copied first, since a vector cannot insert a range of its own elements. The copy goes
         // directly behind the original and moves the third record back.
         const Bytes second = record_bytes(b, f, 1);
         b.insert(b.begin() + f.offsets[2], second.begin(), second.end());
     },
     Stage::walk, damaged},
    {"last_record_duplicated",
     [](Bytes& b, const Fixture& f) {
         // The three headers before it still match, so what gives it away is an archive that goes
         // on behind the records the state vouches for.
         const Bytes third = record_bytes(b, f, 2);
         b.insert(b.end(), third.begin(), third.end());
     },
     Stage::walk, damaged},
    {"record_dropped",
     [](Bytes& b, const Fixture& f) { b.erase(b.begin() + f.offsets[1], b.begin() + f.offsets[2]); },
     Stage::walk, damaged},
    {"header_from_before_a_rename",
     [](Bytes& b, const Fixture& f) {
         // The renamed archive with its own superblock takes the place of the bytes, then the old
         // header goes back in. That header is genuine and opens with the key, but the state now
         // vouches for the one written by the rename.
         b = f.renamed;
         std::copy(f.header_before_rename.begin(), f.header_before_rename.end(), b.begin() + f.offsets[1]);
     },
     Stage::walk, damaged},
    {"state_from_an_older_copy",
     [](Bytes& b, const Fixture& f) {
         // The older superblock is whole and its checksum fits, so it opens. It vouches for two
         // records while three follow.
         std::copy(f.two_records.begin(), f.two_records.begin() + st::superblock_length, b.begin());
     },
     Stage::walk, damaged},
    {"record_from_another_archive",
     [](Bytes& b, const Fixture& f) {
         // Everything behind the other archive's superblock is its one record. The tail is saved
         // before the resize, then joined on again, so the foreign record stands exactly between
         // the first and the third.
         const Bytes spliced(f.other.begin() + st::superblock_length, f.other.end());
         const Bytes tail(b.begin() + f.offsets[2], b.end());
         b.resize(f.offsets[1]);
         b.insert(b.end(), spliced.begin(), spliced.end());
         b.insert(b.end(), tail.begin(), tail.end());
     },
     Stage::walk, damaged},
    // Headers sealed again with the keys, holding what a writer never writes.
    {"meta_padded_below_data", reseal_meta(1, [](std::uint8_t* m) { st::put_u32(m + 20, 9); }), Stage::walk,
     damaged},
    {"meta_empty_name", reseal_meta(1, [](std::uint8_t* m) { std::fill(m + 32, m + 112, 0); }), Stage::walk,
     damaged},
    {"meta_byte_after_the_name", reseal_meta(1, [](std::uint8_t* m) { m[32 + 79] = 'x'; }), Stage::walk,
     damaged},
    {"meta_reserved", reseal_meta(1, [](std::uint8_t* m) { m[127] = 1; }), Stage::walk, damaged},
    {"meta_longer_than_the_archive", reseal_meta(2, [](std::uint8_t* m) { st::put_u32(m + 20, 100000); }),
     Stage::walk, damaged},
};

// Superblock and headers stay untouched, so the list reads as normal, and the last number says
// which lock must fail. The resealed cases carry valid tags: there the reader has to notice a
// last-chunk flag that does not suit the chunk's place, or padding that is not zero. For the small
// lock p[10] is the first byte behind its ten data bytes.
const Tamper data_cases[] = {
    {"first_chunk", chunk_flip(0, 0), Stage::data, lock_damaged, 0},
    {"middle_chunk", chunk_flip(0, 1), Stage::data, lock_damaged, 0},
    {"last_chunk", chunk_flip(0, 2), Stage::data, lock_damaged, 0},
    {"last_chunk_in_its_padding", chunk_flip(0, 2, 12000), Stage::data, lock_damaged, 0},
    {"a_chunk_tag", chunk_flip(0, 0, st::chunk_length + 3), Stage::data, lock_damaged, 0},
    {"only_chunk_of_a_small_lock", chunk_flip(1, 0), Stage::data, lock_damaged, 1},
    {"chunks_swapped",
     [](Bytes& b, const Fixture& f) {
         // Chunks 0 and 1 are both full, so the ranges have equal length and do not overlap. Each
         // keeps its own valid tag, but it was sealed with the other's index.
         std::swap_ranges(b.begin() + f.chunk_at(0, 0), b.begin() + f.chunk_at(0, 1),
                          b.begin() + f.chunk_at(0, 1));
     },
     Stage::data, lock_damaged, 0},
    {"middle_chunk_marked_last", reseal_chunk(0, 1, [](Bytes&, bool& last) { last = true; }), Stage::data,
     lock_damaged, 0},
    {"last_chunk_not_marked_last", reseal_chunk(0, 2, [](Bytes&, bool& last) { last = false; }), Stage::data,
     lock_damaged, 0},
    {"padding_not_zero", reseal_chunk(0, 2, [](Bytes& p, bool&) { p.back() = 1; }), Stage::data, lock_damaged,
     0},
    {"padding_of_a_small_lock_not_zero", reseal_chunk(1, 0, [](Bytes& p, bool&) { p[10] = 1; }), Stage::data,
     lock_damaged, 1},
};

std::string tamper_name(const testing::TestParamInfo<Tamper>& info) { return info.param.name; }

// One test body runs over three tables; the prefix tells in the test's name which part of the
// archive a case changes.
INSTANTIATE_TEST_SUITE_P(Superblock, StrongTamper, testing::ValuesIn(superblock_cases), tamper_name);
INSTANTIATE_TEST_SUITE_P(List, StrongTamper, testing::ValuesIn(list_cases), tamper_name);
INSTANTIATE_TEST_SUITE_P(Data, StrongTamper, testing::ValuesIn(data_cases), tamper_name);

// The fixture itself reads back whole: every case above starts from a sound archive.
TEST(StrongTamper, FixtureIsSound) {
    const Fixture& f = fixture();
    Folder folder;
    folder.write("t.zol", f.archive);
    const Opened opened = open_and_list(folder, "t.zol");
    ASSERT_TRUE(opened.open && opened.catalogue) << describe(opened.open) << describe(opened.catalogue);
    ASSERT_EQ(opened.entries.size(), fixture_locks.size());
    for (std::size_t i = 0; i < fixture_locks.size(); ++i) {
        Bytes data;
        EXPECT_TRUE(read_lock(folder, "t.zol", *opened.format, opened.entries[i], data));
        EXPECT_EQ(data, fixture_locks[i].data);
    }
    st::Meta meta;
    // Called for the meta it fills in; the key itself is not needed.
    static_cast<void>(key_of(f.archive, f, 0, meta));
    // The cases use chunks 0, 1 and 2 of the first record. With fewer chunks the middle one would
    // be missing and those places would fall into another record.
    EXPECT_EQ(st::chunk_count(meta.padded_length), 3u);  // a first, a middle and a last chunk
}

TEST(StrongTamper, WrongPasswordIsNotDamage) {
    const Fixture& f = fixture();
    Folder folder;
    folder.write("t.zol", f.archive);
    // Near misses: another last letter, upper case, and a blank at the end. Each has to fail, so a
    // password must not be trimmed or have its case folded on the way to the key derivation.
    for (const std::string guess : {"kek", "KEJ", "kej "}) {
        const Opened opened = open_and_list(folder, "t.zol", guess);
        EXPECT_EQ(opened.open.failure, zol::Failure::wrong_password)
            << guess << ": " << describe(opened.open);
        // The outcome names the archive, so that a caller can say which one the password did not
        // fit.
        EXPECT_EQ(opened.open.name, folder.dos_at("t.zol"));
        EXPECT_FALSE(opened.format);
    }
}

}  // namespace
