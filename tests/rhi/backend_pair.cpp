/*
 * Builds the Vulkan and Direct3D 12 back ends of the pair and the gtest environment that owns them
 * for the whole process. A Backend constructor makes the device, a direct queue, its one list and
 * a fence in that order; it stops early when the interface or device is null, and ready() reports
 * whether it got through. readTexels records the barriers and the back end's native copy into a
 * read-back buffer whose rows are padded to 256 bytes, submits, waits and strips the padding. The
 * environment points the Vulkan loader at lavapipe, with the validation layer logging to a
 * per-process file, before it makes either back end. Each BackendPairTest compares the log's size
 * before and after its case.
 */
#include "backend_pair.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "d3d12_buffer.h"
#include "d3d12_command_list.h"
#include "d3d12_device.h"
#include "d3d12_texture.h"
#include "rhi/render_d3d12.h"
#include "rhi/render_vulkan.h"
#include "render_records.h"
#include "shaders/parity_color.ps.spv.h"
#include "shaders/parity_position.vs.spv.h"
#include "shaders/parity_sample.ps.spv.h"
#include "shaders/parity_two_targets.ps.spv.h"
#include "vulkan_buffer.h"
#include "vulkan_command_list.h"
#include "vulkan_device.h"
#include "vulkan_texture.h"
#include "vulkan_validation.h"

namespace parity_test {

using namespace Tarvis;

namespace {

// Every case of the binary shares the pair.
const ::testing::Environment* const kPair = ::testing::AddGlobalTestEnvironment(new BackendPairEnvironment);

// Every texture read back has 4-byte texels; both native copies divide the padded row pitch by
// this to get a row length in texels.
constexpr std::uint32_t kTexelBytes = 4;

// Each program in both byte codes, in the order of Program.
struct ProgramForms {
    const std::uint32_t* spirv;
    // Taken with sizeof on the embedded array, so it is a byte count, not a word count.
    std::size_t spirvBytes;
    const char* spirvEntry;
    // A file name under DXBC_FIXTURES, read by D3D12Backend at each program() call.
    const char* dxbcFile;
};

// formsOf indexes this by Program's underlying value, so the rows follow the enum's order, from
// POSITION_VS at 0 to SAMPLE_PS at 3.
constexpr ProgramForms kPrograms[] = {
    {parity_position_vsSPIRV, sizeof(parity_position_vsSPIRV), "VSMain", "position.vs.dxbc"},
    {parity_color_psSPIRV, sizeof(parity_color_psSPIRV), "PSMain", "color.ps.dxbc"},
    {parity_two_targets_psSPIRV, sizeof(parity_two_targets_psSPIRV), "PSMain", "two_targets.ps.dxbc"},
    {parity_sample_psSPIRV, sizeof(parity_sample_psSPIRV), "PSMain", "sample.ps.dxbc"},
};

const ProgramForms& formsOf(Program program) { return kPrograms[static_cast<std::uint32_t>(program)]; }

class VulkanBackend final : public Backend {
public:
    // When the interface or its device cannot be made, the base constructor stops early and
    // ready() is false, which BackendPairTest::SetUp reports.
    VulkanBackend() : Backend(CreateVulkanInterface()) {}

    const char* name() const override { return "Vulkan"; }
    // Returns a reference into the device, so a change a case makes stays until the case puts it
    // back.
    RenderDeviceCapabilities& capabilities() override { return static_cast<VulkanDevice&>(device()).capabilities; }

    std::unique_ptr<RenderShader> program(Program program) override {
        const ProgramForms& forms = formsOf(program);
        return device().createShader(forms.spirv, forms.spirvBytes, forms.spirvEntry, RenderShaderFormat::SPIRV);
    }

protected:
    void recordCopyToBuffer(RenderTexture* texture, RenderBuffer* buffer, std::uint32_t width, std::uint32_t height,
                            std::uint32_t rowPitch) override {
        // bufferRowLength is counted in texels, so for width 16 the 256-byte pitch gives 64. The
        // zeroed region leaves bufferOffset 0 and bufferImageHeight 0, so rows are rowPitch apart
        // with no gap between images.
        VkBufferImageCopy region{};
        region.bufferRowLength = rowPitch / kTexelBytes;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        // The source layout is the one readTexels' COPY_SOURCE barrier left, recorded just before
        // this call.
        vkCmdCopyImageToBuffer(static_cast<VulkanCommandList&>(list()).vk, static_cast<VulkanTexture*>(texture)->vk,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<VulkanBuffer*>(buffer)->vk, 1,
                               &region);
        // Makes the copy visible to the host.
        const RenderBufferBarrier toHost(buffer, RenderBufferAccess::READ);
        list().barriers(RenderBarrierStages::COPY, &toHost, 1, nullptr, 0);
    }
};

class D3D12Backend final : public Backend {
public:
    D3D12Backend() : Backend(CreateD3D12Interface()) {}

