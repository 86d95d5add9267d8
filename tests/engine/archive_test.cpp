/*
 * Tests the archive format from both ends: what the engine writes must read back, and layouts its
 * writers never make must be taken or refused by fixed rules. Keys come from a password and get
 * their archive key byte from the check block at the start of an archive, so a test reading an
 * archive with a fresh key runs verify_password before it reads records. Fixture tests work on
 * lock.zol in their own folder, made by write_archive, by hand through Crafted or by append_with,
 * then cut, shifted or held open as the case needs. Further tests cover header bytes, sharing,
 * failed writes, buffering, the 32-bit size limit and files that change size.
 */
#include "engine/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "engine/change.h"
#include "engine/fileserv.h"
#include "engine_test_util.h"
#include "platform/dos/file.h"
#include "tests/support/test_hooks.h"

namespace {

using engine_test::Folder;
using engine_test::random_bytes;

// The last value is the reserved byte, the eighth of the date field. It is 0 here, while
// Crafted::date writes 9 there, so a reader that drops the byte is noticed.
const zol::LockDate sample_date{2024, 5, 17, 13, 45, 30, 0};
const std::string password = "kej";

// EXPECT does not stop the test, so a password that gives no key is reported as a failure and the
// caller goes on with an empty key.
zol::Key key_for(std::string_view pw) {
    const std::optional<zol::Key> key = zol::derive_key(pw);
    EXPECT_TRUE(key.has_value());
    return key.value_or(zol::Key{});
}

// Archive bytes made field by field, for layouts the writers never produce.
struct Crafted {
    // Must stay declared before stream: members are initialised in the order of declaration, and
    // stream is built from key.
    zol::Key key;
    zol::KeyStream stream{key};
    std::vector<std::uint8_t> bytes;

    // Starts the bytes with a valid check block: the pattern up to its last byte, each byte XORed
    // with the archive key, then the archive key itself in the last place. That lets a crafted
    // archive pass verify_password, so a failure after that comes from the records.
    explicit Crafted(std::uint8_t archive_key = 0x3C) : key(key_for(password).with_archive_key(archive_key)) {
        const auto pattern = key.check_pattern();
        for (std::size_t i = 0; i + 1 < pattern.size(); ++i) bytes.push_back(pattern[i] ^ archive_key);
        bytes.push_back(archive_key);
    }
    // Each record is enciphered from the start of the key stream, so this must come before the
    // first field of a record. Without it the fields would carry on from wherever the stream last
    // stood.
    void begin_record() { stream = zol::KeyStream(key); }
    // Takes its argument by value because the stream changes the bytes in place. Calls must follow
    // the order of the bytes in the record, as each one moves the stream on.
    void enciphered(std::vector<std::uint8_t> v) {
        stream.apply(v.data(), v.size());
        bytes.insert(bytes.end(), v.begin(), v.end());
    }
    // Writes tag, width, the length as width bytes with the low byte first, then the value. Length
    // and value are independent, so a field can claim more than it holds. For example 'N', 2, 81
    // gives the head 4E 02 51 00. Width must not exceed 4, since shifting a 32-bit length by 32 or
    // more is undefined.
    void field(char tag, std::uint8_t width, std::uint32_t length, const std::vector<std::uint8_t>& value) {
        std::vector<std::uint8_t> head{static_cast<std::uint8_t>(tag), width};
        for (int i = 0; i < width; ++i) head.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        enciphered(head);
        enciphered(value);
    }
    // The rest of the field is zeros, not the filler that the writers make. The length must be at
    // least that of the name, or the copy runs past the vector.
    void name(const std::string& n, std::size_t length = 81) {
        std::vector<std::uint8_t> v(length, 0);
        std::memcpy(v.data(), n.data(), n.size());
        field('N', 2, static_cast<std::uint32_t>(length), v);
    }
    // 0xE8, 0x07 is the year 2024, low byte first. A length of 7 drops the reserved 9, and one
    // above 8 pads with zeros.
    void date(std::size_t length = 8) {
        std::vector<std::uint8_t> v(length, 0);
        const std::uint8_t d[8] = {0xE8, 0x07, 5, 17, 13, 45, 30, 9};
        std::copy(d, d + std::min<std::size_t>(length, 8), v.begin());
        field('T', 2, static_cast<std::uint32_t>(length), v);
    }
    // The length field and the data go through one unbroken stream: the data starts at the stream
    // position where the header ended.
    void data(const std::vector<std::uint8_t>& d) {
        field('F', 4, static_cast<std::uint32_t>(d.size()), {});
        enciphered(d);
    }
};

// Reads the record at offset back, data deciphered.
int free_record(const zol::Key& key, const std::string& archive_name, std::uint32_t offset,
                zol::RecordHeader& header, std::vector<std::uint8_t>& data, std::uint32_t base = 0) {
    // Returns 1 with header and data filled in, or the reader's own result if it finds no header.
    // An archive that does not open and data shorter than the header claims both give -1. The
    // offset counts from base, not from the start of the file.
    zol::LockArchive archive;
    if (!archive.open(archive_name, zol::ArchiveAccess::read, base)) return -1;
    zol::RecordReader reader(key, archive);
    const int r = reader.header_at(offset, header);
    if (r != 1) return r;
    data.resize(header.data_length);
    if (reader.read_data(data.data(), data.size()) != data.size()) return -1;
    return 1;
}

// folder must stay declared before name, whose initialiser asks it for the path.
class Archive : public testing::Test {
  protected:
    Folder folder;
    std::string name = folder.dos_at("lock.zol");

