#include "engine/archive.h"

#include <algorithm>
#include <cstring>

#include "engine/fileserv.h"
#include "engine_test_util.h"
#include "platform/dos/file.h"

namespace {

using engine_test::Folder;
using engine_test::printed;
using engine_test::random_bytes;

const zol::LockDate sample_date{2024, 5, 17, 13, 45, 30, 0};
const std::string password = "kej";

zol::KeyState key_for(std::string_view pw) {
    zol::KeyState s;
    EXPECT_EQ(zol::derive_key(s, pw), 1);
    return s;
}

// Archive bytes made field by field, for layouts the writers never produce.
struct Crafted {
    zol::KeyState state = key_for(password);
    std::vector<std::uint8_t> bytes;

    explicit Crafted(std::uint8_t archive_key = 0x3C) {
        state.set_archive_key_byte(archive_key);
        for (std::size_t i = 0; i + 1 < state.check_length; ++i)
            bytes.push_back(state.check[i] ^ archive_key);
        bytes.push_back(archive_key);
    }
    void begin_record() { zol::reset_key_ring(state); }
    void enciphered(std::vector<std::uint8_t> v) {
        zol::cipher_bytes(state, v.data(), v.size());
        bytes.insert(bytes.end(), v.begin(), v.end());
    }
    void field(char tag, std::uint8_t width, std::uint32_t length, const std::vector<std::uint8_t>& value) {
        std::vector<std::uint8_t> head{static_cast<std::uint8_t>(tag), width};
        for (int i = 0; i < width; ++i) head.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        enciphered(head);
        enciphered(value);
    }
    void name(const std::string& n, std::size_t length = 81) {
        std::vector<std::uint8_t> v(length, 0);
        std::memcpy(v.data(), n.data(), n.size());
        field('N', 2, static_cast<std::uint32_t>(length), v);
    }
    void date(std::size_t length = 8) {
        std::vector<std::uint8_t> v(length, 0);
        const std::uint8_t d[8] = {0xE8, 0x07, 5, 17, 13, 45, 30, 9};
        std::copy(d, d + std::min<std::size_t>(length, 8), v.begin());
        field('T', 2, static_cast<std::uint32_t>(length), v);
    }
    void data(const std::vector<std::uint8_t>& d) {
        field('F', 4, static_cast<std::uint32_t>(d.size()), {});
        enciphered(d);
    }
};

// Reads the record at offset back, data deciphered.
int free_record(zol::KeyState& state, const std::string& archive_name, std::uint32_t offset,
                zol::RecordHeader& header, std::vector<std::uint8_t>& data, std::uint32_t base = 0) {
    zol::LockArchive archive;
    if (zol::open_archive(archive, archive_name, zol::ArchiveAccess::read, base) < 0) return -1;
    if (zol::seek_archive(archive, offset) < 0) return -1;
    const int r = zol::read_record_header(state, archive, header);
    if (r != 1) return r;
    data.resize(header.data_length);
    if (archive.file.read(data.data(), data.size()) != data.size()) return -1;
    zol::cipher_bytes(state, data.data(), data.size());
    return 1;
}

class Archive : public testing::Test {
  protected:
    Folder folder;
    std::string name = folder.dos_at("lock.zol");

