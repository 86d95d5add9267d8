// The strong format, reading: the checks of opening, header blocks walked with the chain against
// the state the file holds, and data opened chunk by chunk.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/format/strong.h"

namespace zol {

namespace {

using namespace strong;

// Sealed chunks read at once: one read of about 1 MiB, as the other readers of data take.
constexpr std::size_t chunks_per_read = 16;

// A batch of chunks opened by the workers: from first on, their sealed bytes read already.
struct AheadBatch {
    SharedJob job;
    const SecretKey* key = nullptr;
    std::uint64_t first = 0;
    std::size_t count = 0;
    std::vector<std::uint8_t> sealed, plain;
    std::array<bool, chunks_per_read> opened{};
};

void open_ahead_item(void* context, std::size_t first, std::size_t end) {
    auto& a = *static_cast<AheadBatch*>(context);
    for (std::size_t j = first; j < end; ++j)
        a.opened[j] = open_chunk(*a.key, a.first + j, false, a.sealed.data() + j * sealed_chunk_length,
                                 chunk_length, a.plain.data() + j * chunk_length);
}

class StrongSource final : public RecordSource {
  public:
    StrongSource(const Subkeys& keys, const std::uint8_t* archive_id) : keys_(keys) {
        std::memcpy(archive_id_.data(), archive_id, id_length);
    }
    ~StrongSource() override {
        ahead_.job.finish();
        for (auto* v : {&plain_, &ahead_.plain})
            if (!v->empty()) sodium_memzero(v->data(), v->size());
    }
    [[nodiscard]] int read_header(LockArchive& archive, RecordHeader& header) override;
    [[nodiscard]] std::size_t read_data(LockArchive& archive, void* data, std::size_t length) override;
    [[nodiscard]] bool finish_data(LockArchive& archive) override;
    [[nodiscard]] bool data_damaged() const override { return damaged_; }

  private:
    [[nodiscard]] bool begin_walk(LockArchive& archive);
    [[nodiscard]] int end_of_archive(LockArchive& archive, std::uint64_t at);
    // Makes sure the sealed bytes of chunk next_chunk_ are held; false after a read error or a cut.
    [[nodiscard]] bool hold_next(LockArchive& archive);
    // Opens the next chunk into out (at least its plain length); false: it fails.
    [[nodiscard]] bool open_next(LockArchive& archive, std::uint8_t* out, std::size_t& length);
    // Chunks from the next one on, held already, of data only and before the one that holds the
    // last data byte, that fit in room bytes.
    [[nodiscard]] std::size_t direct_run(std::size_t room) const;
    // Opens run such chunks side by side into out; the number opened before the first that fails.
    [[nodiscard]] std::size_t open_run(std::uint8_t* out, std::size_t run);
    // Opens every chunk after the one holding the last data byte, all zero: the padding.
    [[nodiscard]] bool check_padding(LockArchive& archive);
    // Reads the sealed bytes of the next batch of whole data chunks and has the workers open them
    // while the caller writes what it was given; when no such batch is next, nothing. The chunk
    // holding the last data byte and those behind it are never opened ahead.
    void start_ahead(LockArchive& archive);
    // Waits for the batch opened ahead and takes the chunks that opened, up to the first that did
    // not, as the plain bytes to give out; the rest stays unread.
    void take_ahead();
    [[nodiscard]] bool last_data_chunk(std::uint64_t index) const {
        return index == (data_length_ == 0 ? 0 : (data_length_ - 1) / chunk_length);
    }

    Subkeys keys_;
    std::array<std::uint8_t, id_length> archive_id_{};

    // The walk from the first record: the state read when it began, and how far it has come.
    bool walking_ = false;
    State state_;
    std::uint64_t expected_ = 0;  // where the next record of the walk begins
    std::uint64_t count_ = 0;
    Chain chain_{};

    // The record whose data are read.
    SecretKey record_key_;
    std::array<std::uint8_t, id_length> record_id_{};
    bool keyed_ = false;  // record_key_ is the record's
    std::uint64_t data_length_ = 0, padded_ = 0, chunks_ = 0;
    std::uint64_t next_chunk_ = 0;  // the next chunk to open
    std::uint64_t served_ = 0;      // data bytes given out
    std::vector<std::uint8_t> sealed_;
    std::size_t sealed_pos_ = 0, sealed_len_ = 0;
    std::vector<std::uint8_t> plain_;  // an opened chunk not given out in full
    std::size_t plain_pos_ = 0, plain_len_ = 0;
    bool damaged_ = false;
    bool finished_ = false;  // the padding and every chunk are checked

