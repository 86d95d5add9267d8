// The format seam held to its contract. Each check writes and reads archives through the seam only
// (a FormatModule, the ArchiveFormat it gives, the engine's reader, writer and catalogue) and
// returns what broke, empty when the contract holds. Every module must pass every check: the
// classic one, and a classic one with bytes of its own behind each record's data (as a format that
// seals its records adds tags), which passes only while the engine walks by each record's size on
// disk. Modules broken on purpose show that each check catches what it is there for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/change.h"
#include "engine/format/classic.h"
#include "engine/format/format.h"
#include "engine_test_util.h"
#include "platform/dos/file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using engine_test::Folder;
using engine_test::random_bytes;
using zol::RecordLayout;

// The right answer for the checks. wrong_password tries near misses of it: another last letter,
// another case, and nothing at all.
const std::string password = "kej";
// Every record in this file's archives carries this one date, so lists_as_written can compare
// against it without a date per lock.
const zol::LockDate lock_date{2024, 5, 17, 13, 45, 30, 0};

// ---- Variants of the classic module: one valid, the rest broken on purpose ----

enum class Variant {
    trailer,               // valid: 16 bytes of its own after each record's data
    drops_data_byte,       // the last byte of every run of data is never written
    short_stored_length,   // says a record is a byte shorter than it writes
    shifted_records,       // says the records begin a byte later than they do
    any_password_opens,    // no password check
    rewrite_other_layout,  // rewrites a header in the other layout, one byte off its length
    rewrite_left_plain,    // rewrites a header without enciphering it
    offset_keyed,          // data enciphered by their place in the archive as well
};

// The sink writes this many bytes, while the source and the format's stored_length each add them
// to a record's size. The three must agree, or the catalogue walk would land inside a record.
constexpr std::size_t trailer_length = 16;

// A mask that depends on the offset alone: offset 0 gives 7, offset 1 gives 38, offset 9 gives
// 286, cut to 30. It repeats after 256 bytes, so moving data by a multiple of 256 would leave the
// mask unchanged; a test of moved records needs another distance.
std::uint8_t place_byte(std::int64_t at) { return static_cast<std::uint8_t>(at * 31 + 7); }

// Wraps the classic reader of records and undoes or reports what VariantSink did to them. Variants
// that this class doesn't name pass straight through, so their fault shows elsewhere.
class VariantSource final : public zol::RecordSource {
  public:
    VariantSource(Variant v, std::unique_ptr<zol::RecordSource> inner) : v_(v), inner_(std::move(inner)) {}
    int read_header(zol::LockArchive& archive, zol::RecordHeader& header) override {
        const int r = inner_->read_header(archive, header);
        // A header is there to correct only when the inner call returns 1; other results go back
        // untouched. The size grows here because the classic reader knows nothing of the trailer,
        // and a walk without it would take the trailer for the next header.
        if (r == 1 && v_ == Variant::trailer) header.stored_length += trailer_length;
        return r;
    }
    std::size_t read_data(zol::LockArchive& archive, void* data, std::size_t length) override {
        // Taken before the inner read, which moves the archive's position. Afterwards it would be
        // the place behind the data, and the mask would be wrong.
        const std::int64_t at = archive.tell();
        const std::size_t got = inner_->read_data(archive, data, length);
        // The sink masks first and enciphers second, so the mask comes off after the inner read
        // has deciphered. Only the bytes actually read are touched; the rest of the caller's
        // buffer stays as it was after a short read.
        if (v_ == Variant::offset_keyed)
            for (std::size_t i = 0; i < got; ++i)
                static_cast<std::uint8_t*>(data)[i] ^= place_byte(at + static_cast<std::int64_t>(i));
        return got;
    }

  private:
    Variant v_;
    std::unique_ptr<zol::RecordSource> inner_;
};

// The writing side of the wrapper. Headers go through unchanged, so whatever a variant does to the
// data or behind them, the header still states the data length the caller gave.
class VariantSink final : public zol::RecordSink {
  public:
    VariantSink(Variant v, std::unique_ptr<zol::RecordSink> inner) : v_(v), inner_(std::move(inner)) {}
    zol::Outcome begin(zol::ArchiveWriter& writer, RecordLayout layout, std::string_view lock_name,
                       std::uint32_t data_length, const zol::LockDate& date) override {
        return inner_->begin(writer, layout, lock_name, data_length, date);
    }
    zol::Outcome write_data(zol::ArchiveWriter& writer, std::uint8_t* data, std::size_t length) override {
        // The caller is still told that all went well. The test for zero keeps an empty run from
        // wrapping round to a huge length. A run of one byte becomes an empty one.
        if (v_ == Variant::drops_data_byte && length > 0) --length;
        if (v_ == Variant::offset_keyed) {
            // The writer buffers, so the archive's own position lags behind. The place where the
            // next byte will land is that position plus the bytes still held: at 1000 with 24
            // held, it is 1024. VariantSource sees this same number when it reads the byte back.
            const std::int64_t at = writer.archive().tell() + static_cast<std::int64_t>(writer.held());
            // Masks the caller's buffer in place, before the inner sink enciphers it.
            for (std::size_t i = 0; i < length; ++i) data[i] ^= place_byte(at + static_cast<std::int64_t>(i));
        }
        return inner_->write_data(writer, data, length);
    }
    zol::Outcome end(zol::ArchiveWriter& writer) override {
        // The inner sink finishes first, so the trailer comes behind everything the classic record
        // consists of. A failure there stops the record before any trailer is added.
        if (zol::Outcome o = inner_->end(writer); !o) return o;
        if (v_ != Variant::trailer) return {};
        // Appended as they are, without the key stream. No check here looks at their value; what
        // counts is that the engine steps over them.
        const Bytes trailer(trailer_length, 0xA5);
        return writer.append(trailer.data(), trailer.size());
    }