    // Writes an archive of the given free files through the engine's writer.
    void write_archive(zol::Key& key,
                       const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
                       std::uint8_t archive_key = 0x42) {
        // The caller's key is replaced by one carrying archive_key, so it can go on to read the
        // archive or ask for its check length. A failed ASSERT in here leaves only this helper,
        // and the test itself runs on.
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::create));
        key = key.with_archive_key(archive_key);
        zol::ArchiveWriter writer(archive);
        ASSERT_TRUE(zol::write_check_block(key, writer));
        for (const auto& [lock, content] : files) {
            folder.write("free.bin", content);
            dos::File free;
            ASSERT_TRUE(free.open(folder.dos_at("free.bin"), dos::OpenMode::read));
            // The name stored in the record is lock, while the bytes come from free.bin, which is
            // written anew for each entry.
            ASSERT_TRUE(zol::write_record(key, writer, lock, sample_date, free,
                                          static_cast<std::uint32_t>(content.size()),
                                          folder.dos_at("free.bin")));
        }
    }
};

// The second key knows only the password, so everything else it needs must come out of the file
// itself.
TEST_F(Archive, WrittenRecordsListAndFreeWithAFreshKey) {
    // The lengths cover no data at all, a single byte, exactly 8192, two times 8192 plus 5, and an
    // odd length below 512.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"empty.dat", {}},
        {"one.dat", random_bytes(1, 1)},
        {"chunk.dat", random_bytes(8192, 2)},
        {"big.dat", random_bytes(2 * 8192 + 5, 3)},
        {"odd.dat", random_bytes(511, 4)}};
    zol::Key writer = key_for(password);
    write_archive(writer, files);

    zol::Key reader = key_for(password);
    ASSERT_TRUE(zol::verify_password(reader, name));
    // 0x42 is the default of write_archive. The reader was never given it, so it can only have
    // come from the check block.
    EXPECT_EQ(reader.archive_key_byte(), 0x42);
    zol::Catalogue catalogue;
    ASSERT_TRUE(zol::load_catalogue(reader, name, catalogue));
    ASSERT_EQ(catalogue.size(), files.size());
    // Follows where each record must start: the first right after the check block, the next 103
    // bytes of header plus the data length later. After empty.dat that is 103 bytes on, after
    // one.dat another 104. At the end the sum must equal the file size, so nothing lies between or
    // behind the records.
    std::uint32_t offset = static_cast<std::uint32_t>(reader.check_length());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& entry = catalogue[i];
        EXPECT_EQ(entry.name, files[i].first);
        EXPECT_EQ(entry.data_length, files[i].second.size());
        EXPECT_EQ(entry.date, sample_date);
        EXPECT_EQ(entry.record_offset, offset);
        EXPECT_EQ(entry.header_length, zol::zol_header_length);
        EXPECT_EQ(entry.flag, 0);
        zol::RecordHeader header;
        std::vector<std::uint8_t> data;
        ASSERT_EQ(free_record(reader, name, entry.record_offset, header, data), 1);
        EXPECT_EQ(data, files[i].second) << entry.name;
        offset += zol::zol_header_length + entry.data_length;
    }
    EXPECT_EQ(folder.read_bytes("lock.zol").size(), offset);
    // The lock was stored as big.dat, so the lookup must ignore case.
    EXPECT_NE(zol::find_lock(catalogue, "BIG.DAT"), nullptr);
    EXPECT_EQ(zol::find_lock(catalogue, "none.dat"), nullptr);
}

TEST_F(Archive, NoPlainByteInARecord) {
    zol::Key state = key_for(password);
    // Zeros are the telling case: enciphering that left a stretch of the data alone would leave a
    // run of zeros in the file, and 64 in a row are searched for below.
    const std::vector<std::uint8_t> zeros(4096, 0);
    write_archive(state, {{"zeros.dat", zeros}});
    const auto bytes = folder.read_bytes("lock.zol");
    const std::vector<std::uint8_t> record(bytes.begin() + static_cast<std::ptrdiff_t>(state.check_length()),
                                           bytes.end());
    // Neither the header's tags nor the data show through.
    EXPECT_NE(record[0], 'N');
    EXPECT_EQ(std::search(record.begin(), record.end(), zeros.begin(), zeros.begin() + 64), record.end());
}

// The name becomes part of the test name, where gtest takes only letters, digits and underscores,
// and each must be unique within its suite.
struct BadCheck {
    const char* name;
    std::string password;
    long cut;  // bytes cut from the end of the check block; -1 none, -2 all
};

class PasswordCheck : public Archive, public testing::WithParamInterface<BadCheck> {};

