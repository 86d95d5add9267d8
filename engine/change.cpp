#include "engine/change.h"

#include <cerrno>
#include <vector>

#include "platform/dos/path.h"

namespace zol {

std::string working_copy_path(std::string_view path) {
    const dos::PathParts parts = dos::split_path(path);
    return parts.drive + parts.dir + "." + parts.base + parts.ext + ".zol-new";
}

ArchiveChange::~ArchiveChange() {
    if (active_) abandon();
}

// Copies the whole original into the working copy; the write buffer is bypassed, so nothing is
// held back. Every add and rename copies the archive, so the pieces are large: with 8192-byte
// pieces a 1.5 GB archive took 180,000 reads and as many writes.
Outcome ArchiveChange::copy_archive(Progress* progress) {
    if (!original_.seek(0)) return original_.failure(Failure::archive_read);
    const std::int64_t total = original_.length();
    chunk_.resize(archive_copy_chunk_length);
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t got = original_.read(chunk_.data(), chunk_.size());
        if (original_.failed()) return original_.failure(Failure::archive_read);
        if (got == 0) return {};
        if (!work_.write(chunk_.data(), got)) return work_.failure(Failure::archive_write);
        done += got;
        if (progress) progress->advanced(done, total < 0 ? done : static_cast<std::uint64_t>(total));
    }
}

Outcome ArchiveChange::begin(std::string_view archive_name, ChangeStart start, std::string_view file,
                             Progress* progress) {
    if (active_) abandon();
    archive_name_.assign(archive_name);
    file_path_.assign(file.empty() ? archive_name : file);
    work_path_ = working_copy_path(file_path_);
    mode_ = -1;
    writer_.discard();

    const bool has_original = start != ChangeStart::create || dos::file_exists(archive_name);
    if (has_original) {
        if (Outcome o = original_.open(archive_name, ArchiveAccess::change); !o) return o;
        mode_ = dos::file_mode(file_path_);
    } else {
        // The new archive takes its name by a rename only at the end. Something of that name that
        // could not be opened for writing (a folder, a drive that is not ready) is refused now,
        // with the cause the system gives, before any work is done for it.
        dos::File probe;
        if (probe.open(file_path_, dos::OpenMode::read_write)) {
            probe.close();
        } else if (probe.error() != ENOENT) {
            return Outcome::failed(Failure::archive_open, archive_name_, probe.error());
        }
    }

    // Only the holder of the archive's lock gets here, so a working copy that exists is a killed
    // run's leftover: the create empties it. Its lock keeps out a second run making the same new
    // archive. The working copy is this program's own affair: outcomes name the archive the user
    // gave (a lock held by another run on the working copy means that run is making it).
    if (Outcome o = work_.open(work_path_, ArchiveAccess::create); !o) {
        original_.close();
        o.name = archive_name_;
        return o;
    }
    work_.set_name(archive_name_);
    active_ = true;

    if (start == ChangeStart::copy) {
        if (Outcome o = copy_archive(progress); !o) {
            abandon();
            o.name = archive_name_;
            return o;
        }
    }
    if (!work_.seek_end()) {
        Outcome o = work_.failure(Failure::archive_write);
        abandon();
        return o;
    }
    return {};
}

Outcome ArchiveChange::commit() {
    if (!active_) return Outcome::failed(Failure::archive_write, archive_name_);
    auto fail = [this](int error) {
        abandon();
        return Outcome::failed(Failure::archive_write, archive_name_, error);
    };
    if (Outcome o = writer_.flush(); !o) {
        abandon();
        return o;
    }
    if (!work_.sync()) return fail(work_.error());
    work_.close();
    if (mode_ >= 0 && !dos::set_file_mode(work_path_, mode_)) return fail(errno);
    if (!dos::replace_file(work_path_, file_path_)) return fail(errno);
    // The lock went with the old file, which is gone now; the new one is complete.
    original_.close();
    active_ = false;
    return {};
}

void ArchiveChange::abandon() {
    const bool was_active = active_;
    active_ = false;
    writer_.discard();
    work_.close();
    if (was_active) {
        const int saved = errno;
        dos::remove_file(work_path_);
        errno = saved;
    }
    original_.close();
}

Outcome ArchiveChange::copy_original(std::uint64_t offset, std::uint64_t length) {
    if (!original_.seek(offset)) return original_.failure(Failure::archive_read);
    chunk_.resize(archive_copy_chunk_length);
    while (length > 0) {
        const std::size_t want = length < chunk_.size() ? static_cast<std::size_t>(length) : chunk_.size();
        const std::size_t got = original_.read(chunk_.data(), want);
        if (original_.failed() || got != want) return original_.failure(Failure::archive_read);
        if (!work_.write(chunk_.data(), got)) return work_.failure(Failure::archive_write);
        length -= got;
    }
    return {};
}

Outcome ArchiveChange::overwrite(std::uint32_t offset, const void* data, std::size_t length) {
    if (Outcome o = writer_.flush(); !o) return o;
    if (!work_.seek(offset)) return work_.failure(Failure::archive_write);
    if (Outcome o = writer_.append(data, length); !o) return o;
    return writer_.flush();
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

Outcome check_archive_end(const Catalogue& catalogue, std::int64_t archive_length) {
    if (catalogue.empty()) return {};
    const CatalogueEntry& last = catalogue.back();
    const std::uint64_t end =
        std::uint64_t{last.record_offset} + last.header_length + std::uint64_t{last.data_length};
    if (archive_length < 0 || end > static_cast<std::uint64_t>(archive_length))
        return Outcome::failed(Failure::archive_read);
    return {};
}

}  // namespace zol