  private:
    Variant v_;
    std::unique_ptr<zol::RecordSink> inner_;
};

// A classic format with one property changed. The inner ClassicFormat does the real work, and the
// variant also goes to the source and sink made here, so that a change on writing and its
// counterpart on reading belong together.
class VariantFormat final : public zol::ArchiveFormat {
  public:
    VariantFormat(Variant v, const zol::Key& key) : v_(v), inner_(key) {}
    zol::FormatId id() const override { return inner_.id(); }
    std::uint32_t records_offset() const override {
        // Just the reported number moves; write_leading_block below still writes the classic
        // block, so the first record really begins one byte earlier than stated.
        return inner_.records_offset() + (v_ == Variant::shifted_records ? 1 : 0);
    }
    zol::Outcome write_leading_block(zol::ArchiveWriter& writer) const override {
        return inner_.write_leading_block(writer);
    }
    std::uint32_t header_length(RecordLayout layout) const override { return inner_.header_length(layout); }
    std::uint64_t stored_length(RecordLayout layout, std::uint64_t data_length) const override {
        // The size of the whole record, header included. The trailer variant must add the same 16
        // bytes here as VariantSource adds to a header read from disk. The short variant lies here
        // alone: the source still reports the true size, and lists_as_written finds the two a byte
        // apart.
        const std::uint64_t n = inner_.stored_length(layout, data_length);
        if (v_ == Variant::trailer) return n + trailer_length;
        return v_ == Variant::short_stored_length ? n - 1 : n;
    }
    std::unique_ptr<zol::RecordSource> record_source() const override {
        return std::make_unique<VariantSource>(v_, inner_.record_source());
    }
    std::unique_ptr<zol::RecordSink> record_sink() const override {
        return std::make_unique<VariantSink>(v_, inner_.record_sink());
    }
    zol::Outcome rewrite_header(zol::LockArchive& archive, std::uint32_t offset,
                                const zol::RecordHeader& header, std::string_view new_name,
                                Bytes& bytes) const override {
        if (v_ == Variant::rewrite_other_layout) {
            // Room for the longest header, cut to the length actually built further down. A
            // 103-byte header thus comes back as 102 bytes, and a 102-byte one as 103.
            bytes.assign(zol::max_header_length, 0);
            const auto other =
                header.header_length == zol::zol_header_length ? RecordLayout::winzol : RecordLayout::zol;
            const int n =
                zol::build_classic_header(other, new_name, header.data_length, header.date, bytes.data());
            // A name that is too long is still refused properly, so rewrite_keeps_length gets past
            // its 81-byte name and stops at the comparison of sizes, the fault meant to be found.
            if (n < 0) return zol::Outcome::failed(zol::Failure::lock_name_too_long, new_name);
            bytes.resize(static_cast<std::size_t>(n));
            // Enciphered with a fresh stream from the header's first byte, as a record on disk is,
            // which leaves the length as the one thing wrong with the result.
            zol::KeyStream(inner_.key()).apply(bytes.data(), bytes.size());
            return {};
        }
        if (v_ == Variant::rewrite_left_plain) {
            // The length is right here, so the comparison of sizes passes. The fault shows once
            // the plain bytes are in the archive and the next load deciphers them.
            bytes.assign(header.header_length, 0);
            if (zol::build_record_header_of_length(header.header_length, new_name, header.data_length,
                                                   header.date, bytes.data()) < 0)
                return zol::Outcome::failed(zol::Failure::lock_name_too_long, new_name);
            return {};
        }
        return inner_.rewrite_header(archive, offset, header, new_name, bytes);
    }

  private:
    Variant v_;
    zol::ClassicFormat inner_;
};

// Makes VariantFormat objects by the same steps for writing and for reading: a key from the
// password, then the format around it. The variant is fixed when the module is built.
class VariantModule final : public zol::FormatModule {
  public:
    explicit VariantModule(Variant v) : v_(v) {}
    zol::FormatId id() const override { return zol::FormatId::classic; }
    // The checks call open on the module directly, so for these variants nothing has to be told
    // apart by the first bytes.
    bool recognises(std::span<const std::uint8_t>) const override { return true; }
    zol::Outcome open(std::string_view pw, zol::LockArchive& archive,
                      std::shared_ptr<const zol::ArchiveFormat>& format) const override {
        // A password from which no key can be derived counts as a wrong one and names the archive,
        // as wrong_password expects of each refusal. This holds for any_password_opens too, which
        // ignores just the check after it.
        std::optional<zol::Key> key = zol::derive_key(pw);
        if (!key) return zol::Outcome::failed(zol::Failure::wrong_password, archive.name());
        // The check runs before the variant is looked at, so any_password_opens makes the same
        // calls as the others and differs in dropping the verdict.
        if (zol::Outcome o = zol::check_password(*key, archive); !o && v_ != Variant::any_password_opens)
            return o;
        // Set on success alone. After a refusal the caller's pointer is left as it was, and
        // wrong_password tests that it is still null.
        format = std::make_shared<const VariantFormat>(v_, *key);
        return {};
    }
    zol::Outcome create(std::string_view pw,
                        std::shared_ptr<const zol::ArchiveFormat>& format) const override {
        std::optional<zol::Key> key = zol::derive_key(pw);
        // There is no archive yet when a format is created, so this failure carries no name.
        if (!key) return zol::Outcome::failed(zol::Failure::wrong_password);
        // The archive key is a constant, so formats created from the same password share one key.
        // Opening doesn't rely on this: open derives its key from the password and the archive.
        format = std::make_shared<const VariantFormat>(v_, key->with_archive_key(0x5A));
        return {};
    }

