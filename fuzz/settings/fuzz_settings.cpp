// Fuzz target for WINZOL's settings parser (winzol.ini).
#include "fuzz/settings/exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    winzol::fuzz::ExerciseSettings(data, size);
    return 0;
}
