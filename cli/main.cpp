// zol: one operation on one lock archive per run.
//
// Exit status: 0 when the run did its work (notes of refused files included) or showed the usage,
// 1 when a "--- ... ---" error ended it, so that scripts can tell.
#include "cli/operations.h"
#include "cli/parse.h"
#include "cli/prompt.h"
#include "engine/archive.h"
#include "engine/cipher.h"
#include "platform/dos/console.h"

namespace {

int run(int argc, char** argv) {
    zol::Settings settings;
    if (zol::parse_command_line(argc, argv, settings) != 1) return -1;
    if (settings.mode == zol::mode_usage) {
        zol::show_usage();
        return 1;
    }
    // The parse refuses a run with neither -p nor -P, so an empty password means -P.
    if (settings.password.empty() && cmdline::prompt_password(settings, settings.mode == zol::mode_lock) != 1)
        return -1;
    if (zol::derive_key(settings.key, settings.password) != 1) return -1;
    settings.key_length = static_cast<std::int16_t>(settings.key.key_length);
    if (settings.mode != zol::mode_lock && zol::verify_password(settings.key, settings.lock_archive_name) != 1)
        return -1;
    return zol::run_operation(settings);
}

}  // namespace

int main(int argc, char** argv) {
    dos::init_console();
    int result = run(argc, argv);
    dos::flush_out();
    return result == 1 ? 0 : 1;
}
