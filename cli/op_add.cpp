#include <string>
#include <vector>

#include "cli/lock_files.h"
#include "cli/messages.h"
#include "cli/operations.h"
#include "engine/edit/lock.h"
#include "platform/dos/console.h"
#include "platform/dos/display.h"

namespace zol {

namespace {

constexpr const char* name_in_use_note = "* ロック名 ( %s ) は既に使用されています：無視します *\n";
constexpr const char* name_too_long_note = "* ロック名 ( %s ) の長さが %d 文字を越えています：無視します *\n";
constexpr const char* nothing_found_note = "* フリーファイル ( %s ) に該当するファイルはありません *\n";
// The free file named, unlike the shared text of the free.
constexpr const char* free_open_error = "--- フリーファイル ( %s ) のオープン時にエラーが発生しました ---\n";
constexpr const char* lock_progress = "処理中 ( ファイル名：%s  ロック名：%s ) ...";
constexpr const char* added_total = "* 合計 %d 個のファイルが追加ロックされました *\n";

std::string shown(std::string_view name) { return dos::display_name(name); }

}  // namespace

std::vector<LockRequest> lock_requests(const Settings& settings) {
    std::vector<LockRequest> requests;
    requests.reserve(settings.names.size());
    for (const NameArgument& argument : settings.names) requests.push_back({argument.first, argument.second});
    return requests;
}

void ConsoleLockObserver::no_current_directory() { cmdline::tell_current_directory(settings_); }

void ConsoleLockObserver::path_too_long(std::string_view path) {
    dos::out(text::free_path_too_long, shown(path).c_str(), static_cast<int>(max_free_path_length));
}

void ConsoleLockObserver::is_the_archive(std::string_view path) {
    dos::out(text::free_file_is_archive, shown(path).c_str());
}

void ConsoleLockObserver::name_too_long(std::string_view lock_name) {
    dos::out(name_too_long_note, shown(lock_name).c_str(), static_cast<int>(max_lock_name_length));
}

void ConsoleLockObserver::name_in_use(std::string_view lock_name) {
    dos::out(name_in_use_note, shown(lock_name).c_str());
}

void ConsoleLockObserver::does_not_fit(const Outcome& fits) { report(fits); }

void ConsoleLockObserver::nothing_found(std::string_view pattern) {
    dos::out(nothing_found_note, shown(pattern).c_str());
}

void ConsoleLockObserver::locking(std::string_view path, std::string_view lock_name) {
    if (!output_) output_.emplace();
    dos::out(lock_progress, shown(path).c_str(), shown(lock_name).c_str());
    lines_.push_back(released_ + output_->mark());
    // Where zol flushed its output: an interrupt shows what came up to here.
    output_->show_on_interrupt(output_->mark());
}

void ConsoleLockObserver::locked() { dos::out("\n"); }

void ConsoleLockObserver::reached(std::size_t record) {
    if (!output_ || lines_.empty()) return;
    // No further than the last progress line: zol's output went out with each, what follows it
    // waits for the next one or the end (settle).
    while (first_ < record && lines_.size() > 1) {
        lines_.pop_front();
        ++first_;
    }
    const std::size_t mark = lines_.front();
    if (mark <= released_) return;
    output_->release_first(mark - released_);
    released_ = mark;
}

void ConsoleLockObserver::settle(const LockResult& result) {
    if (!output_) return;
    if (result.cut_record >= 0) {
        const auto record = static_cast<std::size_t>(result.cut_record);
        const std::size_t mark = record >= first_ && record - first_ < lines_.size()
                                     ? lines_[record - first_]
                                     : released_ + output_->mark();
        output_->release(mark > released_ ? mark - released_ : 0);
    } else {
        if (!lines_.empty() && lines_.back() > released_) output_->release_first(lines_.back() - released_);
        output_->release_buffered();
    }
    output_.reset();
    lines_.clear();
}

ConsoleLockObserver::~ConsoleLockObserver() { settle(LockResult{}); }

int tell_lock_failure(ConsoleLockObserver& observer, const LockResult& result) {
    observer.settle(result);
    const Outcome& o = result.outcome;
    switch (result.step) {
        case LockStep::open_free:
            dos::out(free_open_error, shown(o.name).c_str());
            break;
        case LockStep::measure:
        case LockStep::seek:
            dos::out("\n");
            report(o);
            break;
        case LockStep::write:
            // The progress line is open: a read failure ends it first, a write failure after its text.
            if (o.failure == Failure::free_read) {
                dos::out("\n");
                report(o);
            } else {
                report(o);
                if (o.failure == Failure::archive_write) dos::out("\n");
            }
            break;
        default:
            report(o);
            break;
    }
    return -1;
}

int add_to_archive(Settings& settings, bool total_message) {
    ConsoleLockObserver observer(settings);
    const LockResult r = add_locks(settings.lock_archive_name, *settings.format, RecordLayout::zol,
                                   lock_requests(settings), observer);
    if (!r.ok()) return tell_lock_failure(observer, r);
    if (total_message) dos::out(added_total, r.locked);
    return 1;
}

}  // namespace zol
