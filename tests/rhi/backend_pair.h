#pragma once
// The two back ends side by side in one process, for tests that run the same
// work, written once against the render interface, on each of them and
// compare what it leaves. A back end brings its device, a direct queue with
// one list and a fence, the test programs in its own byte code (SPIR-V built
// from HLSL, DXBC written by tests/fixtures/dxbc/gen.py), and a read-back of
// a texture, which the interface lacks and each back end records natively.
//
// The devices are costly, so BackendPairEnvironment, registered by
// backend_pair.cpp, makes them once per process, under the validation layer with synchronization validation. Both
// Vulkan instances, ours and vkd3d's, write the one log the layer opens per
// process. A case built on BackendPairTest fails when the log grew while it
// ran; the environment fails when the log is not empty at the end.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_interface.h"
#include "rhi/render_objects.h"
#include "saved_environment.h"

namespace parity_test {

// The colour programs read two float4s of push constants (root constants
// b0 in Direct3D 12).
enum class Program : std::uint32_t {
    POSITION_VS,    // SV_Position = POSITION, a float4 in Direct3D's clip space
    COLOR_PS,       // SV_Target0 = the first float4
    TWO_TARGETS_PS, // SV_Target0 and SV_Target1 = the two float4s
    SAMPLE_PS,      // SV_Target0 = texture t0 / binding 0 through sampler s1 / binding 1, at SV_Position / 16
};

class Backend {
public:
    virtual ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    virtual const char* name() const = 0;
    // The capabilities the device reports, writable so that a case can take
    // one away while it runs.
    virtual Tarvis::RenderDeviceCapabilities& capabilities() = 0;
    // The program in the back end's own byte code; null when it is missing.
    virtual std::unique_ptr<Tarvis::RenderShader> program(Program program) = 0;

    bool ready() const;
    Tarvis::RenderDevice& device() { return *device_; }
    Tarvis::RenderCommandList& list() { return *list_; }

    // Submits the closed list and waits for it.
    void submitAndWait();
    // An upload buffer holding `size` bytes.
    std::unique_ptr<Tarvis::RenderBuffer> upload(const void* bytes, std::uint64_t size,
                                                 Tarvis::RenderBufferFlags flags = Tarvis::RenderBufferFlags::NONE);
    // The texels of a 32-bit colour texture, row after row, copied out in a
    // list of their own; the texture is left in COPY_SOURCE.
    std::vector<std::uint32_t> readTexels(Tarvis::RenderTexture* texture, std::uint32_t width, std::uint32_t height);

protected:
    explicit Backend(std::unique_ptr<Tarvis::RenderInterface> renderInterface);

    // Records into the open list a copy of mip 0 of `texture`, in
    // COPY_SOURCE, into `buffer` (in the state a barrier with write access at
    // the copy stage leaves), rows `rowPitch` bytes apart, and whatever then
    // makes it readable by the host.
    virtual void recordCopyToBuffer(Tarvis::RenderTexture* texture, Tarvis::RenderBuffer* buffer, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t rowPitch) = 0;

    std::unique_ptr<Tarvis::RenderInterface> renderInterface_;
    std::unique_ptr<Tarvis::RenderDevice> device_;
    std::unique_ptr<Tarvis::RenderCommandQueue> queue_;
    std::unique_ptr<Tarvis::RenderCommandList> list_;
    std::unique_ptr<Tarvis::RenderCommandFence> fence_;
};

class BackendPairEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // Vulkan first, then Direct3D 12; empty before SetUp and after TearDown.
    static std::vector<Backend*> backends();
    // The log's size now.
    static std::uintmax_t logMark();
    // What the log gained since `mark`.
    static std::string messagesSince(std::uintmax_t mark);

private:
    static inline BackendPairEnvironment* active = nullptr;
    std::optional<test_env::SavedEnvironment> savedEnvironment;
    std::filesystem::path folder;
    std::filesystem::path log;
    std::vector<std::unique_ptr<Backend>> made;
};

// The validation log of the pair must not grow during a case.
class BackendPairTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<Backend*> backends;

private:
    std::uintmax_t mark = 0;
};

} // namespace parity_test
