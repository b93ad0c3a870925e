#pragma once
// A scene preset: how the renderer lights and tone-maps a frame. Its values
// come with the presets' editor; a default-constructed one is the renderer's
// working default, which every match state holds.

namespace Plix {

struct PresetScene {};

} // namespace Plix
