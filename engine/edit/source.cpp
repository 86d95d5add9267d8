#include "engine/edit/source.h"

namespace zol {

Outcome open_for_reading(LockArchive& archive, const ArchiveLocation& location) {
    if (location.host.empty())
        return archive.open(location.file, ArchiveAccess::read, location.base, location.recovery);
    return archive.open_host(location.host, location.file, ArchiveAccess::read, location.base,
                             location.recovery);
}

}  // namespace zol
