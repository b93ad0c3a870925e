#pragma once
// The abstract object kinds of the render hardware interface, declared only,
// so that description records can point at objects without pulling in their
// interfaces. Every object is owned uniquely by whoever created it and is
// destroyed through its virtual destructor; pointers in records are borrowed.

namespace Tarvis {

class RenderInterface;
class RenderDevice;
class RenderCommandQueue;
class RenderCommandList;
class RenderSwapChain;
class RenderCommandFence;
class RenderCommandSemaphore;
class RenderFramebuffer;
class RenderQueryPool;
class RenderBuffer;
class RenderBufferFormattedView;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPool;
class RenderPipelineLayout;
class RenderPipeline;
class RenderDescriptorSet;
class RenderAccelerationStructure;

// Defined with the descriptor sets; pipeline layouts only point at arrays of it.
struct RenderDescriptorSetDescription;

} // namespace Tarvis