// A damaged or missing check block is reported just like a wrong password, not as a failure of its
// own.
TEST_P(PasswordCheck, FailsAsAWrongPassword) {
    zol::Key writer = key_for(password);
    // With no records the file is the check block alone, so cutting from the end of the file cuts
    // the block.
    write_archive(writer, {});
    if (GetParam().cut == -2) std::filesystem::resize_file(folder.host_at("lock.zol"), 0);
    if (GetParam().cut > 0)
        std::filesystem::resize_file(folder.host_at("lock.zol"), writer.check_length() - GetParam().cut);
    // 0x99 differs from the 0x42 in the archive, so a failed check that still stored what it read
    // would show in the last line.
    zol::Key reader = key_for(GetParam().password).with_archive_key(0x99);
    EXPECT_EQ(zol::verify_password(reader, name).failure, zol::Failure::wrong_password);
    EXPECT_EQ(reader.archive_key_byte(), 0x99);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordCheck,
                         testing::Values(BadCheck{"wrong_password", "kek", -1},
                                         BadCheck{"one_byte_short", "kej", 1},
                                         BadCheck{"empty_file", "kej", -2},
                                         BadCheck{"case_differs", "KEJ", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A check block behind other bytes (a self-free archive's image) is found at its base.
TEST_F(Archive, CheckBlockAtABase) {
    zol::Key writer = key_for(password);
    write_archive(writer, {});
    const std::vector<std::uint8_t> archive = folder.read_bytes("lock.zol");
    std::vector<std::uint8_t> image(100 + archive.size(), 'x');
    std::copy(archive.begin(), archive.end(), image.begin() + 100);
    folder.write("own.bin", image);
    zol::LockArchive file;
    ASSERT_TRUE(file.open_host(folder.host_at("own.bin"), "own.bin", zol::ArchiveAccess::read, 100));

    // Both checks run on the same open archive, so the right password must pass even though a
    // failed check has already read from the file.
    zol::Key wrong = key_for("kek").with_archive_key(0x99);
    EXPECT_EQ(zol::check_password(wrong, file).failure, zol::Failure::wrong_password);
    EXPECT_EQ(wrong.archive_key_byte(), 0x99);

    zol::Key right = key_for(password);
    EXPECT_TRUE(zol::check_password(right, file));
    EXPECT_EQ(right.archive_key_byte(), writer.archive_key_byte());
}

TEST_F(Archive, MissingArchiveGivesTheOpenFailure) {
    zol::Key state = key_for(password);
    // Starts with one entry so that the last line proves the failed load emptied it.
    zol::Catalogue catalogue{zol::CatalogueEntry{}};
    for (const zol::Outcome& o :
         {zol::verify_password(state, name), zol::load_catalogue(state, name, catalogue)}) {
        EXPECT_EQ(o.failure, zol::Failure::archive_open);
        EXPECT_EQ(o.error, ENOENT);
        EXPECT_EQ(o.name, name);
    }
    EXPECT_TRUE(catalogue.empty());
}

TEST_F(Archive, AllDeletedArchiveListsNothing) {
    zol::Key writer = key_for(password);
    write_archive(writer, {{"gone.dat", random_bytes(100, 5)}});
    // Only the check block stays, which is what an archive with no records left looks like.
    // Loading it succeeds with an empty catalogue.
    std::filesystem::resize_file(folder.host_at("lock.zol"), writer.check_length());
    zol::Key reader = key_for(password);
    ASSERT_TRUE(zol::verify_password(reader, name));
    zol::Catalogue catalogue;
    EXPECT_TRUE(zol::load_catalogue(reader, name, catalogue));
    EXPECT_TRUE(catalogue.empty());
}

struct Cut {
    const char* name;
    // Counted from the start of the record, so the check block is always whole and verify_password
    // passes in each case.
    std::size_t keep;  // bytes of the record kept
    // What first_header returns: 1 for a whole header, 0 for the end of the archive, -1 for
    // damage.
    int result;
};

class HeaderCut : public Archive, public testing::WithParamInterface<Cut> {};

// The end of the file exactly where a record would start ends the archive; anywhere inside a header
// that has begun it is damage. Data cut short is the data's problem, not the header's.
TEST_P(HeaderCut, ReaderResult) {
    zol::Key writer = key_for(password);
    write_archive(writer, {{"cut.dat", random_bytes(10, 6)}});
    std::filesystem::resize_file(folder.host_at("lock.zol"), writer.check_length() + GetParam().keep);
    zol::Key reader = key_for(password);
    ASSERT_TRUE(zol::verify_password(reader, name));
    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::read));
    zol::RecordReader records(reader, archive);
    zol::RecordHeader header;
    EXPECT_EQ(records.first_header(header), GetParam().result);
    if (GetParam().result == 1) {
        EXPECT_EQ(header.name, "cut.dat");
        EXPECT_EQ(header.data_length, 10u);
    }
}

// The cuts follow the 103-byte header: the name field takes bytes 0 to 84 (4 of head, 81 of
// value), the date field 85 to 96 (4 and 8), the data tag, width and length 97 to 102. Keeping 92
// bytes thus leaves 3 of the 8 date bytes, and keeping 101 leaves 2 of the 4 length bytes. Keeping
// 108 leaves a whole header and 5 of the 10 data bytes, and the header still reads.
INSTANTIATE_TEST_SUITE_P(Cuts, HeaderCut,
                         testing::Values(Cut{"exactly_on_first_tag", 0, 0}, Cut{"in_width", 1, -1},
                                         Cut{"in_length", 3, -1}, Cut{"in_name_value", 40, -1},
                                         Cut{"exactly_on_date_tag", 85, -1}, Cut{"in_date_width", 86, -1},
                                         Cut{"in_date_value", 92, -1}, Cut{"exactly_on_data_tag", 97, -1},
                                         Cut{"in_data_length", 101, -1}, Cut{"data_cut_short", 108, 1},
                                         Cut{"whole_record", 113, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Archive, RecordWithCutDataStillListsWithItsFullLength) {
    zol::Key writer = key_for(password);
    write_archive(writer, {{"a.dat", random_bytes(50, 7)}, {"b.dat", random_bytes(5000, 8)}});
    // The 1000 bytes come off the end of b.dat, leaving 4000 of its 5000. The catalogue must still
    // give the length from the header.
    std::filesystem::resize_file(folder.host_at("lock.zol"), folder.read_bytes("lock.zol").size() - 1000);
    zol::Key reader = key_for(password);
    ASSERT_TRUE(zol::verify_password(reader, name));
    zol::Catalogue catalogue;
    ASSERT_TRUE(zol::load_catalogue(reader, name, catalogue));
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[1].data_length, 5000u);
}

void write_crafted(const Folder& folder, const Crafted& c) { folder.write("lock.zol", c.bytes); }

// Gives the reader's own result (1, 0 or -1), or -2 when the archive fails before any record is
// read, so a bad check block cannot pass for a damaged record. Data is shrunk to what was really
// read, so a short read shows up when compared with the expected bytes.
int read_first(const std::string& name, zol::RecordHeader& header,
               std::vector<std::uint8_t>* data = nullptr) {
    zol::Key reader = key_for(password);
    if (!zol::verify_password(reader, name)) return -2;
    zol::LockArchive archive;
    if (!archive.open(name, zol::ArchiveAccess::read)) return -2;
    zol::RecordReader records(reader, archive);
    const int r = records.first_header(header);
    if (r == 1 && data) {
        data->resize(header.data_length);
        data->resize(records.read_data(data->data(), data->size()));
    }
    return r;
}

TEST_F(Archive, UnknownFieldBeforeDataIsSkippedWithoutAdvancingTheStream) {
    Crafted c;
    c.begin_record();
    c.name("extra.dat");
    c.date();
    // The unknown field's tag, width and length are enciphered; its value is not, and the key
    // stream does not move over it.
    std::vector<std::uint8_t> head{'X', 1, 5};
    c.stream.apply(head.data(), head.size());
    c.bytes.insert(c.bytes.end(), head.begin(), head.end());
    // Put in as they are, without moving the stream. A reader that advanced over these 5 bytes
    // would decipher the data field behind them with the wrong part of the stream.
    c.bytes.insert(c.bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    const auto plain = random_bytes(300, 9);
    c.data(plain);
    write_crafted(folder, c);

    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(read_first(name, header, &data), 1);
    EXPECT_EQ(header.name, "extra.dat");
    EXPECT_EQ(header.date, (zol::LockDate{2024, 5, 17, 13, 45, 30, 9}));
    // 103 for the usual fields, 3 for the unknown tag, width and one-byte length, and 5 for its
    // value. The header length must count skipped fields, since the data starts behind them.
    EXPECT_EQ(header.header_length, 103u + 3 + 5);
    EXPECT_EQ(data, plain);
}

TEST_F(Archive, UnknownFieldRunningPastTheEndIsDamage) {
    Crafted c;
    c.begin_record();
    c.name("x");
    // Claims 1000 bytes and holds 3, with nothing behind them.
    c.field('Q', 4, 1000, {1, 2, 3});
    write_crafted(folder, c);
    zol::RecordHeader header;
    EXPECT_EQ(read_first(name, header), -1);
}

class BadWidth : public Archive, public testing::WithParamInterface<int> {};

TEST_P(BadWidth, IsDamage) {
    Crafted c;
    c.begin_record();
    // Written by hand because Crafted::field cannot make widths above 4. For widths 3, 5 and 8 the
    // bytes read as a length of 81, and the 200 bytes behind are more than enough, so the file
    // does not end inside the name field.
    c.enciphered({'N', static_cast<std::uint8_t>(GetParam()), 81, 0, 0, 0, 0, 0, 0, 0});
    c.enciphered(std::vector<std::uint8_t>(200, 'a'));
    write_crafted(folder, c);
    zol::RecordHeader header;
    EXPECT_EQ(read_first(name, header), -1);
}

// The widths left out, 1, 2 and 4, are the ones a length may have.
INSTANTIATE_TEST_SUITE_P(Widths, BadWidth, testing::Values(0, 3, 5, 8, 255));

struct FieldCase {
    const char* name;
    std::size_t name_length;
    std::size_t date_length;
    int width;  // of the data length
    int result;
};

class FieldLength : public Archive, public testing::WithParamInterface<FieldCase> {};

TEST_P(FieldLength, Rule) {
    const auto& p = GetParam();
    Crafted c;
    c.begin_record();
    c.name("f.dat", p.name_length);
    c.date(p.date_length);
    const auto plain = random_bytes(20, 10);
    // The head is made by field with an empty value and the data follows separately, so the width
    // can vary while the length stays 20, which fits even in one byte.
    c.field('F', static_cast<std::uint8_t>(p.width), 20, {});
    c.enciphered(plain);
    write_crafted(folder, c);
    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(read_first(name, header, &data), p.result);
    if (p.result == 1) {
        EXPECT_EQ(header.name, "f.dat");
        EXPECT_EQ(header.date_field_length, p.date_length);
        // The reserved byte exists only in a date field of 8 bytes or more. A 7-byte field leaves
        // it 0.
        EXPECT_EQ(header.date.reserved, p.date_length >= 8 ? 9 : 0);
        EXPECT_EQ(data, plain);
    }
}

// The limits from both sides: name and date fields may be up to 512 bytes long, and 513 is damage.
// A date needs at least 7 bytes, so 6 and 0 are damage too. The 6-byte name field just holds the
// five letters of f.dat and a zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldLength,
    testing::Values(FieldCase{"usual", 81, 8, 4, 1}, FieldCase{"winzol_date", 81, 7, 4, 1},
                    FieldCase{"name_512", 512, 8, 4, 1}, FieldCase{"name_513", 513, 8, 4, -1},
                    FieldCase{"date_512", 81, 512, 4, 1}, FieldCase{"date_513", 81, 513, 4, -1},
                    FieldCase{"date_6", 81, 6, 4, -1}, FieldCase{"date_0", 81, 0, 4, -1},
                    FieldCase{"short_name_field", 6, 8, 4, 1}, FieldCase{"data_width_1", 81, 8, 1, 1},
                    FieldCase{"data_width_2", 81, 8, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The name field's filler, as the writers make it.
std::vector<std::uint8_t> reference_name_field(const std::string& n) {
    // Each byte is a running sum folded to 8 bits by XORing its four bytes. The sum grows by the
    // low 16 bits of one name character times the multiplier, going round the name again and
    // again. For report.doc, byte 11 is the fold of twelve sums, the last adding the second
    // character, 'e'. The name and its zero then cover the start, so filler shows only behind
    // them. The name may be 80 bytes at most.
    std::vector<std::uint8_t> f(81);
    std::uint32_t acc = 0;
    std::size_t pos = 0;
    for (auto& b : f) {
        // The character counts as signed, so a byte such as 0x83 enters as -125. Treating it as
        // unsigned would change the filler of names with bytes above 0x7F. An empty name adds 0
        // each time, which leaves the whole field zero.
        const int v = n.empty() ? 0 : static_cast<signed char>(n[pos]);
        acc += static_cast<std::uint16_t>(v * zol::cipher_constants::multiplier);
        b = static_cast<std::uint8_t>((acc & 0xFF) ^ ((acc >> 8) & 0xFF) ^ ((acc >> 16) & 0xFF) ^
                                      (acc >> 24));
        if (++pos == n.size()) pos = 0;
    }
    std::memcpy(f.data(), n.data(), n.size());
    f[n.size()] = 0;
    return f;
}

struct LayoutCase {
    const char* name;
    bool winzol;
    std::size_t length;
    std::size_t data_tag;
};

class HeaderLayout : public testing::TestWithParam<LayoutCase> {};

// Checks each header against fixed bytes and not by reading it back, so an error shared by builder
// and reader cannot hide.
TEST_P(HeaderLayout, Bytes) {
    const auto& p = GetParam();
    for (const std::string& lock :
         {std::string("a"), std::string("report.doc"), std::string("\x83\x5C\x83\x74\x83\x67.txt"),
          std::string(80, 'z'), std::string()}) {
        std::uint8_t h[zol::max_header_length] = {};
        const int n = p.winzol ? zol::build_winzol_record_header(lock, 0x01020304, sample_date, h)
                               : zol::build_record_header(lock, 0x01020304, sample_date, h);
        ASSERT_EQ(n, static_cast<int>(p.length));
        // Builds into the same buffer again, so the bytes checked below are those of this call.
        // The length alone selects the layout.
        EXPECT_EQ(zol::build_record_header_of_length(p.length, lock, 0x01020304, sample_date, h), n);
        const std::vector<std::uint8_t> head(h, h + 4), expected_head{'N', 2, 81, 0};
        EXPECT_EQ(head, expected_head);
        EXPECT_EQ(std::vector<std::uint8_t>(h + 4, h + 85), reference_name_field(lock)) << lock;
        const std::vector<std::uint8_t> date(h + 85, h + 96);
        // The two layouts differ in the date length alone: 7 bytes put the data tag at 96, 8 bytes
        // put it at 97.
        const std::vector<std::uint8_t> expected_date{
            'T', 2, static_cast<std::uint8_t>(p.winzol ? 7 : 8), 0, 0xE8, 0x07, 5, 17, 13, 45, 30};
        EXPECT_EQ(date, expected_date);
        if (!p.winzol) {
            EXPECT_EQ(h[96], 0);
        }
        // The data length 0x01020304 lies in the header with its low byte first: 4, 3, 2, 1.
        const std::vector<std::uint8_t> f(h + p.data_tag, h + p.data_tag + 6), expected_f{'F', 4, 4, 3, 2, 1};
        EXPECT_EQ(f, expected_f);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeaderLayout,
                         testing::Values(LayoutCase{"zol", false, 103, 97},
                                         LayoutCase{"winzol", true, 102, 96}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderBuild, NameOver80BytesIsRefused) {
    std::uint8_t h[zol::max_header_length] = {};
    // The name field has 81 bytes and one is needed for the closing zero, so 80 is the longest
    // name.
    EXPECT_EQ(zol::build_record_header(std::string(81, 'n'), 0, sample_date, h), -1);
    EXPECT_EQ(zol::build_winzol_record_header(std::string(81, 'n'), 0, sample_date, h), -1);
    EXPECT_EQ(h[0], 0);  // nothing written
    // Only the two known header lengths are built. 104 belongs to neither layout and is refused.
    EXPECT_EQ(zol::build_record_header_of_length(104, "a", 0, sample_date, h), -1);
}

// Appends a record with a header of the given builder to an open archive (as WINZOL does).
void append_with(const zol::Key& key, zol::ArchiveWriter& writer, std::size_t header_length,
                 const std::string& lock, const std::vector<std::uint8_t>& content) {
    std::uint8_t h[zol::max_header_length];
    // One stream runs through header and data, header first. Reading deciphers in the same order,
    // so the two apply calls must not be swapped.
    zol::KeyStream stream(key);
    const int n = zol::build_record_header_of_length(
        header_length, lock, static_cast<std::uint32_t>(content.size()), sample_date, h);
    ASSERT_EQ(n, static_cast<int>(header_length));
    stream.apply(h, header_length);
    auto data = content;
    stream.apply(data.data(), data.size());
    // The seek must come before the appends. The flush at the end leaves nothing held back in the
    // writer, so the next call finds the real end of the file.
    ASSERT_TRUE(writer.archive().seek_end());
    ASSERT_TRUE(writer.append(h, header_length));
    ASSERT_TRUE(writer.append(data.data(), data.size()));
    ASSERT_TRUE(writer.flush());
}

TEST_F(Archive, BothLayoutsInOneArchiveListFreeAndRewrite) {
    zol::Key state = key_for(password);
    const auto a = random_bytes(700, 11), b = random_bytes(90, 12), c = random_bytes(3, 13);
    {
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::create));
        zol::ArchiveWriter writer(archive);
        state = state.with_archive_key(7);
        ASSERT_TRUE(zol::write_check_block(state, writer));
        // 102 is the length of the WINZOL header and 103 that of zol, so the layouts alternate
        // within one archive.
        append_with(state, writer, 102, "win.dat", a);
        append_with(state, writer, 103, "zol.dat", b);
        append_with(state, writer, 102, "win2.dat", c);
    }
    zol::Key reader = key_for(password);
    ASSERT_TRUE(zol::verify_password(reader, name));
    zol::Catalogue catalogue;
    ASSERT_TRUE(zol::load_catalogue(reader, name, catalogue));
    ASSERT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue[0].header_length, 102u);
    EXPECT_EQ(catalogue[1].header_length, 103u);
    EXPECT_EQ(catalogue[1].record_offset, catalogue[0].record_offset + 102 + 700);
    EXPECT_EQ(catalogue[2].date, (zol::LockDate{2024, 5, 17, 13, 45, 30, 0}));

    // A header rewritten in place, in the length it has, with another name, keeps its data readable.
    {
        zol::ArchiveChange change;
        ASSERT_TRUE(change.begin(name, zol::ChangeStart::copy));
        // The data is not enciphered again. It depends on the stream position behind the header,
        // so a new header must have exactly the old length: with 103 bytes in place of 102 it
        // would also overwrite the first data byte.
        for (auto& entry : catalogue) {
            std::uint8_t h[zol::max_header_length];
            const std::string renamed = "renamed-" + entry.name;
            ASSERT_EQ(zol::build_record_header_of_length(entry.header_length, renamed, entry.data_length,
                                                         entry.date, h),
                      static_cast<int>(entry.header_length));
            // A new stream for each entry, as each record starts at the beginning of the key
            // stream.
            zol::KeyStream(reader).apply(h, entry.header_length);
            ASSERT_TRUE(change.overwrite(entry.record_offset, h, entry.header_length));
        }
        ASSERT_TRUE(change.commit());
    }
    const std::vector<std::vector<std::uint8_t>> contents{a, b, c};
    zol::Catalogue after;
    ASSERT_TRUE(zol::load_catalogue(reader, name, after));
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].name, "renamed-" + catalogue[i].name);
        zol::RecordHeader header;
        std::vector<std::uint8_t> data;
        // The header is new but the data bytes are the old ones, so equal contents show that the
        // stream position and the offset were both kept.
        ASSERT_EQ(free_record(reader, name, after[i].record_offset, header, data), 1);
        EXPECT_EQ(data, contents[i]);
    }
}

TEST_F(Archive, ArchiveBehindAStubCountsOffsetsFromItsStart) {
    zol::Key writer = key_for(password);
    const auto content = random_bytes(1234, 14);
    write_archive(writer, {{"inside.dat", content}});
    auto bytes = folder.read_bytes("lock.zol");
    // No multiple of 512 or 4096, so an archive start that was rounded would miss the check block.
    const std::uint32_t base = 4099;
    std::vector<std::uint8_t> sfx = random_bytes(base, 15);
    sfx.insert(sfx.end(), bytes.begin(), bytes.end());
    folder.write("sample.exe", sfx);
    const std::string sfx_name = folder.dos_at("sample.exe");

    zol::Key reader = key_for(password);
    EXPECT_TRUE(zol::verify_password(reader, sfx_name, base));
    zol::Catalogue catalogue;
    ASSERT_TRUE(zol::load_catalogue(reader, sfx_name, catalogue, base));
    ASSERT_EQ(catalogue.size(), 1u);
    // The offset counts from the start of the archive: it is the check length, not 4099 more.
    // Whoever uses it must pass the same base again, as free_record does below.
    EXPECT_EQ(catalogue[0].record_offset, reader.check_length());
    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(free_record(reader, sfx_name, catalogue[0].record_offset, header, data, base), 1);
    EXPECT_EQ(data, content);
}

TEST_F(Archive, SharingConflictTouchesNothing) {
    zol::Key writer = key_for(password);
    write_archive(writer, {{"held.dat", random_bytes(10, 16)}});
    const auto before = folder.read_bytes("lock.zol");
    zol::Key reader = key_for(password);
    {
        // While this one is open for change nobody else may open the archive, neither to read nor
        // to create. The create must fail before it empties the file, which the comparison with
        // the earlier bytes shows.
        zol::LockArchive holder;
        ASSERT_TRUE(holder.open(name, zol::ArchiveAccess::change));
        zol::Catalogue catalogue;
        zol::LockArchive other;
        for (const zol::Outcome& o :
             {zol::verify_password(reader, name), zol::load_catalogue(reader, name, catalogue),
              other.open(name, zol::ArchiveAccess::create)}) {
            EXPECT_EQ(o.failure, zol::Failure::archive_open);
            EXPECT_EQ(o.error, dos::sharing_violation);
        }
    }
    EXPECT_EQ(folder.read_bytes("lock.zol"), before);
    {
        // Readers may share the archive with each other, but not with a changer.
        zol::LockArchive first, second, changer;
        ASSERT_TRUE(first.open(name, zol::ArchiveAccess::read));
        EXPECT_TRUE(second.open(name, zol::ArchiveAccess::read));
        EXPECT_EQ(changer.open(name, zol::ArchiveAccess::change).error, dos::sharing_violation);
    }
    // With all holders gone the archive opens again, so the refused attempts left no lock behind.
    EXPECT_TRUE(zol::verify_password(reader, name));
}

TEST_F(Archive, WriteFailureNamesTheArchive) {
    SKIP_WITHOUT_TEST_HOOKS();
    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::create));
    zol::ArchiveWriter writer(archive);
    // The fault is set up after the archive is open, so opening it is not affected, and taken away
    // right after the append so that it cannot reach later writes.
    setenv("ZOL_FAULT", "write:1", 1);
    dos::reset_fault_injection();
    // 600 bytes are enough to make append itself write, so the failure comes from there without a
    // flush.
    const auto block = random_bytes(600, 17);
    const zol::Outcome r = writer.append(block.data(), block.size());
    unsetenv("ZOL_FAULT");
    dos::reset_fault_injection();
    EXPECT_EQ(r.failure, zol::Failure::archive_write);
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.error, EIO);
    // After a failed write the writer holds nothing, so no later flush would put these bytes into
    // the archive.
    EXPECT_EQ(writer.held(), 0u);
}

