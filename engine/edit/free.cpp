#include "engine/edit/free.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "engine/fileserv.h"
#include "engine/names.h"
#include "platform/dos/clock.h"
#include "platform/dos/file.h"

namespace zol {

FreeRun::FreeRun(const ArchiveFormat& format, FreeGrouping grouping, FreeObserver& observer)
    : format_(format), grouping_(grouping), observer_(observer) {
    group_.on_in_place([this](std::size_t held) { observer_.taking_name(held); });
}

FreeRun::~FreeRun() { group_.abandon(); }

Outcome FreeRun::open(const ArchiveLocation& location) {
    location_ = location;
    archive_host_.reset();
    return open_for_reading(archive_, location_);
}

Outcome FreeRun::load_catalogue(Catalogue& catalogue) {
    return zol::load_catalogue(format_, archive_, catalogue);
}

bool FreeRun::is_archive(std::string_view target, const std::optional<dos::Resolved>* resolved) {
    if (names_equal(target, location_.shown)) return true;
    const std::optional<dos::Resolved> now = resolved ? std::nullopt : dos::resolve(target);
    const std::optional<dos::Resolved>& there = resolved ? *resolved : now;
    if (!there || !there->exists) return false;  // nothing there is the archive
    if (!archive_host_)
        archive_host_ =
            location_.host.empty() ? dos::host_path_of(location_.file) : std::optional(location_.host);
    return *archive_host_ && dos::same_host_file(there->host, **archive_host_);
}

bool FreeRun::holds(std::string_view target, std::string_view linked) const {
    return group_.replaces(target) || group_.replaces(linked);
}

FreeResult FreeRun::failed(FreeStep step, Outcome outcome, std::size_t failed_at) {
    FreeResult result;
    result.step = step;
    result.outcome = std::move(outcome);
    result.failed_at = failed_at;
    return result;
}

FreeResult FreeRun::put_failure(Outcome outcome, std::size_t failed_at) {
    // The group names a file by what it replaces; the program names it as it chose it.
    if (failed_at < targets_.size()) outcome.name = targets_[failed_at];
    targets_.clear();
    return failed(FreeStep::put, std::move(outcome), failed_at);
}

FreeResult FreeRun::pass_on() {
    std::size_t put = 0;
    std::size_t failed_at = 0;
    if (Outcome passed = group_.pass_on(put, failed_at); !passed)
        return put_failure(std::move(passed), failed_at);
    if (put == 0) return {};
    targets_.erase(targets_.begin(), targets_.begin() + static_cast<std::ptrdiff_t>(put));
    observer_.went_in_place(put);
    return {};
}

FreeResult FreeRun::put_in_place() {
    std::size_t failed_at = 0;
    if (Outcome put = group_.commit(failed_at); !put) return put_failure(std::move(put), failed_at);
    targets_.clear();
    return {};
}

Outcome FreeRun::begin(WorkingFile& working, const FreeTarget& target) {
    if (!target.place) return begin_working_file(working, target.linked);
    if (target.place->where) return begin_working_file(working, target.path, std::move(*target.place->where));
    return Outcome::failed(Failure::file_create, target.path, target.place->open_error);
}

FreeResult FreeRun::free_lock(std::uint32_t record_offset, const FreeTarget& target) {
    RecordReader reader(format_, archive_);
    RecordHeader header;
    auto read_failed = [&](FreeStep step) {
        // Data that fail their format's check are the lock's damage, told by its name; the file
        // made for it never takes a name.
        if (step == FreeStep::data_read && reader.data_damaged())
            return failed(step, Outcome::failed(Failure::lock_damaged, header.name));
        Outcome failure = reader.read_failure();
        if (!reader.failed()) failure.error = 0;  // the archive ends early: no host error
        return failed(step, std::move(failure));
    };
    if (reader.header_at(record_offset, header) != 1) return read_failed(FreeStep::header);
    if (!observer_.is_listed(header))
        return failed(FreeStep::header, archive_.failure(Failure::archive_read));
    observer_.freeing(header, target.path);

    auto made = std::make_unique<WorkingFile>();
    WorkingFile& working = *made;
    if (Outcome begun = begin(working, target); !begun) {
        begun.name.assign(target.path);
        return failed(FreeStep::create, std::move(begun));
    }
    const std::uint32_t total = reader.data_left();
    observer_.writing(total);
    auto write_failed = [&](int error) {
        return failed(FreeStep::data_write, Outcome::failed(Failure::file_write, target.path, error));
    };
    const bool grouped = grouping_ == FreeGrouping::grouped;
    if (grouped && total <= WorkingFileGroup::most_written_behind) {
        // Read and checked here, written beside the next files' reading; its write's fault point
        // is taken now, where writing at once would take it.
        std::vector<char> data(total);
        if (total > 0 && reader.read_data(data.data(), total) != total)
            return read_failed(FreeStep::data_read);
        // What the format keeps behind the data (a strong record's padding and last chunk) is
        // verified before the file is held: nothing unverified takes a name.
        if (!reader.finish_data()) return read_failed(FreeStep::data_read);
        if (total > 0 && dos::fault_point()) return write_failed(errno);
        observer_.advanced(total, total);
        group_.add_written_behind(std::move(made), std::move(data),
                                  dos::time_from_dos_stamp(dos_stamp_of(header.date)),
                                  {std::string(target.path), std::string(target.linked)});
    } else {
        DataPiece piece(total);
        std::uint64_t done = 0;
        while (reader.data_left() > 0) {
            const std::size_t want = reader.data_left() < piece.size() ? reader.data_left() : piece.size();
            const std::size_t got = reader.read_data(piece.data(), want);
            // A cut archive delivers fewer bytes than its header claims: that is damage, not the
            // end. Grouped, a short piece fails at once; one by one, what came is written and the
            // next read fails, as WINZOL always read.
            if (got == 0 || (grouped && got != want)) return read_failed(FreeStep::data_read);
            if (!working.file.write(piece.data(), got)) return write_failed(working.file.error());
            done += got;
            observer_.advanced(done, total);
        }
        if (!reader.finish_data()) return read_failed(FreeStep::data_read);
        if (!dos::set_file_stamp_fd(working.file.fd(), dos_stamp_of(header.date)))
            return failed(FreeStep::stamp, Outcome::failed(Failure::stamp, target.path, errno));
        if (!grouped) {
            // A group of one: the file goes in place now, synced with its folder.
            if (Outcome put = finish_working_file(working); !put) {
                put.name.assign(target.path);
                return failed(FreeStep::put, std::move(put));
            }
            return {};
        }
        group_.add(std::move(made), total, {std::string(target.path), std::string(target.linked)});
    }
    targets_.emplace_back(target.path);
    observer_.held();
    return group_.full() ? pass_on() : FreeResult{};
}

}  // namespace zol
