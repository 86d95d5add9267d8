// The strong format through the seam: records of every length around the chunk and padding edges
// written and read back, the sizes on disk the format reports, changes sealed from what the file
// holds, a new password over the same file key, the key schedule's bounds and memory, and the
// fixed randomness of test builds.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "strong_test_util.h"

namespace {

using namespace strong_test;
namespace st = zol::strong;

// ---- Round trip ----

struct Length {
    std::uint32_t data;
    std::uint32_t padded;  // Padmé, worked out by hand from the definition
};

// Around the padding minimum and the chunk size.
const Length lengths[] = {
    {0, 256},       {1, 256},       {255, 256},     {256, 256},
    {65535, 65536}, {65536, 65536}, {65537, 67584}, {131072, 131072},
};

std::uint64_t chunks_of(std::uint64_t padded) { return padded == 0 ? 1 : (padded + 65535) / 65536; }

class StrongRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(StrongRoundTrip, EveryLengthReadsBackAtTheSizeOnDisk) {
    const bool pad = GetParam();
    Folder folder;
    std::vector<Lock> locks;
    for (const Length& l : lengths)
        locks.push_back({"f" + std::to_string(l.data) + ".bin", engine_test::random_bytes(l.data, l.data + 7),
                         locks.size() % 2 ? zol::RecordLayout::winzol : zol::RecordLayout::zol});
    const zol::StrongModule module(fast_settings(pad));
    ASSERT_TRUE(make_archive(folder, "lock.zol", module, locks));

    // The size a writer reports before writing: its own padding setting, whatever an archive holds.
    std::shared_ptr<const zol::ArchiveFormat> writer;
    ASSERT_TRUE(module.create(password, writer));

    const Opened opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.open) << describe(opened.open);
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    EXPECT_EQ(opened.format->id(), zol::FormatId::strong);
    ASSERT_EQ(opened.entries.size(), locks.size());
    std::uint64_t at = st::superblock_length;
    for (std::size_t i = 0; i < locks.size(); ++i) {
        const zol::CatalogueEntry& e = opened.entries[i];
        const std::uint64_t padded = pad ? lengths[i].padded : lengths[i].data;
        const std::uint64_t stored = 168 + padded + 16 * chunks_of(padded);
        SCOPED_TRACE(locks[i].name);
        EXPECT_EQ(e.name, locks[i].name);
        EXPECT_EQ(e.record_offset, at);
        EXPECT_EQ(e.data_length, locks[i].data.size());
        EXPECT_EQ(e.date, lock_date);
        EXPECT_EQ(e.header_length, 168u);
        EXPECT_EQ(e.stored_length, stored);
        EXPECT_EQ(writer->stored_length(locks[i].layout, locks[i].data.size()), stored);
        Bytes data;
        EXPECT_TRUE(read_lock(folder, "lock.zol", *opened.format, e, data));
        EXPECT_EQ(data, locks[i].data);
        at += stored;
    }
    EXPECT_EQ(folder.read_bytes("lock.zol").size(), at);
}

INSTANTIATE_TEST_SUITE_P(Padding, StrongRoundTrip, testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "on" : "off"); });

// Reads in pieces that cut chunks anywhere give the same bytes, and no more than the data.
TEST(StrongRead, PiecesOfAnySizeGiveTheData) {
    Folder folder;
    const Lock lock{"a.bin", engine_test::random_bytes(200000, 5)};
    ASSERT_TRUE(make_archive(folder, "lock.zol", zol::StrongModule(fast_settings()), {lock}));
    const Opened opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{1000}, std::size_t{65535}, std::size_t{65537}, std::size_t{3} << 20}) {
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read));
        zol::RecordReader reader(*opened.format, archive);
        zol::RecordHeader header;
        ASSERT_EQ(reader.first_header(header), 1);
        Bytes data, buffer(piece);
        for (std::size_t got; (got = reader.read_data(buffer.data(), buffer.size())) > 0;)
            data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        EXPECT_EQ(data, lock.data) << "pieces of " << piece;
        EXPECT_TRUE(reader.finish_data());
        EXPECT_FALSE(reader.data_damaged());
    }
}