// After reads served from the read-ahead piece the file stands at the piece's end; a write or sync
// first puts it back where the reader is. Should that seek fail, a write would land at the piece's
// end instead. The descriptor is swapped for a pipe here: a seek fails (ESPIPE), a write would not.
TEST_F(Archive, WriteOrSyncFailsWhenThePositionCannotBePutBack) {
    struct Row {
        const char* what;
        std::function<int(zol::LockArchive&)> act;  // the error reported, 0 for none
    };
    const Row rows[] = {
        {"write", [](zol::LockArchive& a) { return a.write("x", 1) ? 0 : a.error(); }},
        {"sync", [](zol::LockArchive& a) { return a.sync() ? 0 : a.error(); }},
        {"writer_flush",
         [](zol::LockArchive& a) {
             zol::ArchiveWriter writer(a);
             // The single byte is only held by the writer, so it is flush that meets the failed
             // seek. -1 is no error number and so cannot match the one expected.
             if (!writer.append("x", 1)) return -1;
             const zol::Outcome o = writer.flush();
             EXPECT_EQ(o.failure, o ? zol::Failure::none : zol::Failure::archive_write);
             return o.error;
         }},
    };
    folder.write("lock.zol", random_bytes(100, 21));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zol::LockArchive archive;
        ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::change));
        std::uint8_t head[10];
        ASSERT_TRUE(archive.seek(0));
        // Reads 10 bytes while the piece takes in all 100, so the reader stands at 10 and the file
        // at 100. Without that gap no seek would be needed.
        ASSERT_EQ(archive.read(head, sizeof head), sizeof head);  // the piece holds the whole file
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        // Puts the pipe under the descriptor number the archive already uses, so the archive goes
        // on without noticing the change.
        ASSERT_GE(dup2(pipe_ends[1], archive.file().fd()), 0);
        close(pipe_ends[1]);
        EXPECT_EQ(row.act(archive), ESPIPE);
        // An empty pipe with an open write end would block the read below for good. Non-blocking,
        // the read returns -1 when nothing was written.
        ASSERT_EQ(fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK), 0);
        char got = 0;
        EXPECT_EQ(read(pipe_ends[0], &got, 1), -1) << "a byte was written";
        // Must stay behind the read. The archive keeps the write end open until the end of the
        // pass, which is why an empty pipe gives -1 there and not 0 for end of file.
        close(pipe_ends[0]);
    }
}

