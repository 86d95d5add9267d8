// The lock archive behind the stub's own image: finding it, checking the password against it,
// and taking it out whole (-e).

#include "cli/self_free.h"
#include "engine/change.h"
#include "engine/edit/self_free.h"
#include "engine/fileserv.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/path.h"
#include "platform/dos/program.h"
#include "stub/sfzol.h"

namespace sfzol {

namespace {

constexpr const char* open_error = "--- 自己解凍ｚｏｌアーカイバのオープン時にエラーが発生しました ---\n";
constexpr const char* read_error = "--- 自己解凍ｚｏｌアーカイバからの読み込み時にエラーが発生しました ---\n";
// No blank after the opening "---": the program's own wording.
constexpr const char* no_archive =
    "---本自己解凍ｚｏｌアーカイバにはｚｏｌアーカイバが含まれていません ---\n";
constexpr const char* exists_error = "--- ロックアーカイバ ( %s ) は既に存在しています ---\n";
constexpr const char* newer_error = "--- 既存のロックアーカイバファイル ( %s ) は新しい日付です ---\n";
constexpr const char* create_error = "--- ロックアーカイバのオープン時にエラーが発生しました ---\n";
constexpr const char* write_error = "--- %sへの書き込み時にエラーが発生しました ---\n";

const zol::ArchiveTexts self_free_texts = {
    open_error,
    read_error,
    true,
    "* フリーファイル ( %s ) は自己解凍ｚｏｌアーカイバです：無視します *\n",
    "\n=== 自己解凍ｚｏｌアーカイバ ( %s ) の内容 ===\n\n",
    "\n=== 自己解凍ｚｏｌアーカイバ ( %s ) の指定された内容 ===\n\n",
    "\n 解凍するには ( -f ) オプションを使用して下さい。\n",
};

void report(const char* message, std::string_view name, int error) {
    dos::out("%s", message);
    dos::flush_out();
    dos::system_error_line(name, error ? error : EIO);
}

bool open_own(dos::File& file, const Settings& settings) {
    if (zol::open_own_program(file, settings.program_path)) return true;
    report(open_error, zol::own_program_name(settings.program_path), file.error());
    return false;
}

// Last-write time of the own file, as the date check of -e compares it; zero when unknown.
zol::LockDate own_date(const Settings& settings) {
    dos::File own;
    if (!zol::open_own_program(own, settings.program_path)) return {};
    const std::optional<dos::DosStamp> stamp = dos::file_stamp_fd(own.fd());
    return stamp ? zol::lock_date_of(stamp->date, stamp->time) : zol::LockDate{};
}

// The program file holds something behind its image.
bool holds_archive(const dos::File& file, std::uint32_t image_size) {
    if (file.size() > static_cast<std::int64_t>(image_size)) return true;
    dos::out("%s", no_archive);
    return false;
}

}  // namespace

int find_image_size(const Settings& settings, std::uint32_t& image_size) {
    dos::File own;
    if (!open_own(own, settings)) return -1;
    // A file of no known program layout holds no archive where one could be found.
    const std::optional<std::uint32_t> size = zol::image_size_of_file(own);
    if (!size) {
        dos::out("%s", no_archive);
        return -1;
    }
    image_size = *size;
    return 1;
}

int check_password(Settings& settings, std::uint32_t image_size) {
    const zol::ArchiveSource source = own_archive_source(settings, image_size);
    zol::LockArchive own;
    if (const zol::Outcome opened = zol::open_for_reading(own, source); !opened) {
        report(open_error, source.file, opened.error);
        return -1;
    }
    if (own.length() <= 0) {
        dos::out("%s", no_archive);
        return -1;
    }
    if (const zol::Outcome checked = zol::open_archive_format(settings.password, own, settings.format);
        !checked) {
        zol::report(checked, self_free_texts);
        return -1;
    }
    return 1;
}

zol::ArchiveSource own_archive_source(const Settings& settings, std::uint32_t image_size) {
    zol::ArchiveSource source;
    source.file = zol::own_program_name(settings.program_path);
    source.shown = source.file;
    // Read from the image the kernel started, whatever has its name now; messages name the file.
    source.host = dos::own_image_host_path;
    source.base = image_size;
    source.texts = &self_free_texts;
    // No program of the suite changes a self-free archive, so no record beside it can be one of
    // its changes: whatever is there was put there by someone else.
    source.recovery = zol::Recovery::skip;
    return source;
}

int extract_archive(Settings& settings, std::uint32_t image_size) {
    const std::string& target = settings.names[0].first;
    if (cmdline::needs_unusable_current_directory(target)) cmdline::tell_current_directory(settings);
    switch (zol::overwrite_check(settings, target, own_date(settings))) {
        case zol::Overwrite::exists:
            dos::out(exists_error, dos::display_name(target).c_str());
            return -1;
        case zol::Overwrite::newer:
            dos::out(newer_error, dos::display_name(target).c_str());
            return -1;
        default:
            break;
    }
    dos::File own;
    if (!open_own(own, settings)) return -1;
    // Written beside the target and renamed over it when complete: an existing archive of that
    // name is never left half overwritten.
    zol::WorkingFile working;
    if (const zol::Outcome begun = zol::begin_working_file(working, target); !begun) {
        report(create_error, target, begun.error);
        return -1;
    }
    if (!holds_archive(own, image_size)) return -1;
    if (const zol::Outcome copied =
            zol::copy_file_tail(own, image_size, working.file, zol::SelfFreeBuild::small_piece);
        !copied) {
        if (copied.failure == zol::Failure::archive_read) {
            report(read_error, zol::own_program_name(settings.program_path), copied.error);
            return -1;
        }
        dos::out(write_error, "ロックアーカイバ");
        dos::flush_out();
        dos::system_error_line(target, copied.error);
        return -1;
    }
    own.close();
    if (const zol::Outcome put = zol::finish_working_file(working); !put) {
        dos::out(write_error, "ロックアーカイバ");
        dos::flush_out();
        dos::system_error_line(target, put.error);
        return -1;
    }
    return 1;
}

}  // namespace sfzol
