#pragma once
// The abstract resources, views, shaders, pipelines, framebuffers, query
// pools and descriptor sets a RenderDevice makes.
//
// Every owned object returned here must be destroyed before its maker: a view
// before its buffer or texture, pool-made resources before the pool, and
// everything before the device. A creation whose native call failed still
// returns an object, which then holds a null native handle and is safe to
// destroy but not to use: every kind answers isValid(), true exactly when
// it holds its native object. A recording operation refuses an object that
// is not valid as it refuses a missing one.
//
// isValid() comes last in each kind, so the earlier operations keep their
// places.

#include <cstdint>
#include <memory>
#include <string>

#include "rhi/render_barriers.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_format.h"
#include "rhi/render_objects_fwd.h"

namespace Tarvis {

struct RenderBufferStructuredView;

class RenderBufferFormattedView {
public:
    virtual ~RenderBufferFormattedView() = default;

    virtual bool isValid() const = 0;
};

class RenderBuffer {
public:
    virtual ~RenderBuffer() = default;

    // Returns the host address of the first byte, or null when mapping
    // failed. Vulkan ignores both arguments; the range is optional.
    virtual void* map(std::uint32_t subresource, const RenderRange* readRange) = 0;
    virtual void unmap(std::uint32_t subresource, const RenderRange* writtenRange) = 0;
    // The whole buffer as an array of `format` elements, for descriptor writes.
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    // Only when the device reports bufferDeviceAddress.
    virtual std::uint64_t getDeviceAddress() const = 0;
    virtual bool isValid() const = 0;
};

class RenderTextureView {
public:
    virtual ~RenderTextureView() = default;

    virtual bool isValid() const = 0;
};

// Textures that wrap swap-chain images are owned by the swap chain.
class RenderTexture {
public:
    virtual ~RenderTexture() = default;

    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDescription& description) = 0;
    virtual void setName(const std::string& name) = 0;
    virtual bool isValid() const = 0;
};

// Used as an immutable sampler it must outlive the layouts and sets made with it.
class RenderSampler {
public:
    virtual ~RenderSampler() = default;

    virtual bool isValid() const = 0;
};

class RenderShader {
public:
    virtual ~RenderShader() = default;

    virtual void setName(const std::string& name) = 0;
    virtual bool isValid() const = 0;
};

class RenderPool {
public:
    virtual ~RenderPool() = default;

    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDescription& description) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDescription& description) = 0;
    virtual bool isValid() const = 0;
};

// Outlives the pipelines made with it and every recording that uses it.
class RenderPipelineLayout {
public:
    virtual ~RenderPipelineLayout() = default;

    virtual bool isValid() const = 0;
};

// A compute, graphics or ray-tracing pipeline.
class RenderPipeline {
public:
    virtual ~RenderPipeline() = default;

    virtual void setName(const std::string& name) = 0;
    // 0 for compute and graphics pipelines whatever the name; a ray-tracing
    // pipeline looks up the export name of one of its programs.
    virtual std::uint32_t getProgram(const std::string& name) const = 0;
    virtual bool isValid() const = 0;
};

// Immutable; its attachment textures outlive it.
class RenderFramebuffer {
public:
    virtual ~RenderFramebuffer() = default;

    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
    virtual bool isValid() const = 0;
};

// A fixed number of timestamp queries and as many 64-bit results. Each reuse
// resets, writes, reads back and converts its queries, in that order; only
// differences between queries of one queue are meaningful.
class RenderQueryPool {
public:
    virtual ~RenderQueryPool() = default;

    // Reads every query into the results and converts them to nanoseconds;
    // only after the submission that wrote them has completed.
    virtual void queryResults() = 0;
    virtual const std::uint64_t* getResults() const = 0;
    virtual std::uint32_t getCount() const = 0;
    virtual bool isValid() const = 0;
};

// Written one descriptor at a time by descriptor index (ranges laid end to
// end in description order) and used by one thread at a time. A null object
// writes nothing (Direct3D 12 writes a null view into a texture range).
class RenderDescriptorSet {
public:
    virtual ~RenderDescriptorSet() = default;

    // A size of 0 means the buffer's whole size. Formatted ranges need the
    // formatted view, structured ranges the structured view; with both, the
    // formatted view wins.
    virtual void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                           const RenderBufferStructuredView* bufferStructuredView,
                           const RenderBufferFormattedView* bufferFormattedView) = 0;
    // The layout is the one the texture is in when shaders read it; no view
    // means the texture's whole default view.
    virtual void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture,
                            RenderTextureLayout textureLayout, const RenderTextureView* textureView) = 0;
    virtual void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(std::uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
    virtual bool isValid() const = 0;
};

// Over a region of a buffer made with the ACCELERATION_STRUCTURE flag.
class RenderAccelerationStructure {
public:
    virtual ~RenderAccelerationStructure() = default;

    virtual bool isValid() const = 0;
};

} // namespace Tarvis