TEST_F(Archive, BufferWritesWholeBlocksAndFlushesTheRest) {
    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::create));
    zol::ArchiveWriter writer(archive);
    const auto bytes = random_bytes(1100, 18);
    ASSERT_TRUE(writer.append(bytes.data(), bytes.size()));
    // Of the 1100 bytes 1024 are in the file at once and 76 wait in the writer until the flush.
    EXPECT_EQ(archive.length(), 1024);
    EXPECT_EQ(writer.held(), 1100u - 1024u);
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(writer.held(), 0u);
    archive.close();
    EXPECT_EQ(folder.read_bytes("lock.zol"), bytes);
}

struct FitCase {
    const char* name;
    std::uint64_t archive_length;
    std::uint64_t data_length;
    zol::Failure result;
};

class RecordFits : public testing::TestWithParam<FitCase> {};

// Archive length, header and data together may come to 2^32 - 1 at most, the largest value a
// 32-bit offset can hold. The name in the outcome says which file is to blame: the archive if it
// would grow too long, the free file if it is too long by itself.
TEST_P(RecordFits, ThirtyTwoBitLimit) {
    const zol::Outcome o = zol::record_fits(GetParam().archive_length, 103, GetParam().data_length,
                                            "c:\\big.dat", "c:\\lock.zol");
    EXPECT_EQ(o.failure, GetParam().result);
    if (o.failure == zol::Failure::archive_too_large) {
        EXPECT_EQ(o.name, "c:\\lock.zol");
        EXPECT_EQ(o.other, "c:\\big.dat");
    } else if (!o.ok()) {
        EXPECT_EQ(o.name, "c:\\big.dat");
    }
}