  private:
    Variant v_;
};

// ---- The checks ----

struct Lock {
    std::string name;
    RecordLayout layout;
    // The data are not kept with the lock. data_of makes them again whenever they are to be
    // written or compared.
    std::size_t length;
};

// Both layouts; a name with a CP932 lead byte before 0x5C and one of the longest; no data, one
// byte, and more data than the classic ring's period and the writer's buffer.
const std::vector<Lock> sample_locks = {
    {"a.txt", RecordLayout::zol, 0},
    {"b.bin", RecordLayout::winzol, 1},
    {"\x95\x5c\x8e\xa6.txt", RecordLayout::zol, 5000},
    {std::string(80, 'n'), RecordLayout::winzol, 70001},
};

// The seed comes from the two lengths, so the same lock gives the same bytes each time: "a.txt"
// with no data has seed 5, the lock of 5000 bytes with its 8-byte name has 5008. A new name of
// another length changes the seed, which is why data read after a rename are compared with those
// of the old lock.
Bytes data_of(const Lock& lock) {
    return random_bytes(lock.length, static_cast<unsigned>(lock.name.size() + lock.length));
}

// Gives the failure as its number, with the name and system error it carries. The checks put their
// own words in front, so a message tells the step as well as the cause.
std::string describe(const zol::Outcome& o) {
    return "failure " + std::to_string(static_cast<int>(o.failure)) + " (" + o.name + ", errno " +
           std::to_string(o.error) + ")";
}

// One check's folder with the steps the checks share. Each step opens the archive for itself and
// lets go of it on return, so the next one sees what is in the file rather than what an earlier
// object remembers. An empty string means success.
struct Workbench {
    Folder folder;
    // Built from folder, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::string name = folder.dos_at("lock.zol");

    // A new archive of the locks, through a format the module makes.
    std::string write(const zol::FormatModule& module, std::shared_ptr<const zol::ArchiveFormat>& format,
                      const std::vector<Lock>& locks, const std::string& archive = "lock.zol") {
        // A format handed in is used as it is, and one is created only for a null pointer.
        // records_move_as_bytes depends on this to write two archives under one key.
        if (!format)
            if (zol::Outcome o = module.create(password, format); !o) return "create: " + describe(o);
        zol::LockArchive file;
        if (zol::Outcome o = file.open(folder.dos_at(archive), zol::ArchiveAccess::create); !o)
            return "open to write: " + describe(o);
        // Declared after file, so it is destroyed first, while the archive it writes to still
        // exists.
        zol::ArchiveWriter writer(file);
        if (zol::Outcome o = format->write_leading_block(writer); !o) return "leading block: " + describe(o);
        for (const Lock& lock : locks) {
            // One free file serves all the locks in turn. The File object below ends with each
            // pass of the loop, before the next pass writes this file again.
            folder.write("free.bin", data_of(lock));
            dos::File free;
            if (!free.open(folder.dos_at("free.bin"), dos::OpenMode::read)) return "free file";
            if (zol::Outcome o = zol::write_record(*format, lock.layout, writer, lock.name, lock_date, free,
                                                   static_cast<std::uint32_t>(lock.length), "free.bin");
                !o)
                return "write " + lock.name + ": " + describe(o);
        }
        return {};
    }

    // The archive's format opened afresh from the password, and its catalogue.
    std::string load(const zol::FormatModule& module, std::shared_ptr<const zol::ArchiveFormat>& format,
                     zol::Catalogue& catalogue, const std::string& archive = "lock.zol") {
        zol::LockArchive file;
        if (zol::Outcome o = file.open(folder.dos_at(archive), zol::ArchiveAccess::read); !o)
            return "open to read: " + describe(o);
        // The format comes from the password and the file alone and replaces whatever the caller's
        // pointer held, so nothing known from writing helps the reading.
        if (zol::Outcome o = module.open(password, file, format); !o) return "open format: " + describe(o);
        if (zol::Outcome o = zol::load_catalogue(*format, file, catalogue); !o)
            return "catalogue: " + describe(o);
        return {};
    }