    AheadBatch ahead_;
    bool ahead_failed_ = false;  // a chunk of the batch did not open: damage once plain_ is out
};

// The state the file holds now: another program may have changed the archive since it was opened.
bool StrongSource::begin_walk(LockArchive& archive) {
    walking_ = false;
    std::array<std::uint8_t, superblock_length> block{};
    if (!archive.seek(0) || archive.read(block.data(), block.size()) != block.size()) return false;
    if (check_superblock(block) != SuperblockCheck::fits) return false;
    if (std::memcmp(block.data() + sb::archive_id, archive_id_.data(), id_length) != 0) return false;
    if (!open_state(keys_.state, block.data(), state_)) return false;
    if (!archive.seek(superblock_length)) return false;
    walking_ = true;
    expected_ = superblock_length;
    count_ = 0;
    chain_ = chain_start(keys_.list, archive_id_.data());
    return true;
}

// The walk ends exactly at the state's length, with the file's end there too.
int StrongSource::end_of_archive(LockArchive& archive, std::uint64_t at) {
    const std::int64_t size = archive.length();
    if (size < 0) return -1;
    if (at != state_.length || static_cast<std::uint64_t>(size) != state_.length) return -1;
    if (walking_ &&
        (count_ != state_.count || sodium_memcmp(chain_.data(), state_.chain.data(), chain_length) != 0))
        return -1;
    return 0;
}

int StrongSource::read_header(LockArchive& archive, RecordHeader& header) {
    ahead_.job.finish();
    ahead_.count = 0;
    ahead_failed_ = false;
    const std::int64_t start = archive.tell();
    if (start < 0) return -1;
    const auto at = static_cast<std::uint64_t>(start);
    std::uint64_t bound = 0;  // no record runs past it
    if (at == superblock_length) {
        if (!begin_walk(archive)) return -1;
    }
    if (walking_ && at == expected_) {
        if (at >= state_.length) return end_of_archive(archive, at);
        bound = state_.length;
    } else {
        // A record looked up by its offset, as an operation frees or renames one that a walk
        // listed: its header and chunks vouch for themselves, the file's end bounds it. Reading
        // the state again for each of many locks freed cost more than their headers.
        walking_ = false;
        const std::int64_t size = archive.length();
        if (size < 0 || at > static_cast<std::uint64_t>(size)) return -1;
        if (at == static_cast<std::uint64_t>(size)) return 0;
        bound = static_cast<std::uint64_t>(size);
    }

    std::array<std::uint8_t, header_block_length> block{};
    if (archive.read(block.data(), block.size()) != block.size()) return -1;
    std::array<std::uint8_t, meta_length> plain{};
    Meta meta;
    const bool opened = open_header(keys_.header, archive_id_.data(), block.data(), plain.data()) &&
                        decode_meta(plain.data(), meta);
    sodium_memzero(plain.data(), plain.size());
    if (!opened) return -1;
    const std::uint64_t stored = record_stored_length(meta.padded_length);
    if (at + stored > bound) return -1;
    if (walking_) {
        chain_ = chain_step(keys_.list, chain_, block.data());
        ++count_;
        expected_ = at + stored;
    }

    header.name = std::move(meta.name);
    header.data_length = meta.data_length;
    header.date = meta.date;
    header.header_length = static_cast<std::uint32_t>(header_block_length);
    header.date_field_length = 8;
    header.stored_length = stored;

    // The record key waits for the data: a walk that lists never needs it.
    record_id_ = meta.record_id;
    keyed_ = false;
    data_length_ = meta.data_length;
    padded_ = meta.padded_length;
    chunks_ = chunk_count(padded_);
    next_chunk_ = 0;
    served_ = 0;
    sealed_pos_ = sealed_len_ = 0;
    plain_pos_ = plain_len_ = 0;
    damaged_ = false;
    finished_ = false;
    return 1;
}

bool StrongSource::hold_next(LockArchive& archive) {
    if (!keyed_) {
        record_key(keys_.body, record_id_.data(), record_key_);
        keyed_ = true;
    }
    const std::size_t need = chunk_plain_length(padded_, next_chunk_) + tag_length;
    if (sealed_len_ - sealed_pos_ >= need) return true;
    // Whole chunks only, as many as are left up to chunks_per_read, so a small record reads little.
    std::uint64_t want = 0;
    for (std::uint64_t i = next_chunk_; i < chunks_ && i < next_chunk_ + chunks_per_read; ++i)
        want += chunk_plain_length(padded_, i) + tag_length;
    if (sealed_.size() < want) sealed_.resize(static_cast<std::size_t>(want));
    sealed_pos_ = 0;
    sealed_len_ = archive.read(sealed_.data(), static_cast<std::size_t>(want));
    return sealed_len_ >= need;
}

bool StrongSource::open_next(LockArchive& archive, std::uint8_t* out, std::size_t& length) {
    if (next_chunk_ >= chunks_ || !hold_next(archive)) return false;
    length = chunk_plain_length(padded_, next_chunk_);
    if (!open_chunk(record_key_, next_chunk_, next_chunk_ + 1 == chunks_, sealed_.data() + sealed_pos_,
                    length, out)) {
        damaged_ = true;
        return false;
    }
    sealed_pos_ += length + tag_length;
    ++next_chunk_;
    return true;
}

std::size_t StrongSource::direct_run(std::size_t room) const {
    std::size_t run = 0;
    std::size_t at = sealed_pos_;
    for (std::uint64_t i = next_chunk_; i < chunks_ && !last_data_chunk(i); ++i, ++run) {
        if ((i + 1) * chunk_length > data_length_ || room < (run + 1) * chunk_length) break;
        if (sealed_len_ - at < sealed_chunk_length) break;
        at += sealed_chunk_length;
    }
    return run;
}

namespace {

struct OpenRun {
    const SecretKey* key;
    std::uint64_t first_index;
    const std::uint8_t* sealed;
    std::uint8_t* out;
    std::array<bool, chunks_per_read> opened{};
};

void open_part(void* context, std::size_t first, std::size_t end) {
    auto& run = *static_cast<OpenRun*>(context);
    for (std::size_t j = first; j < end; ++j)
        run.opened[j] = open_chunk(*run.key, run.first_index + j, false, run.sealed + j * sealed_chunk_length,
                                   chunk_length, run.out + j * chunk_length);
}

}  // namespace

std::size_t StrongSource::open_run(std::uint8_t* out, std::size_t run) {
    run = std::min(run, chunks_per_read);
    OpenRun work{&record_key_, next_chunk_, sealed_.data() + sealed_pos_, out, {}};
    share_work(run, open_part, &work);
    std::size_t opened = 0;
    while (opened < run && work.opened[opened]) ++opened;
    if (opened < run) damaged_ = true;
    next_chunk_ += opened;
    sealed_pos_ += opened * sealed_chunk_length;
    return opened;
}

bool StrongSource::check_padding(LockArchive& archive) {
    // The zero bytes of the chunk that holds the last data byte are checked by the caller.
    std::vector<std::uint8_t> scratch;
    while (next_chunk_ < chunks_) {
        scratch.resize(chunk_length);
        std::size_t got = 0;
        if (!open_next(archive, scratch.data(), got)) return false;
        if (!std::all_of(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(got),
                         [](std::uint8_t b) { return b == 0; })) {
            damaged_ = true;
            return false;
        }
    }
    finished_ = true;
    return true;
}

std::size_t StrongSource::read_data(LockArchive& archive, void* data, std::size_t length) {
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length && !damaged_) {
        if (plain_pos_ < plain_len_) {
            const std::size_t n = std::min(length - done, plain_len_ - plain_pos_);
            std::memcpy(out + done, plain_.data() + plain_pos_, n);
            plain_pos_ += n;
            served_ += n;
            done += n;
            continue;
        }
        if (ahead_failed_) {
            damaged_ = true;
            break;
        }
        if (ahead_.count > 0) {
            take_ahead();
            continue;
        }
        if (served_ >= data_length_ || next_chunk_ >= chunks_) break;
        if (!hold_next(archive)) break;
        if (const std::size_t run = direct_run(length - done); run >= least_shared) {
            const std::size_t opened = open_run(out + done, run);
            served_ += opened * chunk_length;
            done += opened * chunk_length;
            if (opened < run) break;
            continue;
        }
        const std::uint64_t index = next_chunk_;
        const std::size_t plain_length = chunk_plain_length(padded_, index);
        const std::uint64_t data_in = std::min<std::uint64_t>(plain_length, data_length_ - served_);
        const bool holds_end = last_data_chunk(index);
        // A chunk of data only that the caller has room for opens straight into its buffer.
        const bool direct = data_in == plain_length && length - done >= plain_length;
        std::uint8_t* into = out + done;
        if (!direct) {
            if (plain_.size() < chunk_length) plain_.resize(chunk_length);
            into = plain_.data();
        }
        std::size_t got = 0;
        if (!open_next(archive, into, got)) break;
        if (holds_end) {
            // The last data go out only once the padding behind them is all zero and sealed.
            const bool zero = std::all_of(into + data_in, into + got, [](std::uint8_t b) { return b == 0; });
            if (!zero) damaged_ = true;
            if (!zero || !check_padding(archive)) break;
        }
        if (direct) {
            served_ += got;
            done += got;
        } else {
            plain_pos_ = 0;
            plain_len_ = static_cast<std::size_t>(data_in);
        }
    }
    if (done > 0) start_ahead(archive);
    return done;
}

void StrongSource::start_ahead(LockArchive& archive) {
    if (damaged_ || ahead_failed_ || ahead_.count > 0 || sealed_pos_ < sealed_len_) return;
    std::size_t count = 0;
    for (std::uint64_t i = next_chunk_; i < chunks_ && count < chunks_per_read; ++i, ++count)
        if (last_data_chunk(i) || (i + 1) * chunk_length > data_length_) break;
    if (count < least_shared) return;
    const std::size_t want = count * sealed_chunk_length;
    if (ahead_.sealed.size() < want) ahead_.sealed.resize(want);
    const std::size_t got = archive.read(ahead_.sealed.data(), want);
    if (got < want) {
        // A cut or a read error: the chunks go the plain way, which tells which.
        std::swap(sealed_, ahead_.sealed);
        sealed_pos_ = 0;
        sealed_len_ = got;
        return;
    }
    if (ahead_.plain.size() < count * chunk_length) ahead_.plain.resize(count * chunk_length);
    ahead_.key = &record_key_;
    ahead_.first = next_chunk_;
    ahead_.count = count;
    ahead_.job.start(count, open_ahead_item, &ahead_);
}

void StrongSource::take_ahead() {
    ahead_.job.finish();
    std::size_t opened = 0;
    while (opened < ahead_.count && ahead_.opened[opened]) ++opened;
    if (opened < ahead_.count) ahead_failed_ = true;
    std::swap(plain_, ahead_.plain);
    plain_pos_ = 0;
    plain_len_ = opened * chunk_length;
    next_chunk_ += opened;
    ahead_.count = 0;
}

// A record without data has its one chunk (of padding, or empty) checked here.
bool StrongSource::finish_data(LockArchive& archive) {
    if (finished_) return true;
    if (damaged_ || served_ < data_length_) return false;
    if (data_length_ > 0) return finished_;
    std::vector<std::uint8_t> scratch(chunk_length);
    std::size_t got = 0;
    if (!open_next(archive, scratch.data(), got)) return false;
    if (!std::all_of(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(got),
                     [](std::uint8_t b) { return b == 0; })) {
        damaged_ = true;
        return false;
    }
    return check_padding(archive);
}

}  // namespace