constexpr std::uint64_t four_gib = 1ull << 32;

// With 100 bytes of archive and 103 of header, data of 2^32 - 204 brings the sum to exactly 2^32 -
// 1 and fits, and one byte more does not. A file of 4 GiB is blamed itself, though the sum is too
// large as well. The last case has no data at all: the header alone no longer fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFits,
    testing::Values(FitCase{"small", 100, 1000, zol::Failure::none},
                    FitCase{"exactly_fills", 100, four_gib - 1 - 100 - 103, zol::Failure::none},
                    FitCase{"one_past", 100, four_gib - 100 - 103, zol::Failure::archive_too_large},
                    FitCase{"file_of_4gib", 0, four_gib, zol::Failure::free_too_large},
                    FitCase{"file_over_4gib", 0, four_gib + 5, zol::Failure::free_too_large},
                    FitCase{"archive_full", four_gib - 50, 0, zol::Failure::archive_too_large}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct SizeChange {
    const char* name;
    // The real length of the file. It differs from claimed where the file has shrunk or grown
    // since it was measured.
    std::size_t on_disk;
    std::uint32_t claimed;  // the size taken when the lock began
    int result;
};

class FileChangedWhileLocking : public Archive, public testing::WithParamInterface<SizeChange> {};

// The header's length is written first, so the record carries exactly that many data bytes: a file
// that has since shrunk is a read error, one that has grown gives only the bytes first measured.
TEST_P(FileChangedWhileLocking, RecordKeepsItsHeaderLength) {
    const auto& p = GetParam();
    zol::Key state = key_for(password);
    const auto content = random_bytes(p.on_disk, 19);
    folder.write("free.bin", content);
    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(name, zol::ArchiveAccess::create));
    zol::ArchiveWriter writer(archive);
    state = state.with_archive_key(1);
    ASSERT_TRUE(zol::write_check_block(state, writer));
    dos::File free;
    ASSERT_TRUE(free.open(folder.dos_at("free.bin"), dos::OpenMode::read));
    // Expects each report to go beyond the one before, so a repeated or zero count fails, and
    // keeps the last one for the checks below.
    struct Count final : zol::Progress {
        std::uint64_t last = 0, total = 0;
        void advanced(std::uint64_t done, std::uint64_t all) override {
            EXPECT_GT(done, last);
            last = done;
            total = all;
        }
    } progress;
    const zol::Outcome r = zol::write_record(state, writer, "f.bin", sample_date, free, p.claimed,
                                             folder.dos_at("free.bin"), &progress);
    archive.close();
    EXPECT_EQ(r.ok(), p.result == 1);
    if (!r) {
        EXPECT_EQ(r.failure, zol::Failure::free_read);
        EXPECT_EQ(r.name, folder.dos_at("free.bin"));
        // Done tells how many bytes could still be read: in the shrunk case 5000 of the 9000
        // claimed. Progress must have reached the same number.
        EXPECT_EQ(r.done, p.on_disk);
        EXPECT_EQ(progress.last, p.on_disk);
        return;
    }
    EXPECT_EQ(progress.last, p.claimed);
    EXPECT_EQ(progress.total, p.claimed);
    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    // The key that wrote the archive already carries its archive key byte, so no password check is
    // needed before reading.
    ASSERT_EQ(free_record(state, name, static_cast<std::uint32_t>(state.check_length()), header, data), 1);
    EXPECT_EQ(data, std::vector<std::uint8_t>(content.begin(), content.begin() + p.claimed));
    EXPECT_EQ(folder.read_bytes("lock.zol").size(),
              state.check_length() + zol::zol_header_length + p.claimed);
}

