#include "engine/change.h"

#include <algorithm>

#include <cerrno>
#include <functional>
#include <vector>

#include "engine/names.h"
#include "platform/dos/interrupts.h"
#include "platform/dos/name_index.h"
#include "platform/dos/path.h"

namespace zol {

ArchiveChange::~ArchiveChange() {
    if (active_) give_up();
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

// The work takes a second descriptor of the original (the same exclusive lock); should none be
// had, the record just made is undone.
Outcome ArchiveChange::work_on_original() {
    dos::File own = original_.file().duplicate();
    if (!own.is_open()) {
        const int error = own.error();
        // The open failure is what is reported; a record that cannot be undone now stays for the
        // next opener, which puts the archive back.
        static_cast<void>(rollback_.roll_back(original_.file()));
        return Outcome::failed(Failure::archive_open, archive_name_, error);
    }
    work_.adopt(std::move(own), archive_name_);
    return {};
}

// The archive becomes its own working copy: a second descriptor of the open original (the same
// exclusive lock), once its rollback record is on disk. made is false when no record could be made
// there; the change then takes the working copy.
Outcome ArchiveChange::begin_in_place(bool& made, bool may_shorten) {
    made = false;
    switch (rollback_.create(original_.file(), may_shorten)) {
        case store::RollbackRecord::Begin::not_made:
            return {};
        case store::RollbackRecord::Begin::failed:
            return Outcome::failed(Failure::archive_write, archive_name_, rollback_.error());
        case store::RollbackRecord::Begin::made:
            break;
    }
    if (Outcome o = work_on_original(); !o) return o;
    made = true;
    return {};
}

Outcome ArchiveChange::begin(std::string_view archive_name, ChangeStart start, std::string_view file,
                             Progress* progress) {
    if (active_) give_up();
    in_place_ = false;
    archive_name_.assign(archive_name);
    file_path_.assign(file.empty() ? archive_name : file);
    mode_ = -1;
    writer_.discard();
    kept_from_ = ~std::uint64_t{0};

    const bool has_original = start != ChangeStart::create || dos::file_exists(archive_name);
    replaces_ = start == ChangeStart::create;
    if (has_original) {
        // What a new archive replaces is never read: a change of it cut short is not put back.
        if (Outcome o = original_.open(archive_name, ArchiveAccess::change, 0,
                                       replaces_ ? Recovery::skip : Recovery::first);
            !o)
            return o;
        mode_ = dos::file_mode(file_path_);
    } else {
        // The new archive takes its name by a rename only at the end. Something of that name that
        // could not be opened for writing (a folder, a drive that is not ready) is refused now,
        // with the cause the system gives, before any work is done for it.
        if (const int error = dos::open_error(file_path_); error != 0)
            return Outcome::failed(Failure::archive_open, archive_name_, error);
    }

    if (start == ChangeStart::in_place) {
        bool made = false;
        if (Outcome o = begin_in_place(made); !o) {
            original_.close();
            return o;
        }
        if (made) {
            in_place_ = true;
            has_original_ = true;
            active_ = true;
            if (!work_.seek_end()) {
                Outcome o = work_.failure(Failure::archive_write);
                give_up();
                return o;
            }
            return {};
        }
        start = ChangeStart::copy;
    }

    // The working copy is this program's own affair: outcomes name the archive the user gave.
    if (Outcome made = working_.create_for(file_path_); !made) {
        original_.close();
        return Outcome::failed(Failure::archive_open, archive_name_, made.error);
    }
    work_.adopt(std::move(working_.file()), archive_name_);
    has_original_ = has_original;
    active_ = true;

    if (start == ChangeStart::copy) {
        if (Outcome o = copy_archive(progress); !o) {
            give_up();
            o.name = archive_name_;
            return o;
        }
    }
    if (!work_.seek_end()) {
        Outcome o = work_.failure(Failure::archive_write);
        give_up();
        return o;
    }
    return {};
}

Outcome ArchiveChange::commit() {
    if (!active_) return Outcome::failed(Failure::archive_write, archive_name_);
    if (Outcome o = writer_.flush(); !o) {
        give_up();
        return o;
    }
    if (Outcome o = seal(); !o) {
        give_up();
        return o;
    }
    if (in_place_) {
        // Only once the archive is on disk may the record go; once it has, the change stands.
        if (!work_.sync()) {
            Outcome o = work_.failure(Failure::archive_write);
            give_up();
            return o;
        }
        if (Outcome finished = rollback_.finish(); !finished) {
            give_up();
            return Outcome::failed(Failure::archive_write, archive_name_, finished.error);
        }
        work_.close();
        original_.close();
        in_place_ = false;
        active_ = false;
        return {};
    }
    working_.file() = work_.release();
    // A new archive never takes the place of a file another run made meanwhile.
    if (Outcome committed = working_.commit(mode_ >= 0 ? mode_ : dos::new_file_mode(), has_original_);
        !committed) {
        give_up();
        return Outcome::failed(Failure::archive_write, archive_name_, committed.error);
    }
    // The lock went with the old file, which is gone now; the new one is complete. A record of the
    // old file's beside it is no one's now.
    if (replaces_) store::remove_replaced_rollback(working_.folder(), working_.name());
    original_.close();
    active_ = false;
    return {};
}

Outcome ArchiveChange::seal() {
    if (!format_) return {};
    const std::int64_t length = work_.length();
    if (length < 0) return work_.failure(Failure::archive_write);
    std::uint32_t at = 0;
    std::vector<std::uint8_t> bytes;
    if (Outcome o = format_->seal(work_, static_cast<std::uint64_t>(length), at, bytes); !o) return o;
    if (bytes.empty()) return {};
    return overwrite(at, bytes.data(), bytes.size());
}

// After a failure that is what gets reported (or none, at the end of the change's life): should
// putting the archive back fail as well, its record stays and the next opener puts it back.
void ArchiveChange::give_up() { static_cast<void>(abandon()); }

Outcome ArchiveChange::abandon() {
    active_ = false;
    writer_.discard();
    Outcome outcome;
    if (in_place_) {
        // Should putting it back fail, the record stays and the next opener finishes the job.
        if (Outcome back = rollback_.roll_back(work_.file()); !back)
            outcome = Outcome::failed(Failure::archive_write, archive_name_, back.error);
        in_place_ = false;
    }
    work_.close();
    working_.discard();
    original_.close();
    return outcome;
}

Outcome ArchiveChange::copy_original(std::uint64_t offset, std::uint64_t length) {
    chunk_.resize(archive_copy_chunk_length);
    if (in_place_) {
        // Only bytes the change moved or cut are carried over; the record holds them as they were.
        if (offset < kept_from_) return Outcome::failed(Failure::archive_read, archive_name_);
        for (std::uint64_t at = work_.base() + offset; length > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk_.size()));
            if (Outcome read = rollback_.read_kept(at, chunk_.data(), n); !read)
                return Outcome::failed(Failure::archive_read, archive_name_, read.error);
            if (!work_.write(chunk_.data(), n)) return work_.failure(Failure::archive_write);
            at += n;
            length -= n;
        }
        return {};
    }
    if (!original_.seek(offset)) return original_.failure(Failure::archive_read);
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
    if (in_place_)
        if (Outcome kept = rollback_.keep(work_.file(), work_.base() + std::uint64_t{offset}, length); !kept)
            return Outcome::failed(Failure::archive_write, archive_name_, kept.error);
    if (!work_.seek(offset)) return work_.failure(Failure::archive_write);
    if (Outcome o = writer_.append(data, length); !o) return o;
    return writer_.flush();
}

