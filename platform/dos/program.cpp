/*
 * Finds the running program's own file and works out where the image in a program file ends, so
 * that data appended behind it can be located. The size functions differ only in their input: a
 * path is opened and passed on as a descriptor, and a descriptor or a block of bytes is wrapped in
 * a Source. One routine then reads the headers through that interface, telling MZ from ELF by the
 * first bytes. Failures come back as nullopt, an empty string or false. The path functions build
 * on each other, from the kernel's link to the DOS form to its folder.
 */
#include "platform/dos/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/file.h"
#include "platform/dos/path.h"

namespace dos {
namespace {

// A file read at offsets: pread on a descriptor, or bytes in memory.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Fills n bytes at offset; false when the file ends before or a read fails.
    virtual bool read(std::uint64_t offset, unsigned char* buf, std::size_t n) const = 0;
};

class MemorySource : public Source {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, unsigned char* buf, std::size_t n) const override {
        // Subtracting after the first test keeps the check from wrapping, which offset + n could
        // do with a huge offset taken from a damaged header.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::memcpy(buf, bytes_.data() + offset, n);
        return true;
    }

  private:
    std::string_view bytes_;
};

class FileSource : public Source {
  public:
    // The descriptor is borrowed: it must stay open while this object is in use, and whoever
    // opened it closes it.
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, unsigned char* buf, std::size_t n) const override {
        if (offset > size_ || n > size_ - offset) return false;
        while (n > 0) {
            ssize_t got = pread(fd_, buf, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // A result of 0 means the file has become shorter than the size taken at the start;
            // without this exit the loop would never end.
            if (got <= 0) return false;
            buf += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_;
};

// Field reader for one ELF byte order.
struct Fields {
    bool big_endian;
    std::uint64_t get(const unsigned char* p, std::size_t width) const {
        std::uint64_t v = 0;
        // Byte i of the value, counted from the lowest, comes from the far end of the field in
        // big-endian files: 12 34 there and 34 12 in a little-endian file both give 0x1234.
        for (std::size_t i = 0; i < width; ++i)
            v |= std::uint64_t(p[big_endian ? width - 1 - i : i]) << (8 * i);
        return v;
    }
};

// Offsets and widths of the fields read, for one ELF class.
struct ElfLayout {
    std::size_t header_size;
    std::size_t phoff, shoff, phentsize, phnum, shentsize, shnum;  // in the ELF header
    std::size_t word;                                              // width of an offset or size
    std::size_t ph_size, ph_offset, ph_filesz;                     // in a program header
    std::size_t sh_size_min, sh_size, sh_info;                     // in a section header
};

// The values are matched to the members of ElfLayout by position, so a member added or moved there
// needs the same change in both tables.
constexpr ElfLayout elf32{52, 0x1C, 0x20, 0x2A, 0x2C, 0x2E, 0x30, 4, 32, 4, 16, 40, 0x14, 0x1C};
constexpr ElfLayout elf64{64, 0x20, 0x28, 0x36, 0x38, 0x3A, 0x3C, 8, 56, 8, 32, 64, 0x20, 0x2C};

constexpr std::uint64_t pn_xnum = 0xFFFF;  // e_phnum saying "the count is in section 0"

// End of a table of count entries of size bytes each, or nullopt when the sum does not fit 64
// bits: offset 4096 with 30 entries of 64 gives 6016.
std::optional<std::uint64_t> end_of(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    std::uint64_t bytes, end;
    if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(offset, bytes, &end))
        return std::nullopt;
    return end;
}

std::optional<std::uint64_t> elf_image_size(const Source& file, const unsigned char* ident) {
    // Any class other than 1 is taken as 64-bit and any order other than 2 as little-endian, so
    // the caller must have checked both bytes first.
    const ElfLayout& l = ident[4] == 1 ? elf32 : elf64;
    const Fields f{ident[5] == 2};
    std::vector<unsigned char> header(l.header_size);
    if (!file.read(0, header.data(), header.size())) return std::nullopt;
    const std::uint64_t phoff = f.get(&header[l.phoff], l.word);
    const std::uint64_t shoff = f.get(&header[l.shoff], l.word);
    const std::uint64_t phentsize = f.get(&header[l.phentsize], 2);
    const std::uint64_t shentsize = f.get(&header[l.shentsize], 2);
    std::uint64_t phnum = f.get(&header[l.phnum], 2);
    std::uint64_t shnum = f.get(&header[l.shnum], 2);

    // Extended numbering: counts too large for the header are kept in section 0.
    if (shoff != 0 && (shnum == 0 || phnum == pn_xnum)) {
        if (shentsize < l.sh_size_min) return std::nullopt;
        std::vector<unsigned char> section0(l.sh_size_min);
        if (!file.read(shoff, section0.data(), section0.size())) return std::nullopt;
        // Each count is replaced only when the header gives its escape value, since section 0 has
        // meaning for that one alone.
        if (shnum == 0) shnum = f.get(&section0[l.sh_size], l.word);
        if (phnum == pn_xnum) phnum = f.get(&section0[l.sh_info], 4);
    }

    std::uint64_t image = 0;
    if (shoff != 0) {
        auto end = end_of(shoff, shnum, shentsize);
        if (!end) return std::nullopt;
        // Unlike the program headers below, this end is not compared with the file's size, so a
        // file cut short still yields its full image size.
        image = *end;
    }
    if (phnum != 0) {
        if (phentsize < l.ph_size) return std::nullopt;
        // The table must lie inside the file: that also bounds the loop by the file's size.
        auto table_end = end_of(phoff, phnum, phentsize);
        if (!table_end || *table_end > file.size()) return std::nullopt;
        std::vector<unsigned char> ph(l.ph_size);
        for (std::uint64_t i = 0; i < phnum; ++i) {
            // Steps by the entry size the file states but reads only the part known here, so
            // longer entries work. The product cannot overflow, as the end of the whole table was
            // computed above without overflow.
            if (!file.read(phoff + i * phentsize, ph.data(), ph.size())) return std::nullopt;
            auto end = end_of(f.get(&ph[l.ph_offset], l.word), 1, f.get(&ph[l.ph_filesz], l.word));
            if (!end) return std::nullopt;
            if (*end > image) image = *end;
        }
    }
    return image;
}

std::optional<std::uint32_t> image_size(const Source& file) {
    unsigned char ident[16];
    // Only 6 bytes are asked for, so an MZ file shorter than the 16 bytes needed for ELF is still
    // recognised.
    if (file.read(0, ident, 6) && ident[0] == 'M' && ident[1] == 'Z') {
        const unsigned last = ident[2] | ident[3] << 8;
        const unsigned pages = ident[4] | ident[5] << 8;
        if (pages == 0) return std::nullopt;
        // With 3 pages and last = 80 the size is 2 * 512 + 80 = 1104; with last = 0 the final page
        // is full and it is 1536.
        return last == 0 ? pages * 512u : (pages - 1) * 512u + last;
    }
    if (!file.read(0, ident, sizeof ident) || std::memcmp(ident,
                                                          "\x7F"
                                                          "ELF",
                                                          4) != 0)
        return std::nullopt;
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
    auto size = elf_image_size(file, ident);
    if (!size || *size > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*size);
}

}  // namespace

std::string program_host_path() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts a long path without an error, so a completely filled buffer may hold only
        // part of it; the call is repeated with twice the room until some is left over.
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string program_path() {
    std::string host = program_host_path();
    if (host.empty()) return {};
    return dos_from_host(host).value_or(std::string());
}

std::string program_directory() {
    std::string path = program_path();
    if (path.empty()) return {};
    PathParts parts = split_path(path);
    return parts.drive + parts.dir;
}

bool open_own_image(File& file, Share share) {
    if (!file.open_host(own_image_host_path, OpenMode::read, share)) return false;
    // Messages name the program by its path; the descriptor is what is read.
    file.adopt(file.fd(), program_host_path());
    return true;
}

std::optional<std::uint32_t> image_size_of_fd(int fd) {
    struct stat st;
    // Only a regular file has an st_size that can serve as the limit for the reads.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return image_size(FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

std::optional<std::uint32_t> image_size_of(const std::string& host_path) {
    int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::uint32_t> size = image_size_of_fd(fd);
    close(fd);
    return size;
}

std::optional<std::uint32_t> image_size_of_bytes(std::string_view file) {
    return image_size(MemorySource(file));
}

}  // namespace dos