// A data piece is as long as the data (one piece at most, one byte at least) and starts on a
// page boundary, wherever the allocator put its storage.
TEST(DataPiece, LengthAndPageStart) {
    // Asked is 64 bits wide so that the last case, 5 GiB, gets to the piece uncut and must be
    // limited there to one piece.
    const struct {
        std::uint64_t asked;
        std::size_t size;
    } cases[] = {{0, 1},
                 {1, 1},
                 {103, 103},
                 {zol::data_piece_length - 1, zol::data_piece_length - 1},
                 {zol::data_piece_length, zol::data_piece_length},
                 {std::uint64_t{5} << 30, zol::data_piece_length}};
    // All pieces are kept, so each is made while the earlier ones still hold their storage. Adding
    // one may move the others, so the reference below is good only until the next one is added.
    std::vector<zol::DataPiece> pieces;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        zol::DataPiece& piece = pieces.emplace_back(c.asked);
        EXPECT_EQ(piece.size(), c.size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece.data()) % 4096, 0u);
        std::memset(piece.data(), 0xA5, piece.size());  // all of it is there (the sanitizer build)
        EXPECT_EQ(piece.data()[piece.size() - 1], 0xA5);
    }
}

// Grown has 9000 bytes on disk and 5000 claimed, so the record ends after the first 5000. Shrunk
// is the other way round: the data runs out at 5000 and writing the record fails.
INSTANTIATE_TEST_SUITE_P(Cases, FileChangedWhileLocking,
                         testing::Values(SizeChange{"unchanged", 9000, 9000, 1},
                                         SizeChange{"grown", 9000, 5000, 1},
                                         SizeChange{"shrunk", 5000, 9000, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
