// Known answers of the archive format, kept as data in data/kat: derived keys, check patterns and key
// streams of a table of passwords, plain record headers (the example of docs/FORMAT.md among them),
// and one archive of each header length with its table. The values were worked out from the format
// as docs/FORMAT.md writes it down (data/kat/kat.py), not by the engine, so a change of the engine
// that alters a byte of the format fails here, in the reader and in the writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "platform/dos/file.h"
#include "test_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::map<std::string, std::string>;

// Reads the whole file unchanged. Binary mode keeps carriage returns, so the tables need plain
// line feeds: a line holding just a carriage return would not count as blank in read_blocks and
// would fail there for want of ": ".
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "key: value" lines; a blank line ends a block, "#" starts a comment line.
std::vector<Block> read_blocks(const std::string& name) {
    std::istringstream in(read_text(std::string(ZOL_KAT_DIR) + "/" + name));
    // Starts with one empty block, so blocks.back() is valid from the first line on.
    std::vector<Block> blocks(1);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            // A new block opens only after one that has fields, so leading or repeated blank lines
            // add no empty blocks.
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        if (line[0] == '#') continue;
        auto colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << name << ": " << line;
        if (colon == std::string::npos) continue;
        // Splits at the first ": ", so a value may itself contain one. A key repeated within a
        // block overwrites the earlier value.
        blocks.back()[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // A blank line at the end of the file leaves an unused block behind, which would be counted as
    // one more row.
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

// The reference points into the block and lives as long as it does. A missing key records a
// failure without stopping the test and yields a static empty string, so the reference is valid in
// that case too.
const std::string& field(const Block& b, const std::string& key) {
    auto it = b.find(key);
    if (it == b.end()) {
        ADD_FAILURE() << "no field " << key;
        static const std::string none;
        return none;
    }
    return it->second;
}

// Turns pairs of digits into bytes: "0a41" gives 0x0A, 0x41. An odd last digit is reported and
// dropped, and a pair that is no number makes std::stoul throw. Empty text gives no bytes, which
// is why callers that want one byte use at(0), which throws instead of reading past the end.
Bytes hex(const std::string& text) {
    Bytes out;
    EXPECT_EQ(text.size() % 2, 0u) << text;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// %d reads "08" as decimal 8. The parts start at zero, so a text that fails to parse still gives a
// defined date after the failure is recorded.
zol::LockDate date_of(const std::string& text) {  // "YYYY-MM-DD hh:mm:ss"
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << text;
    return zol::LockDate{static_cast<std::uint16_t>(y),
                         static_cast<std::uint8_t>(mo),
                         static_cast<std::uint8_t>(d),
                         static_cast<std::uint8_t>(h),
                         static_cast<std::uint8_t>(mi),
                         static_cast<std::uint8_t>(s),
                         0};
}

// Copied by range, not as a C string, because a derived key may contain zero bytes; one row of
// keys.txt must have one.
Bytes key_of(const zol::Key& k) { return Bytes(k.derived_key().begin(), k.derived_key().end()); }
Bytes check_of(const zol::Key& k) { return Bytes(k.check_pattern().begin(), k.check_pattern().end()); }

TEST(KnownAnswer, KeysCheckPatternsAndKeyStreams) {
    auto rows = read_blocks("keys.txt");
    // An exact count: a row added to keys.txt has to be counted here as well.
    ASSERT_EQ(rows.size(), 5u);
    bool one = false, longest = false, non_ascii = false, grows = false, zero = false;
    for (const Block& row : rows) {
        SCOPED_TRACE(field(row, "row"));
        const Bytes password = hex(field(row, "password"));
        auto derived = zol::derive_key(text_of(password));
        ASSERT_TRUE(derived);
        const zol::Key& s = *derived;
        EXPECT_EQ(key_of(s), hex(field(row, "derived key")));
        EXPECT_EQ(check_of(s), hex(field(row, "check pattern")));
        EXPECT_EQ(s.archive_key_byte(), 0) << "the slot stays empty";
        // derive_key leaves the archive key byte at 0, so the row's byte is put into a new key
        // before a stream is made from it; s itself stays as derived.
        zol::KeyStream record(s.with_archive_key(hex(field(row, "archive key byte")).at(0)));
        // Zero bytes go in, so what comes out is the bare key stream the table lists.
        Bytes stream(64, 0);
        record.apply(stream.data(), stream.size());
        EXPECT_EQ(stream, hex(field(row, "key stream")));

        // The table holds what it says it holds.
        one |= password.size() == 1;
        longest |= password.size() == 80 && s.derived_key().size() == 80;
        for (auto b : password) non_ascii |= b >= 0x80;
        // Some password must derive a key longer than itself, so code that takes the key's length
        // from the password fails on that row.
        grows |= s.derived_key().size() > password.size();
        for (auto b : key_of(s)) zero |= b == 0;
    }
    EXPECT_TRUE(one && longest && non_ascii && grows && zero);
}

TEST(KnownAnswer, PlainRecordHeaders) {
    auto rows = read_blocks("headers.txt");
    ASSERT_GE(rows.size(), 2u);
    std::set<int> layouts;
    for (const Block& row : rows) {
        SCOPED_TRACE(field(row, "row"));
        const int layout = std::stoi(field(row, "layout"));
        layouts.insert(layout);
        // Cleared for each row, so nothing of the previous row's header can pass for part of this
        // one.
        std::uint8_t out[zol::max_header_length] = {};
        // The builder returns the length it wrote, which must be the layout asked for; only that
        // many bytes of the buffer are compared below.
        ASSERT_EQ(zol::build_record_header_of_length(
                      static_cast<std::size_t>(layout), text_of(hex(field(row, "name"))),
                      static_cast<std::uint32_t>(std::stoul(field(row, "data length"))),
                      date_of(field(row, "date")), out),
                  layout);
        EXPECT_EQ(Bytes(out, out + layout), hex(field(row, "header")));
    }
    // Both header lengths must occur in the table, and no other.
    EXPECT_EQ(layouts, (std::set<int>{102, 103}));
}

// The hex example of docs/FORMAT.md is the first row of the header table.
TEST(KnownAnswer, FormatDocumentExampleIsTheTablesFirstRow) {
    const std::string doc = read_text(ZOL_FORMAT_DOC);
    const std::string marker = "Example, the name \"a.txt\"";
    auto at = doc.find(marker);
    ASSERT_NE(at, std::string::npos);
    // The digits start after the first blank line that follows the marker; at + 2 steps over its
    // two line feeds.
    at = doc.find("\n\n", at);
    ASSERT_NE(at, std::string::npos);
    std::string digits;
    std::istringstream lines(doc.substr(at + 2));
    // Takes lines indented by four spaces and stops at the first that is not. Only spaces are
    // dropped, so "    0a 1b" adds "0a1b".
    for (std::string line; std::getline(lines, line) && line.rfind("    ", 0) == 0;)
        for (char c : line)
            if (c != ' ') digits += c;
    const Block first = read_blocks("headers.txt").at(0);
    EXPECT_EQ(field(first, "row"), "the example of docs/FORMAT.md");
    EXPECT_EQ(hex(digits), hex(field(first, "header")));
}

// Runs each test once per committed archive. The table's name is the archive's with ".txt" added,
// as in "zol-103.zol.txt"; its first block describes the archive and each later one a record, in
// archive order. A failed ASSERT in SetUp keeps the test body from running.
class KnownArchive : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        std::string raw = read_text(std::string(ZOL_KAT_DIR) + "/" + GetParam());
        committed_ = Bytes(raw.begin(), raw.end());
        folder_.write("kat.zol", committed_);
        auto blocks = read_blocks(std::string(GetParam()) + ".txt");
        ASSERT_GE(blocks.size(), 2u);
        head_ = blocks.front();
        records_.assign(blocks.begin() + 1, blocks.end());
        auto derived = zol::derive_key(text_of(hex(field(head_, "password"))));
        ASSERT_TRUE(derived);
        key_ = *derived;
    }
    zoltest::TestFolder folder_;
    Bytes committed_;
    Block head_;
    std::vector<Block> records_;
    zol::Key key_;
};

TEST_P(KnownArchive, ReadsBackItsTable) {
    EXPECT_EQ(committed_.size(), std::stoul(field(head_, "size")));
    // Comes before the two checks below: the key from SetUp has only been derived, and the check
    // length and archive key byte belong to this archive.
    ASSERT_TRUE(zol::verify_password(key_, folder_.dos_at("kat.zol")));
    EXPECT_EQ(key_.check_length(), std::stoul(field(head_, "check length")));
    EXPECT_EQ(key_.archive_key_byte(), hex(field(head_, "archive key byte")).at(0));

    zol::Catalogue catalogue;
    ASSERT_TRUE(zol::load_catalogue(key_, folder_.dos_at("kat.zol"), catalogue));
    // Must stop the test on a mismatch, as the loop indexes the catalogue by the table's row
    // numbers.
    ASSERT_EQ(catalogue.size(), records_.size());
    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(folder_.dos_at("kat.zol"), zol::ArchiveAccess::read));
    zol::RecordReader reader(key_, archive);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const Block& r = records_[i];
        const zol::CatalogueEntry& e = catalogue[i];
        SCOPED_TRACE(field(r, "record"));
        EXPECT_EQ(e.record_offset, std::stoul(field(r, "record")));
        EXPECT_EQ(e.header_length, std::stoul(field(r, "header length")));
        EXPECT_EQ(e.data_length, std::stoul(field(r, "data length")));
        EXPECT_EQ(e.name, text_of(hex(field(r, "name"))));
        zol::LockDate date = date_of(field(r, "date"));
        EXPECT_EQ(e.date, date);

        zol::RecordHeader header;
        // Has to come before read_data, which takes no offset and returns the data of the record
        // whose header was just read.
        ASSERT_EQ(reader.header_at(e.record_offset, header), 1);
        EXPECT_EQ(header.date_field_length, e.header_length == zol::zol_header_length ? 8u : 7u);
        Bytes data(header.data_length);
        ASSERT_EQ(reader.read_data(data.data(), data.size()), data.size());
        EXPECT_EQ(data, hex(field(r, "data")));
    }
    archive.close();
}

