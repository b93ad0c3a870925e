#pragma once
// The renderer's persistent user settings. For now only the settings the
// recording reads; the rest of the record, its validation and its file come
// with the application.

#include <cstdint>

namespace Plix {

struct UserConfiguration {
    enum class Antialiasing : std::uint32_t {
        None = 0,
        MSAA2X = 1,
        MSAA4X = 2,
        MSAA8X = 3,
    };

    Antialiasing antialiasing = Antialiasing::None;
    // Collects what the recording could only approximate, for the inspector.
    bool developerMode = false;
};

// The render sample count of an antialiasing setting: 1, 2, 4 or 8.
inline std::uint32_t msaaSampleCountOf(UserConfiguration::Antialiasing antialiasing) {
    switch (antialiasing) {
    case UserConfiguration::Antialiasing::MSAA2X:
        return 2;
    case UserConfiguration::Antialiasing::MSAA4X:
        return 4;
    case UserConfiguration::Antialiasing::MSAA8X:
        return 8;
    default:
        return 1;
    }
}

inline std::uint32_t msaaSampleCount(const UserConfiguration& configuration) {
    return msaaSampleCountOf(configuration.antialiasing);
}

} // namespace Plix
