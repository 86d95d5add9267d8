// SFZOL: run as a self-free archive, it lists (-t, the default), frees (-f) or extracts (-e) the
// lock archive behind its own image.
//
// Exit status: 0 when the run did its work (notes of refused files included) or showed the usage,
// 1 when a "--- ... ---" error ended it.
#include "cli/prompt.h"
#include "engine/cipher.h"
#include "platform/dos/console.h"
#include "stub/sfzol.h"

namespace {

int run(int argc, char** argv) {
    sfzol::Settings settings;
    if (sfzol::parse_command_line(argc, argv, settings) != 1) return -1;
    if (settings.mode == sfzol::mode_usage) {
        sfzol::show_usage();
        return 1;
    }
    // The parse refuses a run with neither -p nor -P, so an empty password means -P.
    if (settings.password.empty() && cmdline::prompt_password(settings, false) != 1) return -1;
    if (zol::derive_key(settings.key, settings.password) != 1) return -1;
    settings.key_length = static_cast<std::int16_t>(settings.key.key_length);
    std::uint32_t image_size = 0;
    if (sfzol::find_image_size(settings, image_size) != 1) return -1;
    if (sfzol::check_password(settings, image_size) != 1) return -1;
    switch (settings.mode) {
    case sfzol::mode_extract: return sfzol::extract_archive(settings, image_size);
    case sfzol::mode_free: return zol::free_locks(settings, sfzol::own_archive_source(settings, image_size));
    default: return zol::list_locks(settings, sfzol::own_archive_source(settings, image_size));
    }
}

}  // namespace

int main(int argc, char** argv) {
    dos::init_console();
    int result = run(argc, argv);
    dos::flush_out();
    return result == 1 ? 0 : 1;
}