// A large lock's chunks are sealed and opened several at a time: each in its place, and a chunk
// that fails stops the read exactly there, whatever its neighbours did.
TEST(StrongRead, ChunksSharedOutStayInOrderAndStopAtTheFirstFailure) {
    Folder folder;
    const Lock lock{"big.bin", engine_test::random_bytes(40 * 65536 + 1234, 11)};
    ASSERT_TRUE(make_archive(folder, "lock.zol", zol::StrongModule(fast_settings(false)), {lock}));
    Opened opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    Bytes data;
    ASSERT_TRUE(read_lock(folder, "lock.zol", *opened.format, opened.entries[0], data));
    ASSERT_EQ(data, lock.data);

    for (const std::size_t chunk : {std::size_t{0}, std::size_t{9}, std::size_t{21}, std::size_t{39}}) {
        Bytes bytes = folder.read_bytes("lock.zol");
        const std::size_t at =
            opened.entries[0].record_offset + st::header_block_length + chunk * st::sealed_chunk_length + 100;
        bytes[at] ^= 0x20;
        folder.write("bad.zol", bytes);
        const Opened bad = open_and_list(folder, "bad.zol");
        ASSERT_TRUE(bad.catalogue) << describe(bad.catalogue);
        const zol::Outcome o = read_lock(folder, "bad.zol", *bad.format, bad.entries[0], data);
        EXPECT_EQ(o.failure, zol::Failure::lock_damaged) << chunk;
        ASSERT_EQ(data.size(), chunk * st::chunk_length) << chunk;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), lock.data.begin())) << chunk;
    }
}

// The next batch is opened by the workers while the caller has the one before: a reader that
// leaves a lock half read for another, or dies, takes nothing of the batch in flight with it.
TEST(StrongRead, ALockLeftHalfReadLeavesTheNextOneWhole) {
    Folder folder;
    const Lock first{"a.bin", engine_test::random_bytes(48 * 65536, 21)};
    const Lock second{"b.bin", engine_test::random_bytes(40 * 65536 + 77, 22)};
    ASSERT_TRUE(make_archive(folder, "lock.zol", zol::StrongModule(fast_settings(false)), {first, second}));
    const Opened opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    for (const std::size_t pieces : {1, 2}) {
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read));
        auto reader = std::make_unique<zol::RecordReader>(*opened.format, archive);
        zol::RecordHeader header;
        ASSERT_EQ(reader->header_at(opened.entries[0].record_offset, header), 1);
        Bytes buffer(zol::data_piece_length);
        for (std::size_t p = 0; p < pieces; ++p) {
            ASSERT_EQ(reader->read_data(buffer.data(), buffer.size()), buffer.size());
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(),
                                   first.data.begin() + static_cast<std::ptrdiff_t>(p * buffer.size())));
        }
        ASSERT_EQ(reader->header_at(opened.entries[1].record_offset, header), 1);
        Bytes data;
        for (std::size_t got; (got = reader->read_data(buffer.data(), buffer.size())) > 0;)
            data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        EXPECT_EQ(data, second.data) << pieces;
        EXPECT_TRUE(reader->finish_data());
        // Dying with a batch in flight: under the sanitizers, a worker still writing is caught.
        ASSERT_EQ(reader->header_at(opened.entries[0].record_offset, header), 1);
        ASSERT_EQ(reader->read_data(buffer.data(), buffer.size()), buffer.size());
        reader.reset();
    }
}

