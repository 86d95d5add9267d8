#include "engine/edit/lock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>

#include "engine/edit/delete.h"
#include "engine/fileserv.h"
#include "engine/format/classic.h"
#include "engine/free_target.h"
#include "engine/names.h"
#include "platform/dos/clock.h"
#include "platform/dos/cp932.h"

namespace zol {

namespace {

LockResult lock_failure(Outcome outcome, LockStep step, int locked) {
    LockResult r;
    r.outcome = std::move(outcome);
    r.step = step;
    r.locked = locked;
    return r;
}

// One run over the requests on one change: the archive's end and the names in use are kept here,
// so a file costs its open, one status, its read and its share of the archive's large writes.
//
// The records collect in the writer; as it writes them, the run tells its observer which record
// the file has reached. Positions are counted in what the writer was given (ArchiveWriter::sent).
class LockRun : private WriteWatch {
  public:
    LockRun(ArchiveChange& change, RecordLayout layout, std::string_view archive_name, LockObserver& observer,
            Catalogue& in_use)
        : change_(change),
          layout_(layout),
          archive_name_(archive_name),
          observer_(observer),
          in_use_(in_use),
          names_(in_use) {}
    LockRun(const LockRun&) = delete;
    LockRun& operator=(const LockRun&) = delete;
    ~LockRun() override {
        if (watching_) change_.writer().watch(nullptr);
    }

    // A new archive: its format made and the archive begun just before its first record.
    void create_on_first(NewArchiveFormat& made) {
        create_ = true;
        new_ = &made;
    }
    // An existing archive whose working copy is `length` bytes long, positioned anywhere.
    void append_at(const ArchiveFormat& format, std::uint64_t length) {
        at_ = length;
        seek_first_ = true;
        use_format(format);
    }

    LockResult run(const std::vector<LockRequest>& requests) {
        for (const LockRequest& request : requests) {
            const FreeFileList list = expand_free_files(request.pattern, request.lock_name, false);
            if (list.no_current_directory) observer_.no_current_directory();
            for (const std::string& path : list.too_long) observer_.path_too_long(path);
            for (const FreeFile& free : list.files) {
                if (names_equal(free.path, archive_name_)) {
                    observer_.is_the_archive(free.path);
                    continue;
                }
                // Only a found name can be too long here: programs refuse long lock names given.
                if (free.lock_name.size() > max_lock_name_length) {
                    observer_.name_too_long(free.lock_name);
                    continue;
                }
                if (names_.find(free.lock_name)) {
                    observer_.name_in_use(free.lock_name);
                    continue;
                }
                if (!lock_one(list, free)) return failure_;
                if (!taken_) continue;
                ++locked_;
                CatalogueEntry taken;
                taken.name = free.lock_name;
                in_use_.push_back(std::move(taken));
            }
            if (list.found == 0) observer_.nothing_found(request.pattern);
        }
        // Before the change commits: a failure here is one of the records' writes.
        if (watching_)
            if (Outcome flushed = change_.writer().flush(); !flushed) {
                fail(std::move(flushed), LockStep::write);
                return failure_;
            }
        LockResult r;
        r.locked = locked_;
        r.created = created_;
        return r;
    }

