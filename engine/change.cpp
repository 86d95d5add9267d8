#include "engine/change.h"

#include <cerrno>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/path.h"

namespace zol {

namespace {

constexpr const char* open_error = "--- ロックファイルのオープン時にエラーが発生しました ---\n";
constexpr const char* read_error = "--- ロックファイルからの読み込み時にエラーが発生しました ---\n";
constexpr const char* write_error = "--- ロックファイル ( %s ) への書き込み中にエラーが発生しました ---\n";

void report_open_error(std::string_view name, int error_number) {
    dos::out("%s", open_error);
    dos::flush_out();
    dos::system_error_line(name, error_number);
}

// Copies the whole original into the working copy; the write buffer is bypassed, so nothing is
// held back. Every add and rename copies the archive, so the pieces are large: with 8192-byte
// pieces a 1.5 GB archive took 180,000 reads and as many writes.
int copy_archive(ArchiveChange& change) {
    dos::File& from = change.original.file;
    dos::File& to = change.work.file;
    if (!from.seek(0)) {
        dos::out("%s", read_error);
        return -1;
    }
    std::vector<std::uint8_t> chunk(archive_copy_chunk_length);
    for (;;) {
        const std::size_t got = from.read(chunk.data(), chunk.size());
        if (from.failed()) {
            dos::out("%s", read_error);
            return -1;
        }
        if (got == 0) return 1;
        if (!to.write(chunk.data(), got)) {
            dos::out(write_error, change.archive_name.c_str());
            return -1;
        }
    }
}

}  // namespace

std::string working_copy_path(std::string_view path) {
    const dos::PathParts parts = dos::split_path(path);
    return parts.drive + parts.dir + "." + parts.base + parts.ext + ".zol-new";
}

ArchiveChange::~ArchiveChange() {
    if (active) abandon_change(*this);
}

int begin_change(ArchiveChange& change, std::string_view archive_name, ChangeStart start,
                 std::string_view file) {
    if (change.active) abandon_change(change);
    change.archive_name.assign(archive_name);
    change.file_path.assign(file.empty() ? archive_name : file);
    change.work_path = working_copy_path(change.file_path);
    change.mode = -1;

    const bool has_original = start != ChangeStart::create || dos::file_exists(archive_name);
    if (has_original) {
        if (open_archive(change.original, archive_name, ArchiveAccess::change) < 0) return -1;
        change.mode = dos::file_mode(change.file_path);
    } else {
        // The new archive takes its name by a rename only at the end. Something of that name that
        // could not be opened for writing (a folder, a drive that is not ready) is refused now,
        // with the cause the system gives, before any work is done for it.
        dos::File probe;
        if (probe.open(change.file_path, dos::OpenMode::read_write)) {
            probe.close();
        } else if (probe.error() != ENOENT) {
            report_open_error(change.archive_name, probe.error());
            return -1;
        }
    }

    // Only the holder of the archive's lock gets here, so a working copy that exists is a killed
    // run's leftover: the create empties it. Its lock keeps out a second run making the same new
    // archive.
    change.work.name = change.archive_name;
    change.work.base = 0;
    change.work.fill = 0;
    if (!change.work.file.open(change.work_path, dos::OpenMode::create, dos::Share::deny_read)) {
        const int error = change.work.file.error();
        close_archive(change.original);
        // The working copy is this program's own affair: the user is told about the archive they
        // named (a lock held by another run on the working copy means that run is making it).
        report_open_error(change.archive_name, error);
        return -1;
    }
    change.active = true;

    if (start == ChangeStart::copy && copy_archive(change) < 0) {
        abandon_change(change);
        return -1;
    }
    if (!change.work.file.seek_end()) {
        dos::out(write_error, change.archive_name.c_str());
        abandon_change(change);
        return -1;
    }
    return 1;
}

int commit_change(ArchiveChange& change) {
    if (!change.active) return -1;
    auto fail = [&change] {
        dos::out(write_error, change.archive_name.c_str());
        abandon_change(change);
        return -1;
    };
    if (change.work.fill > 0 && write_archive_bytes(change.work, WriteMode::flush, nullptr, 0) < 0) {
        abandon_change(change);
        return -1;
    }
    if (!change.work.file.sync()) return fail();
    change.work.file.close();
    if (change.mode >= 0 && !dos::set_file_mode(change.work_path, change.mode)) return fail();
    if (!dos::replace_file(change.work_path, change.file_path)) return fail();
    // The lock went with the old file, which is gone now; the new one is complete.
    close_archive(change.original);
    change.active = false;
    return 1;
}

void abandon_change(ArchiveChange& change) {
    const bool was_active = change.active;
    change.active = false;
    close_archive(change.work);
    if (was_active) {
        const int saved = errno;
        dos::remove_file(change.work_path);
        errno = saved;
    }
    close_archive(change.original);
}

WorkingFile::~WorkingFile() {
    if (active) abandon_working_file(*this);
}

bool begin_working_file(WorkingFile& working, std::string_view target) {
    if (working.active) abandon_working_file(working);
    working.target.assign(target);
    working.path = working_copy_path(target);
    working.mode = dos::file_exists(target) ? dos::file_mode(target) : -1;
    // The target is replaced by a rename, which would also take the place of a read-only file or
    // a folder of that name. Opening the target for writing first (without emptying it) refuses
    // what the free could not write, with the cause the system gives.
    if (working.file.open(working.target, dos::OpenMode::read_write)) {
        working.file.close();
    } else if (working.file.error() != ENOENT) {
        return false;
    }
    if (!working.file.open(working.path, dos::OpenMode::create, dos::Share::deny_read)) return false;
    working.active = true;
    return true;
}

bool finish_working_file(WorkingFile& working) {
    if (!working.active) return false;
    auto fail = [&working] {
        const int saved = errno;
        abandon_working_file(working);
        errno = saved;
        return false;
    };
    if (!working.file.sync()) {
        errno = working.file.error();
        return fail();
    }
    working.file.close();
    if (working.mode >= 0 && !dos::set_file_mode(working.path, working.mode)) return fail();
    if (!dos::replace_file(working.path, working.target)) return fail();
    working.active = false;
    return true;
}

void abandon_working_file(WorkingFile& working) {
    const bool was_active = working.active;
    working.active = false;
    working.file.close();
    if (was_active) dos::remove_file(working.path);
}

int check_archive_end(const Catalogue& catalogue, std::int64_t archive_length) {
    if (catalogue.empty()) return 1;
    const CatalogueEntry& last = catalogue.back();
    const std::uint64_t end =
        std::uint64_t{last.record_offset} + last.header_length + std::uint64_t{last.data_length};
    if (archive_length < 0 || end > static_cast<std::uint64_t>(archive_length)) {
        dos::out("%s", read_error);
        return -1;
    }
    return 1;
}

}  // namespace zol
