// How the help logic reaches files: absolute names and read-only opens. DosHelpFiles is the real
// thing over the DOS layer; tests and the fuzz target substitute files held in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/file.h"

namespace helpview {

// Causes of the file error box (the DOS layer's numbers).
constexpr int cause_generic = dos::cause::generic;
constexpr int cause_not_found = dos::cause::file_not_found;
constexpr int cause_bad_path = dos::cause::bad_path;
constexpr int cause_end_of_file = dos::cause::end_of_file;

class HelpFile {
  public:
    virtual ~HelpFile() = default;
    // Bytes read, fewer at the end of the file or after a failure.
    virtual std::size_t Read(void* buffer, std::size_t length) = 0;
    // Absolute position; a position past the end is allowed.
    virtual bool Seek(std::uint64_t position) = 0;
};

class HelpFiles {
  public:
    virtual ~HelpFiles() = default;
    // The name made absolute against the current directory, at most max_length bytes.
    virtual std::optional<std::string> FullPath(std::string_view name, std::size_t max_length) = 0;
    // Opens for reading with writing denied to others; on failure sets cause and returns null.
    virtual std::unique_ptr<HelpFile> Open(const std::string& path, int& cause) = 0;
};

// The DOS layer's files.
class DosHelpFiles final : public HelpFiles {
  public:
    std::optional<std::string> FullPath(std::string_view name, std::size_t max_length) override;
    std::unique_ptr<HelpFile> Open(const std::string& path, int& cause) override;
};

// Cause of the file error box for a failure of the DOS layer's files (errno or its own codes).
inline int FileErrorCause(int error) { return dos::error_cause(error); }

}  // namespace helpview
