// The application's choices that need no device: which back end setup ends
// with for each configured API and each set of back ends that come up (a
// fake factory), the device rules for hardware resolve and the switch to
// Vulkan, the swap chain's buffer count and the sample-count check; and the
// constructor's user folder.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/graphics_backend.h"
#include "recording_render_device.h"
#include "render_device_calls.h"
#include "temp_folder.h"

namespace {

using API = Plix::UserConfiguration::GraphicsAPI;
using Plix::SetupResult;

// Which back ends give an interface and which of those a device.
struct Backends {
    // An interface flag makes the fake factory return an interface for that API. The matching
    // device flag then decides whether that interface's device creation succeeds.
    bool d3d12Interface, d3d12Device, vulkanInterface, vulkanDevice;
};

// One row of the fallback table. The configured API and the available back ends go in; the
// expected result, the resolved API, the factory's calls and the error-stream lines come out. name
// becomes the test-instance suffix.
struct FallbackCase {
    const char* name;
    API configured;
    Backends backends;
    SetupResult result;
    API resolved;
    std::vector<API> asked; // the factory's calls in order
    std::vector<std::string> messages;
};

// Records every requested API in asked. Any API other than D3D12, including Automatic, reads the
// Vulkan flags. It returns null when that interface is off; otherwise it returns a recording
// interface whose CreateDevice is made to fail when the device flag is off.
class FakeFactory {
public:
    explicit FakeFactory(Backends backends) : backends(backends) {}
    std::unique_ptr<Tarvis::RenderInterface> operator()(API api) {
        asked.push_back(api);
        const bool d3d12 = api == API::D3D12;
        if (!(d3d12 ? backends.d3d12Interface : backends.vulkanInterface)) return nullptr;
        auto renderInterface = std::make_unique<render_double::RecordingRenderInterface>();
        if (!(d3d12 ? backends.d3d12Device : backends.vulkanDevice)) renderInterface->failCreation(render_double::CreateDevice::operation);
        return renderInterface;
    }
    Backends backends;
    std::vector<API> asked;
};

constexpr Backends kNone{false, false, false, false};
constexpr Backends kBoth{true, true, true, true};
constexpr Backends kVulkanOnly{false, false, true, true};
constexpr Backends kD3D12Only{true, true, false, false};
constexpr Backends kVulkanNoDevice{false, false, true, false};
// Both interfaces come up but neither gives a device, so every device creation fails.
constexpr Backends kBothNoDevice{true, false, true, false};

const char* const kVulkanFallback = "Unable to initialize a Vulkan device. Falling back to D3D12.";
// Direct3D 12 chosen: the renderer's shaders exist only as SPIR-V.
const char* const kD3D12OnVulkan =
    "[plix] Direct3D 12 was chosen, but the renderer's shaders exist only as SPIR-V and nothing on this platform "
    "compiles them to the bytecode vkd3d reads: using Vulkan.";
// Printed when no interface is obtained; kNoDevice is printed when an interface exists but no
// device can be created.
const char* const kNoInterface = "Unable to initialize graphics API.";
const char* const kNoDevice = "Unable to find compatible graphics device.";

// A Vulkan setting asks only for Vulkan and never falls back. A D3D12 setting prints
// kD3D12OnVulkan, resolves to Vulkan and asks only for Vulkan, so with D3D12 alone it still ends
// in InterfaceError. An Automatic setting asks for D3D12 after Vulkan fails to give a device, and
// then resolves to D3D12 even if that fails too. automatic_vulkan_no_device ends in
// InterfaceError, not DeviceError, because the last attempt, D3D12, has no interface.
const std::vector<FallbackCase> kFallbackCases = {
    {"vulkan_both", API::Vulkan, kBoth, SetupResult::Success, API::Vulkan, {API::Vulkan}, {}},
    {"vulkan_none", API::Vulkan, kNone, SetupResult::InterfaceError, API::Vulkan, {API::Vulkan}, {kNoInterface}},
    {"vulkan_no_device", API::Vulkan, kVulkanNoDevice, SetupResult::DeviceError, API::Vulkan, {API::Vulkan},
     {kNoDevice}},
    {"vulkan_d3d12_only", API::Vulkan, kD3D12Only, SetupResult::InterfaceError, API::Vulkan, {API::Vulkan},
     {kNoInterface}},
    {"d3d12_both", API::D3D12, kBoth, SetupResult::Success, API::Vulkan, {API::Vulkan}, {kD3D12OnVulkan}},
    {"d3d12_vulkan_only", API::D3D12, kVulkanOnly, SetupResult::Success, API::Vulkan, {API::Vulkan},
     {kD3D12OnVulkan}},
    {"d3d12_d3d12_only", API::D3D12, kD3D12Only, SetupResult::InterfaceError, API::Vulkan, {API::Vulkan},
     {kD3D12OnVulkan, kNoInterface}},
    {"d3d12_vulkan_no_device", API::D3D12, kVulkanNoDevice, SetupResult::DeviceError, API::Vulkan, {API::Vulkan},
     {kD3D12OnVulkan, kNoDevice}},
    {"automatic_both", API::Automatic, kBoth, SetupResult::Success, API::Vulkan, {API::Vulkan}, {}},
    {"automatic_vulkan_only", API::Automatic, kVulkanOnly, SetupResult::Success, API::Vulkan, {API::Vulkan}, {}},
    {"automatic_d3d12_only", API::Automatic, kD3D12Only, SetupResult::Success, API::D3D12,
     {API::Vulkan, API::D3D12}, {kVulkanFallback}},
    {"automatic_none", API::Automatic, kNone, SetupResult::InterfaceError, API::D3D12, {API::Vulkan, API::D3D12},
     {kVulkanFallback, kNoInterface}},
    {"automatic_no_devices", API::Automatic, kBothNoDevice, SetupResult::DeviceError, API::D3D12,
     {API::Vulkan, API::D3D12}, {kVulkanFallback, kNoDevice}},
    {"automatic_vulkan_no_device", API::Automatic, kVulkanNoDevice, SetupResult::InterfaceError, API::D3D12,
     {API::Vulkan, API::D3D12}, {kVulkanFallback, kNoInterface}},
};

class RendererSetupFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

// The expected error text is each message followed by a newline, so an empty list expects nothing
// written. Interface and device are checked to be non-null only for Success rows.
TEST_P(RendererSetupFallbackTest, renderer_setup_fallback_table) {
    const FallbackCase& c = GetParam();
    FakeFactory factory(c.backends);
    std::ostringstream errors;
    Plix::GraphicsBackend backend =
        Plix::openGraphicsBackend([&](API api) { return factory(api); }, c.configured, errors);
    EXPECT_EQ(backend.result, c.result);
    EXPECT_EQ(backend.resolvedAPI, c.resolved);
    EXPECT_EQ(factory.asked, c.asked);
    std::string expected;
    for (const std::string& message : c.messages)
        expected += message + "\n";
    EXPECT_EQ(errors.str(), expected);
    if (c.result == SetupResult::Success) {
        EXPECT_NE(backend.renderInterface, nullptr);
        EXPECT_NE(backend.device, nullptr);
    }
}

// The fourth argument names each instance after its row, for example
// …/renderer_setup_fallback_table/automatic_none.
INSTANTIATE_TEST_SUITE_P(Backends, RendererSetupFallbackTest, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Metal and the out-of-range value 7 both return GraphicsAPINotFound before the factory is asked
// for anything. Only the message differs.
TEST(RendererSetupRules, renderer_setup_metal_and_unknown_ask_no_factory) {
    for (const API api : {API::Metal, static_cast<API>(7)}) {
        FakeFactory factory(kBoth);
        std::ostringstream errors;
        const Plix::GraphicsBackend backend =
            Plix::openGraphicsBackend([&](API a) { return factory(a); }, api, errors);
        EXPECT_EQ(backend.result, SetupResult::GraphicsAPINotFound);
        EXPECT_TRUE(factory.asked.empty());
        EXPECT_EQ(errors.str(), api == API::Metal ? "Metal is not supported on this platform. Please select a "
                                                    "different Graphics API.\n"
                                                  : "Unknown Graphics API specified in configuration.\n");
    }
}

// The factory of this program: Direct3D 12 yields no interface, Metal none.
TEST(RendererSetupRules, renderer_setup_factory_names_vulkan_only) {
    EXPECT_EQ(Plix::createRenderInterface(API::D3D12), nullptr);
    EXPECT_EQ(Plix::createRenderInterface(API::Metal), nullptr);
    EXPECT_EQ(Plix::createRenderInterface(API::Automatic), nullptr);
}

struct WorkaroundCase {
    std::uint32_t vendor;
    std::uint64_t driver;
    const char* name;
    bool preferHDR;
    API configured;
    API resolved;
    Plix::UserConfiguration::InternalColorFormat format;
    bool expected;
};

TEST(RendererSetupRules, renderer_setup_device_workarounds) {
    using Format = Plix::UserConfiguration::InternalColorFormat;
    // Each threshold is tested with a neighbour one above it to fix which side of the boundary
    // counts: Intel 0x…843 is true and 0x…844 false (strictly below), while NVIDIA 0x…5A is true
    // and 0x…5B false (at most). Read as signed, 0x8000000000000000 would be negative and so below
    // Intel's threshold; its false result shows the comparison is unsigned.
    const WorkaroundCase cases[] = {
        // Intel: below 0x1F000000650844 on Direct3D 12, configured or not.
        {0x8086, 0x1F000000650843, "Intel", false, API::D3D12, API::D3D12, Format::Automatic, true},
        {0x8086, 0x1F000000650843, "Intel", false, API::Automatic, API::D3D12, Format::Automatic, true},
        {0x8086, 0x1F000000650844, "Intel", false, API::D3D12, API::D3D12, Format::Automatic, false},
        // Never on Vulkan.
        {0x8086, 0x1F000000650843, "Intel", false, API::Vulkan, API::Vulkan, Format::Automatic, false},
        // NVIDIA: at most 0x1E0000000E1D5A, only when "Automatic".
        {0x10DE, 0x1E0000000E1D5A, "NVIDIA", false, API::Automatic, API::D3D12, Format::Automatic, true},
        {0x10DE, 0x1E0000000E1D5A, "NVIDIA", false, API::D3D12, API::D3D12, Format::Automatic, false},
        {0x10DE, 0x1E0000000E1D5B, "NVIDIA", false, API::Automatic, API::D3D12, Format::Automatic, false},
        // AMD: old drivers always; RX 7000 with the automatic choices and HDR.
        {0x1002, 0x1800142B080004, "AMD", false, API::D3D12, API::D3D12, Format::Standard, true},
        {0x1002, 0x1800142B080005, "AMD Radeon RX 7900", true, API::Automatic, API::D3D12, Format::Automatic, true},
        {0x1002, 0x1800142B080005, "AMD Radeon(TM) RX 7600", true, API::Automatic, API::D3D12, Format::Automatic,
         true},
        {0x1002, 0x1800142B080005, "AMD Radeon RX 7900", false, API::Automatic, API::D3D12, Format::Automatic,
         false},
        {0x1002, 0x1800142B080005, "AMD Radeon RX 7900", true, API::D3D12, API::D3D12, Format::Automatic, false},
        {0x1002, 0x1800142B080005, "AMD Radeon RX 7900", true, API::Automatic, API::D3D12, Format::High, false},
        {0x1002, 0x1800142B080005, "AMD Radeon RX 6800", true, API::Automatic, API::D3D12, Format::Automatic, false},
        // Driver versions compare unsigned.
        {0x8086, 0x8000000000000000, "Intel", false, API::D3D12, API::D3D12, Format::Automatic, false},
        {0x13B5, 0, "Other", false, API::D3D12, API::D3D12, Format::Automatic, false},
    };
    // A failing row reports its device name and driver in hex.
    for (const WorkaroundCase& c : cases) {
        Tarvis::RenderDeviceDescription description;
        description.vendor = c.vendor;
        description.driverVersion = c.driver;
        description.name = c.name;
        EXPECT_EQ(Plix::needsVulkanWorkaround(description, c.preferHDR, c.configured, c.resolved, c.format),
                  c.expected)
            << c.name << " 0x" << std::hex << c.driver;
    }
}

// For NVIDIA on D3D12 with Automatic, hardware resolve holds up to 0x200000000F19BD and stops at
// …BE. Enabled forces it on, Vulkan keeps it on under Automatic, and Disabled turns it off even on
// driver 0. The AMD row is true on D3D12 with Automatic, and vendor 0x10005 with Disabled is
// false.
TEST(RendererSetupRules, renderer_setup_hardware_resolve) {
    using Resolve = Plix::UserConfiguration::HardwareResolve;
    struct Case {
        std::uint32_t vendor;
        std::uint64_t driver;
        API resolved;
        Resolve setting;
        bool expected;
    };
    const Case cases[] = {
        {0x10DE, 0x200000000F19BD, API::D3D12, Resolve::Automatic, true},
        {0x10DE, 0x200000000F19BE, API::D3D12, Resolve::Automatic, false},
        {0x10DE, 0x200000000F19BE, API::D3D12, Resolve::Enabled, true},
        {0x10DE, 0x200000000F19BE, API::Vulkan, Resolve::Automatic, true},
        {0x10DE, 0, API::D3D12, Resolve::Disabled, false},
        {0x1002, 0x300000000000000, API::D3D12, Resolve::Automatic, true},
        {0x10005, 1, API::Vulkan, Resolve::Disabled, false},
    };
    for (const Case& c : cases) {
        Tarvis::RenderDeviceDescription description;
        description.vendor = c.vendor;
        description.driverVersion = c.driver;
        EXPECT_EQ(Plix::usesHardwareResolve(description, c.resolved, c.setting), c.expected)
            << std::hex << c.vendor << " " << c.driver;
    }
}

TEST(RendererSetupRules, renderer_setup_buffers_colour_format_and_samples) {
    // Only a buffering value of 1 gives three buffers. Every other value tried, including -1 and
    // 0, gives two.
    for (const int buffering : {-1, 0, 2, 3})
        EXPECT_EQ(Plix::swapChainBufferCount(buffering), 2u) << buffering;
    EXPECT_EQ(Plix::swapChainBufferCount(1), 3u);

    using Format = Plix::UserConfiguration::InternalColorFormat;
    // High always means HDR and Standard never does. Automatic follows the second argument.
    EXPECT_TRUE(Plix::usesHDROf(Format::High, false));
    EXPECT_FALSE(Plix::usesHDROf(Format::Standard, true));
    EXPECT_TRUE(Plix::usesHDROf(Format::Automatic, true));
    EXPECT_FALSE(Plix::usesHDROf(Format::Automatic, false));

    using Counts = Tarvis::RenderSampleCounts;
    // The first mask is the colour counts and the second the depth counts. The requested count
    // must be present in both, so 4 fails when depth lacks it, and 8 fails when neither has it.
    const Counts oneAndFour = Counts::COUNT_1 | Counts::COUNT_4;
    EXPECT_TRUE(Plix::sampleCountSupported(oneAndFour, oneAndFour, 4));
    EXPECT_TRUE(Plix::sampleCountSupported(oneAndFour, Counts::COUNT_1, 1));
    // Four samples for colour but not for depth.
    EXPECT_FALSE(Plix::sampleCountSupported(oneAndFour, Counts::COUNT_1 | Counts::COUNT_2, 4));
    EXPECT_FALSE(Plix::sampleCountSupported(oneAndFour, oneAndFour, 8));
}

// A file where the user folder should be: the constructor goes on with an
// empty user path, so nothing is read or written.
TEST(RendererSetupRules, renderer_setup_user_folder_taken_by_a_file) {
    test_files::TempFolder folder("renderer_setup");
    const std::filesystem::path file = folder.path() / "plix";
    std::ofstream(file) << "not a folder";
    Plix::ApplicationConfiguration configuration;
    configuration.useDefaultUserPath = false;
    configuration.userPath = file;
    // The Core is default-built. With a regular file at the user path, the constructor clears
    // userPath and paths, and both load and save return false. The final check shows the file is
    // left in place as a regular file.
    Plix::Application application({}, configuration);
    EXPECT_TRUE(application.userPath.empty());
    EXPECT_TRUE(application.paths.isEmpty());
    EXPECT_FALSE(application.loadConfiguration());
    EXPECT_FALSE(application.saveConfiguration());
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

} // namespace
