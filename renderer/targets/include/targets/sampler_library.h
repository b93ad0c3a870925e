#pragma once
// The fixed samplers the renderer's descriptor sets hold as immutable
// samplers: the grid of the console's three texture address modes (wrap,
// mirror, clamp) in U and V, and one border sampler. The first word of a
// name is the U mode, the second the V mode.
//
// Filled once by `setup` on the thread that sets the shaders up; read-only
// afterwards and shared by every thread that builds descriptor sets.

#include <cstdint>
#include <memory>

#include "rhi/render_descriptions.h"
#include "rhi/render_objects.h"
#include "rhi/render_types.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

class SamplerLibrary {
public:
    static constexpr std::uint32_t kSamplerCount = 10;
    // The wrap/mirror/clamp grid, entries 0 to 8 of `sampler`.
    static constexpr std::uint32_t kModeGridCount = 9;

    // The console's texture address modes, as `sampler` takes them.
    static constexpr std::uint32_t kWrap = 0;
    static constexpr std::uint32_t kMirror = 1;
    static constexpr std::uint32_t kClamp = 2;

    // The description every sampler of a library is made from, differing
    // only in the U and V modes.
    static Tarvis::RenderSamplerDescription description(Tarvis::RenderSamplerFilter filter, bool anisotropy,
                                                        Tarvis::RenderSamplerAddressMode addressU,
                                                        Tarvis::RenderSamplerAddressMode addressV);

    // Makes the ten samplers in field order, each replacing (and releasing)
    // what its field held. A sampler the device fails to make is kept as the
    // device returned it; the back end reports the failure.
    void setup(Tarvis::RenderDevice& device, Tarvis::RenderSamplerFilter filter, bool anisotropy);
    // The two libraries the shaders use: filtered with anisotropy, and
    // point-sampled without.
    void setupLinear(Tarvis::RenderDevice& device) { setup(device, Tarvis::RenderSamplerFilter::LINEAR, true); }
    void setupNearest(Tarvis::RenderDevice& device) { setup(device, Tarvis::RenderSamplerFilter::NEAREST, false); }

    // Entry `index` in field order (0 `wrapWrap` ... 9 `borderBorder`); null
    // before `setup`. Requires `index` < kSamplerCount.
    const Tarvis::RenderSampler* sampler(std::uint32_t index) const;
    // The sampler for U mode `u` and V mode `v` (kWrap, kMirror, kClamp):
    // entry 3 × u + v.
    const Tarvis::RenderSampler* modeSampler(std::uint32_t u, std::uint32_t v) const { return sampler(3 * u + v); }

    // Released last field first: the default destruction order of members.
    std::unique_ptr<Tarvis::RenderSampler> wrapWrap;
    std::unique_ptr<Tarvis::RenderSampler> wrapMirror;
    std::unique_ptr<Tarvis::RenderSampler> wrapClamp;
    std::unique_ptr<Tarvis::RenderSampler> mirrorWrap;
    std::unique_ptr<Tarvis::RenderSampler> mirrorMirror;
    std::unique_ptr<Tarvis::RenderSampler> mirrorClamp;
    std::unique_ptr<Tarvis::RenderSampler> clampWrap;
    std::unique_ptr<Tarvis::RenderSampler> clampMirror;
    std::unique_ptr<Tarvis::RenderSampler> clampClamp;
    std::unique_ptr<Tarvis::RenderSampler> borderBorder;
};

} // namespace Plix
