#pragma once
// What a texture cache on the recording render device is made from: the
// device, its direct and copy workers and the shader library. Fixtures
// derive from it first, so that their cache goes before the workers it
// records through, or hold it as a member declared before the cache.

#include <memory>

#include "app/render_worker.h"
#include "recording_render_device.h"
#include "targets/shader_library.h"

struct RecordingTextureWorkers {
    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> direct =
        Plix::createRenderWorker(&device, "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
    std::unique_ptr<Plix::RenderWorker> copy =
        Plix::createRenderWorker(&device, "Texture Copy", Tarvis::RenderCommandListType::COPY);
    Plix::ShaderLibrary shaders{false, false};
};
