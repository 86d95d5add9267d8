// zol: one operation on one lock archive per run.
//
// Exit status: 0 when the run did its work (notes of refused files included) or showed the usage,
// 1 when a "--- ... ---" error ended it, so that scripts can tell.
#include "cli/messages.h"
#include "cli/operations.h"
#include "cli/parse.h"
#include "engine/archive.h"
#include "engine/format/format.h"

namespace {

int operate(zol::Settings& settings) {
    // A new archive has no check block to compare with yet.
    if (settings.mode != zol::mode_lock) {
        if (const zol::Outcome checked =
                zol::open_archive_format(settings.password, settings.lock_archive_name, settings.format);
            !checked) {
            zol::report(checked);
            return -1;
        }
    }
    return zol::run_operation(settings);
}

}  // namespace

int main(int argc, char** argv) {
    return cmdline::run_program(argc, argv, {zol::parse_design, zol::show_usage, zol::mode_lock, operate});
}
