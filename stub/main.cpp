// SFZOL: run as a self-free archive, it lists (-t, the default), frees (-f) or extracts (-e) the
// lock archive behind its own image.
//
// Exit status: 0 when the run did its work (notes of refused files included) or showed the usage,
// 1 when a "--- ... ---" error ended it.
#include "stub/sfzol.h"

namespace {

int operate(sfzol::Settings& settings) {
    std::uint32_t image_size = 0;
    if (sfzol::find_image_size(settings, image_size) != 1) return -1;
    if (sfzol::check_password(settings, image_size) != 1) return -1;
    switch (settings.mode) {
        case sfzol::mode_extract:
            return sfzol::extract_archive(settings, image_size);
        case sfzol::mode_free:
            return zol::free_locks(settings, sfzol::own_archive_source(settings, image_size));
        default:
            return zol::list_locks(settings, sfzol::own_archive_source(settings, image_size));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No mode makes a new archive, so a typed password is never asked twice.
    return cmdline::run_program(argc, argv, {sfzol::parse_design, sfzol::show_usage, 0, operate});
}
