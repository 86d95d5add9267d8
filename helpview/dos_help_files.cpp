/*
 * Adapts the DOS layer's files to the help interfaces: an open file is moved into a heap object
 * that the caller owns, and reads and seeks are passed on to it.
 */
#include <cerrno>

#include "helpview/help_files.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"

namespace helpview {

namespace {

class DosHelpFile final : public HelpFile {
  public:
    explicit DosHelpFile(dos::File file) : file_(std::move(file)) {}
    std::size_t Read(void* buffer, std::size_t length) override { return file_.read(buffer, length); }
    bool Seek(std::uint64_t position) override {
        // The DOS seek takes a signed offset. Larger positions are refused first, as the cast
        // would turn them negative.
        return position <= static_cast<std::uint64_t>(INT64_MAX) &&
               file_.seek(static_cast<std::int64_t>(position));
    }

  private:
    dos::File file_;
};

}  // namespace

std::optional<std::string> DosHelpFiles::FullPath(std::string_view name, std::size_t max_length) {
    return dos::full_path(name, max_length);
}

std::unique_ptr<HelpFile> DosHelpFiles::Open(const std::string& path, int& cause) {
    dos::File file;
    if (!file.open(path, dos::OpenMode::read, dos::Share::deny_write)) {
        // The error is read from the same file object whose open failed, then translated for the
        // caller.
        cause = FileErrorCause(file.error());
        return nullptr;
    }
    cause = 0;
    return std::make_unique<DosHelpFile>(std::move(file));
}

}  // namespace helpview