Outcome ArchiveChange::compact_in_place(std::uint64_t first, const std::vector<ArchiveRun>& kept,
                                        bool& made) {
    made = false;
    if (!active_ || in_place_ || !has_original_) return {};
    const std::int64_t total = original_.length();
    if (total < 0 || first > static_cast<std::uint64_t>(total)) return {};
    const std::uint64_t end = static_cast<std::uint64_t>(total);
    std::uint64_t moved = 0;
    for (std::uint64_t after = first; const ArchiveRun& run : kept) {
        if (run.offset < after || run.offset > end || run.length > end - run.offset) return {};
        after = run.offset + run.length;
        moved += run.length;
    }
    // In place the bytes from first on are written twice at most (kept, then moved); a working copy
    // writes what stays. The cheaper way is taken; small changes always stay in place.
    const std::uint64_t new_length = first + moved;
    if ((end - first) + moved > std::max(new_length, most_small_in_place)) return {};

    // The working copy, empty so far, goes first: no unneeded file is held while the record is
    // made, and it is made again should no record be possible.
    working_.file() = work_.release();
    working_.discard();
    if (Outcome o = begin_in_place(made, true); !o) return o;
    if (!made) {
        if (Outcome made = working_.create_for(file_path_); !made)
            return Outcome::failed(Failure::archive_open, archive_name_, made.error);
        work_.adopt(std::move(working_.file()), archive_name_);
        if (!work_.seek_end()) return work_.failure(Failure::archive_write);
        return {};
    }
    in_place_ = true;
    kept_from_ = first;
    const std::uint64_t base = work_.base();
    if (Outcome kept = rollback_.keep(work_.file(), base + first, end - first); !kept)
        return Outcome::failed(Failure::archive_write, archive_name_, kept.error);
    // Lower offsets first: every piece is read before anything is written over it.
    chunk_.resize(archive_copy_chunk_length);
    std::uint64_t to = first;
    for (const ArchiveRun& run : kept) {
        for (std::uint64_t done = 0; done < run.length && run.offset != to;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(run.length - done, chunk_.size()));
            if (!work_.seek(run.offset + done) || work_.read(chunk_.data(), n) != n)
                return work_.failure(Failure::archive_read);
            if (!work_.seek(to + done) || !work_.write(chunk_.data(), n))
                return work_.failure(Failure::archive_write);
            done += n;
        }
        to += run.length;
    }
    if (!work_.file().truncate(static_cast<std::int64_t>(base + new_length)) || !work_.seek_end())
        return work_.failure(Failure::archive_write);
    return {};
}

