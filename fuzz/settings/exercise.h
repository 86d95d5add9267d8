// Drives the settings parser over one winzol.ini image: the text applied over the defaults, every
// filter entry fetched, every byte's blank test. Shared by the fuzz target and the replay.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "win/shell/settings.h"

namespace winzol::fuzz {

inline Settings ExerciseSettings(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Settings settings = DefaultSettings();
    ApplySettingsText(settings, bytes);
    for (const FilterList* list : {&settings.file_filters, &settings.lock_filters}) {
        std::string name, pattern;
        for (int n = 0; FilterAt(*list, n, name, pattern); ++n) {
            for (std::size_t i = 0; i < name.size(); ++i) (void)IsSettingsBlank(name, i);
        }
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) (void)IsSettingsBlank(bytes, i);
    return settings;
}

}  // namespace winzol::fuzz
