/*
 * Finds the format module for an id or for an existing archive. For an archive, the first bytes
 * are read and shown to the modules in their listed order, and the first that recognises them
 * opens it with the password. The order matters: the classic module accepts anything, so a module
 * listed after it would not be asked.
 */
#include "engine/format/format.h"

#include <array>

#include "engine/format/classic.h"
#include "engine/format/strong.h"

namespace zol {

namespace {

// Modules with a mark of their own come first; the classic format, which has none, last.
std::span<const FormatModule* const> modules() {
    static const std::array<const FormatModule*, 2> all = {&strong_module(), &classic_module()};
    return all;
}

}  // namespace

const FormatModule& format_module(FormatId id) {
    for (const FormatModule* m : modules())
        if (m->id() == id) return *m;
    return classic_module();
}

Outcome open_archive_format(std::string_view password, LockArchive& archive,
                            std::shared_ptr<const ArchiveFormat>& format) {
    std::array<std::uint8_t, format_probe_length> first{};
    std::size_t got = 0;
    if (archive.seek(0)) got = archive.read(first.data(), first.size());
    if (archive.failed()) return archive.failure(Failure::archive_read);
    // A file shorter than the probe is no error; the modules are shown just the bytes it has.
    for (const FormatModule* m : modules())
        if (m->recognises({first.data(), got})) return m->open(password, archive, format);
    return Outcome::failed(Failure::wrong_password, archive.name());
}

Outcome open_archive_format(std::string_view password, std::string_view archive_name,
                            std::shared_ptr<const ArchiveFormat>& format, std::uint32_t base) {
    LockArchive archive;
    if (Outcome o = archive.open(archive_name, ArchiveAccess::read, base); !o) return o;
    return open_archive_format(password, archive, format);
}

}  // namespace zol
