#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/path.h"
#include "platform/dos/program.h"
#include "scoped_env.h"

namespace {

// --- MZ ---------------------------------------------------------------------------------------

std::string mz_header(unsigned last, unsigned pages) {
    std::string h = "MZ";
    for (unsigned v : {last, pages}) {
        h += static_cast<char>(v & 0xFF);
        h += static_cast<char>(v >> 8);
    }
    return h + std::string(26, '\0');
}

struct MzCase {
    const char* what;
    unsigned last, pages;
    std::optional<std::uint32_t> size;
};

// Named by the row, so that test listings stay readable.
void PrintTo(const MzCase& c, std::ostream* os) { *os << c.what; }

class MzImageSize : public ::testing::TestWithParam<MzCase> {};

TEST_P(MzImageSize, FollowsThePageCounts) {
    const auto& c = GetParam();
    // As a file that carries more than its image, and as bytes in memory.
    zol_test::TestFolder folder;
    std::string bytes = mz_header(c.last, c.pages);
    bytes.resize(c.size.value_or(0) + 700, '\x5A');
    folder.file("prog.exe", bytes);
    EXPECT_EQ(dos::image_size_of(folder.host_at("prog.exe")), c.size);
    EXPECT_EQ(dos::image_size_of_bytes(bytes), c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MzImageSize,
    ::testing::Values(MzCase{"last_page_count_zero_is_a_full_page", 0, 3, 3 * 512},
                      MzCase{"last_page_partly_used", 100, 3, 2 * 512 + 100},
                      MzCase{"one_byte_program", 1, 1, 1},
                      MzCase{"counts_are_little_endian", 0x0102, 0x0201, (0x0201 - 1) * 512 + 0x0102},
                      MzCase{"no_pages_is_damage", 0, 0, std::nullopt},
                      MzCase{"no_pages_with_a_last_count_is_damage", 10, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ImageSize, RefusesWhatIsNoProgram) {
    zol_test::TestFolder folder;
    const std::string cases[] = {"", "MZ\x01",
                                 std::string("\x7F"
                                             "ELF",
                                             4),
                                 "#!/bin/sh\necho hello\n", std::string(64, '\0')};
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_FALSE(dos::image_size_of_bytes(bytes));
        folder.file("x", bytes);
        EXPECT_FALSE(dos::image_size_of(folder.host_at("x")));
    }
    EXPECT_FALSE(dos::image_size_of(folder.host_at("missing")));
    EXPECT_FALSE(dos::image_size_of(folder.host));  // a directory
}

// --- ELF --------------------------------------------------------------------------------------

struct Segment {
    std::uint64_t offset, filesz;
};

// An ELF file of just its headers: the ELF header, the program headers right after it, and (when
// section0_size is set) section 0 at shoff, which must then lie inside the file.
struct ElfShape {
    bool is64;
    bool big_endian;
    std::uint64_t shoff;
    unsigned shnum;
    std::vector<Segment> segments;
    std::optional<std::uint64_t> section0_size;  // extended numbering when shnum is 0
    unsigned phentsize = 0;                      // 0: the standard size
};

void put(std::string& b, std::size_t at, std::uint64_t v, std::size_t width, bool big_endian) {
    if (b.size() < at + width) b.resize(at + width, '\0');
    for (std::size_t i = 0; i < width; ++i)
        b[at + (big_endian ? width - 1 - i : i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string elf_file(const ElfShape& s) {
    const bool be = s.big_endian;
    const std::size_t word = s.is64 ? 8 : 4, ehsize = s.is64 ? 64 : 52;
    const unsigned phentsize = s.phentsize ? s.phentsize : (s.is64 ? 56 : 32);
    const unsigned shentsize = s.is64 ? 64 : 40;
    std::string b(ehsize, '\0');
    b.replace(0, 4,
              "\x7F"
              "ELF");
    b[4] = s.is64 ? 2 : 1;
    b[5] = be ? 2 : 1;
    b[6] = 1;
    put(b, 0x10, 2, 2, be);                                                   // ET_EXEC
    put(b, s.is64 ? 0x20 : 0x1C, s.segments.empty() ? 0 : ehsize, word, be);  // e_phoff
    put(b, s.is64 ? 0x28 : 0x20, s.shoff, word, be);
    put(b, s.is64 ? 0x34 : 0x28, ehsize, 2, be);
    put(b, s.is64 ? 0x36 : 0x2A, phentsize, 2, be);
    put(b, s.is64 ? 0x38 : 0x2C, s.segments.size(), 2, be);
    put(b, s.is64 ? 0x3A : 0x2E, shentsize, 2, be);
    put(b, s.is64 ? 0x3C : 0x30, s.shnum, 2, be);
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
        const std::size_t ph = ehsize + i * phentsize;
        put(b, ph, 1, 4, be);  // PT_LOAD
        put(b, ph + (s.is64 ? 8 : 4), s.segments[i].offset, word, be);
        put(b, ph + (s.is64 ? 32 : 16), s.segments[i].filesz, word, be);
        if (b.size() < ph + phentsize) b.resize(ph + phentsize, '\0');
    }
    if (s.section0_size) {
        put(b, s.shoff + (s.is64 ? 0x20 : 0x14), *s.section0_size, word, be);
        b.resize(s.shoff + shentsize, '\0');
    }
    return b;
}

struct ElfCase {
    const char* what;
    ElfShape shape;
    std::optional<std::uint32_t> size;
};

void PrintTo(const ElfCase& c, std::ostream* os) { *os << c.what; }

class ElfImageSize : public ::testing::TestWithParam<ElfCase> {};

TEST_P(ElfImageSize, IsTheEndOfTheLinkersOutput) {
    const auto& c = GetParam();
    const std::string bytes = elf_file(c.shape);
    EXPECT_EQ(dos::image_size_of_bytes(bytes), c.size);
    // Bytes appended after the image are not part of it.
    EXPECT_EQ(dos::image_size_of_bytes(bytes + std::string(5000, '\x01')), c.size);
}

const std::vector<Segment> two_segments{{0, 0x300}, {0x2000, 0x500}};

INSTANTIATE_TEST_SUITE_P(
    Table, ElfImageSize,
    ::testing::Values(
        ElfCase{"elf64_le_segment_last", {true, false, 0x1000, 10, two_segments, {}}, 0x2500},
        ElfCase{"elf64_be_segment_last", {true, true, 0x1000, 10, two_segments, {}}, 0x2500},
        ElfCase{"elf32_le_segment_last", {false, false, 0x1000, 10, two_segments, {}}, 0x2500},
        ElfCase{"elf32_be_segment_last", {false, true, 0x1000, 10, two_segments, {}}, 0x2500},
        ElfCase{"elf64_sections_last", {true, false, 0x3000, 5, two_segments, {}}, 0x3000 + 5 * 64},
        ElfCase{"elf32_be_sections_last", {false, true, 0x3000, 5, two_segments, {}}, 0x3000 + 5 * 40},
        ElfCase{"no_section_table", {true, false, 0, 0, two_segments, {}}, 0x2500},
        ElfCase{"extended_numbering_elf64", {true, false, 0x200, 0, two_segments, 70000}, 0x200 + 70000 * 64},
        ElfCase{
            "extended_numbering_elf32_be", {false, true, 0x200, 0, two_segments, 70000}, 0x200 + 70000 * 40},
        ElfCase{"program_headers_too_small", {true, false, 0x1000, 10, two_segments, {}, 40}, std::nullopt},
        ElfCase{"beyond_32_bits", {true, false, 0xFFFFFFF0, 10, two_segments, {}}, std::nullopt},
        ElfCase{"segment_beyond_32_bits", {true, true, 0x1000, 10, {{0x100000000, 1}}, {}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ImageSize, RefusesCutOrDamagedElfHeaders) {
    const std::string whole = elf_file({true, false, 0x1000, 10, two_segments, {}});
    std::string bad_class = whole;
    bad_class[4] = 3;
    std::string bad_order = whole;
    bad_order[5] = 0;
    const std::string cases[] = {
        whole.substr(0, 40),            // cut inside the ELF header
        whole.substr(0, 64 + 56 + 10),  // cut inside the program headers
        bad_class,
        bad_order,
        elf_file({true, false, 0x5000, 0, two_segments, {}}).substr(0, 0x200),  // section 0 missing
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EXPECT_FALSE(dos::image_size_of_bytes(bytes));
    }
}

// --- The running program ----------------------------------------------------------------------

TEST(OwnProgram, IsTheKernelsExecutableAndItsImageIsTheWholeFile) {
    const std::string host = dos::program_host_path();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(std::filesystem::path(host), std::filesystem::canonical("/proc/self/exe"));
    const auto length = std::filesystem::file_size(host);
    EXPECT_EQ(dos::image_size_of(host), std::optional<std::uint32_t>(static_cast<std::uint32_t>(length)));
}

TEST(OwnProgram, BytesAppendedToACopyAreNotPartOfTheImage) {
    zol_test::TestFolder folder;
    const std::string copy = folder.host_at("copy");
    std::filesystem::copy_file(dos::program_host_path(), copy);
    const auto length = std::filesystem::file_size(copy);
    {
        std::ofstream out(copy, std::ios::binary | std::ios::app);
        out << mz_header(0, 3) << std::string(3 * 512, '\x7F');
    }
    EXPECT_GT(std::filesystem::file_size(copy), length);
    EXPECT_EQ(dos::image_size_of(copy), std::optional<std::uint32_t>(static_cast<std::uint32_t>(length)));
}

TEST(OwnProgram, DosFormAndDirectory) {
    const std::string path = dos::program_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, dos::dos_from_host(dos::program_host_path()));
    const std::string dir = dos::program_directory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '\\');
    const std::string name = std::filesystem::path(dos::program_host_path()).filename().string();
    EXPECT_EQ(dir + name, path);
}

// Another file renamed over the program's name while it runs: it still reads its own image.
TEST(OwnProgram, ReadsTheImageTheKernelStartedNotWhatNowHasItsName) {
    zol_test::TestFolder folder;
    const std::string probe = folder.host_at("probe");
    std::filesystem::copy_file(ZOL_BIN_DIR "/own_image_probe", probe);
    const auto length = std::filesystem::file_size(probe);
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[1]);
        close(from_child[0]);
        execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    // The probe runs and waits for its line; meanwhile another file takes its name.
    std::string ready;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') ready += c;
    ASSERT_EQ(ready, "ready");
    folder.file("other", std::string(100, 'x'));
    std::filesystem::rename(folder.host_at("other"), probe);
    ASSERT_EQ(write(to_child[1], "\n", 1), 1);
    close(to_child[1]);
    std::string out;
    char buf[128];
    ssize_t n;
    while ((n = read(from_child[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, std::to_string(length) + " " + std::to_string(length) + "\n");
    EXPECT_EQ(std::filesystem::file_size(probe), 100u);
}

}  // namespace
