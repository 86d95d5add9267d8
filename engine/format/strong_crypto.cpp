// The strong format's primitives: the key schedule, the ciphers of chunks, headers and state, the
// chain, the superblock's fields, and the one source of random bytes.
#include <sodium.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "engine/format/strong.h"

namespace zol::strong {

namespace {

// Turns a password into an archive's keys, and seals, opens and checks the byte blocks the archive
// consists of. The password with the superblock's salt and cost gives the KEK, the KEK unwraps FK,
// and FK gives the subkeys for headers, state, chain and records. A superblock is built front to
// back, encode_prefix, wrap_fk, seal_state, because the later steps authenticate bytes the earlier
// ones wrote; it is read with check_superblock, derive_kek, unwrap_fk, open_state. State shared
// between calls is the one-time set-up of libsodium, the test draws, and a pool of threads that
// takes items from queued jobs under one lock.
constexpr char kdf_context[crypto_kdf_CONTEXTBYTES + 1] = "ZOLSTRNG";
static_assert(crypto_kdf_CONTEXTBYTES == 8);
// The header sizes buffers and offsets with its own constants; these checks stop the build if
// libsodium would read or write another number of bytes.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == xnonce_length);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == chunk_nonce_length);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == tag_length);

namespace meta_offset {
// The name field has 80 usable bytes, 32 to 111, so bytes 112 to 127 are the reserved tail that
// decode_meta wants zero.
constexpr std::size_t record_id = 0, data_length = 16, padded = 20, date = 24, name = 32;
}

#ifdef ZOL_TEST_HOOKS
// The draws of a test run: the k-th of n bytes is randombytes_buf_deterministic under a seed keyed
// with the base over k. A new value of the variable starts the draws again.
struct FixedRandom {
    std::mutex lock;
    std::string value;
    bool on = false;
    std::array<std::uint8_t, 32> base{};
    std::uint64_t draws = 0;
};

// The lock covers the whole draw, so concurrent callers get distinct values of k, numbered in the
// order they enter. False means the variable is not set and the caller must draw real random
// bytes.
bool fixed_draw(std::uint8_t* out, std::size_t length) {
    static FixedRandom fixed;
    const std::lock_guard<std::mutex> held(fixed.lock);
    const char* value = std::getenv("ZOL_FIXED_RANDOM");
    if (!value) {
        // Switching off here makes a later setting of the variable start again at draw 0, even
        // with the same value.
        fixed.on = false;
        return false;
    }
    if (!fixed.on || fixed.value != value) {
        fixed.value = value;
        fixed.on = true;
        fixed.draws = 0;
        crypto_generichash(fixed.base.data(), fixed.base.size(),
                           reinterpret_cast<const unsigned char*>(value), fixed.value.size(), nullptr, 0);
    }
    std::uint8_t k[8];
    // The counter starts at 0 and goes up once per call, whatever the length, so splitting one
    // draw into two shifts the draws after it.
    put_u64(k, fixed.draws++);
    std::uint8_t seed[randombytes_SEEDBYTES];
    crypto_generichash(seed, sizeof seed, k, sizeof k, fixed.base.data(), fixed.base.size());
    randombytes_buf_deterministic(out, length, seed);
    return true;
}
#endif

}  // namespace

// A plain fill could be dropped as a dead store just before the object goes away; sodium_memzero
// is made not to be.
SecretKey::~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }

bool ready() {
    // sodium_init gives 0 the first time and 1 when the library was already set up, so both count
    // as success. The static makes concurrent first callers wait for one result.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

void random_bytes(std::uint8_t* out, std::size_t length) {
    static_cast<void>(ready());
#ifdef ZOL_TEST_HOOKS
    if (fixed_draw(out, length)) return;
#endif
    randombytes_buf(out, length);
}

// Little-endian, like the other integer fields: bytes 0x10 0x01 read as 0x0110, the superblock
// length 272.
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* p) {
    // The bytes are widened to unsigned before the shift; as plain ints, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint64_t get_u64(const std::uint8_t* p) { return get_u32(p) | (std::uint64_t{get_u32(p + 4)} << 32); }

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool cost_in_bounds(std::uint32_t passes, std::uint32_t memory_kib) {
    return passes >= min_passes && passes <= max_passes && memory_kib >= min_memory_kib &&
           memory_kib <= max_memory_kib;
}

Outcome derive_kek(std::string_view password, const std::uint8_t* salt, std::uint32_t passes,
                   std::uint32_t memory_kib, SecretKey& kek) {
    // The bounds come before the memory size is used, because on opening the cost is read from the
    // file and could otherwise ask for any amount.
    if (!ready() || !cost_in_bounds(passes, memory_kib)) return Outcome::failed(Failure::wrong_password);
    // Widened before multiplying: the upper bound, 4194304 KiB, is 2^32 bytes, one more than 32
    // bits can hold.
    const std::size_t memory = std::size_t{memory_kib} * 1024;
    // Cleared so that a value found after a failure belongs to this call and not to something
    // earlier; if none was set, ENOMEM is reported.
    errno = 0;
    if (crypto_pwhash(kek.data(), key_length, password.data(), password.size(), salt, passes, memory,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        // Within the bounds libsodium fails only for want of the memory.
        Outcome o = Outcome::failed(Failure::kdf_memory, {}, errno ? errno : ENOMEM);
        o.done = memory;
        return o;
    }
    return {};
}

void derive_subkeys(const SecretKey& fk, Subkeys& keys) {
    // The position in this table fixes the kdf id, header 1 to body 4. Reordering it would change
    // the subkeys, and existing archives would no longer open.
    SecretKey* const all[] = {&keys.header, &keys.state, &keys.list, &keys.body};
    for (std::uint64_t id = 1; id <= 4; ++id)
        crypto_kdf_derive_from_key(all[id - 1]->data(), key_length, id, kdf_context, fk.data());
}

// The key depends only on the body key and the record id. Chunk nonces hold just an index and the
// last flag, so they repeat from record to record; a different id per record is what keeps key and
// nonce pairs apart.
void record_key(const SecretKey& body, const std::uint8_t* record_id, SecretKey& key) {
    crypto_generichash(key.data(), key_length, record_id, id_length, body.data(), key_length);
}

// With E = floor(log2 L) and S = floor(log2 E) + 1, rounds L up until its low E - S bits are zero.
// For L = 1000, E is 9 and S is 4, so b is 31 and the result is 1024; L = 1025 gives E 10, b 63
// and 1088.
std::uint64_t padded_length(std::uint64_t data_length, bool pad) {
    if (!pad) return data_length;
    if (data_length < min_padded_length) return min_padded_length;
    // The search for the top bit ends because lengths below 256 have already returned; a zero
    // would have no bit to find. It also means e is at least 8, which keeps e - s positive below.
    int e = 63;
    while (!(data_length >> e)) --e;
    int s = 0;
    while ((std::uint64_t{1} << (s + 1)) <= static_cast<std::uint64_t>(e)) ++s;
    ++s;  // floor(log2 E) + 1
    const std::uint64_t b = (std::uint64_t{1} << (e - s)) - 1;
    return (data_length + b) & ~b;
}

// An empty record still has one chunk, made of a tag alone, so that its emptiness is authenticated
// too. 65536 bytes make one chunk, 65537 make two.
std::uint64_t chunk_count(std::uint64_t padded) {
    return padded == 0 ? 1 : (padded + chunk_length - 1) / chunk_length;
}

std::size_t chunk_plain_length(std::uint64_t padded, std::uint64_t index) {
    const std::uint64_t from = index * chunk_length;
    // For P = 65537, chunk 0 has 65536 bytes, chunk 1 has 1 and chunk 2 has 0. The comparison
    // comes first because padded - from would wrap for an index past the end.
    return from >= padded ? 0
                          : static_cast<std::size_t>(std::min<std::uint64_t>(chunk_length, padded - from));
}

std::uint64_t record_stored_length(std::uint64_t padded) {
    // With 256 padded bytes this is 168 + 256 + 16 = 440; with none it is 184, for the header and
    // the tag of the empty chunk.
    return header_block_length + padded + tag_length * chunk_count(padded);
}

// The index ties a chunk to its place, and the flag ties the end to the record: if whole chunks
// are cut off, the new final one was sealed with flag 0 and does not open with flag 1.
void chunk_nonce(std::uint64_t index, bool last, std::uint8_t* out) {
    // Fills from out[10] backwards, lowest byte first. The test on i leaves bytes 0 to 2 zero, and
    // is needed because shifting a 64-bit value by 64 or more is undefined.
    for (int i = 0; i < 11; ++i) out[10 - i] = i < 8 ? static_cast<std::uint8_t>(index >> (8 * i)) : 0;
    out[11] = last ? 1 : 0;
}

// out must have room for length + 16 bytes. No additional data is needed, since the record is
// bound through the key and the position through the nonce.
void seal_chunk(const SecretKey& key, std::uint64_t index, bool last, const std::uint8_t* plain,
                std::size_t length, std::uint8_t* out) {
    std::uint8_t nonce[chunk_nonce_length];
    chunk_nonce(index, last, nonce);
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + length, nullptr, plain, length, nullptr, 0,
                                                       nullptr, nonce, key.data());
}

// index and last must be the values used for sealing; a chunk moved to another place or taken from
// another record fails its tag like a damaged one.
bool open_chunk(const SecretKey& key, std::uint64_t index, bool last, const std::uint8_t* sealed,
                std::size_t length, std::uint8_t* out) {
    std::uint8_t nonce[chunk_nonce_length];
    chunk_nonce(index, last, nonce);
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, sealed, length, sealed + length,
                                                              nullptr, 0, nonce, key.data()) == 0;
}