// Every item of a shared job done once, all done when finish returns; in a forked child, whose
// process has no workers, too.
TEST(StrongWork, EveryItemOnceAlsoInAForkedChild) {
    struct Count {
        std::array<std::atomic<int>, 64> done{};
    };
    auto run = [](std::size_t n) {
        Count count;
        st::share_work(
            n,
            [](void* c, std::size_t first, std::size_t end) {
                for (std::size_t i = first; i < end; ++i) ++static_cast<Count*>(c)->done[i];
            },
            &count);
        for (std::size_t i = 0; i < count.done.size(); ++i)
            if (count.done[i] != (i < n ? 1 : 0)) return false;
        return true;
    };
    for (const std::size_t n : {0, 1, 3, 4, 17, 64}) EXPECT_TRUE(run(n)) << n;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(run(64) && run(5) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- Changes ----

// A format opened before another program changed the archive walks what the file holds now.
TEST(StrongWalk, ChecksTheStateTheFileHoldsNotOneKeptFromTheOpen) {
    Folder folder;
    const zol::StrongModule module(fast_settings());
    ASSERT_TRUE(make_archive(folder, "lock.zol", module, {{"a.txt", {1, 2, 3}}}));
    const Opened before = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(before.catalogue);
    const Opened other = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(add_locks(folder, "lock.zol", other.format, {{"b.txt", {4, 5}}}));

    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read));
    zol::Catalogue catalogue;
    const zol::Outcome o = zol::load_catalogue(*before.format, archive, catalogue);
    EXPECT_TRUE(o) << describe(o);
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[1].name, "b.txt");
}

// Each commit seals a state one generation on, with the count, length and chain of the file.
TEST(StrongSeal, EveryChangeSealsTheFileAsItIsNow) {
    Folder folder;
    const zol::StrongModule module(fast_settings());
    ASSERT_TRUE(make_archive(folder, "lock.zol", module, {{"a.txt", {1, 2, 3}}, {"b.txt", {4}}}));
    Opened opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.catalogue);
    st::State state;
    Bytes bytes = folder.read_bytes("lock.zol");
    ASSERT_TRUE(state_of(bytes, *opened.format, state));
    EXPECT_EQ(state.generation, 1u);  // written at 0, sealed at commit
    EXPECT_EQ(state.count, 2u);
    EXPECT_EQ(state.length, bytes.size());
    const Bytes state_nonce(bytes.begin() + 140, bytes.begin() + 164);

    ASSERT_TRUE(
        rename_lock(folder, "lock.zol", opened.format, opened.entries[1].record_offset, "renamed.txt"));
    Bytes renamed = folder.read_bytes("lock.zol");
    ASSERT_EQ(renamed.size(), bytes.size());
    ASSERT_TRUE(state_of(renamed, *opened.format, state));
    EXPECT_EQ(state.generation, 2u);
    EXPECT_EQ(state.count, 2u);
    EXPECT_NE(Bytes(renamed.begin() + 140, renamed.begin() + 164), state_nonce);
    // Only the renamed header (a new nonce, same length) and the state changed.
    const std::uint32_t header = opened.entries[1].record_offset;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 140, renamed.begin()));
    EXPECT_TRUE(std::equal(bytes.begin() + 272, bytes.begin() + header, renamed.begin() + 272));
    EXPECT_TRUE(std::equal(bytes.begin() + header + 168, bytes.end(), renamed.begin() + header + 168));
    EXPECT_FALSE(std::equal(bytes.begin() + header, bytes.begin() + header + 24, renamed.begin() + header));

    opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    ASSERT_EQ(opened.entries.size(), 2u);
    EXPECT_EQ(opened.entries[1].name, "renamed.txt");
    Bytes data;
    EXPECT_TRUE(read_lock(folder, "lock.zol", *opened.format, opened.entries[1], data));
    EXPECT_EQ(data, Bytes{4});

    // Records moved down as bytes (a delete) and sealed again.
    Bytes deleted = folder.read_bytes("lock.zol");
    deleted.erase(deleted.begin() + opened.entries[0].record_offset,
                  deleted.begin() + static_cast<std::ptrdiff_t>(opened.entries[0].record_end()));
    folder.write("lock.zol", deleted);
    ASSERT_FALSE(open_and_list(folder, "lock.zol").catalogue);  // the state still says two
    ASSERT_TRUE(
        change_in_place(folder, "lock.zol", *opened.format, opened.format,
                        [](zol::ArchiveChange&, const zol::ArchiveFormat&) { return zol::Outcome{}; }));
    opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.catalogue) << describe(opened.catalogue);
    ASSERT_EQ(opened.entries.size(), 1u);
    EXPECT_EQ(opened.entries[0].name, "renamed.txt");
}

