/*
 * Implements the recording objects' calls: most log a record of their arguments through the shared
 * recorder, deep-copying any argument passed by pointer, and then give an inert answer. Creations
 * made by buffers, textures and pools log the creation first, then ask the recorder whether this
 * one is to fail, and pass the answer on as the new object's validity. A failed creation therefore
 * still returns an object, and only isValid() tells it apart. Buffers back map() with zeroed host
 * memory that is made once, on first use.
 */
#include "recording_render_objects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace render_double {

// Copies the ranges and moves each range's immutable sampler pointers into a parallel list, so
// immutableSamplers[i] belongs to ranges[i] and is empty when that range had none. For example,
// ranges {A with no samplers, B with count 3 and samplers} give immutableSamplers {{}, {s0, s1,
// s2}}. A null ranges pointer gives no ranges, whatever rangeCount says.
DescriptorSetLayout DescriptorSetLayout::of(const Tarvis::RenderDescriptorSetDescription& description) {
    DescriptorSetLayout layout;
    layout.lastRangeBoundless = description.lastRangeBoundless;
    layout.boundlessCount = description.boundlessCount;
    for (std::uint32_t i = 0; description.ranges != nullptr && i < description.rangeCount; i++) {
        Tarvis::RenderDescriptorRange range = description.ranges[i];
        std::vector<const Tarvis::RenderSampler*> samplers;
        if (range.immutableSamplers != nullptr)
            samplers.assign(range.immutableSamplers, range.immutableSamplers + range.count);
        // The kept range must not point into the caller's array, which may be gone by the time a
        // test reads the layout.
        range.immutableSamplers = nullptr;
        layout.ranges.push_back(range);
        layout.immutableSamplers.push_back(std::move(samplers));
    }
    return layout;
}

// ---- Buffers ------------------------------------------------------------------------

void* RecordingBuffer::map(std::uint32_t subresource, const Tarvis::RenderRange* readRange) {
    // Logged before the failure check, so a map that returns null still shows in the log.
    record(MapBuffer{subresource, copied(readRange)});
    // An invalid buffer or the recorder's mapFails gives null; otherwise every map of this buffer
    // returns the same memory.
    if (!valid || recorder()->mapFails) return nullptr;
    return bytes();
}

void RecordingBuffer::unmap(std::uint32_t subresource, const Tarvis::RenderRange* writtenRange) {
    record(UnmapBuffer{subresource, copied(writtenRange)});
}

std::unique_ptr<Tarvis::RenderBufferFormattedView>
RecordingBuffer::createBufferFormattedView(Tarvis::RenderFormat format) {
    // The view is made even when the creation fails; it then answers isValid() false.
    const bool fails = created(CreateBufferFormattedView{format});
    return std::make_unique<RecordingBufferFormattedView>(recorder(), !fails, this, format);
}

void RecordingBuffer::setName(const std::string& name) {
    record(SetBufferName{name});
    this->name = name;
}

std::uint64_t RecordingBuffer::getDeviceAddress() const {
    record(GetDeviceAddress{});
    // Distinct for every live buffer and never 0, which is all callers compare.
    return reinterpret_cast<std::uintptr_t>(this);
}

void RecordingBuffer::FreeMemory::operator()(std::uint8_t* bytes) const { std::free(bytes); }

std::uint8_t* RecordingBuffer::bytes() {
    // call_once makes one allocation even if two threads map at the same time. If the lambda
    // throws, the flag stays unset and the next call tries again.
    std::call_once(memoryMade_, [this] {
        // One byte at least: a buffer of size 0 still maps to somewhere.
        memory_.reset(static_cast<std::uint8_t*>(std::calloc(std::max<std::uint64_t>(description.size, 1), 1)));
        if (!memory_) throw std::bad_alloc();
    });
    return memory_.get();
}

// ---- Textures -----------------------------------------------------------------------

