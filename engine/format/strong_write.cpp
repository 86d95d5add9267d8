// The strong format, writing: a new superblock, records sealed chunk by chunk, a header sealed
// again under a new name, the state sealed from a walk of the changed file, and FK wrapped again.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/format/strong.h"

namespace zol {

namespace {

using namespace strong;

// Sealed chunks handed to the writer at once.
constexpr std::size_t chunks_per_write = 16;

// Turns one record into a header block followed by sealed chunks. The calls run begin, then
// write_data for any number of pieces, then end, which alone seals the last chunk. Sealed bytes
// gather in batch_, and a full batch may move to out_; since out_ holds the lower chunk indexes,
// it must reach the writer first.
class StrongSink final : public RecordSink {
  public:
    StrongSink(const Subkeys& keys, const std::uint8_t* archive_id, bool pad)
        : header_key_(keys.header), body_key_(keys.body), pad_(pad) {
        std::memcpy(archive_id_.data(), archive_id, id_length);
    }
    // pending_ is the one buffer here that keeps plain data; batch_ and out_ hold sealed bytes, so
    // they need no wiping.
    ~StrongSink() override {
        if (!pending_.empty()) sodium_memzero(pending_.data(), pending_.size());
    }
    Outcome begin(ArchiveWriter& writer, RecordLayout layout, std::string_view lock_name,
                  std::uint32_t data_length, const LockDate& date) override;
    Outcome write_data(ArchiveWriter& writer, std::uint8_t* data, std::size_t length) override;
    Outcome end(ArchiveWriter& writer) override;

  private:
    // Seals length plain bytes as the next chunk into the batch; sends a full batch.
    Outcome seal_next(ArchiveWriter& writer, const std::uint8_t* plain, std::size_t length);
    Outcome send(ArchiveWriter& writer);
    Outcome send_held(ArchiveWriter& writer);
    // Seals as many whole chunks of data as fit the batch (at least one), the last chunk never
    // among them, side by side; data and length move on past them.
    Outcome seal_run(ArchiveWriter& writer, std::uint8_t*& data, std::size_t& length);
    [[nodiscard]] std::size_t batch_length() const;