// A new password and cost wrap the same file key: the records stay as they are.
TEST(StrongRewrap, NewPasswordAndCostKeepTheRecords) {
    Folder folder;
    const zol::StrongModule module(fast_settings());
    const Lock lock{"a.txt", engine_test::random_bytes(70000, 9)};
    ASSERT_TRUE(make_archive(folder, "lock.zol", module, {lock}));
    const Opened opened = open_and_list(folder, "lock.zol");
    ASSERT_TRUE(opened.catalogue);
    const auto& strong = dynamic_cast<const zol::StrongFormat&>(*opened.format);
    const Bytes before = folder.read_bytes("lock.zol");

    const zol::StrongSettings cost{2, 9 * 1024, true};
    ASSERT_TRUE(change_in_place(
        folder, "lock.zol", strong, opened.format,
        [&](zol::ArchiveChange& change, const zol::ArchiveFormat&) {
            Bytes superblock;
            if (zol::Outcome o = strong.rewrap(change.original(), "new pw", cost, superblock); !o) return o;
            EXPECT_EQ(superblock.size(), 272u);
            return change.overwrite(0, superblock.data(), superblock.size());
        }));
    const Bytes after = folder.read_bytes("lock.zol");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 272, before.end(), after.begin() + 272)) << "records rewritten";
    EXPECT_TRUE(std::equal(before.begin() + 52, before.begin() + 68, after.begin() + 52)) << "archive id";
    EXPECT_FALSE(std::equal(before.begin() + 36, before.begin() + 52, after.begin() + 36)) << "salt kept";
    EXPECT_FALSE(std::equal(before.begin() + 68, before.begin() + 92, after.begin() + 68))
        << "wrap nonce kept";

    EXPECT_EQ(open_and_list(folder, "lock.zol").open.failure, zol::Failure::wrong_password);
    const Opened reopened = open_and_list(folder, "lock.zol", "new pw");
    ASSERT_TRUE(reopened.open) << describe(reopened.open);
    ASSERT_TRUE(reopened.catalogue) << describe(reopened.catalogue);
    const auto& now = dynamic_cast<const zol::StrongFormat&>(*reopened.format);
    EXPECT_EQ(now.passes(), 2u);
    EXPECT_EQ(now.memory_kib(), 9u * 1024);
    Bytes data;
    EXPECT_TRUE(read_lock(folder, "lock.zol", *reopened.format, reopened.entries[0], data));
    EXPECT_EQ(data, lock.data);
    st::State state;
    ASSERT_TRUE(state_of(after, now, state));
    EXPECT_EQ(state.generation, 2u);
}

// ---- The key schedule ----

struct Cost {
    const char* name;
    std::uint32_t passes, memory_kib;
    bool fits;
};

void PrintTo(const Cost& c, std::ostream* os) { *os << c.name; }

class StrongCost : public testing::TestWithParam<Cost> {};

