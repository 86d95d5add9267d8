#include <string>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/lock_files.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "engine/fileserv.h"
#include "engine/names.h"
#include "engine/wildcard.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

namespace {

constexpr const char* name_in_use = "* ロック名 ( %s ) は既に使用されています：無視します *\n";
constexpr const char* name_too_long = "* ロック名 ( %s ) の長さが %d 文字を越えています：無視します *\n";
constexpr const char* nothing_found = "* フリーファイル ( %s ) に該当するファイルはありません *\n";
// The free file named, unlike the shared text of the free.
constexpr const char* free_open_error = "--- フリーファイル ( %s ) のオープン時にエラーが発生しました ---\n";
constexpr const char* lock_progress = "処理中 ( ファイル名：%s  ロック名：%s ) ...";
constexpr const char* added_total = "* 合計 %d 個のファイルが追加ロックされました *\n";

// Creates the new archive in the change: the working copy and its check block, under a new
// archive key byte.
int create_archive_now(Settings& settings, ArchiveChange& change) {
    if (const Outcome begun = change.begin(settings.lock_archive_name, ChangeStart::create,
                                           linked_file(settings.lock_archive_name));
        !begun) {
        report(begun);
        return -1;
    }
    settings.key = settings.key.with_archive_key(archive_key_from_clock());
    if (const Outcome written = write_check_block(settings.key, change.writer()); !written) {
        report(written);
        return -1;
    }
    return 1;
}

// One free file: 1 locked, 0 refused with a note, -1 the operation ends.
int lock_one_file(Settings& settings, ArchiveChange& change, bool& create_archive, const FreeFile& free) {
    dos::File file;
    if (!file.open(free.path, dos::OpenMode::read)) {
        dos::out(free_open_error, dos::display_name(free.path).c_str());
        return -1;
    }
    const std::int64_t size = file.size();
    const std::int64_t archive_length =
        create_archive ? static_cast<std::int64_t>(settings.key.check_length()) : change.work().length();
    if (size < 0 || archive_length < 0) {
        dos::out("\n");
        report(Outcome::failed(Failure::free_read, free.path));
        return -1;
    }
    if (const Outcome fits =
            record_fits(static_cast<std::uint64_t>(archive_length), zol_header_length,
                        static_cast<std::uint64_t>(size), free.path, settings.lock_archive_name);
        !fits) {
        report(fits);
        return 0;
    }
    if (create_archive) {
        if (create_archive_now(settings, change) < 0) return -1;
        create_archive = false;
    }
    dos::out(lock_progress, dos::display_name(free.path).c_str(), dos::display_name(free.lock_name).c_str());
    dos::flush_out();
    if (!change.work().seek_end()) {
        dos::out("\n");
        report(change.work().failure(Failure::archive_write));
        return -1;
    }
    const Outcome written = write_record(settings.key, change.writer(), free.lock_name, free.date, file,
                                         static_cast<std::uint32_t>(size), free.path);
    if (!written) {
        // The progress line is open: a read failure ends it first, a write failure after its text.
        if (written.failure == Failure::free_read) {
            dos::out("\n");
            report(written);
        } else {
            report(written);
            if (written.failure == Failure::archive_write) dos::out("\n");
        }
        return -1;
    }
    dos::out("\n");
    return 1;
}

}  // namespace

int lock_name_arguments(Settings& settings, ArchiveChange& change, Catalogue& in_use, bool create_archive,
                        int& count) {
    count = 0;
    LockIndex names_in_use(in_use);
    for (const NameArgument& argument : settings.names) {
        const FreeFileList list = expand_free_files(argument.first, argument.second);
        if (list.no_current_directory) cmdline::tell_current_directory(settings);
        for (const std::string& path : list.too_long)
            dos::out(text::free_path_too_long, dos::display_name(path).c_str(),
                     static_cast<int>(max_free_path_length));
        for (const FreeFile& free : list.files) {
            if (names_equal(free.path, settings.lock_archive_name)) {
                dos::out(text::free_file_is_archive, dos::display_name(free.path).c_str());
                continue;
            }
            // Only a found name can be too long here: the parse refuses long second parts.
            if (free.lock_name.size() > max_lock_name_length) {
                dos::out(name_too_long, dos::display_name(free.lock_name).c_str(),
                         static_cast<int>(max_lock_name_length));
                continue;
            }
            if (names_in_use.find(free.lock_name)) {
                dos::out(name_in_use, dos::display_name(free.lock_name).c_str());
                continue;
            }
            const int r = lock_one_file(settings, change, create_archive, free);
            if (r < 0) return -1;
            if (r == 0) continue;
            ++count;
            CatalogueEntry taken;
            taken.name = free.lock_name;
            in_use.push_back(std::move(taken));
        }
        if (list.found == 0) dos::out(nothing_found, dos::display_name(argument.first).c_str());
    }
    return 1;
}

int append_free_files(Settings& settings, ArchiveChange& change, int& count) {
    count = 0;
    Catalogue in_use;
    Outcome read = change.writer().flush();
    if (read) read = load_catalogue(settings.key, change.work(), in_use);
    if (read) read = check_archive_end(in_use, change.work().length());
    if (!read) {
        report(read);
        return -1;
    }
    return lock_name_arguments(settings, change, in_use, false, count);
}

int add_to_archive(Settings& settings, bool total_message) {
    ArchiveChange change;
    if (const Outcome begun = change.begin(settings.lock_archive_name, ChangeStart::in_place,
                                           linked_file(settings.lock_archive_name));
        !begun) {
        report(begun);
        return -1;
    }
    int count = 0;
    if (append_free_files(settings, change, count) < 0) return -1;
    if (const Outcome committed = change.commit(); !committed) {
        report(committed);
        return -1;
    }
    if (total_message) dos::out(added_total, count);
    return 1;
}

}  // namespace zol
