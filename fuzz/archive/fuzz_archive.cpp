// Fuzz target for the archive reader: the engine's check, catalogue and record reader, which all
// three programs open archives with.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz/archive/exercise.h"
#include "platform/dos/path.h"

namespace {

struct Scratch {
    std::string folder, host, dos;
    Scratch() {
        char pattern[] = "/tmp/zol-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        folder = std::filesystem::canonical(made).string();
        const auto dos_folder = dos::dos_from_host(folder);
        if (!dos_folder) std::abort();
        host = folder + "/f.zol";
        dos = *dos_folder + "\\f.zol";
    }
    // Removed when the process ends normally: a fork-mode run starts a worker per job, each with
    // its own folder.
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    zol::fuzz::WriteImage(scratch.host, zol::fuzz::ArchiveImage(data, size));
    zol::fuzz::ExerciseArchive(scratch.dos);
    return 0;
}
