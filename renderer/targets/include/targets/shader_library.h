#pragma once
// The renderer's fixed shaders as the passes use them: one pipeline and its
// layout per entry, made from the table of targets/fixed_programs.h, and the
// two sampler libraries whose border samplers the VI output layouts hold.
//
// Built on the application's thread; read without a lock by every thread that
// records passes afterwards. The multisampling half is rebuilt when the
// antialiasing setting changes, only while no command list that uses the old
// pipelines is recorded or executing. Passes read the entries directly.

#include <array>
#include <memory>

#include "rhi/render_descriptions.h"
#include "rhi/render_objects.h"
#include "targets/sampler_library.h"

namespace Tarvis {
class RenderDevice;
class RenderInterface;
} // namespace Tarvis

namespace Plix {

// A pass binds `pipeline` and `layout` of one entry together: the layout is
// always the one the pipeline was made with. The layout is released before
// its pipeline.
struct ShaderLibraryEntry {
    std::unique_ptr<Tarvis::RenderPipeline> pipeline;
    std::unique_ptr<Tarvis::RenderPipelineLayout> layout;
};

class ShaderLibrary {
public:
    ShaderLibrary(bool usesHDR, bool hardwareResolve);
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Both sampler libraries and every entry that does not depend on the
    // sample count; each replaces what its slot held. A creation the device
    // refuses is kept as returned (the back end reports it).
    void setupCommonShaders(Tarvis::RenderInterface& renderInterface, Tarvis::RenderDevice& device);
    // The entries whose pipelines follow the sample count. Sample counts
    // other than 2, 4 and 8 (1 included) leave the multisampled copies and
    // the resolve empty, as does a shader format without bytecode.
    void setupMultisamplingShaders(Tarvis::RenderInterface& renderInterface, Tarvis::RenderDevice& device,
                                   const Tarvis::RenderMultisampling& multisampling);

    // Field order is release order reversed: the entries go last first, then
    // the nearest samplers, then the linear ones.
    SamplerLibrary linearSamplers;
    SamplerLibrary nearestSamplers;
    bool usesHDR = false;
    bool hardwareResolve = false;

    ShaderLibraryEntry downsampleEntry;
    ShaderLibraryEntry changeCountResetEntry;
    ShaderLibraryEntry ramToColorEntry;
    ShaderLibraryEntry ramToDepthEntry;
    // [0] compares with the previous RAM and counts changes; [1] writes all.
    std::array<ShaderLibraryEntry, 2> fbWriteEntries;
    ShaderLibraryEntry tileReinterpretEntry;
    // [0] colour; [1] single-sampled depth; [2] multisampled depth.
    std::array<ShaderLibraryEntry, 3> fbReadEntries;
    ShaderLibraryEntry idleEntry;
    ShaderLibraryEntry rspModifyEntry;
    ShaderLibraryEntry rspProcessEntry;
    // [m], m = 1 for multisampled background depth.
    std::array<ShaderLibraryEntry, 2> vertexTestZEntries;
    ShaderLibraryEntry rspWorldEntry;
    // [d + 2 × m]: d = 0 colour into depth, 1 depth into colour; m = 1 for a
    // multisampled source.
    std::array<ShaderLibraryEntry, 4> targetCopyEntries;
    ShaderLibraryEntry textureDecodeEntry;
    ShaderLibraryEntry tileCopyEntry;
    ShaderLibraryEntry resolveEntry;
    // By the filtering setting: [0] linear, [1] nearest, [2] anti-aliased
    // pixel scaling.
    std::array<ShaderLibraryEntry, 3> videoEntries;
};

} // namespace Plix
