// The recording state's construction, its sample-count index, the MI
// interrupt bits and the reset at the end of every frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/workload.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"

namespace {

using Plix::State;

struct Recording {
    // The members are initialised in declaration order, so memory and miInterrupt already exist
    // when the state constructor receives pointers into them. The state must therefore stay the
    // last member.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x10000);
    std::uint32_t miInterrupt = 0x100; // a bit no interrupt sets
    std::vector<State*> checks;
    // The callback logs which state asked for an interrupt check, so a test can count the requests
    // and match them to their state.
    std::unique_ptr<State> state = std::make_unique<State>(Plix::GuestMemoryView(memory.data(), memory.size()),
                                                           &miInterrupt, [this](State& s) { checks.push_back(&s); });
};

TEST(frame_state, a_fresh_state_marks_every_attribute_and_starts_an_empty_draw_call) {
    Recording recording;
    const State& state = *recording.state;
    // Every changed-attribute bit from 0 to 27 starts set, so the first flush treats every
    // attribute as new.
    EXPECT_EQ(state.changedAttributes, 0x0FFFFFFFu);
    // The minimum starts at 0xFFFF and the maximum at 0, so the first transform index used
    // replaces both.
    EXPECT_EQ(state.drawCall.minTransformIndex, 0xFFFF);
    EXPECT_EQ(state.drawCall.maxTransformIndex, 0);
    EXPECT_EQ(state.drawCall.triangleCount, 0u);
    EXPECT_TRUE(state.drawCall.rect.isEmpty());
    EXPECT_TRUE(state.drawCall.scissor.isEmpty());
    EXPECT_EQ(state.drawCall.rectLeftOrigin, 0x800);
    EXPECT_EQ(state.drawCall.rectRightOrigin, 0x800);
    EXPECT_EQ(state.drawCall.scissorLeftOrigin, 0x800);
    EXPECT_EQ(state.drawCall.scissorRightOrigin, 0x800);
    EXPECT_TRUE(state.checkFramebufferRAMPending);
    EXPECT_EQ(state.msaaIndex, 0u);
    EXPECT_EQ(state.framebufferRenderer, nullptr) << "no GPU object before setup";
    EXPECT_EQ(state.drawCallPicker.viewFramebuffer, -1) << "the picker starts by drawing everything";
    EXPECT_EQ(state.drawCallPicker.viewDrawCall, -1);
}

TEST(frame_state, only_1_2_4_and_8_samples_change_the_msaa_index) {
    struct Row {
        std::uint32_t samples;
        std::uint32_t expected;
    };
    // The starting index is nonzero so that a count leaving it untouched can be told apart from a
    // reset to 0.
    constexpr std::uint32_t previous = 2;
    // Only the powers 1, 2, 4 and 8 map to their base-2 logarithm, 0 to 3. Every other count,
    // including 0 and 16, keeps the index that was there.
    const Row rows[] = {{1, 0},        {2, 1},        {4, 2},        {8, 3},        {3, previous},
                        {5, previous}, {6, previous}, {7, previous}, {0, previous}, {16, previous}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.samples);
        // A fresh recording for each row keeps an earlier row's index from leaking into the next.
        Recording recording;
        State& state = *recording.state;
        state.msaaIndex = previous;
        state.renderTargetManager.multisampling.sampleCount = row.samples;
        state.updateMSAAIndex();
        EXPECT_EQ(state.msaaIndex, row.expected);
    }
}

TEST(frame_state, interrupts_set_their_mi_bit_and_ask_for_a_check) {
    Recording recording;
    recording.state->dpInterrupt();
    // A DP interrupt ORs 0x20 onto the starting 0x100, giving 0x120. An SP interrupt then adds
    // 0x1, giving 0x121.
    EXPECT_EQ(recording.miInterrupt, 0x120u);
    recording.state->spInterrupt();
    EXPECT_EQ(recording.miInterrupt, 0x121u);
    // Each interrupt asks for exactly one check, always on the state that raised it.
    EXPECT_EQ(recording.checks, (std::vector<State*>{recording.state.get(), recording.state.get()}));
}

TEST(frame_state, the_frame_reset_begins_the_next_workload_and_restores_every_override) {
    Recording recording;
    State& state = *recording.state;
    Plix::Interpreter interpreter;
    auto first = std::make_unique<Plix::Workload>();
    auto second = std::make_unique<Plix::Workload>();
    state.interpreter = &interpreter;
    // The link runs both ways because the reset clears the extended opcode held by the
    // interpreter.
    interpreter.state = &state;
    state.workload = first.get();
    state.nextWorkload = second.get();
    // The second workload receives a pair so that the pair count of 0 after the reset shows the
    // reset cleared it.
    second->addFramebufferPair(0x100000, 0, 2, 320, 0);

    // Two frames show that the workloads swap back and forth rather than advancing only once.
    for (std::uint64_t frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        state.setExtendedOpcode(0x40);
        state.setExtendedScale(400, -8);
        state.setRefreshRate(30);
        state.setRenderToRAM(1);
        state.setExtendedFloat(0.5f);
        state.setDirectAddressing(1);
        state.vertexSpanOpen = true;
        state.rsp.vertexSpanKind = 1;
        state.rdp.setRectUpscaleMode(2);
        state.rdp.setExtendedFlag0(true);
        // The generation is read before the reset so the test can prove it advanced by exactly
        // one.
        const std::uint64_t generation = state.framebufferManager.tileCopyGeneration();
        Plix::Workload* recorded = state.workload;

        state.resetAfterFullSync();
        EXPECT_EQ(interpreter.extendedOpcode, 0);
        // The scale returns to {8092, 8092, 0, 0}, whatever was set before.
        EXPECT_EQ(state.extendedScale, (std::array<float, 4>{8092.0f, 8092.0f, 0.0f, 0.0f}));
        EXPECT_EQ(state.refreshRateOverride, 0xFFFF);
        EXPECT_EQ(state.renderToRAMOverride, 0xFF);
        EXPECT_EQ(state.extendedFloat, 1.0f);
        EXPECT_FALSE(state.extendedFlag);
        EXPECT_FALSE(state.vertexSpanOpen);
        EXPECT_EQ(state.rsp.vertexSpanKind, 0);
        EXPECT_EQ(state.rdp.rectUpscaleMode, 0);
        EXPECT_EQ(state.rdp.extendedRDPFlags, 0u);
        EXPECT_EQ(state.framebufferManager.tileCopyGeneration(), generation + 1);
        EXPECT_EQ(state.frameCounter, frame + 1);
        // After the reset the two workload pointers have traded places, so the frame just recorded
        // is always reachable as nextWorkload.
        EXPECT_NE(state.workload, recorded) << "the other workload is recorded next";
        EXPECT_EQ(state.nextWorkload, recorded);
        // The new workload's frameIndex is the frame counter as it stood before the increment.
        EXPECT_EQ(state.workload->frameIndex, frame);
        EXPECT_EQ(state.workload->framebufferPairCount, 0u);
    }
}

} // namespace
