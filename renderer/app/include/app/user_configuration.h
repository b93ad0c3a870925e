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

} // namespace Plix
