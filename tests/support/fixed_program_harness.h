#pragma once
// Runs the renderer's fixed programs on lavapipe as their table row
// (targets/fixed_programs.h) describes them: the harness makes the row's
// shader, layout and pipeline and one descriptor-set record of each of its
// kinds with a set on the device, binds them, dispatches or draws the
// full-screen triangle, and the test reads the results back with the
// read-backs of vulkan_readback.h.
//
// A test writes its resources into the records (FixedProgramRun::set) and
// records the barriers that put them in the layouts it wrote them with; the
// harness records only the binding and the dispatch or draw, into the open
// list:
//
//   FixedProgramRun& run = makeProgram(Plix::FixedProgramId::TextureDecode);
//   auto& records = run.set<Plix::TextureCopyDescriptorSet>(0);
//   records.descriptorSet->setTexture(records.gInput, ...);
//   list->begin();  ...barriers...
//   recordDispatchOver(run, &constants, width, height);
//   list->end(); submitAndWait();  ...readTexels / readFloat4Texels...

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/render_command_list.h"
#include "targets/fixed_programs.h"
#include "vulkan_readback.h"

namespace vulkan_test {

struct FixedProgramRun {
    const Plix::FixedProgram* program = nullptr;
    std::unique_ptr<Tarvis::RenderShader> shader;
    std::unique_ptr<Tarvis::RenderShader> vertexShader; // pixel programs
    std::unique_ptr<Tarvis::RenderPipelineLayout> layout;
    std::unique_ptr<Tarvis::RenderPipeline> pipeline;
    // One per set of the row, in set order, each with its set on the device.
    std::vector<std::unique_ptr<Plix::DescriptorSetRecord>> sets;

    // The record at `setIndex`, as the type its row's kind names.
    template <typename Record> Record& set(std::uint32_t setIndex) { return static_cast<Record&>(*sets.at(setIndex)); }
};

// How a pixel program's pipeline is made; compute programs ignore it.
struct FixedPipelineOptions {
    bool usesHDR = false;
    Tarvis::RenderMultisampling multisampling; // taken where the row says FixedSamples::Current
    const Tarvis::RenderSampler* sampler = nullptr; // the fixed sampler of a TextureSampler record
};

class FixedProgramTest : public ReadbackTest {
protected:
    void TearDown() override {
        runs.clear();
        ReadbackTest::TearDown();
    }

    // The row's pipeline and records, kept until the end of the case.
    FixedProgramRun& makeProgram(Plix::FixedProgramId id, const FixedPipelineOptions& options = {}) {
        return makeProgram(Plix::fixedProgram(id), options);
    }

    // The same for a row of the test's own, which must outlive the case.
    FixedProgramRun& makeProgram(const Plix::FixedProgram& program, const FixedPipelineOptions& options = {}) {
        auto run = std::make_unique<FixedProgramRun>();
        run->program = &program;
        run->shader = createShader(program);
        run->layout = Plix::createFixedPipelineLayout(program, *device, options.sampler);
        if (program.stage == Tarvis::RenderShaderStageFlags::COMPUTE) {
            Tarvis::RenderComputePipelineDescription description;
            description.pipelineLayout = run->layout.get();
            description.computeShader = run->shader.get();
            run->pipeline = device->createComputePipeline(description);
        } else {
            EXPECT_EQ(program.stage, Tarvis::RenderShaderStageFlags::PIXEL) << program.module << " is not run alone";
            run->vertexShader = createShader(Plix::fixedProgram(Plix::FixedProgramId::FullScreenVertex));
            run->pipeline = device->createGraphicsPipeline(
                Plix::fixedGraphicsPipeline(program, run->layout.get(), run->vertexShader.get(), run->shader.get(),
                                            options.usesHDR, options.multisampling));
        }
        for (const Plix::FixedSetKind kind : program.setKinds()) {
            run->sets.push_back(Plix::makeDescriptorSetRecord(kind, device.get(), options.sampler));
        }
        runs.push_back(std::move(run));
        return *runs.back();
    }

    // Binds the run and dispatches `groups`, into the open list.
    void recordDispatch(FixedProgramRun& run, const void* constants, std::uint32_t groupsX, std::uint32_t groupsY,
                        std::uint32_t groupsZ = 1) {
        list->setComputePipelineLayout(run.layout.get());
        list->setPipeline(run.pipeline.get());
        if (run.program->pushSize > 0) list->setComputePushConstants(0, constants);
        for (std::uint32_t index = 0; index < run.sets.size(); index++) {
            list->setComputeDescriptorSet(run.sets[index]->descriptorSet.get(), index);
        }
        list->dispatch(groupsX, groupsY, groupsZ);
    }

    // A dispatch of enough of the row's groups to cover width × height × depth threads.
    void recordDispatchOver(FixedProgramRun& run, const void* constants, std::uint32_t width, std::uint32_t height = 1,
                            std::uint32_t depth = 1) {
        const auto& group = run.program->group;
        recordDispatch(run, constants, (width + group[0] - 1) / group[0], (height + group[1] - 1) / group[1],
                       (depth + group[2] - 1) / group[2]);
    }

    // Binds the run and draws the full-screen triangle into `framebuffer`
    // over width × height, into the open list. The framebuffer's targets must
    // be in their render-target layouts.
    void recordDraw(FixedProgramRun& run, const Tarvis::RenderFramebuffer* framebuffer, const void* constants,
                    std::uint32_t width, std::uint32_t height) {
        list->setFramebuffer(framebuffer);
        const Tarvis::RenderViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
        const Tarvis::RenderRect scissor{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->setGraphicsPipelineLayout(run.layout.get());
        list->setPipeline(run.pipeline.get());
        if (run.program->pushSize > 0) list->setGraphicsPushConstants(0, constants);
        for (std::uint32_t index = 0; index < run.sets.size(); index++) {
            list->setGraphicsDescriptorSet(run.sets[index]->descriptorSet.get(), index);
        }
        list->drawInstanced(3, 1, 0, 0);
    }

    std::vector<std::unique_ptr<FixedProgramRun>> runs;

private:
    std::unique_ptr<Tarvis::RenderShader> createShader(const Plix::FixedProgram& program) {
        const std::span<const std::uint8_t> bytes =
            Plix::fixedProgramBytecode(program, Tarvis::RenderShaderFormat::SPIRV);
        const char* entry = program.stage == Tarvis::RenderShaderStageFlags::COMPUTE ? "CSMain"
                            : program.stage == Tarvis::RenderShaderStageFlags::VERTEX ? "VSMain"
                                                                                      : "PSMain";
        return device->createShader(bytes.data(), bytes.size(), entry, Tarvis::RenderShaderFormat::SPIRV);
    }
};

} // namespace vulkan_test