namespace {

// Threads that share chunk work with the module's callers. Made once: starting threads for every
// batch of a large lock cost more than the batches' waits.
class WorkPool {
  public:
    // The pool is made at the first call. A forked child inherits the object but not its threads,
    // so there, and when no thread could be started, the answer is null and the caller does the
    // work itself.
    static WorkPool* get() {
        static WorkPool pool;
        return pool.owner_ == getpid() && pool.workers_ > 0 ? &pool : nullptr;
    }
    ~WorkPool() {
        if (owner_ != getpid()) return;  // a forked child has no workers to join
        {
            const std::lock_guard<std::mutex> held(lock_);
            // Set under the lock so that a worker between testing its condition and going to sleep
            // cannot miss the wake-up. Workers empty the queue before they return.
            stop_ = true;
        }
        wake_.notify_all();
        for (std::size_t t = 0; t < workers_; ++t) threads_[t].join();
    }
    void start(SharedJob& job) {
        {
            const std::lock_guard<std::mutex> held(lock_);
            job.queued_ = true;
            // The queue holds the job's address, not a copy, so the job must stay where it is
            // until finish() has returned.
            queue_.push_back(&job);
        }
        wake_.notify_all();
    }
    // Runs the job's items left, then waits for the ones the workers took.
    void finish(SharedJob& job) {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            if (job.next_ < job.n_) {
                const std::size_t item = take(job);
                // The lock is dropped while an item runs; held on to, it would let only one thread
                // work at a time.
                held.unlock();
                job.work_(job.context_, item, item + 1);
                held.lock();
                ++job.finished_;
                continue;
            }
            // No item is left to take, but workers may still be running some. Counting finished
            // items rather than taken ones keeps the job and its context alive until the last of
            // them is done.
            done_.wait(held, [&] { return job.finished_ == job.n_; });
            return;
        }
    }

  private:
    WorkPool() : owner_(getpid()) {
        // workers_ counts only the threads that really started, which is what the destructor
        // joins. The other members are initialised before this body runs, so a new thread may use
        // them at once.
        for (; workers_ < threads_.size(); ++workers_) {
            try {
                threads_[workers_] = std::thread([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // fewer workers, or none: the callers do the rest
            }
        }
    }
    // Under the lock: the job's next item; a job with no item left leaves the queue.
    std::size_t take(SharedJob& job) {
        // Counting up under the lock gives an item to one thread only. With n = 5, taking item 4
        // makes next_ 5 and removes the job from the queue while items may still be running.
        const std::size_t item = job.next_++;
        if (job.next_ == job.n_ && job.queued_) {
            job.queued_ = false;
            // A search rather than a pop from the front, because a caller finishing its own job
            // may have other callers' jobs queued ahead of it.
            queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        }
        return item;
    }
    void serve() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            wake_.wait(held, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, with every job's items taken
            // The reference stays good after the job leaves the queue: the item taken here is not
            // yet counted as finished, so finish() cannot return.
            SharedJob& job = *queue_.front();
            const std::size_t item = take(job);
            held.unlock();
            job.work_(job.context_, item, item + 1);
            held.lock();
            // The increment is the worker's last touch of the job. done_ belongs to the pool, so
            // notifying does not reach into a job that its owner may be about to destroy.
            if (++job.finished_ == job.n_) done_.notify_all();
        }
    }

    const pid_t owner_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<SharedJob*> queue_;
    std::array<std::thread, most_workers - 1> threads_;
    std::size_t workers_ = 0;
    bool stop_ = false;
};

}  // namespace

