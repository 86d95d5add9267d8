// -x: the self-free archive is the stub that zol carries behind its own image, followed by the
// lock archive, byte for byte.
#include <optional>
#include <vector>

#include "cli/archive_ops.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "cli/self_free.h"
#include "engine/edit/self_free.h"
#include "engine/fileserv.h"
#include "engine/names.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"
#include "platform/dos/path.h"
#include "platform/dos/program.h"

namespace zol {

namespace {

constexpr const char* is_archive_error =
    "--- 指定された自己解凍アーカイバファイル ( %s ) はロックアーカイバです ---\n";
constexpr const char* exists_error = "--- 自己解凍アーカイバファイル ( %s ) は既に存在しています ---\n";
// "は ( %s ) は" is the program's own wording.
constexpr const char* newer_error = "--- 既存の自己解凍アーカイバファイルは ( %s ) は新しい日付です ---\n";
constexpr const char* code_error = "--- 自己解凍アーカイバの実行コード生成時にエラーが発生しました ---\n";
// "は" where the other open messages have "が": printed as the program always has.
constexpr const char* create_error = "--- 自己解凍アーカイバのオープン時にエラーは発生しました ---\n";
constexpr const char* progress = "処理中 %s ( %s ) ...\n";
// A copy that fails half-way is reported, never passed off as a finished self-free archive.
constexpr const char* write_error = "--- 自己解凍アーカイバへの書き込み時にエラーが発生しました ---\n";
constexpr const char* too_long_error =
    "--- 自己解凍アーカイバファイル名 ( %s ) のフルパスが %d バイトを越えています ---\n";

void open_failed(const char* message, std::string_view name, int error) {
    dos::out("%s", message);
    dos::flush_out();
    dos::system_error_line(name, error);
}

}  // namespace

int build_self_free(Settings& settings) {
    const std::string& archive = settings.lock_archive_name;
    dos::PathError path_error = dos::PathError::none;
    std::optional<std::string> full =
        dos::full_path(settings.names[0].first, lock_archive_path_limit, &path_error);
    if (!full) {
        if (path_error == dos::PathError::no_current_directory)
            cmdline::tell_current_directory(settings);
        else
            dos::out(too_long_error, dos::display_name(settings.names[0].first).c_str(),
                     static_cast<int>(lock_archive_path_limit));
        return -1;
    }
    std::string target = std::move(*full);
    lower_name(target);
    if (names_equal(target, archive)) {
        dos::out(is_archive_error, dos::display_name(target).c_str());
        return -1;
    }

    const std::vector<FoundFile> found = find_files(attr_normal, archive);
    const LockDate archive_date = found.empty() ? LockDate{} : found.front().date;

    switch (overwrite_check(settings, target, archive_date)) {
        case Overwrite::exists:
            dos::out(exists_error, dos::display_name(target).c_str());
            dos::out("%s", text::overwrite_hint);
            return -1;
        case Overwrite::newer:
            dos::out(newer_error, dos::display_name(target).c_str());
            dos::out("%s", text::date_hint);
            return -1;
        default:
            break;
    }

    // A program in a folder without a DOS name is opened by its host name and named by it too.
    const std::string program = own_program_name(settings.program_path);
    dos::File own;
    if (!open_own_program(own, settings.program_path)) {
        open_failed(code_error, program, own.error());
        return -1;
    }
    const std::optional<std::uint32_t> image = image_size_of_file(own);
    const std::int64_t own_size = own.size();
    if (!image || own_size <= static_cast<std::int64_t>(*image)) {
        dos::out(text::no_stub, dos::display_name(program).c_str());
        return -1;
    }

    SelfFreeBuild build;
    if (const Outcome begun = build.begin(target, target); !begun) {
        open_failed(create_error, target, begun.error);
        return -1;
    }
    dos::out(progress, dos::display_name(target).c_str(), dos::display_name(archive).c_str());
    dos::flush_out();

    Outcome copied = build.append(own, *image, SelfFreeBuild::small_piece);
    if (copied.failure == Failure::archive_read) {
        open_failed(code_error, program, copied.error);
        return -1;
    }
    if (!copied) {
        open_failed(write_error, target, copied.error);
        return -1;
    }
    own.close();

    // Opened as an archive, so that a change cut short is put back before its bytes are taken.
    LockArchive lock_archive;
    if (const Outcome opened = lock_archive.open(archive, ArchiveAccess::read); !opened) {
        open_failed(text::lock_open_error, archive, opened.error);
        return -1;
    }
    copied = build.append(lock_archive.file(), 0, SelfFreeBuild::small_piece);
    if (copied.failure == Failure::archive_read) {
        dos::out("%s", text::lock_read_error);
        return -1;
    }
    if (!copied) {
        open_failed(write_error, target, copied.error);
        return -1;
    }
    lock_archive.close();

    if (const Outcome stamped = build.stamp(archive_date); !stamped) {
        report(stamped);
        return -1;
    }
    if (const Outcome put = build.finish(); !put) {
        open_failed(write_error, target, put.error);
        return -1;
    }
    return 1;
}

}  // namespace zol