std::unique_ptr<Tarvis::RenderTextureView>
RecordingTexture::createTextureView(const Tarvis::RenderTextureViewDescription& viewDescription) {
    const bool fails = created(CreateTextureView{viewDescription});
    return std::make_unique<RecordingTextureView>(recorder(), !fails, this, viewDescription);
}

void RecordingTexture::setName(const std::string& name) {
    record(SetTextureName{name});
    this->name = name;
}

void RecordingShader::setName(const std::string& name) {
    record(SetShaderName{name});
    this->name = name;
}

// ---- Pools ------------------------------------------------------------------------------

std::unique_ptr<Tarvis::RenderBuffer>
RecordingPool::createBuffer(const Tarvis::RenderBufferDescription& bufferDescription) {
    const bool fails = created(PoolCreateBuffer{bufferDescription});
    return std::make_unique<RecordingBuffer>(recorder(), !fails, bufferDescription);
}

std::unique_ptr<Tarvis::RenderTexture>
RecordingPool::createTexture(const Tarvis::RenderTextureDescription& textureDescription) {
    // textureCreation keeps a copy of the clear value and nulls the pointer in the record, so the
    // record never points at caller memory.
    const bool fails = created(textureCreation<PoolCreateTexture>(textureDescription));
    return std::make_unique<RecordingTexture>(recorder(), !fails, textureDescription);
}

// ---- Pipelines, framebuffers, query pools ------------------------------------------------

void RecordingPipeline::setName(const std::string& name) {
    record(SetPipelineName{name});
    this->name = name;
}

std::uint32_t RecordingPipeline::getProgram(const std::string& name) const {
    record(GetProgram{name});
    return 0;
}

std::uint32_t RecordingFramebuffer::getWidth() const {
    record(GetFramebufferWidth{});
    return width;
}

std::uint32_t RecordingFramebuffer::getHeight() const {
    record(GetFramebufferHeight{});
    return height;
}

// Only logged; results keeps whatever the test wrote there.
void RecordingQueryPool::queryResults() { record(QueryResults{}); }

const std::uint64_t* RecordingQueryPool::getResults() const {
    record(GetQueryResults{});
    // Points into results, so it reads the test's values and stays usable until results is
    // resized.
    return results.data();
}

std::uint32_t RecordingQueryPool::getCount() const {
    record(GetQueryCount{});
    // The count given at creation, unless a test has resized results.
    return static_cast<std::uint32_t>(results.size());
}

// ---- Descriptor sets ---------------------------------------------------------------------

void RecordingDescriptorSet::setBuffer(std::uint32_t descriptorIndex, const Tarvis::RenderBuffer* buffer,
                                       std::uint64_t bufferSize,
                                       const Tarvis::RenderBufferStructuredView* bufferStructuredView,
                                       const Tarvis::RenderBufferFormattedView* bufferFormattedView) {
    // The structured view is kept by value because it is a plain description that may be gone
    // later. The formatted view is kept as a pointer, for tests that compare it with an object
    // they made.
    record(SetDescriptorBuffer{descriptorIndex, buffer, bufferSize,
                               copied(bufferStructuredView),
                               bufferFormattedView});
}

void RecordingDescriptorSet::setTexture(std::uint32_t descriptorIndex, const Tarvis::RenderTexture* texture,
                                        Tarvis::RenderTextureLayout textureLayout,
                                        const Tarvis::RenderTextureView* textureView) {
    record(SetDescriptorTexture{descriptorIndex, texture, textureLayout, textureView});
}

void RecordingDescriptorSet::setSampler(std::uint32_t descriptorIndex, const Tarvis::RenderSampler* sampler) {
    record(SetDescriptorSampler{descriptorIndex, sampler});
}

void RecordingDescriptorSet::setAccelerationStructure(
    std::uint32_t descriptorIndex, const Tarvis::RenderAccelerationStructure* accelerationStructure) {
    record(SetDescriptorAccelerationStructure{descriptorIndex, accelerationStructure});
}

} // namespace render_double
