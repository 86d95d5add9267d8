#include "cli/messages.h"

#include <string>

#include "engine/archive.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

// Entries follow the member order of ArchiveTexts. false means no system error line after a read
// error while freeing, and nullptr means no closing text after a listing.
const ArchiveTexts lock_file_texts = {
    text::lock_open_error,
    text::lock_read_error,
    false,
    "* フリーファイル ( %s ) はロックファイルです：無視します *\n",
    "\n=== ロックファイル ( %s ) の内容 ===\n\n",
    "\n=== ロックファイル ( %s ) の指定された内容 ===\n\n",
    nullptr,
};

void report(const Outcome& outcome, const ArchiveTexts& texts) {
    // Names come from the command line, folders and archives: shown, never written as they are.
    const std::string shown = dos::display_name(outcome.name);
    const char* name = shown.c_str();
    auto with_system_line = [&outcome] {
        dos::flush_out();
        dos::system_error_line(outcome.name, outcome.error);
    };
    switch (outcome.failure) {
        case Failure::none:
            return;
        case Failure::archive_open:
            dos::out("%s", texts.open_error);
            with_system_line();
            return;
        case Failure::archive_read:
            dos::out("%s", texts.read_error);
            return;
        case Failure::archive_write:
            dos::out(text::lock_write_error, name);
            // A full disk and every other cause are named, as for every write error.
            if (outcome.error) with_system_line();
            return;
        case Failure::wrong_password:
            dos::out("%s", text::wrong_password);
            return;
        case Failure::lock_name_too_long:
            dos::out(text::lock_name_too_long, name, static_cast<int>(max_lock_name_length));
            return;
        case Failure::free_read:
            dos::out(text::free_read_error, name);
            return;
        case Failure::free_too_large:
            dos::out(text::free_too_large, name);
            return;
        case Failure::archive_too_large:
            dos::out(text::archive_too_large, name, dos::display_name(outcome.other).c_str());
            return;
        case Failure::stamp:
            dos::out(text::stamp_error, name);
            with_system_line();
            return;
        // The free's own texts; its callers print them themselves, naming the target as shown.
        case Failure::file_create:
            dos::out("%s", text::free_open_error);
            with_system_line();
            return;
        case Failure::file_write:
            dos::out("%s", text::free_write_error);
            with_system_line();
            return;
        case Failure::archive_damaged:
            dos::out(text::archive_damaged, name);
            return;
        case Failure::archive_newer:
            dos::out(text::archive_newer, name);
            return;
        case Failure::kdf_memory:
            dos::out(text::kdf_memory, static_cast<unsigned long long>((outcome.done + (1 << 20) - 1) >> 20));
            return;
        case Failure::lock_damaged:
            dos::out(text::lock_damaged, name);
            return;
    }
}

}  // namespace zol
