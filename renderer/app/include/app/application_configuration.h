#pragma once
// What the embedding program tells the renderer application about the user's
// side: where its files live and whether it keeps "plix.json".

#include <filesystem>
#include <functional>
#include <string>

namespace Plix {

struct ApplicationConfiguration {
    // The user folder's name under the local application-data folder.
    std::string appId = "plix";
    // The user folder itself, used when useDefaultUserPath is false.
    std::filesystem::path userPath;
    bool useDefaultUserPath = true;
    // When false, "plix.json" is neither read nor written.
    bool useConfigurationFile = true;
    // True once the embedding program is closing: waits that only serve the
    // next picture (the ubershader's first build) then give up, the full
    // sync takes no new work, and the raster shader cache and the
    // ubershader's pipeline threads build nothing more. Asked from the
    // application's thread and from those threads, so it must be quick and
    // safe from any thread. Empty: never.
    std::function<bool()> quitRequested;
};

} // namespace Plix
