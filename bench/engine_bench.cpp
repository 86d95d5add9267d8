// Cipher throughput, and locking / freeing a large file through the engine compared with copying
// it through the same file layer (in the pieces the operations move data in).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"

namespace {

// Makes repeatable test data: a linear congruential generator with a fixed seed, so equal sizes
// get equal bytes in every run. Unsigned arithmetic wraps at 32 bits by design. The first step
// gives x = 3554416254; shifted right by 16 that is 54236, whose low byte, 220, is stored.
std::vector<std::uint8_t> filler(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after very short
        // periods.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

zol::Key ready_key(std::string_view password) {
    // An empty result from derive_key becomes a default Key, so callers always get a key to work
    // with.
    return zol::derive_key(password).value_or(zol::Key{}).with_archive_key(0x5A);
}

void BM_CipherBytes(benchmark::State& st) {
    const zol::Key key = ready_key("benchmark password");
    // Made once, outside the timed loop, so key setup is not measured. Each pass then works in
    // place on the output of the pass before.
    zol::KeyStream stream(key);
    auto data = filler(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        stream.apply(data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_CipherBytes)->Arg(103)->Arg(8192)->Arg(1 << 20);

// The ring stepped one byte at a time, as the algorithm is written: the baseline of the fast path.
void BM_CipherBytewise(benchmark::State& st) {
    const zol::Key key = ready_key("benchmark password");
    std::vector<std::uint8_t> ring(key.derived_key().begin(), key.derived_key().end());
    // The ring's starting state is the derived key with the archive key byte mixed into every
    // position.
    for (auto& b : ring) b ^= key.archive_key_byte();
    auto data = filler(static_cast<std::size_t>(st.range(0)));
    std::size_t pos = 0;
    for (auto _ : st) {
        for (auto& b : data) {
            b ^= ring[pos];
            // Rotates the ring byte left within 8 bits, after its old value has been used on the
            // data. With a rotation of 3, 0x81 would become 0x0C; the cast drops the bits shifted
            // past the eighth.
            ring[pos] = static_cast<std::uint8_t>((ring[pos] << zol::cipher_constants::rotation) |
                                                  (ring[pos] >> (8 - zol::cipher_constants::rotation)));
            // pos lives outside the timed loop, so the next pass goes on in the ring where this
            // one stopped.
            if (++pos == ring.size()) pos = 0;
        }
        benchmark::DoNotOptimize(data.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_CipherBytewise)->Arg(8192)->Arg(1 << 20);

// A folder with one large free file, shared by the file benchmarks.
struct Workspace {
    std::string host, dos;
    std::size_t size = 0;

    explicit Workspace(std::size_t bytes) : size(bytes) {
        // mkdtemp writes the final name into this buffer, so it must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/zol-bench-XXXXXX";
        host = mkdtemp(pattern);
        dos = dos::dos_from_host(host).value_or("");
        auto data = filler(bytes);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a benchmark opens it.
        std::ofstream(host + "/free.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    ~Workspace() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(host, ec);
    }
    std::string at(const char* name) const { return dos + "\\" + name; }
};

constexpr std::size_t large_file = 64u << 20;

Workspace& workspace() {
    // Built on the first call, which the benchmarks make before their timed loops, and removed at
    // program exit.
    static Workspace w(large_file);
    return w;
}

// False when a step failed: a benchmark that went on would time work never done.
bool lock_once(const zol::Key& key, const Workspace& w) {
    zol::LockArchive archive;
    if (!archive.open(w.at("lock.zol"), zol::ArchiveAccess::create)) return false;
    zol::ArchiveWriter writer(archive);
    if (!zol::write_check_block(key, writer)) return false;
    dos::File free;
    if (!free.open(w.at("free.bin"), dos::OpenMode::read, dos::Share::deny_write)) return false;
    // The cast to 32 bits holds because large_file is 67108864 bytes.
    return zol::write_record(key, writer, "free.bin", zol::LockDate{2024, 1, 1, 0, 0, 0, 0}, free,
                             static_cast<std::uint32_t>(free.size()), w.at("free.bin"))
        .ok();
}

void BM_LockLargeFile(benchmark::State& st) {
    Workspace& w = workspace();
    const zol::Key key = ready_key("benchmark password");
    for (auto _ : st) {
        if (!lock_once(key, w)) {
            st.SkipWithError("locking failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * w.size));
}
BENCHMARK(BM_LockLargeFile)->Unit(benchmark::kMillisecond);

// Copies every byte from read to out; false when a read or write failed.
template <class Read>
bool copy_through(Read read, dos::File& out, std::vector<std::uint8_t>& chunk) {
    // A read of 0 bytes ends the loop with true, so callers must ask the source's failed()
    // afterwards to tell the end from an error.
    while (const std::size_t n = read(chunk.data(), chunk.size()))
        if (!out.write(chunk.data(), n)) return false;
    return true;
}

void BM_FreeLargeFile(benchmark::State& st) {
    Workspace& w = workspace();
    const zol::Key key = ready_key("benchmark password");
    // Makes the archive before timing starts, so this benchmark does not depend on another having
    // run.
    if (!lock_once(key, w)) {
        st.SkipWithError("locking failed");
        return;
    }
    std::vector<std::uint8_t> chunk(zol::data_piece_length);
    for (auto _ : st) {
        zol::LockArchive archive;
        zol::RecordHeader header;
        dos::File out;
        bool ok = archive.open(w.at("lock.zol"), zol::ArchiveAccess::read).ok();
        zol::RecordReader reader(key, archive);
        // The order matters: the header is read before the data, and failed() is asked only once
        // the copy has stopped. A failed step short-circuits the rest.
        ok = ok && reader.first_header(header) == 1 &&
             out.open(w.at("out.bin"), dos::OpenMode::create, dos::Share::deny_read) &&
             copy_through([&](void* data, std::size_t n) { return reader.read_data(data, n); }, out, chunk) &&
             !reader.failed();
        if (!ok) {
            st.SkipWithError("freeing failed");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * w.size));
}
BENCHMARK(BM_FreeLargeFile)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& st) {
    Workspace& w = workspace();
    // The same piece length and share modes as in BM_FreeLargeFile, so the two rates can be
    // compared.
    std::vector<std::uint8_t> chunk(zol::data_piece_length);
    for (auto _ : st) {
        dos::File in, out;
        const bool ok =
            in.open(w.at("free.bin"), dos::OpenMode::read, dos::Share::deny_write) &&
            out.open(w.at("copy.bin"), dos::OpenMode::create, dos::Share::deny_read) &&
            copy_through([&](void* data, std::size_t n) { return in.read(data, n); }, out, chunk) &&
            !in.failed();
        if (!ok) {
            st.SkipWithError("copying failed");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * w.size));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