std::unique_ptr<RecordSource> StrongFormat::record_source() const {
    return std::make_unique<StrongSource>(keys_, archive_id());
}

bool StrongModule::recognises(std::span<const std::uint8_t> first) const {
    return first.size() >= magic.size() && std::equal(magic.begin(), magic.end(), first.begin());
}

Outcome StrongModule::open(std::string_view password, LockArchive& archive,
                           std::shared_ptr<const ArchiveFormat>& format) const {
    std::array<std::uint8_t, superblock_length> block{};
    std::size_t got = 0;
    if (archive.seek(0)) got = archive.read(block.data(), block.size());
    if (archive.failed()) return archive.failure(Failure::archive_read);
    switch (check_superblock({block.data(), got})) {
        case SuperblockCheck::fits:
            break;
        case SuperblockCheck::newer:
            return Outcome::failed(Failure::archive_newer, archive.name());
        case SuperblockCheck::damaged:
        case SuperblockCheck::cost:
            return Outcome::failed(Failure::archive_damaged, archive.name());
    }
    if (password.empty()) return Outcome::failed(Failure::wrong_password, archive.name());
    SecretKey kek;
    if (Outcome o = derive_kek(password, block.data() + sb::salt, get_u32(block.data() + sb::passes),
                               get_u32(block.data() + sb::memory), kek);
        !o) {
        o.name = archive.name();
        return o;
    }
    SecretKey fk;
    if (!unwrap_fk(kek, block.data(), fk)) return Outcome::failed(Failure::wrong_password, archive.name());
    auto opened = std::make_shared<const StrongFormat>(block.data(), fk, settings_.pad);
    State state;
    if (!open_state(opened->keys().state, block.data(), state))
        return Outcome::failed(Failure::archive_damaged, archive.name());
    format = std::move(opened);
    return {};
}

}  // namespace zol
