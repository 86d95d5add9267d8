#include "cli/self_free.h"

#include "platform/dos/path.h"
#include "platform/dos/program.h"

namespace zol {

bool open_own_program(dos::File& file, const std::string&) {
    // The image the kernel started: a file renamed over the program's name since is another one.
    return dos::open_own_image(file, dos::Share::deny_write);
}

std::string own_program_name(const std::string& program_path) {
    return program_path.empty() ? dos::cp932_for_display(dos::program_host_path()) : program_path;
}

std::optional<std::uint32_t> image_size_of_file(const dos::File& file) {
    return dos::image_size_of_fd(file.fd());
}

}  // namespace zol