namespace {

Outcome start_working_file(WorkingFile& working, std::string_view target, int open_error,
                           const std::function<Outcome()>& create) {
    working.work.discard();
    working.target.assign(target);
    // The target is replaced by a rename, which would also take the place of a read-only file or
    // a folder of that name. Opening the target for writing first (without emptying it) refuses
    // what the free could not write, with the cause the system gives.
    if (open_error != 0) return Outcome::failed(Failure::file_create, target, open_error);
    if (Outcome made = create(); !made) return Outcome::failed(Failure::file_create, target, made.error);
    return {};
}

}  // namespace

Outcome begin_working_file(WorkingFile& working, std::string_view target) {
    working.mode = dos::file_exists(target) ? dos::file_mode(target) : -1;
    return start_working_file(working, target, dos::open_error(target),
                              [&] { return working.work.create_for(target); });
}

namespace {

Outcome begin_beneath(WorkingFile& working, std::string_view target, const dos::BeneathTarget& where,
                      const std::function<Outcome()>& create) {
    working.mode = where.exists && where.regular ? dos::mode_at(where.folder, where.name) : -1;
    // Nothing there (the lookup just found no entry) opens as nothing does.
    const int open_error = where.exists ? dos::open_error_at(where.folder, where.name) : 0;
    return start_working_file(working, target, open_error, create);
}

}  // namespace

Outcome begin_working_file(WorkingFile& working, std::string_view target, const dos::BeneathTarget& where) {
    return begin_beneath(working, target, where,
                         [&] { return working.work.create(where.folder, where.name); });
}

Outcome begin_working_file(WorkingFile& working, std::string_view target, dos::BeneathTarget&& where) {
    return begin_beneath(working, target, where,
                         [&] { return working.work.create(std::move(where.folder), where.name); });
}

Outcome finish_working_file(WorkingFile& working) {
    // Only a file whose begin failed is not active, and that failure was told already.
    if (!working.work.is_active()) return Outcome::failed(Failure::file_write, working.target, EBADF);
    if (Outcome committed = working.work.commit(working.mode >= 0 ? working.mode : dos::new_file_mode());
        !committed)
        return Outcome::failed(Failure::file_write, working.target, committed.error);
    return {};
}

void abandon_working_file(WorkingFile& working) { working.work.discard(); }

void WorkingFileGroup::add(std::unique_ptr<WorkingFile> file, std::uint64_t bytes,
                           std::vector<std::string> names) {
    targets_.insert(fold_name(file->target));
    for (const auto& n : names) targets_.insert(fold_name(n));
    files_.push_back(std::move(file));
    bytes_ += bytes;
}

void WorkingFileGroup::add_written_behind(std::unique_ptr<WorkingFile> file, std::vector<char> data,
                                          std::time_t mtime, std::vector<std::string> names) {
    // An unnamed file has no name yet: its final mode is no one else's concern until it gets one.
    const int mode = file->work.kind() == store::WorkFileKind::unnamed ? final_mode(*file) : -1;
    const std::uint64_t bytes = data.size();
    file->ticket = last_ticket_ = writers_.hand_over(file->file.fd(), std::move(data), mtime, mode);
    if (mode >= 0) file->mode_given = true;
    add(std::move(file), bytes, std::move(names));
}