    // Every record's data as read through the format.
    std::string read_all(const zol::ArchiveFormat& format, const zol::Catalogue& catalogue,
                         std::vector<Bytes>& data, const std::string& archive = "lock.zol") {
        zol::LockArchive file;
        if (zol::Outcome o = file.open(folder.dos_at(archive), zol::ArchiveAccess::read); !o)
            return "open to read: " + describe(o);
        zol::RecordReader reader(format, file);
        for (const zol::CatalogueEntry& e : catalogue) {
            zol::RecordHeader h;
            if (reader.header_at(e.record_offset, h) != 1) return "header of " + e.name + " unread";
            // One byte more than the data is asked for, so a reader that runs on into a trailer or
            // the next record gives itself away: for 5000 bytes of data, 5001 are wanted and
            // exactly 5000 must come. An empty lock is still asked for one byte and must give
            // none.
            Bytes bytes(e.data_length + 1);
            const std::size_t got = reader.read_data(bytes.data(), bytes.size());
            if (got != e.data_length) return "data of " + e.name + ": " + std::to_string(got) + " bytes";
            bytes.resize(got);
            // Appended in catalogue order, so data[i] belongs to catalogue[i]. The callers start
            // with an empty vector.
            data.push_back(std::move(bytes));
        }
        return {};
    }

    std::uint64_t length(const std::string& archive = "lock.zol") const {
        return std::filesystem::file_size(folder.host_at(archive));
    }
};

// What the catalogue says of the locks written, in order, at the offsets the format's sizes give.
std::string lists_as_written(const zol::ArchiveFormat& format, const zol::Catalogue& catalogue,
                             const std::vector<Lock>& locks, std::uint64_t archive_length) {
    // Comes first because the loop indexes the catalogue by the locks' positions.
    if (catalogue.size() != locks.size()) return std::to_string(catalogue.size()) + " records listed";
    // The offset at which the next record must begin. Counted from here, the classic sizes of
    // sample_locks are 103, 103, 5103 and 70103, so the records begin at 0, 103, 206 and 5309 and
    // end at 75412. With trailers the end is 64 bytes further.
    std::uint64_t at = format.records_offset();
    for (std::size_t i = 0; i < locks.size(); ++i) {
        const zol::CatalogueEntry& e = catalogue[i];
        const Lock& lock = locks[i];
        if (e.name != lock.name) return "record " + std::to_string(i) + " named " + e.name;
        if (e.record_offset != at) return lock.name + " at " + std::to_string(e.record_offset);
        if (e.data_length != lock.length) return lock.name + " holds " + std::to_string(e.data_length);
        if (!(e.date == lock_date)) return lock.name + ": date differs";
        if (e.header_length != format.header_length(lock.layout))
            return lock.name + ": header of " + std::to_string(e.header_length);
        // The size read from disk against the size the format computes. It must hold before
        // record_end is used below, since the next expected offset builds on it.
        if (e.stored_length != format.stored_length(lock.layout, lock.length))
            return lock.name + ": " + std::to_string(e.stored_length) + " bytes on disk";
        at = e.record_end();
    }
    // The last record must end exactly where the file does; bytes lost or left over show here even
    // when each entry looks right by itself.
    if (at != archive_length)
        return "records end at " + std::to_string(at) + " of " + std::to_string(archive_length);
    return {};
}

// Writes the sample locks, opens the archive with a second format object, and compares catalogue,
// end of archive and data in that order. The data come last because read_all relies on the offsets
// and lengths already compared.
std::string round_trip(const zol::FormatModule& module) {
    Workbench run;
    std::shared_ptr<const zol::ArchiveFormat> writer;
    if (std::string e = run.write(module, writer, sample_locks); !e.empty()) return e;
    std::shared_ptr<const zol::ArchiveFormat> reader;
    zol::Catalogue catalogue;
    if (std::string e = run.load(module, reader, catalogue); !e.empty()) return e;
    if (std::string e = lists_as_written(*reader, catalogue, sample_locks, run.length()); !e.empty())
        return e;
    if (zol::Outcome o = zol::check_archive_end(catalogue, static_cast<std::int64_t>(run.length())); !o)
        return "end check: " + describe(o);
    std::vector<Bytes> data;
    if (std::string e = run.read_all(*reader, catalogue, data); !e.empty()) return e;
    for (std::size_t i = 0; i < sample_locks.size(); ++i)
        if (data[i] != data_of(sample_locks[i])) return sample_locks[i].name + ": data differ";
    return {};
}

std::string wrong_password(const zol::FormatModule& module) {
    Workbench run;
    std::shared_ptr<const zol::ArchiveFormat> writer;
    if (std::string e = run.write(module, writer, {sample_locks[0]}); !e.empty()) return e;
    zol::LockArchive file;
    if (zol::Outcome o = file.open(run.name, zol::ArchiveAccess::read); !o) return describe(o);
    // All guesses go to the same open archive, so a refused attempt must leave it fit for another
    // one.
    for (const std::string& guess : {std::string("kek"), std::string("KEJ"), std::string()}) {
        std::shared_ptr<const zol::ArchiveFormat> format;
        const zol::Outcome o = module.open(guess, file, format);
        // The kind of failure is not enough: it must also name the archive the caller opened.
        if (o.failure != zol::Failure::wrong_password || o.name != run.name)
            return "\"" + guess + "\" gives " + describe(o);
        if (format) return "\"" + guess + "\" gives a format";
    }
    // The right password on the same open archive, after three refusals. An open that relied on
    // the position left by the one before would fail here.
    std::shared_ptr<const zol::ArchiveFormat> format;
    if (zol::Outcome o = module.open(password, file, format); !o || !format)
        return "the password after wrong ones: " + describe(o);
    return {};
}

