// Ray tracing on vkd3d, which offers none of it: the device does not report
// it, and a pipeline, a structure, the three build records and the three
// recordings are each refused with one line.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "d3d12_device_fixture.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_raytracing.h"

namespace {

using namespace Tarvis;

class D3D12RaytracingTest : public d3d12_test::DeviceTest {};

TEST_F(D3D12RaytracingTest, rt_d3d12_unavailable_on_vkd3d_and_refused) {
    EXPECT_FALSE(device->getCapabilities().raytracing);
    EXPECT_FALSE(device->getCapabilities().raytracingStateUpdate);
    // d3d5 is expected to be null on this device.
    EXPECT_FALSE(device->d3d5) << "vkd3d 1.2 answers no ray-tracing interface";

    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderCommandList> list = queue->createCommandList();
    ASSERT_TRUE(list->isValid());

    // Each row pairs the name in the expected message with a call that says whether anything was
    // made. The build-info calls count as made when they filled their output data; the recordings
    // have no output, so they always return false.
    const std::vector<std::pair<std::string, std::function<bool()>>> rows = {
        {"createRaytracingPipeline", [&] { return device->createRaytracingPipeline({}, nullptr)->isValid(); }},
        {"createAccelerationStructure", [&] { return device->createAccelerationStructure({})->isValid(); }},
        {"setBottomLevelASBuildInfo",
         [&] {
             RenderBottomLevelASBuildInfo info;
             device->setBottomLevelASBuildInfo(info, nullptr, 0, false, false);
             return !info.buildData.empty();
         }},
        {"setTopLevelASBuildInfo",
         [&] {
             RenderTopLevelASBuildInfo info;
             device->setTopLevelASBuildInfo(info, nullptr, 0, false, false);
             return !info.instanceData.empty();
         }},
        {"setShaderBindingTableInfo",
         [&] {
             RenderShaderBindingTableInfo info;
             device->setShaderBindingTableInfo(info, {}, nullptr, nullptr);
             return !info.tableBufferData.empty();
         }},
        {"buildBottomLevelAS",
         [&] {
             list->buildBottomLevelAS(nullptr, {}, {});
             return false;
         }},
        {"buildTopLevelAS",
         [&] {
             list->buildTopLevelAS(nullptr, {}, {}, {});
             return false;
         }},
        {"traceRays",
         [&] {
             list->traceRays(1, 1, 1, {}, {});
             return false;
         }},
    };
    // The three recordings are made between begin and end, so the list is recording while they are
    // refused.
    list->begin();
    for (const auto& [operation, call] : rows) {
        ::testing::internal::CaptureStderr();
        const bool made = call();
        // Each call must print exactly one line, with the row's name at its start.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), operation + " refused: the device lacks ray tracing.\n");
        EXPECT_FALSE(made) << operation;
    }
    list->end();
}

} // namespace
