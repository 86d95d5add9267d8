// The self-free build of zol -x and WINZOL's self-free button: the stub program's bytes, then the
// lock archive's, into a file that takes its target's place only once complete, so a failure
// leaves an existing file of that name as it was. The program chooses the target, opens the stub
// and the archive (an archive through LockArchive, so that a change cut short is put back before
// its bytes are taken) and tells every step in its own texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/archive.h"
#include "engine/change.h"
#include "platform/dos/file.h"

namespace zol {

// Appends the bytes of from, from offset to its end, to `to` at its position, in pieces of piece
// bytes (1 to data_piece_length); progress hears of every piece (counted from offset, out of the
// bytes from offset to the end). Failure::archive_read with from's cause, or Failure::file_write
// with to's; no name (the caller knows which file it gave).
Outcome copy_file_tail(dos::File& from, std::uint64_t offset, dos::File& to, std::size_t piece,
                       Progress* progress = nullptr);

class SelfFreeBuild {
  public:
    // The pieces of zol -x: the size the stub has always been copied in.
    static constexpr std::size_t small_piece = 512;

    // Makes the working file beside target (DOS path named in outcomes); file is what it replaces:
    // target, or the file a link there leads to. It is a program: executable, as the umask allows,
    // also when it replaces a file that was not. Failure::file_create with the cause.
    Outcome begin(std::string_view target, std::string_view file);
    // Appends from's bytes from offset on (copy_file_tail).
    Outcome append(dos::File& from, std::uint64_t offset, std::size_t piece, Progress* progress = nullptr);
    // Gives the file the date. Failure::stamp naming the target.
    Outcome stamp(const LockDate& date);
    // Syncs it and puts it in its target's place. Failure::file_write naming the target.
    Outcome finish();

  private:
    WorkingFile working_;
};

}  // namespace zol