// Every record renamed in turn, each header written over the old one at its place.
std::string rewrite_keeps_length(const zol::FormatModule& module) {
    Workbench run;
    std::shared_ptr<const zol::ArchiveFormat> format;
    if (std::string e = run.write(module, format, sample_locks); !e.empty()) return e;
    // Only the names change in this copy; layouts and lengths stay, so lists_as_written can hold
    // the renamed archive to the same offsets and sizes as before.
    std::vector<Lock> renamed = sample_locks;
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        zol::Catalogue catalogue;
        std::shared_ptr<const zol::ArchiveFormat> reader;
        // Loaded afresh in each pass, so a header spoilt by one rename is met by the next pass,
        // and the last one by the load after the loop.
        if (std::string e = run.load(module, reader, catalogue); !e.empty()) return e;
        zol::LockArchive file;
        if (zol::Outcome o = file.open(run.name, zol::ArchiveAccess::read); !o) return describe(o);
        zol::RecordReader records(*reader, file);
        zol::RecordHeader header;
        if (records.header_at(catalogue[i].record_offset, header) != 1) return "header unread";
        Bytes bytes;
        // The longest sample name has 80 bytes and was accepted when written; one byte more must
        // be refused with this very failure, before anything reaches the archive.
        if (zol::Outcome o =
                reader->rewrite_header(file, catalogue[i].record_offset, header, std::string(81, 'x'), bytes);
            o.failure != zol::Failure::lock_name_too_long)
            return "an 81-byte name gives " + describe(o);
        // Even records get a name ending in a two-byte character whose second byte is 0x5C, odd
        // ones a plain extension: "renamed1.TXT" for the second. Both lengths differ from the old
        // names, yet the header must not change its size.
        renamed[i].name = "renamed" + std::to_string(i) + (i % 2 ? ".TXT" : "\x83\x5c");
        if (zol::Outcome o =
                reader->rewrite_header(file, catalogue[i].record_offset, header, renamed[i].name, bytes);
            !o)
            return "rewrite: " + describe(o);
        // The header is written over the old one in place. A byte more would overwrite the first
        // byte of data, a byte less would leave an old one behind.
        if (bytes.size() != header.header_length)
            return renamed[i].name + ": " + std::to_string(bytes.size()) + " bytes for a header of " +
                   std::to_string(header.header_length);
        // The archive is let go before the host stream opens the same file for writing.
        file.close();
        // Opened for reading as well because writing alone would empty the file first; binary
        // keeps the bytes from being translated.
        std::fstream out(run.folder.host_at("lock.zol"), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(catalogue[i].record_offset);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return "host write";
    }
    zol::Catalogue catalogue;
    std::shared_ptr<const zol::ArchiveFormat> reader;
    if (std::string e = run.load(module, reader, catalogue); !e.empty()) return "after renames: " + e;
    if (std::string e = lists_as_written(*reader, catalogue, renamed, run.length()); !e.empty())
        return "after renames: " + e;
    std::vector<Bytes> data;
    if (std::string e = run.read_all(*reader, catalogue, data); !e.empty()) return "after renames: " + e;
    // Compared with the data of the old locks: data_of takes its seed from the name's length, so
    // the renamed lock would give other bytes.
    for (std::size_t i = 0; i < sample_locks.size(); ++i)
        if (data[i] != data_of(sample_locks[i])) return renamed[i].name + ": data differ after renames";
    return {};
}

// A record copied as raw bytes behind other records of another archive with the same key (how
// delete and update move records) reads back as it was.
std::string records_move_as_bytes(const zol::FormatModule& module) {
    Workbench run;
    // Created by the first write and handed to the second, so both archives have the same key and
    // a record of one can be read in the other.
    std::shared_ptr<const zol::ArchiveFormat> format;
    const std::vector<Lock> first = {sample_locks[2], sample_locks[3]};
    const std::vector<Lock> second = {sample_locks[1]};
    if (std::string e = run.write(module, format, first); !e.empty()) return e;
    if (std::string e = run.write(module, format, second, "other.zol"); !e.empty()) return e;
    zol::Catalogue catalogue;
    std::shared_ptr<const zol::ArchiveFormat> reader;
    if (std::string e = run.load(module, reader, catalogue); !e.empty()) return e;
    if (catalogue.size() != first.size()) return "first archive lists " + std::to_string(catalogue.size());
    const Bytes a = run.folder.read_bytes("lock.zol");
    Bytes b = run.folder.read_bytes("other.zol");
    // Copies from the record's offset to its end on disk, which takes in bytes a format adds
    // behind the data. The record already in other.zol takes 103 bytes in the classic format, so
    // both copies land 103 bytes further on than they were. For offset_keyed that shifts each mask
    // byte by 121 (103 * 31, modulo 256), and no data byte reads back the same.
    for (const zol::CatalogueEntry& e : catalogue)
        b.insert(b.end(), a.begin() + e.record_offset,
                 a.begin() + static_cast<std::ptrdiff_t>(e.record_end()));
    run.folder.write("other.zol", b);

    // The order the second archive must now list: its own record first, then the two copied ones
    // in their old order.
    const std::vector<Lock> all = {sample_locks[1], sample_locks[2], sample_locks[3]};
    zol::Catalogue moved;
    if (std::string e = run.load(module, reader, moved, "other.zol"); !e.empty()) return "moved: " + e;
    if (std::string e = lists_as_written(*reader, moved, all, run.length("other.zol")); !e.empty())
        return "moved: " + e;
    std::vector<Bytes> data;
    if (std::string e = run.read_all(*reader, moved, data, "other.zol"); !e.empty()) return "moved: " + e;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (data[i] != data_of(all[i])) return all[i].name + ": data differ once moved";
    return {};
}

