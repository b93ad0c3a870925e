#pragma once
// Choosing the graphics back end: the one factory that names them, the
// single fallback of the automatic choice, and the device rules that decide
// hardware resolve and the switch from Direct3D 12 to Vulkan. The rules are
// pure so they can be checked for every vendor, though only Vulkan runs
// here.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>

#include "app/user_configuration.h"
#include "rhi/render_interface.h"

namespace Plix {

// Results of the application's setup.
enum class SetupResult : std::uint32_t {
    Success = 0,
    LibraryLoadError = 1,   // shader-compiler libraries
    GraphicsAPINotFound = 2, // not available on this platform, or unknown
    InterfaceError = 3,     // no render interface
    DeviceError = 4,        // no compatible device, or one the renderer cannot draw on
};

// Makes the render interface of one back end; null when it cannot come up.
using RenderInterfaceFactory =
    std::function<std::unique_ptr<Tarvis::RenderInterface>(UserConfiguration::GraphicsAPI api)>;

// The back ends of this build: Vulkan only. The renderer's shaders exist
// only as SPIR-V and the Direct3D 12 back end runs DXIL, so Direct3D 12
// yields no interface rather than one that fails at its first pipeline.
std::unique_ptr<Tarvis::RenderInterface> createRenderInterface(UserConfiguration::GraphicsAPI api);

struct GraphicsBackend {
    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::RenderDevice> device;
    UserConfiguration::GraphicsAPI resolvedAPI = UserConfiguration::GraphicsAPI::Automatic;
    SetupResult result = SetupResult::Success;
};

// The interface and device of the configured API: "Automatic" resolves first
// and, when its back end yields no device, tries the other one once.
// Direct3D 12 is taken as Vulkan, with one line saying why: the renderer's
// shaders do not run on it here. Metal or an unknown value ends with
// GraphicsAPINotFound before the factory is asked. Messages go to `errors`.
// On success both objects exist.
GraphicsBackend openGraphicsBackend(const RenderInterfaceFactory& factory, UserConfiguration::GraphicsAPI configured,
                                    std::ostream& errors);

// Whether the device resolves multisampled targets in hardware: on unless the
// setting disables it, except that an NVIDIA device on Direct3D 12 with the
// automatic setting needs a driver from version 0x200000000F19BE.
bool usesHardwareResolve(const Tarvis::RenderDeviceDescription& description, UserConfiguration::GraphicsAPI resolved,
                         UserConfiguration::HardwareResolve setting);

// Whether a Direct3D 12 device must be given up for Vulkan because of a
// known driver fault. Never on Vulkan. Driver versions compare unsigned.
bool needsVulkanWorkaround(const Tarvis::RenderDeviceDescription& description, bool preferHDR,
                           UserConfiguration::GraphicsAPI configured, UserConfiguration::GraphicsAPI resolved,
                           UserConfiguration::InternalColorFormat internalColorFormat);

// Whether targets are high precision: "High" always, "Automatic" as the
// device prefers.
bool usesHDROf(UserConfiguration::InternalColorFormat format, bool preferHDR);

// Swap-chain textures asked for: a third with displayBuffering 1.
constexpr std::uint32_t swapChainBufferCount(std::int32_t displayBuffering) { return displayBuffering == 1 ? 3 : 2; }

// Whether `sampleCount` is supported for both the colour and the depth format.
bool sampleCountSupported(Tarvis::RenderSampleCounts colorCounts, Tarvis::RenderSampleCounts depthCounts,
                          std::uint32_t sampleCount);

} // namespace Plix