  private:
    // False when the run ends (failure_ tells why); taken_ says whether the file was locked.
    bool lock_one(const FreeFileList& list, const FreeFile& free) {
        taken_ = false;
        dos::File file;
        dos::File::Status status;
        if (!file.open_beneath(list.folder.fd(), free.host_name, status))
            return fail(Outcome::failed(Failure::free_read, free.path, file.error()), LockStep::open_free);
        if (status.size < 0) return fail(Outcome::failed(Failure::free_read, free.path), LockStep::measure);
        if (create_ && !new_->made) {
            if (Outcome made = new_->module.create(new_->password, new_->made); !made)
                return fail(std::move(made), LockStep::create);
            use_format(*new_->made);
        }
        const std::uint64_t archive_length = create_ ? format_->records_offset() : at_;
        if (const Outcome fits =
                record_fits(*format_, layout_, archive_length, static_cast<std::uint64_t>(status.size),
                            free.path, archive_name_);
            !fits) {
            observer_.does_not_fit(fits);
            return true;
        }
        if (create_) {
            if (Outcome begun = change_.begin(archive_name_, ChangeStart::create, linked_file(archive_name_));
                !begun)
                return fail(std::move(begun), LockStep::create);
            created_ = true;
            change_.seal_with(*format_);
            if (Outcome written = format_->write_leading_block(change_.writer()); !written)
                return fail(std::move(written), LockStep::create);
            collect();
            create_ = false;
            at_ = format_->records_offset();
        }
        observer_.locking(free.path, free.lock_name);
        if (seek_first_) {
            // The catalogue's walk left the working copy anywhere; from here on its end is known.
            if (!change_.work().seek_end())
                return fail(change_.work().failure(Failure::archive_write), LockStep::seek);
            collect();
            seek_first_ = false;
        }
        const dos::DosStamp stamp = dos::dos_stamp_from_time(status.mtime);
        const auto length = static_cast<std::uint32_t>(status.size);
        starts_.push_back(change_.writer().taken());
        ++told_;
        open_ = true;
        if (Outcome written = append_record(*sink_, change_.writer(), layout_, free.lock_name,
                                            lock_date_of(stamp.date, stamp.time), file, length, free.path);
            !written)
            return fail(std::move(written), LockStep::write);
        open_ = false;
        last_end_ = change_.writer().taken();
        at_ += format_->stored_length(layout_, length);
        taken_ = true;
        observer_.locked();
        return true;
    }

    // The archive's format, and one sink for all its new records.
    void use_format(const ArchiveFormat& format) {
        format_ = &format;
        sink_ = format_->record_sink();
    }

    void collect() {
        change_.writer().collect();
        change_.writer().watch(this);
        watching_ = true;
    }

    // The record holding the byte at `sent`: the number told when all of them are in the file.
    std::size_t record_at(std::uint64_t sent) {
        while (starts_.size() > 1 && starts_[1] <= sent) {
            starts_.pop_front();
            ++first_;
        }
        if (starts_.size() == 1 && !open_ && sent >= last_end_) {
            starts_.pop_front();
            ++first_;
        }
        return starts_.empty() ? told_ : first_;
    }

    void reached(std::uint64_t sent) override { observer_.reached(record_at(sent)); }

    // A run writing each record at once would have written every record before the one that
    // failed: should the file not take them, that is the failure told.
    bool fail(Outcome outcome, LockStep step) {
        bool cut = step == LockStep::write && outcome.failure == Failure::archive_write;
        if (!cut && watching_)
            if (Outcome flushed = change_.writer().flush(); !flushed) {
                outcome = std::move(flushed);
                step = LockStep::write;
                cut = true;
            }
        failure_ = lock_failure(std::move(outcome), step, locked_);
        failure_.created = created_;
        if (cut) failure_.cut_record = static_cast<int>(record_at(change_.writer().sent()));
        return false;
    }