// A check with the name it is reported under. A plain function pointer is enough because a check
// keeps nothing between runs; it builds its own Workbench.
struct Check {
    const char* name;
    std::string (*run)(const zol::FormatModule&);
};

const Check checks[] = {
    {"round_trip", round_trip},
    {"wrong_password", wrong_password},
    {"rewrite_keeps_length", rewrite_keeps_length},
    {"records_move_as_bytes", records_move_as_bytes},
};

// The names become part of the test names, where googletest takes letters, digits and underscores,
// and each must be unique within its suite.
std::string check_name(const testing::TestParamInfo<Check>& info) { return info.param.name; }
void PrintTo(const Check& c, std::ostream* os) { *os << c.name; }

// ---- Every module passes every check ----

class ClassicContract : public testing::TestWithParam<Check> {};

// Comparing with the empty string rather than testing for it makes a failed run print what the
// check said.
TEST_P(ClassicContract, Holds) { EXPECT_EQ(GetParam().run(zol::format_module(zol::FormatId::classic)), ""); }

INSTANTIATE_TEST_SUITE_P(Checks, ClassicContract, testing::ValuesIn(checks), check_name);

class TrailerContract : public testing::TestWithParam<Check> {};

// The module is a temporary that lives until the whole expression is done, which covers the
// check's run.
TEST_P(TrailerContract, Holds) { EXPECT_EQ(GetParam().run(VariantModule(Variant::trailer)), ""); }

INSTANTIATE_TEST_SUITE_P(Checks, TrailerContract, testing::ValuesIn(checks), check_name);

// ---- Each broken module is caught by the check that is there for it ----

struct Breakage {
    // Pairs a broken variant with the one check that has to notice it. What the other checks make
    // of the variant is not tested.
    const char* name;
    Variant variant;
    std::string (*caught_by)(const zol::FormatModule&);
};

void PrintTo(const Breakage& b, std::ostream* os) { *os << b.name; }

class BrokenModule : public testing::TestWithParam<Breakage> {};