// The writer's pieces make the committed bytes again: the check block as written for a new archive,
// each record's plain header in its layout, enciphered with its data as one stream.
TEST_P(KnownArchive, WriterMakesTheSameBytes) {
    // Each test gets a fresh fixture and verify_password is not called here, so the key byte is
    // taken from the table.
    const std::uint8_t k = hex(field(head_, "archive key byte")).at(0);
    const zol::Key key = key_.with_archive_key(k);
    zol::LockArchive archive;
    ASSERT_TRUE(archive.open(folder_.dos_at("made.zol"), zol::ArchiveAccess::create));
    zol::ArchiveWriter writer(archive);
    ASSERT_TRUE(zol::write_check_block(key, writer));
    for (const Block& r : records_) {
        const std::string name = text_of(hex(field(r, "name")));
        const Bytes data = hex(field(r, "data"));
        const std::size_t layout = std::stoul(field(r, "header length"));
        if (layout == zol::zol_header_length) {
            // zol's own record writer, reading the free file.
            folder_.write("free", data);
            dos::File free;
            ASSERT_TRUE(free.open(folder_.dos_at("free"), dos::OpenMode::read));
            ASSERT_TRUE(zol::write_record(key, writer, name, date_of(field(r, "date")), free,
                                          static_cast<std::uint32_t>(data.size()), folder_.dos_at("free")));
            continue;
        }
        // Sized for the longest header, then cut to the layout so that the data follows directly:
        // a 102-byte header and 5 data bytes make 107 bytes.
        Bytes record(zol::max_header_length);
        const int n = zol::build_record_header_of_length(
            layout, name, static_cast<std::uint32_t>(data.size()), date_of(field(r, "date")), record.data());
        ASSERT_EQ(n, static_cast<int>(layout));
        record.resize(layout);
        record.insert(record.end(), data.begin(), data.end());
        // Made anew for each record, since the key stream starts over at every record.
        zol::KeyStream stream(key);
        stream.apply(record.data(), record.size());
        ASSERT_TRUE(writer.append(record.data(), record.size()));
        // Flushed inside the loop because nothing flushes the writer between the last record and
        // the close.
        ASSERT_TRUE(writer.flush());
    }
    archive.close();
    EXPECT_EQ(folder_.read_bytes("made.zol"), committed_);
}

INSTANTIATE_TEST_SUITE_P(OfEachHeaderLength, KnownArchive, testing::Values("zol-103.zol", "winzol-102.zol"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "zol-103.zol" becomes "zol_103_zol".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-' || c == '.') c = '_';
                             return name;
                         });

}  // namespace
