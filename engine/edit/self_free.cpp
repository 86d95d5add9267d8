#include "engine/edit/self_free.h"

#include <cerrno>
#include <vector>

#include "engine/fileserv.h"
#include "platform/dos/clock.h"

namespace zol {

Outcome copy_file_tail(dos::File& from, std::uint64_t offset, dos::File& to, std::size_t piece,
                       Progress* progress) {
    if (!from.seek(static_cast<std::int64_t>(offset)))
        return Outcome::failed(Failure::archive_read, {}, from.error());
    const std::int64_t size = from.size();
    const std::uint64_t total =
        size > static_cast<std::int64_t>(offset) ? static_cast<std::uint64_t>(size) - offset : 0;
    DataPiece buffer(piece);
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t got = from.read(buffer.data(), buffer.size());
        if (from.failed()) return Outcome::failed(Failure::archive_read, {}, from.error());
        if (got == 0) return {};
        if (!to.write(buffer.data(), got)) return Outcome::failed(Failure::file_write, {}, to.error());
        done += got;
        if (progress) progress->advanced(done, total);
    }
}

Outcome SelfFreeBuild::begin(std::string_view target, std::string_view file) {
    if (Outcome begun = begin_working_file(working_, file); !begun) {
        begun.name.assign(target);
        return begun;
    }
    working_.target.assign(target);
    working_.mode = dos::executable_mode();
    return {};
}

Outcome SelfFreeBuild::append(dos::File& from, std::uint64_t offset, std::size_t piece, Progress* progress) {
    return copy_file_tail(from, offset, working_.file, piece, progress);
}

Outcome SelfFreeBuild::stamp(const LockDate& date) {
    if (dos::set_file_stamp_fd(working_.file.fd(), dos_stamp_of(date))) return {};
    return Outcome::failed(Failure::stamp, working_.target, errno);
}

Outcome SelfFreeBuild::finish() { return finish_working_file(working_); }

}  // namespace zol
