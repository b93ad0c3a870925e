/*
 * Chooses and opens the graphics API and device at start-up, and answers device-specific questions
 * about resolve, driver workarounds, HDR and sample counts. openGraphicsBackend resolves the
 * configured API and moves Direct3D 12 onto Vulkan. It then asks the factory for a render
 * interface and device through tryAPI. For an automatic choice whose device failed, it tries the
 * other API once before setting the result. Errors go to the given stream as text, and the
 * remaining functions are pure checks on a device description and settings.
 */
#include "app/graphics_backend.h"

#include <ostream>
#include <string>

#include "rhi/render_vulkan.h"

namespace Plix {

using API = UserConfiguration::GraphicsAPI;

static constexpr char logTag[] = "[plix]";

std::unique_ptr<Tarvis::RenderInterface> createRenderInterface(API api) {
    // Only Vulkan yields an interface; any other API gives null.
    if (api == API::Vulkan) return Tarvis::CreateVulkanInterface();
    return nullptr;
}

namespace {

// Steps a and b of one attempt: false when the API is none this program
// knows of (the message is written).
bool tryAPI(const RenderInterfaceFactory& factory, GraphicsBackend& backend, std::ostream& errors) {
    switch (backend.resolvedAPI) {
    case API::D3D12:
    case API::Vulkan:
        backend.renderInterface = factory(backend.resolvedAPI);
        break;
    case API::Metal:
        errors << "Metal is not supported on this platform. Please select a different Graphics API.\n";
        return false;
    default:
        errors << "Unknown Graphics API specified in configuration.\n";
        return false;
    }
    // A null interface still returns true for a known API; the caller tells the failure apart by
    // the null interface and device.
    if (backend.renderInterface != nullptr) backend.device = backend.renderInterface->createDevice(std::string());
    return true;
}

} // namespace

GraphicsBackend openGraphicsBackend(const RenderInterfaceFactory& factory, API configured, std::ostream& errors) {
    GraphicsBackend backend;
    backend.resolvedAPI = UserConfiguration::resolveGraphicsAPI(configured);
    if (backend.resolvedAPI == API::D3D12) {
        // The setting stays as the user chose it; only this start runs on Vulkan.
        errors << logTag
               << " Direct3D 12 was chosen, but the renderer's shaders exist only as SPIR-V and nothing on this "
                  "platform compiles them to the bytecode vkd3d reads: using Vulkan.\n";
        backend.resolvedAPI = API::Vulkan;
    }
    // Only an API that tryAPI does not know ends here, with GraphicsAPINotFound.
    if (!tryAPI(factory, backend, errors)) {
        backend.result = SetupResult::GraphicsAPINotFound;
        return backend;
    }
    // For an automatic choice whose device failed, the other API is tried once. The first
    // interface is dropped before that try, and its outcome is judged by the checks below.
    if (configured == API::Automatic && backend.device == nullptr) {
        if (backend.resolvedAPI == API::D3D12) {
            errors << "Unable to initialize a D3D12 device. Falling back to Vulkan.\n";
            backend.resolvedAPI = API::Vulkan;
        } else {
            errors << "Unable to initialize a Vulkan device. Falling back to D3D12.\n";
            backend.resolvedAPI = API::D3D12;
        }
        backend.renderInterface.reset();
        tryAPI(factory, backend, errors);
    }
    // Interface failure is reported before device failure; with both present the result is left as
    // it was.
    if (backend.renderInterface == nullptr) {
        errors << "Unable to initialize graphics API.\n";
        backend.result = SetupResult::InterfaceError;
    } else if (backend.device == nullptr) {
        errors << "Unable to find compatible graphics device.\n";
        backend.result = SetupResult::DeviceError;
    }
    return backend;
}

namespace {
constexpr std::uint32_t kVendorAMD = 0x1002;
constexpr std::uint32_t kVendorIntel = 0x8086;
constexpr std::uint32_t kVendorNVIDIA = 0x10DE;
} // namespace

bool usesHardwareResolve(const Tarvis::RenderDeviceDescription& description, API resolved,
                         UserConfiguration::HardwareResolve setting) {
    using HardwareResolve = UserConfiguration::HardwareResolve;
    if (setting == HardwareResolve::Disabled) return false;
    // NVIDIA on D3D12 with the automatic setting resolves in hardware only on drivers below this
    // version; every other setting that is not disabled does.
    if (description.vendor == kVendorNVIDIA && resolved == API::D3D12 && setting == HardwareResolve::Automatic)
        return description.driverVersion < 0x200000000F19BEull;
    return true;
}

bool needsVulkanWorkaround(const Tarvis::RenderDeviceDescription& description, bool preferHDR, API configured,
                           API resolved, UserConfiguration::InternalColorFormat internalColorFormat) {
    // Only a D3D12 backend can need the workaround.
    if (resolved != API::D3D12) return false;
    const std::uint64_t driver = description.driverVersion;
    switch (description.vendor) {
    case kVendorAMD: {
        if (driver < 0x1800142B080005ull) return true;
        // The name is matched by substring, in either spelling.
        const bool rdna3 = description.name.find("AMD Radeon RX 7") != std::string::npos ||
                           description.name.find("AMD Radeon(TM) RX 7") != std::string::npos;
        // Newer AMD drivers need it only for this name match, with the API and color format both
        // automatic and HDR preferred.
        return configured == API::Automatic &&
               internalColorFormat == UserConfiguration::InternalColorFormat::Automatic && rdna3 && preferHDR;
    }
    case kVendorIntel:
        return driver < 0x1F000000650844ull;
    case kVendorNVIDIA:
        // NVIDIA needs it only when the API was chosen automatically, on drivers up to and
        // including this version.
        return configured == API::Automatic && driver <= 0x1E0000000E1D5Aull;
    default:
        return false;
    }
}

bool usesHDROf(UserConfiguration::InternalColorFormat format, bool preferHDR) {
    switch (format) {
    case UserConfiguration::InternalColorFormat::High:
        return true;
    case UserConfiguration::InternalColorFormat::Automatic:
        return preferHDR;
    default:
        return false;
    }
}

bool sampleCountSupported(Tarvis::RenderSampleCounts colorCounts, Tarvis::RenderSampleCounts depthCounts,
                          std::uint32_t sampleCount) {
    const std::uint32_t both = static_cast<std::uint32_t>(colorCounts) & static_cast<std::uint32_t>(depthCounts);
    // Both masks must allow the count: color 0x5 and depth 0x7 share 0x5, so a count bit of 0x4
    // passes and 0x2 does not.
    return (both & sampleCount) != 0;
}

} // namespace Plix
