// Build step: appends the stub program file to the linked zol, so that zol carries the stub
// behind its own image. Both files must be exactly their image (nothing behind what the linker
// wrote), or the image size rule could not find the stub again; anything else fails the build and
// removes the linked zol, so that the next build links it afresh instead of shipping it bare.
//
//   append_stub PROGRAM STUB
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos/program.h"

namespace {

bool is_bare_image(const std::string& path, std::uintmax_t& length) {
    std::error_code error;
    length = std::filesystem::file_size(path, error);
    if (error) {
        std::fprintf(stderr, "append_stub: %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    const std::optional<std::uint32_t> image = dos::image_size_of(path);
    if (!image) {
        std::fprintf(stderr, "append_stub: %s: no program file of a known layout\n", path.c_str());
        return false;
    }
    if (*image != length) {
        std::fprintf(stderr, "append_stub: %s: image size %lu differs from the file length %lu\n",
                     path.c_str(), static_cast<unsigned long>(*image), static_cast<unsigned long>(length));
        return false;
    }
    return true;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int fail(const std::string& program) {
    std::remove(program.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: append_stub PROGRAM STUB\n");
        return 2;
    }
    const std::string program = argv[1];
    const std::string stub = argv[2];
    std::uintmax_t program_length = 0, stub_length = 0;
    if (!is_bare_image(program, program_length) || !is_bare_image(stub, stub_length)) return fail(program);

    const std::string packed = program + ".packing";
    {
        std::ofstream out(packed, std::ios::binary | std::ios::trunc);
        out << read_all(program) << read_all(stub);
        out.flush();
        if (!out) {
            std::fprintf(stderr, "append_stub: %s: cannot be written\n", packed.c_str());
            std::remove(packed.c_str());
            return fail(program);
        }
    }
    struct stat st;
    std::error_code error;
    if (stat(program.c_str(), &st) != 0 || chmod(packed.c_str(), st.st_mode & 07777) != 0 ||
        std::filesystem::file_size(packed, error) != program_length + stub_length) {
        std::fprintf(stderr, "append_stub: %s: incomplete\n", packed.c_str());
        std::remove(packed.c_str());
        return fail(program);
    }
    std::filesystem::rename(packed, program, error);
    if (error) {
        std::fprintf(stderr, "append_stub: %s: %s\n", program.c_str(), error.message().c_str());
        std::remove(packed.c_str());
        return fail(program);
    }
    return 0;
}
