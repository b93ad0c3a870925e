#pragma once
// The inert objects of the recording render device: each logs every call
// made on it and its destruction, keeps what it was made from for tests to
// read (cast the Tarvis pointer to the Recording type), and answers isValid()
// false when its creation was made to fail. Buffers have host memory behind
// map(); nothing is ever executed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render_command_calls.h"
#include "render_device_calls.h"
#include "render_recorder.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_objects.h"

namespace render_double {

// Deep copies for the records: an array of `count` items, empty when null;
// one item, none when null.
template <typename T> std::vector<T> copied(const T* array, std::uint32_t count) {
    return array != nullptr ? std::vector<T>(array, array + count) : std::vector<T>{};
}
template <typename T> std::optional<T> copied(const T* value) {
    return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

// The record of a texture creation (CreateTexture, PoolCreateTexture): the
// description with its clear value pointer cleared and the value kept.
template <typename Record> Record textureCreation(const Tarvis::RenderTextureDescription& description) {
    Record arguments{description, copied(description.optimizedClearValue)};
    arguments.description.optimizedClearValue = nullptr;
    return arguments;
}

// The part every recording object shares.
template <typename Interface> class RecordingObject : public Interface {
public:
    RecordingObject(std::shared_ptr<Recorder> recorder, const char* kind, bool valid)
        : valid(valid), kind_(kind), recorder_(std::move(recorder)) {}
    ~RecordingObject() override { recorder_->log.record(std::string("~") + kind_, self(), Destroyed{kind_}); }

    RecordingObject(const RecordingObject&) = delete;
    RecordingObject& operator=(const RecordingObject&) = delete;

    bool isValid() const override { return valid; }

    const bool valid;

protected:
    const void* self() const { return static_cast<const Interface*>(this); }
    template <typename T> void record(T arguments) const { recorder_->log.record(self(), std::move(arguments)); }
    // Logs a creation and tells whether it is the one to fail.
    template <typename T> bool created(T arguments) const {
        record(std::move(arguments));
        return recorder_->creationFails(T::operation);
    }
    const std::shared_ptr<Recorder>& recorder() const { return recorder_; }

private:
    const char* kind_;
    std::shared_ptr<Recorder> recorder_;
};

class RecordingBufferFormattedView final : public RecordingObject<Tarvis::RenderBufferFormattedView> {
public:
    RecordingBufferFormattedView(std::shared_ptr<Recorder> recorder, bool valid, const Tarvis::RenderBuffer* buffer,
                                 Tarvis::RenderFormat format)
        : RecordingObject(std::move(recorder), "RenderBufferFormattedView", valid), buffer(buffer), format(format) {}

    const Tarvis::RenderBuffer* const buffer;
    const Tarvis::RenderFormat format;
};

class RecordingBuffer final : public RecordingObject<Tarvis::RenderBuffer> {
public:
    RecordingBuffer(std::shared_ptr<Recorder> recorder, bool valid, const Tarvis::RenderBufferDescription& description)
        : RecordingObject(std::move(recorder), "RenderBuffer", valid), description(description) {}

    void* map(std::uint32_t subresource, const Tarvis::RenderRange* readRange) override;
    void unmap(std::uint32_t subresource, const Tarvis::RenderRange* writtenRange) override;
    std::unique_ptr<Tarvis::RenderBufferFormattedView> createBufferFormattedView(Tarvis::RenderFormat format) override;
    void setName(const std::string& name) override;
    std::uint64_t getDeviceAddress() const override;

    // The memory map() hands out, description.size bytes, zero at first; made
    // on first use so that large buffers cost nothing until mapped.
    std::uint8_t* bytes();

    const Tarvis::RenderBufferDescription description;
    std::string name;

private:
    struct FreeMemory {
        void operator()(std::uint8_t* bytes) const;
    };
    std::once_flag memoryMade_;
    // From calloc: fresh pages of a large buffer are zero already, so only
    // the pages a test touches cost it anything.
    std::unique_ptr<std::uint8_t, FreeMemory> memory_;
};

class RecordingTextureView final : public RecordingObject<Tarvis::RenderTextureView> {
public:
    RecordingTextureView(std::shared_ptr<Recorder> recorder, bool valid, const Tarvis::RenderTexture* texture,
                         const Tarvis::RenderTextureViewDescription& description)
        : RecordingObject(std::move(recorder), "RenderTextureView", valid), texture(texture), description(description) {
    }

    const Tarvis::RenderTexture* const texture;
    const Tarvis::RenderTextureViewDescription description;
};

class RecordingTexture final : public RecordingObject<Tarvis::RenderTexture> {
public:
    // The description's clear value pointer is not kept.
    RecordingTexture(std::shared_ptr<Recorder> recorder, bool valid, const Tarvis::RenderTextureDescription& made)
        : RecordingObject(std::move(recorder), "RenderTexture", valid), description(made) {
        description.optimizedClearValue = nullptr;
    }

    std::unique_ptr<Tarvis::RenderTextureView>
    createTextureView(const Tarvis::RenderTextureViewDescription& description) override;
    void setName(const std::string& name) override;

    Tarvis::RenderTextureDescription description;
    std::string name;
};

class RecordingSampler final : public RecordingObject<Tarvis::RenderSampler> {
public:
    RecordingSampler(std::shared_ptr<Recorder> recorder, bool valid,
                     const Tarvis::RenderSamplerDescription& description)
        : RecordingObject(std::move(recorder), "RenderSampler", valid), description(description) {}

    const Tarvis::RenderSamplerDescription description;
};

class RecordingShader final : public RecordingObject<Tarvis::RenderShader> {
public:
    RecordingShader(std::shared_ptr<Recorder> recorder, bool valid, CreateShader made)
        : RecordingObject(std::move(recorder), "RenderShader", valid), made(std::move(made)) {}

    void setName(const std::string& name) override;

    const CreateShader made;
    std::string name;
};

class RecordingPool final : public RecordingObject<Tarvis::RenderPool> {
public:
    RecordingPool(std::shared_ptr<Recorder> recorder, bool valid, const Tarvis::RenderPoolDescription& description)
        : RecordingObject(std::move(recorder), "RenderPool", valid), description(description) {}

    std::unique_ptr<Tarvis::RenderBuffer> createBuffer(const Tarvis::RenderBufferDescription& description) override;
    std::unique_ptr<Tarvis::RenderTexture> createTexture(const Tarvis::RenderTextureDescription& description) override;

    const Tarvis::RenderPoolDescription description;
};

class RecordingPipelineLayout final : public RecordingObject<Tarvis::RenderPipelineLayout> {
public:
    RecordingPipelineLayout(std::shared_ptr<Recorder> recorder, bool valid, CreatePipelineLayout made)
        : RecordingObject(std::move(recorder), "RenderPipelineLayout", valid), made(std::move(made)) {}

    const CreatePipelineLayout made;
};

class RecordingPipeline final : public RecordingObject<Tarvis::RenderPipeline> {
public:
    RecordingPipeline(std::shared_ptr<Recorder> recorder, bool valid, Tarvis::RenderPipelineKind kind)
        : RecordingObject(std::move(recorder), "RenderPipeline", valid), kind(kind) {}
    RecordingPipeline(std::shared_ptr<Recorder> recorder, bool valid, CreateGraphicsPipeline madeGraphics)
        : RecordingObject(std::move(recorder), "RenderPipeline", valid), kind(Tarvis::RenderPipelineKind::GRAPHICS),
          madeGraphics(std::move(madeGraphics)) {}

    void setName(const std::string& name) override;
    // 0, as the back ends answer for compute and graphics pipelines.
    std::uint32_t getProgram(const std::string& name) const override;

    const Tarvis::RenderPipelineKind kind;
    // The creation's record of a graphics pipeline: which description made
    // this very pipeline. Empty for the other kinds.
    const CreateGraphicsPipeline madeGraphics;
    std::string name;
};

class RecordingFramebuffer final : public RecordingObject<Tarvis::RenderFramebuffer> {
public:
    RecordingFramebuffer(std::shared_ptr<Recorder> recorder, bool valid, CreateFramebuffer made, std::uint32_t width,
                         std::uint32_t height)
        : RecordingObject(std::move(recorder), "RenderFramebuffer", valid), made(std::move(made)), width(width),
          height(height) {}

    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;

    const CreateFramebuffer made;
    std::uint32_t width;
    std::uint32_t height;
};

class RecordingQueryPool final : public RecordingObject<Tarvis::RenderQueryPool> {
public:
    RecordingQueryPool(std::shared_ptr<Recorder> recorder, bool valid, std::uint32_t count)
        : RecordingObject(std::move(recorder), "RenderQueryPool", valid), results(count, 0) {}

    void queryResults() override;
    const std::uint64_t* getResults() const override;
    std::uint32_t getCount() const override;

    // What getResults() points at; tests write the timestamps they want read.
    std::vector<std::uint64_t> results;
};

class RecordingDescriptorSet final : public RecordingObject<Tarvis::RenderDescriptorSet> {
public:
    RecordingDescriptorSet(std::shared_ptr<Recorder> recorder, bool valid, DescriptorSetLayout layout)
        : RecordingObject(std::move(recorder), "RenderDescriptorSet", valid), layout(std::move(layout)) {}

    void setBuffer(std::uint32_t descriptorIndex, const Tarvis::RenderBuffer* buffer, std::uint64_t bufferSize,
                   const Tarvis::RenderBufferStructuredView* bufferStructuredView,
                   const Tarvis::RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(std::uint32_t descriptorIndex, const Tarvis::RenderTexture* texture,
                    Tarvis::RenderTextureLayout textureLayout, const Tarvis::RenderTextureView* textureView) override;
    void setSampler(std::uint32_t descriptorIndex, const Tarvis::RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const Tarvis::RenderAccelerationStructure* accelerationStructure) override;

    const DescriptorSetLayout layout;
};

class RecordingAccelerationStructure final : public RecordingObject<Tarvis::RenderAccelerationStructure> {
public:
    RecordingAccelerationStructure(std::shared_ptr<Recorder> recorder, bool valid,
                                   const Tarvis::RenderAccelerationStructureDescription& description)
        : RecordingObject(std::move(recorder), "RenderAccelerationStructure", valid), description(description) {}

    const Tarvis::RenderAccelerationStructureDescription description;
};

class RecordingCommandFence final : public RecordingObject<Tarvis::RenderCommandFence> {
public:
    RecordingCommandFence(std::shared_ptr<Recorder> recorder, bool valid)
        : RecordingObject(std::move(recorder), "RenderCommandFence", valid) {}
};

class RecordingCommandSemaphore final : public RecordingObject<Tarvis::RenderCommandSemaphore> {
public:
    RecordingCommandSemaphore(std::shared_ptr<Recorder> recorder, bool valid)
        : RecordingObject(std::move(recorder), "RenderCommandSemaphore", valid) {}
};

} // namespace render_double