int WorkingFileGroup::final_mode(const WorkingFile& file) {
    if (file.mode >= 0) return file.mode;
    if (new_mode_ < 0) new_mode_ = dos::new_file_mode();  // asked of the system once: it takes two calls
    return new_mode_;
}

// How many of files, from the first, have their data written: all, or the first whose writing
// (handed to the writers) failed (its written tells how).
std::size_t WorkingFileGroup::written(Files& files) {
    for (auto& w : files)
        if (w->ticket != 0) {
            w->written = writers_.result(w->ticket);
            w->ticket = 0;
        }
    writers_.forget(last_ticket_ + 1);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i]->written.failed != store::WriteBehind::Step::none) return i;
    return files.size();
}

std::size_t WorkingFileGroup::max_files() {
    // The group being filled and the one whose sync runs beside are held at once.
    static const std::size_t limit =
        std::min(most_files, std::max<std::size_t>(store::work_files_at_once() / 2, 1));
    return limit;
}

bool WorkingFileGroup::replaces(std::string_view target) const {
    const std::string folded = fold_name(target);
    return targets_.count(folded) != 0 || syncing_targets_.count(folded) != 0;
}

// Gives files their modes and names in order, up to on_disk, the first file not known to be on
// disk (its sync failed with sync_error). A failure with failed_at (counted in files): the
// files from failed_at on are removed and files is empty.
Outcome WorkingFileGroup::link_files(Files& files, std::size_t held, std::size_t on_disk, int sync_error,
                                     std::size_t& failed_at) {
    auto failed = [&](std::size_t i, int error) {
        failed_at = i;
        Outcome outcome = Outcome::failed(Failure::file_write, files[i]->target, error);
        for (std::size_t j = i; j < files.size(); ++j) abandon_working_file(*files[j]);
        files.clear();
        return outcome;
    };
    const dos::NameIndexBatch batch;  // nothing is looked up until the files have their names
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i == on_disk) return failed(i, sync_error);
        WorkingFile& w = *files[i];
        const int mode = w.mode_given ? -1 : final_mode(w);
        int fd = -1;
        Outcome committed;
        {
            // A file that has its name stays after an interrupt; the observer's part (the run's
            // progress line for it) must then be there too.
            const dos::InterruptsHeld interrupts;
            committed = w.work.commit(mode, true, store::WorkFile::FolderSync::later,
                                      store::WorkFile::DataSync::synced, &fd);
            if (committed && in_place_) in_place_(held + i);
        }
        if (!committed) return failed(i, committed.error);
        writers_.close_later(fd);
    }
    return {};
}

// Syncs the folder of files put in place, once each, through the first file put in place there;
// none on a file system in `covered` (a whole sync of it starts after they took their names).
// A failure with failed_at the last file. files is empty afterwards.
Outcome WorkingFileGroup::sync_folders(Files& files, const std::vector<dev_t>& covered,
                                       std::size_t& failed_at) {
    std::unordered_set<std::string> synced;
    for (auto& w : files) {
        if (std::find(covered.begin(), covered.end(), w->work.device()) != covered.end()) continue;
        const std::string& folder = w->work.folder().real_path();
        if (synced.count(folder)) continue;
        if (Outcome folder_synced = w->work.sync_folder(); !folder_synced) {
            failed_at = files.size() - 1;
            Outcome outcome = Outcome::failed(Failure::file_write, files.back()->target, folder_synced.error);
            files.clear();
            return outcome;
        }
        synced.insert(folder);
    }
    files.clear();
    return {};
}

Outcome WorkingFileGroup::put_in_place(Files& files, std::size_t held, std::size_t on_disk, int sync_error,
                                       std::size_t& failed_at) {
    if (Outcome linked = link_files(files, held, on_disk, sync_error, failed_at); !linked) return linked;
    return sync_folders(files, {}, failed_at);
}

// The files whose sync ran beside go in place; put: how many.
Outcome WorkingFileGroup::finish_syncing(std::size_t& put, std::size_t& failed_at) {
    put = 0;
    if (syncing_.empty()) return {};
    std::size_t on_disk = syncing_.size();
    int sync_error = 0;
    if (Outcome synced = sync_.finish(on_disk); !synced) sync_error = synced.error;
    syncing_targets_.clear();
    const std::size_t count = syncing_.size();
    if (Outcome placed = put_in_place(syncing_, 0, on_disk, sync_error, failed_at); !placed) return placed;
    put = count;
    return {};
}