void SharedJob::start(std::size_t n, WorkItems work, void* context) {
    // An earlier run of the same object must be over before its fields change, since workers may
    // still be reading them.
    finish();
    work_ = work;
    context_ = context;
    n_ = n;
    next_ = finished_ = 0;
    running_ = n > 0;
    pooled_ = false;
    if (!running_) return;
    // A single item is not worth a wake-up: it waits until finish() and runs there, on the
    // caller's thread. The fields are set before the pool takes its lock, which is how workers
    // come to see them.
    if (WorkPool* pool = n > 1 ? WorkPool::get() : nullptr) {
        pooled_ = true;
        pool->start(*this);
    }
}

void SharedJob::finish() {
    if (!running_) return;
    // Cleared first, so a second call, such as the destructor's after an explicit finish(),
    // returns at once.
    running_ = false;
    if (pooled_) {
        WorkPool::get()->finish(*this);
        return;
    }
    // Never handed to a pool.
    for (std::size_t i = 0; i < n_; ++i) work_(context_, i, i + 1);
    next_ = finished_ = n_;
}

void share_work(std::size_t n, WorkItems work, void* context) {
    // The callback has to cope with both shapes of call: with n = 3 it gets the range (0, 3) once,
    // with n = 4 it gets four ranges of one item. For n = 0 it is called with an empty range.
    if (n < least_shared) {
        work(context, 0, n);
        return;
    }
    SharedJob job;
    job.start(n, work, context);
    job.finish();
}

bool encode_meta(const Meta& meta, std::uint8_t* out) {
    using namespace meta_offset;
    if (meta.name.empty() || meta.name.size() > max_lock_name_length) return false;
    // Zeroes the gaps the writes below leave: the date's eighth byte, the rest of the name field
    // and the reserved tail. decode_meta refuses a block whose bytes behind the name are not zero.
    std::memset(out, 0, meta_length);
    std::memcpy(out + record_id, meta.record_id.data(), id_length);
    put_u32(out + data_length, meta.data_length);
    put_u32(out + padded, meta.padded_length);
    std::uint8_t* d = out + date;
    put_u16(d, meta.date.year);
    d[2] = meta.date.month;
    d[3] = meta.date.day;
    d[4] = meta.date.hour;
    d[5] = meta.date.minute;
    d[6] = meta.date.second;
    std::memcpy(out + name, meta.name.data(), meta.name.size());
    return true;
}

// Fields are filled in as they are read, so after false the meta is partly overwritten and must
// not be used.
bool decode_meta(const std::uint8_t* in, Meta& meta) {
    using namespace meta_offset;
    std::memcpy(meta.record_id.data(), in + record_id, id_length);
    meta.data_length = get_u32(in + data_length);
    meta.padded_length = get_u32(in + padded);
    // Equal lengths are fine, as in a record without padding; data longer than the stored bytes
    // would make a reader run past them.
    if (meta.padded_length < meta.data_length) return false;
    const std::uint8_t* d = in + date;
    // Dates are not checked: the eighth byte is written 0 and ignored.
    meta.date = LockDate{get_u16(d), d[2], d[3], d[4], d[5], d[6], 0};
    const std::uint8_t* n = in + name;
    // A name of the full 80 bytes has no zero behind it, so the search is limited to the field and
    // finding none means full length.
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(n, 0, max_lock_name_length));
    const std::size_t length = zero ? static_cast<std::size_t>(zero - n) : max_lock_name_length;
    if (length == 0) return false;
    // One pass covers the rest of the name field and the reserved tail: after a 5-byte name, bytes
    // 37 to 127 must be zero.
    if (!std::all_of(n + length, in + meta_length, [](std::uint8_t b) { return b == 0; })) return false;
    meta.name.assign(reinterpret_cast<const char*>(n), length);
    return true;
}