    // Writes an archive of the given free files through the engine's writer.
    void write_archive(zol::KeyState& state,
                       const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
                       std::uint8_t archive_key = 0x42) {
        zol::LockArchive archive;
        ASSERT_EQ(zol::open_archive(archive, name, zol::ArchiveAccess::create), 1);
        ASSERT_EQ(zol::write_check_block(state, archive, archive_key), 1);
        for (const auto& [lock, content] : files) {
            folder.write("free.bin", content);
            dos::File free;
            ASSERT_TRUE(free.open(folder.dos_at("free.bin"), dos::OpenMode::read));
            ASSERT_EQ(
                zol::write_record(state, archive, lock, sample_date, free,
                                  static_cast<std::uint32_t>(content.size()), folder.dos_at("free.bin")),
                1);
        }
        zol::close_archive(archive);
    }
};

TEST_F(Archive, WrittenRecordsListAndFreeWithAFreshKeyState) {
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"empty.dat", {}},
        {"one.dat", random_bytes(1, 1)},
        {"chunk.dat", random_bytes(8192, 2)},
        {"big.dat", random_bytes(2 * 8192 + 5, 3)},
        {"odd.dat", random_bytes(511, 4)}};
    zol::KeyState writer = key_for(password);
    write_archive(writer, files);

    zol::KeyState reader = key_for(password);
    ASSERT_EQ(zol::verify_password(reader, name), 1);
    EXPECT_EQ(reader.archive_key_byte(), 0x42);
    zol::Catalogue catalogue;
    ASSERT_EQ(zol::load_catalogue(reader, name, catalogue), 1);
    ASSERT_EQ(catalogue.size(), files.size());
    std::uint32_t offset = static_cast<std::uint32_t>(reader.check_length);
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
    EXPECT_NE(zol::find_lock(catalogue, "BIG.DAT"), nullptr);
    EXPECT_EQ(zol::find_lock(catalogue, "none.dat"), nullptr);
}

TEST_F(Archive, NoPlainByteInARecord) {
    zol::KeyState state = key_for(password);
    const std::vector<std::uint8_t> zeros(4096, 0);
    write_archive(state, {{"zeros.dat", zeros}});
    const auto bytes = folder.read_bytes("lock.zol");
    const std::vector<std::uint8_t> record(bytes.begin() + static_cast<std::ptrdiff_t>(state.check_length),
                                           bytes.end());
    // Neither the header's tags nor the data show through.
    EXPECT_NE(record[0], 'N');
    EXPECT_EQ(std::search(record.begin(), record.end(), zeros.begin(), zeros.begin() + 64), record.end());
}

struct BadCheck {
    const char* name;
    std::string password;
    long cut;  // bytes cut from the end of the check block; -1 none, -2 all
};

class PasswordCheck : public Archive, public testing::WithParamInterface<BadCheck> {};