    const char* name() const override { return "Direct3D 12"; }
    RenderDeviceCapabilities& capabilities() override { return static_cast<D3D12Device&>(device()).capabilities; }

    std::unique_ptr<RenderShader> program(Program program) override {
        // The whole file is read into memory; a missing or empty file gives an empty vector, and
        // program() then returns null.
        std::ifstream stream(std::string(DXBC_FIXTURES) + "/" + formsOf(program).dxbcFile, std::ios::binary);
        const std::vector<char> code{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        if (code.empty()) return nullptr;
        return device().createShader(code.data(), code.size(), "main", RenderShaderFormat::DXIL);
    }

protected:
    // A read-back buffer stays in COPY_DEST, where it was made.
    void recordCopyToBuffer(RenderTexture* texture, RenderBuffer* buffer, std::uint32_t width, std::uint32_t height,
                            std::uint32_t rowPitch) override {
        // The footprint's row length is rowPitch / 4 texels, and its format is taken from the
        // texture's own description, so it matches the source.
        const D3D12_TEXTURE_COPY_LOCATION dst = d3d12TextureCopyLocation(RenderTextureCopyLocation::PlacedFootprint(
            buffer, static_cast<D3D12Texture*>(texture)->desc.format, width, height, 1, rowPitch / kTexelBytes));
        const D3D12_TEXTURE_COPY_LOCATION src =
            d3d12TextureCopyLocation(RenderTextureCopyLocation::Subresource(texture));
        // A null box and destination 0,0,0 copy the whole subresource.
        static_cast<D3D12CommandList&>(list()).d3d->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
};

// Returns the log from byte `from` to its end; `from` 0 returns all of it. When the file cannot be
// opened, nothing is streamed and the result is empty.
std::string tailOf(const std::filesystem::path& path, std::uintmax_t from) {
    std::ifstream log(path);
    log.seekg(static_cast<std::streamoff>(from));
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

} // namespace

// ---- Backend ------------------------------------------------------------------------

Backend::Backend(std::unique_ptr<RenderInterface> renderInterface) : renderInterface_(std::move(renderInterface)) {
    // Each early return leaves the later members null, which is what ready() checks.
    if (renderInterface_ == nullptr) return;
    device_ = renderInterface_->createDevice("");
    if (device_ == nullptr) return;
    queue_ = device_->createCommandQueue(RenderCommandListType::DIRECT);
    list_ = queue_->createCommandList();
    fence_ = device_->createCommandFence();
}

// The explicit resets free the fence, list and queue before the device, and the device before its
// interface.
Backend::~Backend() {
    fence_.reset();
    list_.reset();
    queue_.reset();
    device_.reset();
    renderInterface_.reset();
}

bool Backend::ready() const { return list_ != nullptr && list_->isValid() && fence_ != nullptr; }

// The list must already be ended. The fence signals once the list completes, and the wait blocks
// until it does.
void Backend::submitAndWait() {
    const RenderCommandList* lists[] = {list_.get()};
    queue_->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence_.get());
    queue_->waitForCommandFence(fence_.get());
}

// The buffer sits in the UPLOAD heap and is mapped, filled with `size` bytes and unmapped before
// it is returned.
std::unique_ptr<RenderBuffer> Backend::upload(const void* bytes, std::uint64_t size, RenderBufferFlags flags) {
    std::unique_ptr<RenderBuffer> buffer =
        device_->createBuffer(render_test::bufferOf(size, RenderHeapType::UPLOAD, flags));
    std::memcpy(buffer->map(0, nullptr), bytes, size);
    buffer->unmap(0, nullptr);
    return buffer;
}

std::vector<std::uint32_t> Backend::readTexels(RenderTexture* texture, std::uint32_t width, std::uint32_t height) {
    // Direct3D 12 places rows 256 bytes apart.
    const std::uint32_t rowPitch = (width * kTexelBytes + 255) / 256 * 256;
    // The size is computed in 64 bits so that pitch times height cannot wrap.
    std::unique_ptr<RenderBuffer> buffer = device_->createBuffer(
        render_test::bufferOf(std::uint64_t{rowPitch} * height, RenderHeapType::READBACK, RenderBufferFlags::NONE));
    // This reuses the back end's single list, so any work the caller recorded must already have
    // been submitted.
    list_->begin();
    const RenderBufferBarrier toWrite(buffer.get(), RenderBufferAccess::WRITE);
    const RenderTextureBarrier toSource(texture, RenderTextureLayout::COPY_SOURCE);
    list_->barriers(RenderBarrierStages::COPY, &toWrite, 1, &toSource, 1);
    recordCopyToBuffer(texture, buffer.get(), width, height, rowPitch);
    list_->end();
    submitAndWait();

    // When mapping fails the result is empty, which a size comparison with an expected picture
    // reports.
    std::vector<std::uint32_t> texels(std::size_t{width} * height);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer->map(0, nullptr));
    if (bytes == nullptr) return {};
    for (std::uint32_t y = 0; y < height; y++) {
        // Only width * 4 bytes of each padded row are copied, which drops the padding.
        std::memcpy(&texels[std::size_t{y} * width], bytes + std::size_t{y} * rowPitch, width * kTexelBytes);
    }
    buffer->unmap(0, nullptr);
    return texels;
}

// ---- BackendPairEnvironment -----------------------------------------------------------

void BackendPairEnvironment::SetUp() {
    // savedEnvironment holds the five variables this SetUp then overwrites, and TearDown resets it
    // last.
    savedEnvironment.emplace(std::initializer_list<const char*>{
        "VK_DRIVER_FILES", "VK_ICD_FILENAMES", "VK_INSTANCE_LAYERS", "VK_LAYER_SETTINGS_PATH", "XDG_RUNTIME_DIR"});
    // The process id in the name keeps concurrent test processes apart, and remove_all clears what
    // an earlier run with the same id left.
    folder = std::filesystem::temp_directory_path() / ("cv_backend_pair_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    log = folder / "validation.log";
    const std::filesystem::path settings = folder / "vk_layer_settings.txt";
    // The layer is told to log rather than stop, to report errors, warnings and performance
    // messages, and to write them to `log`; the synchronization validation line follows.
    std::ofstream(settings)
        << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
        << "khronos_validation.report_flags = error,warn,perf\n"
        << "khronos_validation.log_filename = " << log.string() << "\n"
        << vulkan_test::synchronizationValidationSetting();
    // A failed ASSERT returns from SetUp before anything is set or made, so backends() stays empty
    // and every BackendPairTest fails its size check.
    ASSERT_TRUE(std::filesystem::exists(vulkan_test::kLavapipeIcd)) << "lavapipe is not installed";
    ::setenv("VK_DRIVER_FILES", vulkan_test::kLavapipeIcd, 1);
    ::setenv("VK_ICD_FILENAMES", vulkan_test::kLavapipeIcd, 1);
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    ::setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    // The back ends are made only after the variables are set, because the Vulkan loader reads
    // them when an instance is created. Vulkan goes first, which backends() and expectParity rely
    // on.
    made.push_back(std::make_unique<VulkanBackend>());
    made.push_back(std::make_unique<D3D12Backend>());
    active = this;
}

void BackendPairEnvironment::TearDown() {
    // active is cleared first, so backends() returns nothing while the devices are destroyed.
    // Destroying them before the log is read includes anything logged during teardown.
    active = nullptr;
    made.clear();
    const std::string messages = tailOf(log, 0);
    EXPECT_TRUE(messages.empty()) << "validation messages:\n" << messages;
    std::filesystem::remove_all(folder);
    savedEnvironment.reset();
}

// The pointers are owned by `made` and stay valid until TearDown.
std::vector<Backend*> BackendPairEnvironment::backends() {
    std::vector<Backend*> pair;
    if (active == nullptr) return pair;
    for (const std::unique_ptr<Backend>& backend : active->made)
        pair.push_back(backend.get());
    return pair;
}

// The error_code overload avoids an exception when the layer has not yet created the log; the mark
// is then 0.
std::uintmax_t BackendPairEnvironment::logMark() {
    if (active == nullptr) return 0;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(active->log, error);
    return error ? 0 : size;
}

std::string BackendPairEnvironment::messagesSince(std::uintmax_t mark) {
    return active != nullptr ? tailOf(active->log, mark) : std::string();
}

// ---- BackendPairTest --------------------------------------------------------------------

void BackendPairTest::SetUp() {
    backends = BackendPairEnvironment::backends();
    // This ASSERT stops SetUp before the loop can call ready() on a missing back end.
    ASSERT_EQ(backends.size(), 2u) << "the back ends were not made";
    for (Backend* backend : backends)
        ASSERT_TRUE(backend->ready()) << backend->name() << " has no device";
    // The mark is taken after the checks, just before the case body runs.
    mark = BackendPairEnvironment::logMark();
}

void BackendPairTest::TearDown() {
    // Both Vulkan instances write this one log, so a message from either back end during the case
    // fails it.
    const std::string messages = BackendPairEnvironment::messagesSince(mark);
    EXPECT_TRUE(messages.empty()) << "validation messages:\n" << messages;
}

} // namespace parity_test
