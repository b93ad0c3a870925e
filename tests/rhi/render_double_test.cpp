// The recording double of the render hardware interface, which later tests
// lean on: creations made to fail answer isValid() false and only the chosen
// one fails, buffers have memory behind map(), and the log keeps copies of
// what the caller handed in.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording_render_device.h"

namespace {

using namespace render_double;
using namespace Tarvis;

// With failCreation(operation, 1) the first creation of that kind after the plan succeeds, the
// second fails and the third succeeds again, which the true, false, true sequence in the loop
// checks for each of the eight kinds.
TEST(render_double, a_chosen_creation_fails_once_and_others_of_its_kind_do_not) {
    RecordingRenderDevice device;
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto buffer = device.createBuffer({});
    // The queue, buffer and texture are made before any plan, so the command lists and views
    // created from them inside the loop have parents that no plan has failed.
    auto texture = device.createTexture({});
    struct Row {
        const char* operation;
        std::function<bool()> createValid;
    };
    const Row rows[] = {
        {CreateBuffer::operation, [&] { return device.createBuffer({})->isValid(); }},
        {CreateTexture::operation, [&] { return device.createTexture({})->isValid(); }},
        {CreateCommandQueue::operation,
         [&] { return device.createCommandQueue(RenderCommandListType::COPY)->isValid(); }},
        {CreateCommandFence::operation, [&] { return device.createCommandFence()->isValid(); }},
        {CreateDescriptorSet::operation, [&] { return device.createDescriptorSet({})->isValid(); }},
        {CreateCommandList::operation, [&] { return queue->createCommandList()->isValid(); }},
        {CreateBufferFormattedView::operation,
         [&] { return buffer->createBufferFormattedView(RenderFormat::R32_UINT)->isValid(); }},
        {CreateTextureView::operation, [&] { return texture->createTextureView({})->isValid(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        device.failCreation(row.operation, 1);
        EXPECT_TRUE(row.createValid());
        EXPECT_FALSE(row.createValid());
        EXPECT_TRUE(row.createValid());
    }
    // Another kind's plan does not fail this kind.
    device.failCreation(CreateTexture::operation);
    EXPECT_TRUE(device.createBuffer({})->isValid());
    EXPECT_FALSE(device.createTexture({})->isValid());
}

TEST(render_double, buffers_map_host_memory_unless_they_or_mapping_failed) {
    RecordingRenderDevice device;
    RenderBufferDescription description;
    description.size = 64;
    auto buffer = device.createBuffer(description);
    // Mapping a new 64-byte buffer gives host memory that starts zeroed, checked at its last byte.
    auto* bytes = static_cast<std::uint8_t*>(buffer->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[63], 0);
    std::memset(bytes, 0xAB, 64);
    buffer->unmap(0, nullptr);
    // After unmap the buffer maps to the same pointer, and the bytes written before stay readable
    // through RecordingBuffer::bytes.
    EXPECT_EQ(buffer->map(0, nullptr), bytes);
    EXPECT_EQ(static_cast<RecordingBuffer*>(buffer.get())->bytes()[63], 0xAB);

    device.failCreation(CreateBuffer::operation);
    // A buffer whose creation failed maps to null, and so does a valid buffer once
    // setMapFails(true) is set on its device.
    EXPECT_EQ(device.createBuffer(description)->map(0, nullptr), nullptr);
    device.setMapFails(true);
    EXPECT_EQ(buffer->map(0, nullptr), nullptr);
}

TEST(render_double, the_log_keeps_copies_of_the_arrays_it_was_handed) {
    RecordingRenderDevice device;
    RenderPushConstantRange ranges[] = {{0, 0, 0, 16, RenderShaderStageFlags::NONE}};
    RenderDescriptorRange setRanges[] = {{RenderDescriptorRangeType::TEXTURE, 3, 0, nullptr}};
    RenderDescriptorSetDescription set;
    set.ranges = setRanges;
    set.rangeCount = 1;
    RenderPipelineLayoutDescription layoutDescription;
    layoutDescription.pushConstantRanges = ranges;
    layoutDescription.pushConstantRangesCount = 1;
    layoutDescription.descriptorSetDescs = &set;
    layoutDescription.descriptorSetDescsCount = 1;
    auto layout = device.createPipelineLayout(layoutDescription);
    // Both caller arrays are changed after the layout is made; the log must still hold 16 and 3,
    // so it copied the push-constant ranges and the nested descriptor ranges instead of keeping
    // the caller's pointers.
    ranges[0].size = 99;
    setRanges[0].count = 99;

    // all<T>() returns every logged record of that type, here the single pipeline-layout creation.
    const std::vector<CreatePipelineLayout> made = device.log().all<CreatePipelineLayout>();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].pushConstantRanges.at(0).size, 16u);
    EXPECT_EQ(made[0].descriptorSets.at(0).ranges.at(0).count, 3u);

    // A push-constant size of 0 is the rest of the range of the layout set.
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    const std::uint8_t constants[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    list->setGraphicsPipelineLayout(layout.get());
    // With the third argument 4 and size 0 against the 16-byte push-constant range, the log is
    // expected to hold 16 - 4 = 12 bytes from the pointer passed, constants[4] through
    // constants[15].
    list->setGraphicsPushConstants(0, constants + 4, 4, 0);
    // Passing the list to all<T>() limits the records to that one list.
    const std::vector<SetGraphicsPushConstants> pushed = device.log().all<SetGraphicsPushConstants>(list.get());
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].data, std::vector<std::uint8_t>(constants + 4, constants + 16));
}

TEST(render_double, an_interface_shares_its_log_and_answers_null_for_a_failed_device) {
    RecordingRenderInterface renderInterface;
    // A device made by the interface writes into the interface's log, so its fence creation counts
    // there.
    auto device = renderInterface.createDevice("");
    ASSERT_NE(device, nullptr);
    device->createCommandFence();
    EXPECT_EQ(renderInterface.log().count(CreateCommandFence::operation), 1u);
    renderInterface.failCreation(CreateDevice::operation);
    // A failed device creation returns null itself, unlike the other creations, which return
    // objects whose isValid() is false.
    EXPECT_EQ(renderInterface.createDevice(""), nullptr);
}

} // namespace