    SecretKey header_key_, body_key_, record_key_;
    std::array<std::uint8_t, id_length> archive_id_{};
    bool pad_;
    // The data length promised to begin, the length with padding, and the number of chunks the
    // padded length makes.
    std::uint64_t data_length_ = 0, padded_ = 0, chunks_ = 0;
    std::uint64_t index_ = 0;            // the next chunk to seal
    std::uint64_t written_ = 0;          // data bytes taken
    std::vector<std::uint8_t> pending_;  // the next chunk's plain bytes so far
    // Bytes of pending_ in use. Zero means the next data byte starts a chunk, which is what lets
    // write_data seal straight from the caller's buffer.
    std::size_t fill_ = 0;
    std::vector<std::uint8_t> batch_;  // sealed chunks not yet sent
    std::size_t batch_fill_ = 0;
    // A full batch held back, to be written while the workers seal the next; before batch_.
    std::vector<std::uint8_t> out_;
    std::size_t out_fill_ = 0;
    // Started and finished within one seal_run call, so no worker is busy between calls.
    SharedJob job_;
};

// Writes the header block and resets the counters for the chunks to come. The buffers keep their
// size from an earlier record, which is why the sealing methods check their room again.
Outcome StrongSink::begin(ArchiveWriter& writer, RecordLayout, std::string_view lock_name,
                          std::uint32_t data_length, const LockDate& date) {
    if (lock_name.empty() || lock_name.size() > max_lock_name_length)
        return Outcome::failed(Failure::lock_name_too_long, lock_name);
    // Callers check record_fits first; a padded length past 32 bits never fits an archive.
    const std::uint64_t padded = padded_length(data_length, pad_);
    // This must come before the cast to 32 bits below, which would otherwise cut a large padded
    // length short.
    if (padded > max_archive_length) return writer.archive().failure(Failure::archive_write);
    Meta meta;
    meta.data_length = data_length;
    meta.padded_length = static_cast<std::uint32_t>(padded);
    meta.date = date;
    meta.date.reserved = 0;
    meta.name.assign(lock_name);
    // seal_chunk is given no nonce, just the key, the index and the last-chunk flag. A fresh id
    // gives each record its own key, so chunk 0 of two records is not sealed under the same
    // inputs.
    random_bytes(meta.record_id.data(), id_length);
    std::array<std::uint8_t, xnonce_length> nonce{};
    random_bytes(nonce.data(), nonce.size());
    std::array<std::uint8_t, meta_length> plain{};
    if (!encode_meta(meta, plain.data())) return Outcome::failed(Failure::lock_name_too_long, lock_name);
    std::array<std::uint8_t, header_block_length> block{};
    seal_header(header_key_, archive_id_.data(), nonce.data(), plain.data(), block.data());
    // The encoded meta holds the lock name in clear, and the sealed block is all that is needed
    // from here on.
    sodium_memzero(plain.data(), plain.size());

    record_key(body_key_, meta.record_id.data(), record_key_);
    data_length_ = data_length;
    padded_ = meta.padded_length;
    chunks_ = chunk_count(padded_);
    index_ = 0;
    written_ = 0;
    fill_ = 0;
    batch_fill_ = 0;
    out_fill_ = 0;
    return writer.append(block.data(), block.size());
}

// Writes the batch held back, if there is one. The fill is cleared before the write, so a failed
// append is not tried again by a later call.
Outcome StrongSink::send_held(ArchiveWriter& writer) {
    const std::size_t n = out_fill_;
    out_fill_ = 0;
    return n == 0 ? Outcome{} : writer.append(out_.data(), n);
}

// Empties both buffers in file order: the held batch, then the current one. If the held batch
// fails, the current one is not written, as its chunks would land at the wrong offset.
Outcome StrongSink::send(ArchiveWriter& writer) {
    const std::size_t n = batch_fill_;
    batch_fill_ = 0;
    if (Outcome o = send_held(writer); !o) return o;
    return n == 0 ? Outcome{} : writer.append(batch_.data(), n);
}

// The sealed size of the next chunks, at most chunks_per_write of them. With 3 chunks left it is
// their three plain lengths plus three tags, so a small record gets a small buffer.
std::size_t StrongSink::batch_length() const {
    std::uint64_t most = 0;
    for (std::uint64_t i = index_; i < chunks_ && i < index_ + chunks_per_write; ++i)
        most += chunk_plain_length(padded_, i) + tag_length;
    return static_cast<std::size_t>(most);
}

// What the workers share during one seal_run. All of it is borrowed: the pointers must stay valid,
// and the buffers must not be resized, until the job is finished.
struct SealRun {
    const SecretKey* key;
    std::uint64_t first_index;
    const std::uint8_t* plain;
    std::uint8_t* out;
};

// Seals items first to end of a run. Each item has its own index, input and output range, so parts
// can run side by side: with first_index 20, item 3 is chunk 23, read at 3 * chunk_length and
// written at 3 * sealed_chunk_length. The last-chunk flag is fixed to false, so a run must stop
// before the last chunk.
void seal_part(void* context, std::size_t first, std::size_t end) {
    const auto& run = *static_cast<const SealRun*>(context);
    for (std::size_t j = first; j < end; ++j)
        seal_chunk(*run.key, run.first_index + j, false, run.plain + j * chunk_length, chunk_length,
                   run.out + j * sealed_chunk_length);
}

// The caller must have at least one whole chunk in data and more than one chunk left to seal;
// otherwise the run is empty, or the subtraction of index_ wraps around.
Outcome StrongSink::seal_run(ArchiveWriter& writer, std::uint8_t*& data, std::size_t& length) {
    if (batch_.empty()) batch_.resize(batch_length());
    if (batch_.size() - batch_fill_ < sealed_chunk_length) {
        if (Outcome o = send(writer); !o) return o;
        // The buffer can be too small even when empty: it may have been sized for a shorter
        // record, or be the former out_ after a swap.
        if (batch_.size() < sealed_chunk_length) batch_.resize(sealed_chunk_length);
    }
    // The run is limited by the whole chunks at hand, by the chunks before the last one, and then
    // by the room in the batch. With 12 whole chunks given, chunks_ 40 and index_ 30, the first
    // two limits give min(12, 9) = 9, which leaves chunk 39 for end().
    std::size_t run = std::min<std::uint64_t>(length / chunk_length, chunks_ - 1 - index_);
    run = std::min(run, (batch_.size() - batch_fill_) / sealed_chunk_length);
    SealRun work{&record_key_, index_, data, batch_.data() + batch_fill_};
    // The batch before goes to the file while the workers seal this one.
    job_.start(run, seal_part, &work);
    Outcome sent = send_held(writer);
    // The workers use work on this stack frame and the caller's data, so they must be done before
    // any return, even when the write has failed.
    job_.finish();
    batch_fill_ += run * sealed_chunk_length;
    index_ += run;
    data += run * chunk_length;
    length -= run * chunk_length;
    if (!sent) return sent;
    if (batch_fill_ == batch_.size()) {
        // out_ was emptied by send_held above, so the swap loses nothing. The full batch now waits
        // there for the next seal_run or send, and an error in writing it shows up in that later
        // call.
        std::swap(batch_, out_);
        out_fill_ = batch_fill_;
        batch_fill_ = 0;
    }
    return {};
}

// Seals one chunk on the calling thread, marking it as last when its index says so. Unlike
// seal_run it sends a full batch at once, and send puts any held batch before it.
Outcome StrongSink::seal_next(ArchiveWriter& writer, const std::uint8_t* plain, std::size_t length) {
    if (batch_.empty()) batch_.resize(batch_length());
    if (batch_.size() - batch_fill_ < length + tag_length) {
        if (Outcome o = send(writer); !o) return o;
        if (batch_.size() < length + tag_length) batch_.resize(length + tag_length);
    }
    seal_chunk(record_key_, index_, index_ + 1 == chunks_, plain, length, batch_.data() + batch_fill_);
    batch_fill_ += length + tag_length;
    ++index_;
    if (batch_fill_ == batch_.size()) return send(writer);
    return {};
}

// Cuts the data into chunks at the same places however the caller splits it. A piece of one and a
// half chunks seals the first directly and keeps the half in pending_; a following half chunk
// completes it, and it is sealed at once unless it is the record's last.
Outcome StrongSink::write_data(ArchiveWriter& writer, std::uint8_t* data, std::size_t length) {
    // Data beyond the length announced to begin are refused before any of the piece is taken,
    // since the header already written states that length.
    if (written_ + length > data_length_) return writer.archive().failure(Failure::archive_write);
    written_ += length;
    while (length > 0) {
        // Whole chunks straight from the caller's bytes, sealed side by side.
        if (fill_ == 0 && length >= least_shared * chunk_length && index_ + least_shared < chunks_) {
            if (Outcome o = seal_run(writer, data, length); !o) return o;
            continue;
        }
        // The last chunk waits for end(): it takes the padding and the last-chunk nonce.
        if (fill_ == 0 && length >= chunk_length && index_ + 1 < chunks_) {
            if (Outcome o = seal_next(writer, data, chunk_length); !o) return o;
            data += chunk_length;
            length -= chunk_length;
            continue;
        }
        // Sized to the padded length when that is below one chunk, so a small record does not take
        // a full chunk of memory.
        if (pending_.size() < chunk_length) pending_.resize(std::min<std::uint64_t>(chunk_length, padded_));
        const std::size_t n = std::min(length, pending_.size() - fill_);
        std::memcpy(pending_.data() + fill_, data, n);
        fill_ += n;
        data += n;
        length -= n;
        // A full chunk that is the record's last stays in pending_ for end().
        if (fill_ == chunk_length && index_ + 1 < chunks_) {
            if (Outcome o = seal_next(writer, pending_.data(), chunk_length); !o) return o;
            fill_ = 0;
        }
    }
    // A full batch may wait for the next piece; bytes behind it may not.
    return batch_fill_ > 0 ? send(writer) : Outcome{};
}

// Seals what is left: the unfinished chunk filled up with zeros, then chunks of zeros alone up to
// the padded length. If the data stop inside chunk 2 of chunks 0 to 4, chunk 2 gets the tail and
// zeros, 3 and 4 are all zero, and 4 is sealed as the last.
Outcome StrongSink::end(ArchiveWriter& writer) {
    // Too little data would leave a record that contradicts its header, so it is an error and not
    // filled up with zeros.
    if (written_ != data_length_) return writer.archive().failure(Failure::archive_write);
    while (index_ < chunks_) {
        const std::size_t length = chunk_plain_length(padded_, index_);
        if (pending_.size() < length) pending_.resize(length);
        if (length > fill_) std::memset(pending_.data() + fill_, 0, length - fill_);
        if (Outcome o = seal_next(writer, pending_.data(), length); !o) return o;
        fill_ = 0;
    }
    return send(writer);
}

// Reads the superblock at the archive's start; false after a read error or a short file.
bool read_superblock(LockArchive& archive, std::array<std::uint8_t, superblock_length>& block) {
    return archive.seek(0) && archive.read(block.data(), block.size()) == block.size();
}

// Tells a failed read from a file that is merely too short: the first is a read error, the second
// counts as damage.
Outcome unreadable(LockArchive& archive) {
    return archive.failed() ? archive.failure(Failure::archive_read)
                            : Outcome::failed(Failure::archive_damaged, archive.name());
}

}  // namespace

// prefix must hold at least prefix_.size() bytes, the part of a superblock before its state. The
// subkeys come from FK alone, so a new password leaves them as they are.
StrongFormat::StrongFormat(const std::uint8_t* prefix, const SecretKey& fk, bool pad) : fk_(fk), pad_(pad) {
    std::memcpy(prefix_.data(), prefix, prefix_.size());
    derive_subkeys(fk_, keys_);
}

// Must use the same padding rule as StrongSink::begin, or the space reckoned for a record would
// differ from what is written.
std::uint64_t StrongFormat::stored_length(RecordLayout, std::uint64_t data_length) const {
    return record_stored_length(padded_length(data_length, pad_));
}

std::unique_ptr<RecordSink> StrongFormat::record_sink() const {
    return std::make_unique<StrongSink>(keys_, archive_id(), pad_);
}

// Writes the superblock of an archive without records: its state ends at superblock_length and its
// chain is at the start value, just what a walk that finds no record arrives at.
Outcome StrongFormat::write_leading_block(ArchiveWriter& writer) const {
    std::array<std::uint8_t, superblock_length> block{};
    std::memcpy(block.data(), prefix_.data(), prefix_.size());
    State state;
    state.length = superblock_length;
    state.chain = chain_start(keys_.list, archive_id());
    std::array<std::uint8_t, xnonce_length> nonce{};
    random_bytes(nonce.data(), nonce.size());
    seal_state(keys_.state, state, nonce.data(), block.data());
    if (!writer.archive().seek(0)) return writer.archive().failure(Failure::archive_write);
    if (Outcome o = writer.append(block.data(), block.size()); !o) return o;
    return writer.flush();
}

// Hands back the new header block in bytes; the caller writes it. The record id and lengths stay,
// so the record key and the sealed chunks remain valid, and the fixed block size lets it go in the
// old place. The chain covers header blocks, so the state must be sealed again afterwards.
Outcome StrongFormat::rewrite_header(LockArchive& archive, std::uint32_t offset, const RecordHeader& header,
                                     std::string_view new_name, std::vector<std::uint8_t>& bytes) const {
    static_cast<void>(header);
    if (new_name.empty() || new_name.size() > max_lock_name_length)
        return Outcome::failed(Failure::lock_name_too_long, new_name);
    bytes.assign(header_block_length, 0);
    if (!archive.seek(offset) || archive.read(bytes.data(), bytes.size()) != bytes.size())
        return unreadable(archive);
    std::array<std::uint8_t, meta_length> plain{};
    Meta meta;
    if (!open_header(keys_.header, archive_id(), bytes.data(), plain.data()) ||
        !decode_meta(plain.data(), meta))
        return Outcome::failed(Failure::archive_damaged, archive.name());
    meta.name.assign(new_name);
    if (!encode_meta(meta, plain.data())) return Outcome::failed(Failure::lock_name_too_long, new_name);
    // The header key is shared by all records and the content has changed, so the old nonce must
    // not be used again.
    std::array<std::uint8_t, xnonce_length> nonce{};
    random_bytes(nonce.data(), nonce.size());
    seal_header(keys_.header, archive_id(), nonce.data(), plain.data(), bytes.data());
    sodium_memzero(plain.data(), plain.size());
    return {};
}

// Works out the state of the changed file by walking its headers from the superblock to length,
// skipping the data chunks. It writes nothing: at and bytes tell the caller what to put where, and
// bytes stays empty on failure.
Outcome StrongFormat::seal(LockArchive& work, std::uint64_t length, std::uint32_t& at,
                           std::vector<std::uint8_t>& bytes) const {
    at = 0;
    bytes.clear();
    std::array<std::uint8_t, superblock_length> block{};
    if (!read_superblock(work, block)) return unreadable(work);
    State old;
    if (std::memcmp(block.data() + sb::archive_id, archive_id(), id_length) != 0 ||
        !open_state(keys_.state, block.data(), old))
        return Outcome::failed(Failure::archive_damaged, work.name());

    State state;
    state.generation = old.generation + 1;
    state.length = length;
    state.chain = chain_start(keys_.list, archive_id());
    std::uint64_t count = 0;
    std::array<std::uint8_t, header_block_length> header{};
    std::array<std::uint8_t, meta_length> plain{};
    for (std::uint64_t offset = superblock_length; offset < length; ++count) {
        if (!work.seek(offset) || work.read(header.data(), header.size()) != header.size())
            return unreadable(work);
        Meta meta;
        if (!open_header(keys_.header, archive_id(), header.data(), plain.data()) ||
            !decode_meta(plain.data(), meta))
            return Outcome::failed(Failure::archive_damaged, work.name());
        offset += record_stored_length(meta.padded_length);
        // A record may end exactly at length but not beyond it, so the walk cannot finish in the
        // middle of a record.
        if (offset > length) return Outcome::failed(Failure::archive_damaged, work.name());
        // The chain takes the sealed block as it lies in the file, in file order, because
        // StrongSource::read_header repeats the same steps and compares the result.
        state.chain = chain_step(keys_.list, state.chain, header.data());
    }
    sodium_memzero(plain.data(), plain.size());
    if (count > 0xFFFFFFFFu) return Outcome::failed(Failure::archive_damaged, work.name());
    state.count = static_cast<std::uint32_t>(count);
    std::array<std::uint8_t, xnonce_length> nonce{};
    random_bytes(nonce.data(), nonce.size());
    seal_state(keys_.state, state, nonce.data(), block.data());
    at = static_cast<std::uint32_t>(sb::state_nonce);
    // Just the part from the state's nonce on is replaced; the salt, cost and wrapped FK before it
    // stay untouched.
    bytes.assign(block.begin() + sb::state_nonce, block.end());
    return {};
}

// Builds a whole new superblock for the caller to write. FK stays the same, so no record has to be
// sealed again; the state is carried over with its generation, count and chain unchanged.
Outcome StrongFormat::rewrap(LockArchive& archive, std::string_view new_password, const StrongSettings& cost,
                             std::vector<std::uint8_t>& superblock) const {
    if (new_password.empty() || !cost_in_bounds(cost.passes, cost.memory_kib))
        return Outcome::failed(Failure::wrong_password, archive.name());
    std::array<std::uint8_t, superblock_length> block{};
    if (!read_superblock(archive, block)) return unreadable(archive);
    State state;
    if (check_superblock(block) != SuperblockCheck::fits ||
        std::memcmp(block.data() + sb::archive_id, archive_id(), id_length) != 0 ||
        !open_state(keys_.state, block.data(), state))
        return Outcome::failed(Failure::archive_damaged, archive.name());
    std::array<std::uint8_t, salt_length> salt{};
    std::array<std::uint8_t, xnonce_length> wrap_nonce{};
    random_bytes(salt.data(), salt.size());
    random_bytes(wrap_nonce.data(), wrap_nonce.size());
    SecretKey kek;
    if (Outcome o = derive_kek(new_password, salt.data(), cost.passes, cost.memory_kib, kek); !o) {
        o.name = archive.name();
        return o;
    }
    std::array<std::uint8_t, superblock_length> next{};
    // Must come before wrap_fk, which gets no nonce of its own and relies on the one placed in the
    // block here.
    encode_prefix(cost.passes, cost.memory_kib, salt.data(), archive_id(), wrap_nonce.data(), next.data());
    wrap_fk(kek, fk_, next.data());
    std::array<std::uint8_t, xnonce_length> state_nonce{};
    random_bytes(state_nonce.data(), state_nonce.size());
    seal_state(keys_.state, state, state_nonce.data(), next.data());
    superblock.assign(next.begin(), next.end());
    return {};
}

// Makes the keys and the prefix in memory and touches no file; write_leading_block puts them into
// the archive. FK is random and the password merely wraps it, which is what lets rewrap change the
// password later.
Outcome StrongModule::create(std::string_view password, std::shared_ptr<const ArchiveFormat>& format) const {
    if (password.empty() || !cost_in_bounds(settings_.passes, settings_.memory_kib) || !ready())
        return Outcome::failed(Failure::wrong_password);
    std::array<std::uint8_t, salt_length> salt{};
    std::array<std::uint8_t, id_length> archive_id{};
    SecretKey fk;
    std::array<std::uint8_t, xnonce_length> wrap_nonce{};
    random_bytes(salt.data(), salt.size());
    random_bytes(archive_id.data(), archive_id.size());
    random_bytes(fk.data(), key_length);
    random_bytes(wrap_nonce.data(), wrap_nonce.size());
    SecretKey kek;
    if (Outcome o = derive_kek(password, salt.data(), settings_.passes, settings_.memory_kib, kek); !o)
        return o;
    std::array<std::uint8_t, superblock_length> block{};
    encode_prefix(settings_.passes, settings_.memory_kib, salt.data(), archive_id.data(), wrap_nonce.data(),
                  block.data());
    wrap_fk(kek, fk, block.data());
    format = std::make_shared<const StrongFormat>(block.data(), fk, settings_.pad);
    return {};
}

// One shared module with default settings, built on first use; make_strong_module gives a separate
// one with settings of the caller's choice.
const StrongModule& strong_module() {
    static const StrongModule module;
    return module;
}

std::unique_ptr<FormatModule> make_strong_module(const StrongSettings& settings) {
    return std::make_unique<StrongModule>(settings);
}

}  // namespace zol