void seal_header(const SecretKey& header_key, const std::uint8_t* archive_id, const std::uint8_t* nonce,
                 const std::uint8_t* meta, std::uint8_t* block) {
    // The cipher reads the nonce from the block, so it goes in first; memmove allows a nonce that
    // already lies there. The key is shared by the archive's headers, so a nonce must not be used
    // for two different metas.
    std::memmove(block, nonce, xnonce_length);
    std::uint8_t* c = block + xnonce_length;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(c, c + meta_length, nullptr, meta, meta_length,
                                                        archive_id, id_length, nullptr, block,
                                                        header_key.data());
}

// Success proves the bytes are as sealed for this archive id, not that they are well formed;
// decode_meta checks that.
bool open_header(const SecretKey& header_key, const std::uint8_t* archive_id, const std::uint8_t* block,
                 std::uint8_t* meta) {
    const std::uint8_t* c = block + xnonce_length;
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(meta, nullptr, c, meta_length, c + meta_length,
                                                               archive_id, id_length, block,
                                                               header_key.data()) == 0;
}

Chain chain_start(const SecretKey& list_key, const std::uint8_t* archive_id) {
    Chain c{};
    crypto_generichash(c.data(), c.size(), archive_id, id_length, list_key.data(), key_length);
    return c;
}

// Each value takes in the one before it, so dropping, adding or swapping records changes the final
// value.
Chain chain_step(const SecretKey& list_key, const Chain& chain, const std::uint8_t* block) {
    crypto_generichash_state h;
    crypto_generichash_init(&h, list_key.data(), key_length, chain_length);
    crypto_generichash_update(&h, chain.data(), chain.size());
    crypto_generichash_update(&h, block, xnonce_length);
    // The 128 sealed bytes in between are skipped because the tag already depends on them. The
    // pieces have fixed lengths, 32 + 24 + 16 bytes, so they cannot be split in another way.
    crypto_generichash_update(&h, block + xnonce_length + meta_length, tag_length);
    Chain next{};
    crypto_generichash_final(&h, next.data(), next.size());
    return next;
}

void encode_state(const State& state, std::uint8_t* out) {
    // Leaves bytes 12 to 15 and 56 to 63 zero, the two gaps decode_state tests.
    std::memset(out, 0, state_length);
    put_u64(out, state.generation);
    put_u32(out + 8, state.count);
    put_u64(out + 16, state.length);
    std::memcpy(out + 24, state.chain.data(), chain_length);
}

bool decode_state(const std::uint8_t* in, State& state) {
    state.generation = get_u64(in);
    state.count = get_u32(in + 8);
    state.length = get_u64(in + 16);
    std::memcpy(state.chain.data(), in + 24, chain_length);
    return get_u32(in + 12) == 0 && get_u64(in + 56) == 0;
}

void encode_prefix(std::uint32_t passes, std::uint32_t memory_kib, const std::uint8_t* salt,
                   const std::uint8_t* archive_id, const std::uint8_t* wrap_nonce, std::uint8_t* superblock) {
    // Flags and reserved bytes get their zeros here and are not written again; check_superblock
    // refuses anything else in them.
    std::memset(superblock, 0, sb::sealed_fk);
    std::memcpy(superblock, magic.data(), magic.size());
    put_u16(superblock + sb::version, version);
    put_u16(superblock + sb::length, static_cast<std::uint16_t>(superblock_length));
    superblock[sb::kdf] = kdf_argon2id13;
    superblock[sb::lanes] = 1;
    put_u32(superblock + sb::passes, passes);
    put_u32(superblock + sb::memory, memory_kib);
    std::memcpy(superblock + sb::salt, salt, salt_length);
    std::memcpy(superblock + sb::archive_id, archive_id, id_length);
    std::memcpy(superblock + sb::wrap_nonce, wrap_nonce, xnonce_length);
}

// Needs encode_prefix to have run: bytes 0 to 67 are authenticated and the nonce is read from byte
// 68. Changing the salt, cost or archive id afterwards means FK no longer unwraps. Key and tag
// fill 92 to 139.
void wrap_fk(const SecretKey& kek, const SecretKey& fk, std::uint8_t* superblock) {
    std::uint8_t* c = superblock + sb::sealed_fk;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(c, c + key_length, nullptr, fk.data(), key_length,
                                                        superblock, sb::fk_ad, nullptr,
                                                        superblock + sb::wrap_nonce, kek.data());
}

