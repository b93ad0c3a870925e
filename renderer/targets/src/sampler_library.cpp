/*
 * Builds the ten samplers that differ only in their U and V address modes: one for each pairing of
 * wrap, mirror and clamp, and one with border on both axes. Two tables share an index: kModes
 * gives the modes and kFields gives the member that holds the sampler. setup fills each member in
 * a loop, and sampler(i) reads back the same member. Filter and anisotropy come from the setup
 * call. Until setup runs, the members are empty and sampler returns null.
 */
#include "targets/sampler_library.h"

#include <limits>

#include "rhi/render_interface.h"

namespace Plix {

namespace {

using Mode = Tarvis::RenderSamplerAddressMode;

// U and V modes of each entry, in field order.
constexpr Mode kModes[SamplerLibrary::kSamplerCount][2] = {
    {Mode::WRAP, Mode::WRAP},     {Mode::WRAP, Mode::MIRROR},   {Mode::WRAP, Mode::CLAMP}, {Mode::MIRROR, Mode::WRAP},
    {Mode::MIRROR, Mode::MIRROR}, {Mode::MIRROR, Mode::CLAMP},  {Mode::CLAMP, Mode::WRAP}, {Mode::CLAMP, Mode::MIRROR},
    {Mode::CLAMP, Mode::CLAMP},   {Mode::BORDER, Mode::BORDER},
};

// Row i must name the member whose modes are row i of kModes, so adding an entry means adding a
// row to both tables.
std::unique_ptr<Tarvis::RenderSampler> SamplerLibrary::*const kFields[SamplerLibrary::kSamplerCount] = {
    &SamplerLibrary::wrapWrap,     &SamplerLibrary::wrapMirror,   &SamplerLibrary::wrapClamp,
    &SamplerLibrary::mirrorWrap,   &SamplerLibrary::mirrorMirror, &SamplerLibrary::mirrorClamp,
    &SamplerLibrary::clampWrap,    &SamplerLibrary::clampMirror,  &SamplerLibrary::clampClamp,
    &SamplerLibrary::borderBorder,
};

} // namespace

// Every sampler clamps W and blends mips linearly. Each has a bias of -0.25 toward finer mips and
// an LOD range open from 0 upward. maxAnisotropy 16 matters only when anisotropy is enabled.
Tarvis::RenderSamplerDescription SamplerLibrary::description(Tarvis::RenderSamplerFilter filter, bool anisotropy,
                                                             Mode addressU, Mode addressV) {
    Tarvis::RenderSamplerDescription desc;
    desc.minFilter = filter;
    desc.magFilter = filter;
    desc.mipmapMode = Tarvis::RenderSamplerMipmapMode::LINEAR;
    desc.addressU = addressU;
    desc.addressV = addressV;
    desc.addressW = Mode::CLAMP;
    desc.mipLODBias = -0.25f;
    desc.maxAnisotropy = 16;
    desc.anisotropyEnabled = anisotropy;
    desc.comparisonFunc = Tarvis::RenderCompareFunction::NEVER;
    desc.comparisonEnabled = false;
    desc.borderColor = Tarvis::RenderSamplerBorderColor::OPAQUE_BLACK;
    desc.minLOD = 0.0f;
    desc.maxLOD = std::numeric_limits<float>::max();
    desc.shaderVisibility = Tarvis::RenderSamplerVisibility::ALL;
    return desc;
}

void SamplerLibrary::setup(Tarvis::RenderDevice& device, Tarvis::RenderSamplerFilter filter, bool anisotropy) {
    for (std::uint32_t i = 0; i < kSamplerCount; i++) {
        // Each call replaces any sampler the member held before.
        this->*kFields[i] = device.createSampler(description(filter, anisotropy, kModes[i][0], kModes[i][1]));
    }
}

// index must be below kSamplerCount, because it indexes kFields without a check.
const Tarvis::RenderSampler* SamplerLibrary::sampler(std::uint32_t index) const {
    return (this->*kFields[index]).get();
}

} // namespace Plix