// Whatever message the check gives counts as caught; its wording is not compared.
TEST_P(BrokenModule, IsCaught) { EXPECT_NE(GetParam().caught_by(VariantModule(GetParam().variant)), ""); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModule,
    testing::Values(Breakage{"drops_data_byte", Variant::drops_data_byte, round_trip},
                    Breakage{"short_stored_length", Variant::short_stored_length, round_trip},
                    Breakage{"shifted_records", Variant::shifted_records, round_trip},
                    Breakage{"any_password_opens", Variant::any_password_opens, wrong_password},
                    Breakage{"rewrite_other_layout", Variant::rewrite_other_layout, rewrite_keeps_length},
                    Breakage{"rewrite_left_plain", Variant::rewrite_left_plain, rewrite_keeps_length},
                    Breakage{"offset_keyed", Variant::offset_keyed, records_move_as_bytes}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The engine's sizes come from the format ----

// Add and update refuse to append behind a record cut short: for a format that stores more than a
// record's header and data, a cut inside those bytes is a cut too.
struct Cut {
    const char* name;
    std::uint64_t bytes;  // cut from the end
    // The expected verdict. A refusal appears as Failure::archive_read.
    bool refused;
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class FormatEndCheck : public testing::TestWithParam<Cut> {};

TEST_P(FormatEndCheck, GoesByTheSizeOnDisk) {
    const VariantModule module(Variant::trailer);
    Workbench run;
    std::shared_ptr<const zol::ArchiveFormat> format;
    ASSERT_EQ(run.write(module, format, {sample_locks[1], sample_locks[2]}), "");
    zol::Catalogue catalogue;
    ASSERT_EQ(run.load(module, format, catalogue), "");
    // The file itself stays whole, and so does its catalogue; only the length given to the end
    // check is reduced. The last record takes 103 + 5000 + 16 = 5119 bytes. A check that counted
    // header and data alone would accept the cuts of 1 and 16 bytes and refuse just the one of 17.
    const auto length = static_cast<std::int64_t>(run.length() - GetParam().bytes);
    EXPECT_EQ(zol::check_archive_end(catalogue, length).failure,
              GetParam().refused ? zol::Failure::archive_read : zol::Failure::none);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatEndCheck,
                         testing::Values(Cut{"whole", 0, false}, Cut{"one_byte_of_its_own", 1, true},
                                         Cut{"all_its_own_bytes", trailer_length, true},
                                         Cut{"into_the_data", trailer_length + 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 32-bit limit is checked on what a record takes on disk.
constexpr std::uint64_t limit = zol::max_archive_length;
// 103 + 1000 = 1103 bytes for the classic format; the WINZOL layout below comes to 1102, and a
// trailer adds 16 to either.
constexpr std::uint64_t zol_record = zol::zol_header_length + 1000;  // 1000 bytes of data
constexpr std::uint64_t winzol_record = zol::winzol_header_length + 1000;

struct Fit {
    const char* name;
    // Chooses the format under test: the classic one, or the variant with its own bytes behind
    // each record.
    bool trailer;
    RecordLayout layout;
    std::uint64_t archive_length;
    std::uint64_t data_length;
    zol::Failure failure;
};

void PrintTo(const Fit& f, std::ostream* os) { *os << f.name; }

class FormatRecordFits : public testing::TestWithParam<Fit> {};

TEST_P(FormatRecordFits, CountsWhatTheFormatStores) {
    const Fit& p = GetParam();
    // Only sizes are asked of the formats here, so the key's value doesn't matter. value_or spares
    // the test an unchecked optional.
    const zol::Key key = zol::derive_key(password).value_or(zol::Key{});
    const zol::ClassicFormat classic(key);
    const VariantFormat trailer(Variant::trailer, key);
    // The cast gives both branches a common base. The two classes are unrelated to each other, so
    // the conditional wouldn't compile without it.
    const zol::ArchiveFormat& format = p.trailer ? static_cast<const zol::ArchiveFormat&>(trailer) : classic;
    const zol::Outcome o =
        zol::record_fits(format, p.layout, p.archive_length, p.data_length, "free.bin", "lock.zol");
    EXPECT_EQ(o.failure, p.failure);
    // The two failures name the files the other way round: an archive grown too large names the
    // archive with the free file as the other, a free file too large names the free file itself.
    if (p.failure == zol::Failure::archive_too_large) {
        EXPECT_EQ(o.name, "lock.zol");
        EXPECT_EQ(o.other, "free.bin");
    }
    if (p.failure == zol::Failure::free_too_large) {
        EXPECT_EQ(o.name, "free.bin");
    }
}

// A record may end exactly at the limit and not one byte past it. With a trailer, limit - 1103 -
// 16 + 1119 gives the limit and fits; starting at limit - 1103 ends 16 bytes over, though the
// classic format would fit there. The last case starts from an empty archive, so the data alone
// are to blame.
INSTANTIATE_TEST_SUITE_P(Cases, FormatRecordFits,
                         testing::Values(Fit{"classic_ends_at_the_limit", false, RecordLayout::zol,
                                             limit - zol_record, 1000, zol::Failure::none},
                                         Fit{"classic_one_over", false, RecordLayout::zol,
                                             limit - zol_record + 1, 1000, zol::Failure::archive_too_large},
                                         Fit{"winzol_layout_a_byte_shorter", false, RecordLayout::winzol,
                                             limit - winzol_record, 1000, zol::Failure::none},
                                         Fit{"own_bytes_fit", true, RecordLayout::zol,
                                             limit - zol_record - trailer_length, 1000, zol::Failure::none},
                                         Fit{"own_bytes_pass_the_limit", true, RecordLayout::zol,
                                             limit - zol_record, 1000, zol::Failure::archive_too_large},
                                         Fit{"data_of_4_gib", true, RecordLayout::zol, 0, limit + 1,
                                             zol::Failure::free_too_large}),
                         [](const auto& info) { return std::string(info.param.name); });

// A classic header is rewritten only in a layout of the suite's writers: another one may have the
// same length (a name field with a 1-byte length makes 102 bytes, as WINZOL's), and a rewrite in
// the writers' layout would spoil it.
struct ForeignLayout {
    // A header made by hand or by the engine's builder, with what a rewrite should do. The reader
    // has to take all of them; the rewrite is what tells them apart.
    const char* name;
    Bytes plain;  // the header as written, before the ring
    bool rewritten;
};

// Lays out one field: tag, width of the length, the length in that many bytes with the lowest
// first, then the value. The length is given apart from the value because the 'F' field's counts
// the data behind the header: field('F', 4, 5, {}) gives 'F', 4, 5, 0, 0, 0. The width must not
// exceed 4, the bytes in a 32-bit length.
Bytes field(char tag, std::uint8_t width, std::uint32_t length, const Bytes& value) {
    Bytes out{static_cast<std::uint8_t>(tag), width};
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Joins the fields in the order given, with nothing between them.
Bytes header_of(std::initializer_list<Bytes> fields) {
    Bytes out;
    for (const Bytes& f : fields) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// The one header here that comes from the engine's own builder, 103 bytes long. The builder fills
// a buffer of the greatest length and returns what it used. The data length of 5 matches the five
// bytes the test puts behind each header.
Bytes zol_header() {
    Bytes out(zol::max_header_length);
    out.resize(static_cast<std::size_t>(zol::build_record_header("a.txt", 5, lock_date, out.data())));
    return out;
}

// The value of a name field: the name, then zeros up to 81 bytes.
const Bytes name_value = [] {
    Bytes v(81, 0);
    v[0] = 'a';
    return v;
}();
// lock_date as stored, the year with its low byte first: 0x07E8 is 2024.
const Bytes date_value = {0xE8, 0x07, 5, 17, 13, 45, 30, 0};

void PrintTo(const ForeignLayout& f, std::ostream* os) { *os << f.name; }

class ClassicRewrite : public testing::TestWithParam<ForeignLayout> {};

TEST_P(ClassicRewrite, KeepsOnlyTheWritersLayouts) {
    const ForeignLayout& p = GetParam();
    Folder folder;
    const zol::Key key = zol::derive_key(password).value_or(zol::Key{}).with_archive_key(0x3C);
    const zol::ClassicFormat format(key);
    Bytes bytes;
    // Builds the leading block by hand: the key's check pattern combined with the archive key,
    // except for the last byte, which is the archive key itself. The format is made straight from
    // the key, so no password check reads the block, but the records have to begin behind it.
    const auto pattern = key.check_pattern();
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) bytes.push_back(pattern[i] ^ 0x3C);
    bytes.push_back(0x3C);
    Bytes record = p.plain;
    // Five bytes of data, as each header's 'F' field says.
    for (std::uint8_t b : {1, 2, 3, 4, 5}) record.push_back(b);
    // Header and data are enciphered in one run, so the stream carries on from the header's last
    // byte into the data.
    zol::KeyStream(key).apply(record.data(), record.size());
    bytes.insert(bytes.end(), record.begin(), record.end());
    folder.write("lock.zol", bytes);

    zol::LockArchive file;
    ASSERT_TRUE(file.open(folder.dos_at("lock.zol"), zol::ArchiveAccess::read));
    zol::RecordReader reader(format, file);
    zol::RecordHeader header;
    // The foreign layouts must read as valid headers first; otherwise the refusal below could come
    // from a damaged record and prove nothing about the rewrite.
    ASSERT_EQ(reader.first_header(header), 1);
    ASSERT_EQ(header.header_length, p.plain.size());
    Bytes rewritten;
    const zol::Outcome o = format.rewrite_header(file, reader.record_offset(), header, "b.txt", rewritten);
    // The new name is short enough for any of the headers, so a refusal is about the layout. It is
    // reported as archive_read, not as a name too long.
    EXPECT_EQ(o.failure, p.rewritten ? zol::Failure::none : zol::Failure::archive_read);
    if (p.rewritten) {
        EXPECT_EQ(rewritten.size(), p.plain.size());
    }
}

// The lengths alone can't tell the layouts apart. A one-byte name length gives 84 + 12 + 6 = 102
// bytes, as in WINZOL's layout; a name field of 82 with a date of 7 gives 86 + 11 + 6 = 103, as in
// ZOL's. The last two cases have 106 and 104 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassicRewrite,
    testing::Values(ForeignLayout{"zol_layout", zol_header(), true},
                    ForeignLayout{"name_length_of_one_byte_at_102_bytes",
                                  header_of({field('N', 1, 81, name_value), field('T', 2, 8, date_value),
                                             field('F', 4, 5, {})}),
                                  false},
                    ForeignLayout{
                        "name_field_of_82_bytes_at_103_bytes",
                        header_of({field('N', 2, 82, Bytes(82, 'a')),
                                   field('T', 2, 7, Bytes(date_value.begin(), date_value.end() - 1)),
                                   field('F', 4, 5, {})}),
                        false},
                    ForeignLayout{"unknown_field_before_the_data",
                                  header_of({field('N', 2, 81, name_value), field('T', 2, 8, date_value),
                                             field('X', 1, 0, {}), field('F', 4, 5, {})}),
                                  false},
                    ForeignLayout{"date_of_nine_bytes",
                                  header_of({field('N', 2, 81, name_value),
                                             field('T', 2, 9, Bytes{0xE8, 0x07, 5, 17, 13, 45, 30, 0, 0}),
                                             field('F', 4, 5, {})}),
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// The format is told by the archive's first bytes, and opened with the password.
TEST(OpenArchiveFormat, TellsTheFormatAndChecksThePassword) {
    Workbench run;
    std::shared_ptr<const zol::ArchiveFormat> writer;
    // Written through the engine's own classic module, since open_archive_format chooses among the
    // engine's modules and knows nothing of the variants here.
    ASSERT_EQ(run.write(zol::format_module(zol::FormatId::classic), writer, {sample_locks[1]}), "");
    zol::LockArchive file;
    ASSERT_TRUE(file.open(run.name, zol::ArchiveAccess::read));
    std::shared_ptr<const zol::ArchiveFormat> format;
    // A wrong password must be reported as such, with the archive's name, and leave the pointer
    // null. That shows the format was recognised before the password was tried.
    const zol::Outcome wrong = zol::open_archive_format("kek", file, format);
    EXPECT_EQ(wrong.failure, zol::Failure::wrong_password);
    EXPECT_EQ(wrong.name, run.name);
    EXPECT_FALSE(format);
    // The same open archive again, now with the right password, so the refused attempt must not
    // have spoilt it.
    ASSERT_TRUE(zol::open_archive_format(password, file, format));
    ASSERT_TRUE(format);
    EXPECT_EQ(format->id(), zol::FormatId::classic);
    zol::Catalogue catalogue;
    // Reading the one record by name shows that the format returned has a working key, beyond
    // having the right id.
    ASSERT_TRUE(zol::load_catalogue(*format, file, catalogue));
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].name, sample_locks[1].name);
}

}  // namespace