TEST_P(PasswordCheck, FailsWithTheWrongPasswordMessage) {
    zol::KeyState writer = key_for(password);
    write_archive(writer, {});
    if (GetParam().cut == -2) std::filesystem::resize_file(folder.host_at("lock.zol"), 0);
    if (GetParam().cut > 0)
        std::filesystem::resize_file(folder.host_at("lock.zol"), writer.check_length - GetParam().cut);
    zol::KeyState reader = key_for(GetParam().password);
    reader.set_archive_key_byte(0x99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zol::verify_password(reader, name), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed(out, "--- パスワードが違います ---\n")) << out;
    EXPECT_EQ(reader.archive_key_byte(), 0x99);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordCheck,
                         testing::Values(BadCheck{"wrong_password", "kek", -1},
                                         BadCheck{"one_byte_short", "kej", 1},
                                         BadCheck{"empty_file", "kej", -2},
                                         BadCheck{"case_differs", "KEJ", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A check block behind other bytes (a self-free archive's image) is found at its base and refused
// with the caller's texts.
TEST_F(Archive, CheckBlockAtABaseUsesTheGivenTexts) {
    zol::KeyState writer = key_for(password);
    write_archive(writer, {});
    const std::vector<std::uint8_t> archive = folder.read_bytes("lock.zol");
    std::vector<std::uint8_t> image(100 + archive.size(), 'x');
    std::copy(archive.begin(), archive.end(), image.begin() + 100);
    folder.write("own.bin", image);
    const zol::PasswordCheckTexts texts = {"read failed\n", "no fit\n"};
    dos::File file;
    ASSERT_TRUE(file.open_host(folder.host_at("own.bin"), dos::OpenMode::read));

    zol::KeyState wrong = key_for("kek");
    wrong.set_archive_key_byte(0x99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zol::check_password_block(wrong, file, 100, texts), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no fit\n");
    EXPECT_EQ(wrong.archive_key_byte(), 0x99);

    zol::KeyState right = key_for(password);
    EXPECT_EQ(zol::check_password_block(right, file, 100, texts), 1);
    EXPECT_EQ(right.archive_key_byte(), writer.archive_key_byte());
}

TEST_F(Archive, MissingArchiveReportsTheOpenError) {
    zol::KeyState state = key_for(password);
    zol::Catalogue catalogue{zol::CatalogueEntry{}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(zol::verify_password(state, name), -1);
    EXPECT_EQ(zol::load_catalogue(state, name, catalogue), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed(out, "--- ロックファイルのオープン時にエラーが発生しました ---\n")) << out;
    EXPECT_NE(err.find("lock.zol: "), std::string::npos) << err;
    EXPECT_TRUE(catalogue.empty());
}

TEST_F(Archive, AllDeletedArchiveListsNothing) {
    zol::KeyState writer = key_for(password);
    write_archive(writer, {{"gone.dat", random_bytes(100, 5)}});
    std::filesystem::resize_file(folder.host_at("lock.zol"), writer.check_length);
    zol::KeyState reader = key_for(password);
    ASSERT_EQ(zol::verify_password(reader, name), 1);
    zol::Catalogue catalogue;
    EXPECT_EQ(zol::load_catalogue(reader, name, catalogue), 1);
    EXPECT_TRUE(catalogue.empty());
}

struct Cut {
    const char* name;
    std::size_t keep;  // bytes of the record kept
    int result;
};

class HeaderCut : public Archive, public testing::WithParamInterface<Cut> {};

// The end of the file exactly where a record would start ends the archive; anywhere inside a header
// that has begun it is damage. Data cut short is the data's problem, not the header's.
TEST_P(HeaderCut, ReaderResult) {
    zol::KeyState writer = key_for(password);
    write_archive(writer, {{"cut.dat", random_bytes(10, 6)}});
    std::filesystem::resize_file(folder.host_at("lock.zol"), writer.check_length + GetParam().keep);
    zol::KeyState reader = key_for(password);
    ASSERT_EQ(zol::verify_password(reader, name), 1);
    zol::LockArchive archive;
    ASSERT_EQ(zol::open_archive(archive, name, zol::ArchiveAccess::read), 1);
    ASSERT_EQ(zol::seek_archive(archive, static_cast<std::uint32_t>(reader.check_length)), 1);
    zol::RecordHeader header;
    EXPECT_EQ(zol::read_record_header(reader, archive, header), GetParam().result);
    if (GetParam().result == 1) {
        EXPECT_EQ(header.name, "cut.dat");
        EXPECT_EQ(header.data_length, 10u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, HeaderCut,
                         testing::Values(Cut{"exactly_on_first_tag", 0, 0}, Cut{"in_width", 1, -1},
                                         Cut{"in_length", 3, -1}, Cut{"in_name_value", 40, -1},
                                         Cut{"exactly_on_date_tag", 85, -1}, Cut{"in_date_width", 86, -1},
                                         Cut{"in_date_value", 92, -1}, Cut{"exactly_on_data_tag", 97, -1},
                                         Cut{"in_data_length", 101, -1}, Cut{"data_cut_short", 108, 1},
                                         Cut{"whole_record", 113, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Archive, RecordWithCutDataStillListsWithItsFullLength) {
    zol::KeyState writer = key_for(password);
    write_archive(writer, {{"a.dat", random_bytes(50, 7)}, {"b.dat", random_bytes(5000, 8)}});
    std::filesystem::resize_file(folder.host_at("lock.zol"), folder.read_bytes("lock.zol").size() - 1000);
    zol::KeyState reader = key_for(password);
    ASSERT_EQ(zol::verify_password(reader, name), 1);
    zol::Catalogue catalogue;
    ASSERT_EQ(zol::load_catalogue(reader, name, catalogue), 1);
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[1].data_length, 5000u);
}

void write_crafted(const Folder& folder, const Crafted& c) { folder.write("lock.zol", c.bytes); }

int read_first(const std::string& name, zol::RecordHeader& header,
               std::vector<std::uint8_t>* data = nullptr) {
    zol::KeyState reader = key_for(password);
    if (zol::verify_password(reader, name) != 1) return -2;
    zol::LockArchive archive;
    if (zol::open_archive(archive, name, zol::ArchiveAccess::read) < 0) return -2;
    zol::seek_archive(archive, static_cast<std::uint32_t>(reader.check_length));
    const int r = zol::read_record_header(reader, archive, header);
    if (r == 1 && data) {
        data->resize(header.data_length);
        archive.file.read(data->data(), data->size());
        zol::cipher_bytes(reader, data->data(), data->size());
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
    zol::cipher_bytes(c.state, head.data(), head.size());
    c.bytes.insert(c.bytes.end(), head.begin(), head.end());
    c.bytes.insert(c.bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    const auto plain = random_bytes(300, 9);
    c.data(plain);
    write_crafted(folder, c);

    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(read_first(name, header, &data), 1);
    EXPECT_EQ(header.name, "extra.dat");
    EXPECT_EQ(header.date, (zol::LockDate{2024, 5, 17, 13, 45, 30, 9}));
    EXPECT_EQ(header.header_length, 103u + 3 + 5);
    EXPECT_EQ(data, plain);
}

TEST_F(Archive, UnknownFieldRunningPastTheEndIsDamage) {
    Crafted c;
    c.begin_record();
    c.name("x");
    c.field('Q', 4, 1000, {1, 2, 3});
    write_crafted(folder, c);
    zol::RecordHeader header;
    EXPECT_EQ(read_first(name, header), -1);
}

class BadWidth : public Archive, public testing::WithParamInterface<int> {};

TEST_P(BadWidth, IsDamage) {
    Crafted c;
    c.begin_record();
    c.enciphered({'N', static_cast<std::uint8_t>(GetParam()), 81, 0, 0, 0, 0, 0, 0, 0});
    c.enciphered(std::vector<std::uint8_t>(200, 'a'));
    write_crafted(folder, c);
    zol::RecordHeader header;
    EXPECT_EQ(read_first(name, header), -1);
}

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
    c.field('F', static_cast<std::uint8_t>(p.width), 20, {});
    c.enciphered(plain);
    write_crafted(folder, c);
    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(read_first(name, header, &data), p.result);
    if (p.result == 1) {
        EXPECT_EQ(header.name, "f.dat");
        EXPECT_EQ(header.date_field_length, p.date_length);
        EXPECT_EQ(header.date.reserved, p.date_length >= 8 ? 9 : 0);
        EXPECT_EQ(data, plain);
    }
}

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
    std::vector<std::uint8_t> f(81);
    std::uint32_t acc = 0;
    std::size_t pos = 0;
    for (auto& b : f) {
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

TEST_P(HeaderLayout, Bytes) {
    const auto& p = GetParam();
    for (const std::string& lock :
         {std::string("a"), std::string("report.doc"), std::string("\x83\x5C\x83\x74\x83\x67.txt"),
          std::string(80, 'z'), std::string()}) {
        std::uint8_t h[zol::max_header_length] = {};
        const int n = p.winzol ? zol::build_winzol_record_header(lock, 0x01020304, sample_date, h)
                               : zol::build_record_header(lock, 0x01020304, sample_date, h);
        ASSERT_EQ(n, static_cast<int>(p.length));
        EXPECT_EQ(zol::build_record_header_of_length(p.length, lock, 0x01020304, sample_date, h), n);
        const std::vector<std::uint8_t> head(h, h + 4), expected_head{'N', 2, 81, 0};
        EXPECT_EQ(head, expected_head);
        EXPECT_EQ(std::vector<std::uint8_t>(h + 4, h + 85), reference_name_field(lock)) << lock;
        const std::vector<std::uint8_t> date(h + 85, h + 96);
        const std::vector<std::uint8_t> expected_date{
            'T', 2, static_cast<std::uint8_t>(p.winzol ? 7 : 8), 0, 0xE8, 0x07, 5, 17, 13, 45, 30};
        EXPECT_EQ(date, expected_date);
        if (!p.winzol) {
            EXPECT_EQ(h[96], 0);
        }
        const std::vector<std::uint8_t> f(h + p.data_tag, h + p.data_tag + 6), expected_f{'F', 4, 4, 3, 2, 1};
        EXPECT_EQ(f, expected_f);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeaderLayout,
                         testing::Values(LayoutCase{"zol", false, 103, 97},
                                         LayoutCase{"winzol", true, 102, 96}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderBuild, NameOver80BytesIsRefused) {
    std::uint8_t h[zol::max_header_length];
    testing::internal::CaptureStdout();
    EXPECT_EQ(zol::build_record_header(std::string(81, 'n'), 0, sample_date, h), -1);
    EXPECT_EQ(zol::build_winzol_record_header(std::string(81, 'n'), 0, sample_date, h), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed(out, "の長さが 80 文字を越えています ---\n")) << out;
    EXPECT_EQ(zol::build_record_header_of_length(104, "a", 0, sample_date, h), -1);
}

// Appends a record with a header of the given builder to an open archive (as WINZOL does).
void append_with(zol::KeyState& state, zol::LockArchive& archive, std::size_t header_length,
                 const std::string& lock, const std::vector<std::uint8_t>& content) {
    std::uint8_t h[zol::max_header_length];
    zol::reset_key_ring(state);
    const int n = zol::build_record_header_of_length(
        header_length, lock, static_cast<std::uint32_t>(content.size()), sample_date, h);
    ASSERT_EQ(n, static_cast<int>(header_length));
    zol::cipher_bytes(state, h, header_length);
    auto data = content;
    zol::cipher_bytes(state, data.data(), data.size());
    ASSERT_EQ(zol::seek_archive_end(archive), 1);
    ASSERT_EQ(zol::write_archive_bytes(archive, zol::WriteMode::append, h, header_length), 1);
    ASSERT_EQ(zol::write_archive_bytes(archive, zol::WriteMode::append, data.data(), data.size()), 1);
    ASSERT_EQ(zol::write_archive_bytes(archive, zol::WriteMode::flush, nullptr, 0), 1);
}

TEST_F(Archive, BothLayoutsInOneArchiveListFreeAndRewrite) {
    zol::KeyState state = key_for(password);
    const auto a = random_bytes(700, 11), b = random_bytes(90, 12), c = random_bytes(3, 13);
    {
        zol::LockArchive archive;
        ASSERT_EQ(zol::open_archive(archive, name, zol::ArchiveAccess::create), 1);
        ASSERT_EQ(zol::write_check_block(state, archive, 7), 1);
        append_with(state, archive, 102, "win.dat", a);
        append_with(state, archive, 103, "zol.dat", b);
        append_with(state, archive, 102, "win2.dat", c);
    }
    zol::KeyState reader = key_for(password);
    ASSERT_EQ(zol::verify_password(reader, name), 1);
    zol::Catalogue catalogue;
    ASSERT_EQ(zol::load_catalogue(reader, name, catalogue), 1);
    ASSERT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue[0].header_length, 102u);
    EXPECT_EQ(catalogue[1].header_length, 103u);
    EXPECT_EQ(catalogue[1].record_offset, catalogue[0].record_offset + 102 + 700);
    EXPECT_EQ(catalogue[2].date, (zol::LockDate{2024, 5, 17, 13, 45, 30, 0}));

    // A header rewritten in place, in the length it has, with another name, keeps its data readable.
    {
        zol::LockArchive archive;
        ASSERT_EQ(zol::open_archive(archive, name, zol::ArchiveAccess::change), 1);
        for (auto& entry : catalogue) {
            std::uint8_t h[zol::max_header_length];
            const std::string renamed = "renamed-" + entry.name;
            ASSERT_EQ(zol::build_record_header_of_length(entry.header_length, renamed, entry.data_length,
                                                         entry.date, h),
                      static_cast<int>(entry.header_length));
            zol::reset_key_ring(reader);
            zol::cipher_bytes(reader, h, entry.header_length);
            ASSERT_EQ(zol::seek_archive(archive, entry.record_offset), 1);
            ASSERT_EQ(zol::write_archive_bytes(archive, zol::WriteMode::append, h, entry.header_length), 1);
            ASSERT_EQ(zol::write_archive_bytes(archive, zol::WriteMode::flush, nullptr, 0), 1);
        }
    }
    const std::vector<std::vector<std::uint8_t>> contents{a, b, c};
    zol::Catalogue after;
    ASSERT_EQ(zol::load_catalogue(reader, name, after), 1);
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].name, "renamed-" + catalogue[i].name);
        zol::RecordHeader header;
        std::vector<std::uint8_t> data;
        ASSERT_EQ(free_record(reader, name, after[i].record_offset, header, data), 1);
        EXPECT_EQ(data, contents[i]);
    }
}

TEST_F(Archive, ArchiveBehindAStubCountsOffsetsFromItsStart) {
    zol::KeyState writer = key_for(password);
    const auto content = random_bytes(1234, 14);
    write_archive(writer, {{"inside.dat", content}});
    auto bytes = folder.read_bytes("lock.zol");
    const std::uint32_t base = 4099;
    std::vector<std::uint8_t> sfx = random_bytes(base, 15);
    sfx.insert(sfx.end(), bytes.begin(), bytes.end());
    folder.write("sample.exe", sfx);
    const std::string sfx_name = folder.dos_at("sample.exe");

    zol::KeyState reader = key_for(password);
    EXPECT_EQ(zol::verify_password(reader, sfx_name, base), 1);
    zol::Catalogue catalogue;
    ASSERT_EQ(zol::load_catalogue(reader, sfx_name, catalogue, base), 1);
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].record_offset, reader.check_length);
    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(free_record(reader, sfx_name, catalogue[0].record_offset, header, data, base), 1);
    EXPECT_EQ(data, content);
    EXPECT_EQ(zol::truncate_archive(sfx_name, catalogue[0].record_offset, base), 1);
    EXPECT_EQ(folder.read_bytes("sample.exe").size(), base + reader.check_length);
}

TEST_F(Archive, SharingConflictTouchesNothing) {
    zol::KeyState writer = key_for(password);
    write_archive(writer, {{"held.dat", random_bytes(10, 16)}});
    const auto before = folder.read_bytes("lock.zol");
    zol::KeyState reader = key_for(password);
    {
        zol::LockArchive holder;
        ASSERT_EQ(zol::open_archive(holder, name, zol::ArchiveAccess::change), 1);
        zol::Catalogue catalogue;
        zol::LockArchive other;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(zol::verify_password(reader, name), -1);
        EXPECT_EQ(zol::load_catalogue(reader, name, catalogue), -1);
        EXPECT_EQ(zol::open_archive(other, name, zol::ArchiveAccess::create), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(printed(out, "--- ロックファイルのオープン時にエラーが発生しました ---\n")) << out;
        EXPECT_TRUE(printed(err, dos::error_text(dos::sharing_violation))) << err;
    }
    EXPECT_EQ(folder.read_bytes("lock.zol"), before);
    {
        zol::LockArchive first, second, changer;
        ASSERT_EQ(zol::open_archive(first, name, zol::ArchiveAccess::read), 1);
        EXPECT_EQ(zol::open_archive(second, name, zol::ArchiveAccess::read), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(zol::open_archive(changer, name, zol::ArchiveAccess::change), -1);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(zol::verify_password(reader, name), 1);
}

TEST_F(Archive, WriteFailureNamesTheArchive) {
    zol::LockArchive archive;
    ASSERT_EQ(zol::open_archive(archive, name, zol::ArchiveAccess::create), 1);
    setenv("ZOL_FAULT", "write:1", 1);
    dos::reset_fault_injection();
    testing::internal::CaptureStdout();
    const auto block = random_bytes(600, 17);
    const int r = zol::write_archive_bytes(archive, zol::WriteMode::append, block.data(), block.size());
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("ZOL_FAULT");
    dos::reset_fault_injection();
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(
        printed(out, "--- ロックファイル ( " + name + " ) への書き込み中にエラーが発生しました ---\n"))
        << out;
}

TEST_F(Archive, BufferWritesWholeBlocksAndFlushesTheRest) {
    zol::LockArchive archive;
    ASSERT_EQ(zol::open_archive(archive, name, zol::ArchiveAccess::create), 1);
    const auto bytes = random_bytes(1100, 18);
    ASSERT_EQ(zol::write_archive_bytes(archive, zol::WriteMode::append, bytes.data(), bytes.size()), 1);
    EXPECT_EQ(archive.file.size(), 1024);
    EXPECT_EQ(archive.fill, 1100u - 1024u);
    ASSERT_EQ(zol::write_archive_bytes(archive, zol::WriteMode::flush, nullptr, 0), 1);
    EXPECT_EQ(archive.fill, 0u);
    zol::close_archive(archive);
    EXPECT_EQ(folder.read_bytes("lock.zol"), bytes);
}

struct FitCase {
    const char* name;
    std::uint64_t archive_length;
    std::uint64_t data_length;
    int result;
};

class RecordFits : public testing::TestWithParam<FitCase> {};

TEST_P(RecordFits, ThirtyTwoBitLimit) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(zol::record_fits(GetParam().archive_length, 103, GetParam().data_length, "c:\\big.dat",
                               "c:\\lock.zol"),
              GetParam().result);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.empty(), GetParam().result == 1) << out;
    if (GetParam().result < 0) {
        EXPECT_TRUE(printed(out, "c:\\big.dat")) << out;
    }
}

constexpr std::uint64_t four_gib = 1ull << 32;

INSTANTIATE_TEST_SUITE_P(Cases, RecordFits,
                         testing::Values(FitCase{"small", 100, 1000, 1},
                                         FitCase{"exactly_fills", 100, four_gib - 1 - 100 - 103, 1},
                                         FitCase{"one_past", 100, four_gib - 100 - 103, -1},
                                         FitCase{"file_of_4gib", 0, four_gib, -1},
                                         FitCase{"file_over_4gib", 0, four_gib + 5, -1},
                                         FitCase{"archive_full", four_gib - 50, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct SizeChange {
    const char* name;
    std::size_t on_disk;
    std::uint32_t claimed;  // the size taken when the lock began
    int result;
};

class FileChangedWhileLocking : public Archive, public testing::WithParamInterface<SizeChange> {};

// The header's length is written first, so the record carries exactly that many data bytes: a file
// that has since shrunk is a read error, one that has grown gives only the bytes first measured.
TEST_P(FileChangedWhileLocking, RecordKeepsItsHeaderLength) {
    const auto& p = GetParam();
    zol::KeyState state = key_for(password);
    const auto content = random_bytes(p.on_disk, 19);
    folder.write("free.bin", content);
    zol::LockArchive archive;
    ASSERT_EQ(zol::open_archive(archive, name, zol::ArchiveAccess::create), 1);
    ASSERT_EQ(zol::write_check_block(state, archive, 1), 1);
    dos::File free;
    ASSERT_TRUE(free.open(folder.dos_at("free.bin"), dos::OpenMode::read));
    testing::internal::CaptureStdout();
    const int r =
        zol::write_record(state, archive, "f.bin", sample_date, free, p.claimed, folder.dos_at("free.bin"));
    const std::string out = testing::internal::GetCapturedStdout();
    zol::close_archive(archive);
    EXPECT_EQ(r, p.result);
    if (r < 0) {
        EXPECT_TRUE(printed(out, "\n--- フリーファイル ( " + folder.dos_at("free.bin") +
                                     " ) からの読み込み中にエラーが発生しました ---\n"))
            << out;
        return;
    }
    EXPECT_EQ(out, "");
    zol::RecordHeader header;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(free_record(state, name, static_cast<std::uint32_t>(state.check_length), header, data), 1);
    EXPECT_EQ(data, std::vector<std::uint8_t>(content.begin(), content.begin() + p.claimed));
    EXPECT_EQ(folder.read_bytes("lock.zol").size(), state.check_length + zol::zol_header_length + p.claimed);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileChangedWhileLocking,
                         testing::Values(SizeChange{"unchanged", 9000, 9000, 1},
                                         SizeChange{"grown", 9000, 5000, 1},
                                         SizeChange{"shrunk", 5000, 9000, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