// The group being filled, synced now and put in place; put: how many files went before it.
Outcome WorkingFileGroup::put_filled_in_place(std::size_t put, std::size_t& failed_at) {
    // The files before one that could not be written, or whose sync failed, are on disk: they
    // still go in place.
    const std::size_t whole = written(files_);
    std::vector<store::WorkFile*> work;
    work.reserve(whole);
    for (std::size_t i = 0; i < whole; ++i) work.push_back(&files_[i]->work);
    std::size_t on_disk = whole;
    const store::WriteBehind::Result write =
        whole < files_.size() ? files_[whole]->written : store::WriteBehind::Result{};
    int sync_error = write.error;
    const Outcome synced = store::sync_work_files(work, on_disk);
    if (!synced) sync_error = synced.error;
    targets_.clear();
    bytes_ = 0;
    Outcome placed = put_in_place(files_, put, on_disk, sync_error, failed_at);
    if (placed) return placed;
    if (synced.ok() && failed_at == whole && write.failed == store::WriteBehind::Step::stamp)
        placed.failure = Failure::stamp;
    failed_at += put;
    return placed;
}

Outcome WorkingFileGroup::pass_on(std::size_t& put, std::size_t& failed_at) {
    auto give_up = [this](Outcome failure) {
        abandon();
        return failure;
    };
    put = 0;
    // The files synced beside take their names; their folders are synced below.
    Files linked;
    if (!syncing_.empty()) {
        std::size_t on_disk = syncing_.size();
        int sync_error = 0;
        if (Outcome synced = sync_.finish(on_disk); !synced) sync_error = synced.error;
        syncing_targets_.clear();
        if (Outcome linked_now = link_files(syncing_, 0, on_disk, sync_error, failed_at); !linked_now)
            return give_up(std::move(linked_now));
        linked = std::move(syncing_);
        syncing_.clear();
    }
    std::vector<store::WorkFile*> work;
    work.reserve(files_.size());
    for (auto& w : files_) work.push_back(&w->work);
    // A group with a file that could not be written goes in place now, up to that file.
    const bool beside = written(files_) == files_.size() && sync_.start(work);
    // A whole sync started now also writes the folders of the files just put in place.
    std::vector<dev_t> covered;
    if (beside)
        for (store::WorkFile* w : work)
            if (std::find(covered.begin(), covered.end(), w->device()) == covered.end())
                covered.push_back(w->device());
    const std::size_t count = linked.size();
    if (Outcome synced = sync_folders(linked, covered, failed_at); !synced) return give_up(std::move(synced));
    put = count;
    if (!beside) {
        const std::size_t filled = files_.size();
        if (Outcome placed = put_filled_in_place(put, failed_at); !placed) return placed;
        put += filled;
        return {};
    }
    syncing_ = std::move(files_);
    files_.clear();
    syncing_targets_ = std::move(targets_);
    targets_.clear();
    bytes_ = 0;
    return {};
}

Outcome WorkingFileGroup::commit(std::size_t& failed_at) {
    std::size_t put = 0;
    if (Outcome synced = finish_syncing(put, failed_at); !synced) {
        abandon();
        return synced;
    }
    return put_filled_in_place(put, failed_at);
}

void WorkingFileGroup::abandon() {
    std::size_t unused = 0;
    // Its files stay open until the sync is done; whether it succeeded matters no more, since
    // they are removed.
    if (sync_.running()) static_cast<void>(sync_.finish(unused));
    writers_.wait_all();  // and until their writers are done with them
    for (Files* files : {&syncing_, &files_}) {
        for (auto& w : *files)
            if (w->active()) abandon_working_file(*w);
        files->clear();
    }
    targets_.clear();
    syncing_targets_.clear();
    bytes_ = 0;
}

Outcome check_archive_end(const Catalogue& catalogue, std::int64_t archive_length) {
    if (catalogue.empty()) return {};
    const CatalogueEntry& last = catalogue.back();
    if (archive_length < 0 || last.record_end() > static_cast<std::uint64_t>(archive_length))
        return Outcome::failed(Failure::archive_read);
    return {};
}

}  // namespace zol
