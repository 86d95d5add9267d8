// Fuzz target for the help library loader and the pages built from it.
#include "fuzz/helpview/exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    helpview::fuzz::ExerciseLibrary(data, size);
    return 0;
}