    ArchiveChange& change_;
    RecordLayout layout_;
    std::string_view archive_name_;
    LockObserver& observer_;
    Catalogue& in_use_;
    LockIndex names_;
    NewArchiveFormat* new_ = nullptr;
    const ArchiveFormat* format_ = nullptr;
    std::unique_ptr<RecordSink> sink_;
    std::uint64_t at_ = 0;
    bool create_ = false;
    bool seek_first_ = false;
    bool created_ = false;
    bool taken_ = false;
    int locked_ = 0;
    LockResult failure_;
    // Where each told record begins, from the first one the file may not hold whole (record first_).
    std::deque<std::uint64_t> starts_;
    std::size_t first_ = 0;
    std::size_t told_ = 0;
    bool open_ = false;           // the last told record is still being given to the writer
    std::uint64_t last_end_ = 0;  // where the last complete one ends
    bool watching_ = false;
};

AppendResult append_failure(Outcome outcome, AppendStep step) {
    AppendResult r;
    r.outcome = std::move(outcome);
    r.step = step;
    return r;
}

}  // namespace

Outcome append_record(RecordSink& sink, ArchiveWriter& writer, RecordLayout layout,
                      std::string_view lock_name, const LockDate& date, dos::File& free_file,
                      std::uint32_t data_length, std::string_view free_path, RecordProgress* progress) {
    if (Outcome o = sink.begin(writer, layout, lock_name, data_length, date); !o) return o;
    if (progress) progress->data_begins(data_length);
    std::uint32_t left = data_length;
    // Small files' data are read into a piece on the stack; large ones in pieces of
    // data_piece_length (with 8192-byte ones a 256 MiB file took 32,768 reads).
    constexpr std::size_t small_length = 16 * 1024;
    alignas(64) std::array<std::uint8_t, small_length> small;  // filled by each read before use
    std::optional<DataPiece> large;
    std::uint8_t* piece = small.data();
    std::size_t piece_length = small_length;
    if (data_length > small_length) {
        large.emplace(data_length);
        piece = large->data();
        piece_length = large->size();
    }
    // Exactly data_length bytes follow the header, whatever the file does meanwhile: a file that
    // shrank since its size was taken is a read error, growth beyond it is not taken.
    while (left > 0) {
        const std::size_t want = std::min<std::size_t>(left, piece_length);
        const std::size_t got = free_file.read(piece, want);
        if (free_file.failed() || got == 0) {
            Outcome o = Outcome::failed(Failure::free_read, free_path, free_file.error());
            o.done = data_length - left;
            return o;
        }
        if (Outcome o = sink.write_data(writer, piece, got); !o) {
            o.done = data_length - left;
            return o;
        }
        const std::uint32_t before = data_length - left;
        left -= static_cast<std::uint32_t>(got);
        tell_progress(progress, before, data_length - left, data_length);
    }
    if (Outcome o = sink.end(writer); !o) {
        o.done = data_length;
        return o;
    }
    return {};
}

LockResult create_with_locks(std::string_view archive_name, NewArchiveFormat& format, RecordLayout layout,
                             const std::vector<LockRequest>& requests, LockObserver& observer) {
    ArchiveChange change;
    Catalogue in_use;
    LockRun run(change, layout, archive_name, observer, in_use);
    run.create_on_first(format);
    LockResult r = run.run(requests);
    if (!r.ok() || !change.active()) return r;
    if (Outcome committed = change.commit(); !committed) {
        r.outcome = std::move(committed);
        r.step = LockStep::commit;
    }
    return r;
}

LockResult append_locks(ArchiveChange& change, const ArchiveFormat& format, RecordLayout layout,
                        const std::vector<LockRequest>& requests, LockObserver& observer) {
    change.seal_with(format);
    Catalogue in_use;
    Outcome read = change.writer().flush();
    if (read) read = load_catalogue(format, change.work(), in_use);
    const std::int64_t length = change.work().length();
    if (read) read = check_archive_end(in_use, length);
    if (read && length < 0) read = change.work().failure(Failure::archive_read);
    if (!read) return lock_failure(std::move(read), LockStep::read, 0);
    LockRun run(change, layout, change.archive_name(), observer, in_use);
    run.append_at(format, static_cast<std::uint64_t>(length));
    return run.run(requests);
}

LockResult add_locks(std::string_view archive_name, const ArchiveFormat& format, RecordLayout layout,
                     const std::vector<LockRequest>& requests, LockObserver& observer) {
    ArchiveChange change;
    if (Outcome begun = change.begin(archive_name, ChangeStart::in_place, linked_file(archive_name)); !begun)
        return lock_failure(std::move(begun), LockStep::begin, 0);
    LockResult r = append_locks(change, format, layout, requests, observer);
    if (!r.ok()) return r;
    if (Outcome committed = change.commit(); !committed) {
        r.outcome = std::move(committed);
        r.step = LockStep::commit;
    }
    return r;
}

LockResult create_archive(std::string_view archive_name, NewArchiveFormat& format) {
    ArchiveChange change;
    if (Outcome begun = change.begin(archive_name, ChangeStart::create, linked_file(archive_name)); !begun)
        return lock_failure(std::move(begun), LockStep::begin, 0);
    std::shared_ptr<const ArchiveFormat> made;
    if (Outcome o = format.module.create(format.password, made); !o) {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
        return lock_failure(std::move(o), LockStep::create, 0);
    }
    change.seal_with(*made);
    if (Outcome written = made->write_leading_block(change.writer()); !written) {
        // Nothing of the new archive stays behind, and a file it was to replace is as it was.
        static_cast<void>(change.abandon());  // a record left stays for the next opener
        return lock_failure(std::move(written), LockStep::create, 0);
    }
    if (Outcome committed = change.commit(); !committed) {
        static_cast<void>(change.abandon());  // a record left stays for the next opener
        return lock_failure(std::move(committed), LockStep::commit, 0);
    }
    format.made = std::move(made);
    LockResult r;
    r.created = true;
    return r;
}

AppendResult append_one_record(std::string_view archive_name, const ArchiveFormat& format,
                               RecordLayout layout, dos::File& free_file, std::string_view free_path,
                               std::string_view stored_name, const ReplacedRecord* replaced,
                               RecordProgress* progress) {
    ArchiveChange change;
    if (Outcome begun = change.begin(archive_name, replaced ? ChangeStart::empty : ChangeStart::in_place,
                                     linked_file(archive_name));
        !begun)
        return append_failure(std::move(begun), AppendStep::begin);
    const auto unreadable = [&] {
        return append_failure(Outcome::failed(Failure::archive_read, archive_name), AppendStep::read);
    };
    // Append only behind a sound archive: a last record that claims more data than the file
    // holds, or a header that cannot be read, would swallow or hide what is appended.
    change.seal_with(format);
    Catalogue catalogue;
    if (!load_catalogue(format, change.original(), catalogue) ||
        !check_archive_end(catalogue, change.original().length()))
        return unreadable();
    Catalogue entries;
    if (replaced) {
        // The record to replace must still be where it was, as it was; the records after it move
        // down in place where that costs less than a copy.
        const DeleteSelection gone =
            DeleteSelection::records({{replaced->name, replaced->record_offset, replaced->data_length}})
                .listing_kept();
        DeletePlan plan = plan_delete(catalogue, change.original().length(), gone);
        if (!plan.usable) return unreadable();
        DeleteObserver untold;
        DeleteResult deleted;
        if (Outcome o = delete_records(format, change, gone, std::move(plan), untold, deleted); !o)
            return append_failure(
                std::move(o), deleted.stopped == DeleteStep::records ? AppendStep::read : AppendStep::move);
        entries = std::move(deleted.kept);
    } else {
        entries = catalogue;
        // In place the walk above moved through the archive itself: the record goes at its end.
        if (!change.work().seek_end())
            return append_failure(change.work().failure(Failure::archive_write), AppendStep::seek);
    }

    const std::int64_t size = free_file.size();
    const std::int64_t at = change.work().tell();
    if (size < 0 || at < 0)
        return append_failure(Outcome::failed(Failure::free_read, free_path, free_file.error()),
                              AppendStep::measure);
    if (Outcome fits = record_fits(format, layout, static_cast<std::uint64_t>(at),
                                   static_cast<std::uint64_t>(size), free_path, archive_name);
        !fits)
        return append_failure(std::move(fits), AppendStep::fits);
    const auto stamp = dos::file_stamp_fd(free_file.fd());
    if (!stamp) return append_failure(Outcome::failed(Failure::stamp, free_path, errno), AppendStep::stamp);
    CatalogueEntry added;
    added.name.assign(stored_name);
    added.record_offset = static_cast<std::uint32_t>(at);
    added.data_length = static_cast<std::uint32_t>(size);
    added.date = lock_date_of(stamp->date, stamp->time);
    added.header_length = format.header_length(layout);
    const std::unique_ptr<RecordSink> sink = format.record_sink();
    if (Outcome written = append_record(*sink, change.writer(), layout, stored_name, added.date, free_file,
                                        added.data_length, free_path, progress);
        !written)
        return append_failure(std::move(written), AppendStep::write);
    if (Outcome committed = change.commit(); !committed)
        return append_failure(std::move(committed), AppendStep::commit);
    entries.push_back(std::move(added));
    AppendResult r;
    r.entries = std::move(entries);
    return r;
}

}  // namespace zol