// False does not tell a wrong password from an altered field, as both fail the same tag;
// check_superblock has to run first to sort out damage.
bool unwrap_fk(const SecretKey& kek, const std::uint8_t* superblock, SecretKey& fk) {
    const std::uint8_t* c = superblock + sb::sealed_fk;
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(fk.data(), nullptr, c, key_length,
                                                               c + key_length, superblock, sb::fk_ad,
                                                               superblock + sb::wrap_nonce, kek.data()) == 0;
}

// Bytes 0 to 139 must be final by now, the sealed FK among them, so wrapping FK again calls for
// sealing the state again.
void seal_state(const SecretKey& state_key, const State& state, const std::uint8_t* nonce,
                std::uint8_t* superblock) {
    std::uint8_t plain[state_length];
    encode_state(state, plain);
    std::memmove(superblock + sb::state_nonce, nonce, xnonce_length);
    std::uint8_t* c = superblock + sb::sealed_state;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(c, c + state_length, nullptr, plain, state_length,
                                                        superblock, sb::state_ad, nullptr,
                                                        superblock + sb::state_nonce, state_key.data());
    sodium_memzero(plain, sizeof plain);
    // The order matters: the checksum covers bytes 0 to 255, so the sealed state and these zeros
    // must be in place before it is taken.
    std::memset(superblock + sb::reserved2, 0, sb::checksum - sb::reserved2);
    put_checksum(superblock);
}

bool open_state(const SecretKey& state_key, const std::uint8_t* superblock, State& state) {
    std::uint8_t plain[state_length];
    const std::uint8_t* c = superblock + sb::sealed_state;
    const bool opened = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                            plain, nullptr, c, state_length, c + state_length, superblock, sb::state_ad,
                            superblock + sb::state_nonce, state_key.data()) == 0;
    // The plain bytes are decoded only if the tag held; on a failed open the caller's state is
    // left as it was.
    const bool fits = opened && decode_state(plain, state);
    sodium_memzero(plain, sizeof plain);
    return fits;
}

// Without a key, this lets damage be noticed before a password is asked for or any key derivation
// is paid for. It proves nothing about who wrote the bytes; the sealed parts do that.
void put_checksum(std::uint8_t* superblock) {
    crypto_generichash(superblock + sb::checksum, superblock_length - sb::checksum, superblock, sb::checksum,
                       nullptr, 0);
}

SuperblockCheck check_superblock(std::span<const std::uint8_t> superblock) {
    const std::uint8_t* s = superblock.data();
    if (superblock.size() < magic.size() || !std::equal(magic.begin(), magic.end(), s))
        return SuperblockCheck::damaged;
    // Tested with only 18 bytes at hand, and before length and checksum, because a later version
    // may define those differently. A 20-byte start with version 2 is newer, with version 1 it is
    // damaged.
    if (superblock.size() >= sb::version + 2 && get_u16(s + sb::version) > version)
        return SuperblockCheck::newer;
    // From here on the full 272 bytes are there, which the reads below rely on.
    if (superblock.size() < superblock_length || get_u16(s + sb::version) == 0)
        return SuperblockCheck::damaged;
    std::uint8_t sum[superblock_length - sb::checksum];
    crypto_generichash(sum, sizeof sum, s, sb::checksum, nullptr, 0);
    const bool reserved_zero =
        s[sb::reserved1] == 0 && s[sb::reserved1 + 1] == 0 &&
        std::all_of(s + sb::reserved2, s + sb::checksum, [](std::uint8_t b) { return b == 0; });
    if (get_u16(s + sb::length) != superblock_length || std::memcmp(sum, s + sb::checksum, sizeof sum) != 0 ||
        get_u32(s + sb::flags) != 0 || s[sb::kdf] != kdf_argon2id13 || s[sb::lanes] != 1 || !reserved_zero)
        return SuperblockCheck::damaged;
    // Last, so that a cost garbled by damage is caught by the checksum and reported as damage;
    // this answer is left for an intact superblock that asks for too little or too much.
    if (!cost_in_bounds(get_u32(s + sb::passes), get_u32(s + sb::memory))) return SuperblockCheck::cost;
    return SuperblockCheck::fits;
}

}  // namespace zol::strong