// A new archive at a cost outside the bounds is refused before the key schedule runs.
TEST_P(StrongCost, NewArchiveTakesOnlyCostsInBounds) {
    const Cost& c = GetParam();
    std::shared_ptr<const zol::ArchiveFormat> format;
    const zol::Outcome o = zol::StrongModule({c.passes, c.memory_kib, true}).create(password, format);
    if (c.fits) {
        ASSERT_TRUE(o) << describe(o);
        const auto& strong = dynamic_cast<const zol::StrongFormat&>(*format);
        EXPECT_EQ(strong.passes(), c.passes);
        EXPECT_EQ(strong.memory_kib(), c.memory_kib);
    } else {
        EXPECT_EQ(o.failure, zol::Failure::wrong_password) << describe(o);
        EXPECT_FALSE(format);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrongCost,
                         testing::Values(Cost{"passes_0", 0, 8192, false}, Cost{"passes_17", 17, 8192, false},
                                         Cost{"memory_below_8_mib", 1, 8191, false},
                                         Cost{"memory_of_5_gib", 1, 5u << 20, false},
                                         Cost{"least", 1, 8192, true}, Cost{"passes_16", 16, 8192, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrongCost, EmptyPasswordIsRefused) {
    std::shared_ptr<const zol::ArchiveFormat> format;
    EXPECT_EQ(zol::StrongModule(fast_settings()).create("", format).failure, zol::Failure::wrong_password);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOL_STRONG_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOL_STRONG_UNDER_SANITIZER 1
#endif
#endif

#ifndef ZOL_STRONG_UNDER_SANITIZER
// In a death test's child: 1 GiB of Argon2id in an address space of 512 MiB.
[[noreturn]] void kdf_in_little_memory() {
    const rlimit limit{std::uint64_t{512} << 20, std::uint64_t{512} << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::uint8_t salt[16] = {};
    st::SecretKey kek;
    const zol::Outcome o = st::derive_kek(password, salt, 1, 1024 * 1024, kek);
    std::_Exit(o.failure == zol::Failure::kdf_memory && o.done == (std::uint64_t{1} << 30) ? 0 : 1);
}
#endif

// Argon2id without its memory says so, with the bytes it needs; in a child whose address space is
// smaller than that.
TEST(StrongKdfDeathTest, WithoutItsMemorySaysHowMuch) {
#ifdef ZOL_STRONG_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit leaves";
#else
    EXPECT_EXIT(kdf_in_little_memory(), testing::ExitedWithCode(0), "");
#endif
}

// ---- Padding and chunks ----

TEST(StrongPadding, PadmeAndChunkEdges) {
    struct Case {
        std::uint64_t data, padded, chunks;
    };
    // Worked out by hand: E = floor(log2 L), S = floor(log2 E) + 1, rounded to 2^(E-S).
    const Case cases[] = {
        {0, 256, 1},
        {255, 256, 1},
        {256, 256, 1},
        {257, 272, 1},
        {1000, 1024, 1},
        {65535, 65536, 1},
        {65537, 67584, 2},
        {140000, 143360, 3},
        {1000000, 1015808, 16},
        {0xFFFFFFFFull, 0x100000000ull, 65536},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(st::padded_length(c.data, true), c.padded) << c.data;
        EXPECT_EQ(st::padded_length(c.data, false), c.data) << c.data;
        EXPECT_EQ(st::chunk_count(c.padded), c.chunks) << c.data;
    }
    EXPECT_EQ(st::chunk_count(0), 1u);  // an empty record without padding has one empty chunk
}

// The 4 GiB refusal counts padding and tags: a file that fits as data alone does not fit stored.
TEST(StrongPadding, FourGibLimitCountsWhatIsStored) {
    std::shared_ptr<const zol::ArchiveFormat> format;
    ASSERT_TRUE(zol::StrongModule(fast_settings()).create(password, format));
    const std::uint64_t data = 0xF0000000ull;  // padded to 0xF0000000, 61,440 chunks
    const std::uint64_t stored = format->stored_length(zol::RecordLayout::zol, data);
    EXPECT_EQ(stored, 168 + data + 16 * (data / 65536));
    EXPECT_TRUE(
        zol::record_fits(*format, zol::RecordLayout::zol, zol::max_archive_length - stored, data, "f", "a"));
    EXPECT_EQ(zol::record_fits(*format, zol::RecordLayout::zol, zol::max_archive_length - stored + 1, data,
                               "f", "a")
                  .failure,
              zol::Failure::archive_too_large);
}

// ---- Randomness ----

#ifdef ZOL_TEST_HOOKS
class FixedRandom {
  public:
    explicit FixedRandom(const char* value) { setenv("ZOL_FIXED_RANDOM", value, 1); }
    ~FixedRandom() { unsetenv("ZOL_FIXED_RANDOM"); }
    FixedRandom(const FixedRandom&) = delete;
    FixedRandom& operator=(const FixedRandom&) = delete;
};
#endif

// Under a fixed randomness every draw repeats: the same archive, byte for byte; without it, none.
TEST(StrongRandom, FixedOnlyWhenAsked) {
#ifndef ZOL_TEST_HOOKS
    GTEST_SKIP() << "a build without test hooks has no fixed randomness";
#else
    Folder folder;
    const zol::StrongModule module(fast_settings());
    const std::vector<Lock> locks = {{"a.txt", {1, 2, 3}}, {"b.txt", Bytes(70000, 7)}};
    auto made = [&](const char* fixed, const std::string& file) {
        std::optional<FixedRandom> env;
        if (fixed) env.emplace(fixed);
        EXPECT_TRUE(make_archive(folder, file, module, locks));
        return folder.read_bytes(file);
    };
    // A new value starts the draws again, so the same value after another repeats them.
    const Bytes first = made("seed", "1.zol");
    EXPECT_NE(made("other seed", "2.zol"), first);
    EXPECT_EQ(made("seed", "3.zol"), first);
    EXPECT_NE(made(nullptr, "4.zol"), made(nullptr, "5.zol"));

    // The draws as written down: the k-th of n bytes from a seed keyed with the base over k.
    FixedRandom env("seed");
    std::uint8_t base[32], seed[32], k[8] = {}, expected[16], drawn[16];
    crypto_generichash(base, 32, reinterpret_cast<const unsigned char*>("seed"), 4, nullptr, 0);
    crypto_generichash(seed, 32, k, 8, base, 32);
    randombytes_buf_deterministic(expected, sizeof expected, seed);
    st::random_bytes(drawn, sizeof drawn);
    EXPECT_TRUE(std::equal(expected, expected + 16, drawn));
    EXPECT_TRUE(std::equal(expected, expected + 16, first.begin() + st::sb::salt))
        << "the salt is the first draw";
#endif
}

// ---- Damage goes by the format ----

// A cut classic archive is still archive_read, a cut strong one archive_damaged.
TEST(StrongDamage, ReachesCallersAsTheFormatsOwnFailure) {
    Folder folder;
    ASSERT_TRUE(
        make_archive(folder, "strong.zol", zol::StrongModule(fast_settings()), {{"a.txt", Bytes(500, 1)}}));
    ASSERT_TRUE(make_archive(folder, "classic.zol", zol::format_module(zol::FormatId::classic),
                             {{"a.txt", Bytes(500, 1)}}));
    for (const char* file : {"strong.zol", "classic.zol"}) {
        Bytes b = folder.read_bytes(file);
        const Opened whole = open_and_list(folder, file);
        ASSERT_TRUE(whole.catalogue) << file;
        b.resize(whole.entries[0].record_offset + 50);  // inside the first header
        folder.write(file, b);
    }
    const Opened strong = open_and_list(folder, "strong.zol");
    EXPECT_EQ(strong.catalogue.failure, zol::Failure::archive_damaged);
    EXPECT_EQ(strong.catalogue.name, folder.dos_at("strong.zol"));
    const Opened classic = open_and_list(folder, "classic.zol");
    EXPECT_EQ(classic.catalogue.failure, zol::Failure::archive_read);
}

}  // namespace
