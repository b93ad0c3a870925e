#pragma once
// What a BufferUploader is asked to do: the GPU buffers of one uploaded array
// (UploadBufferPair, owned by whoever uploads the array) and one request to
// bring them up to date with a CPU copy of the array.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "rhi/render_format.h"
#include "rhi/render_objects.h"
#include "rhi/render_types.h"

namespace Plix {

// The buffers of one uploaded array. The uploader creates them and grows
// them, never shrinks them. A pair whose buffers could not be made or filled
// is left with none (capacity 0): whoever binds the GPU buffer checks for it,
// and the next submission tries again.
struct UploadBufferPair {
    std::unique_ptr<Tarvis::RenderBuffer> uploadBuffer; // upload heap, written by the uploader's thread
    std::unique_ptr<Tarvis::RenderBuffer> gpuBuffer;    // device-local, what shaders read
    std::vector<std::unique_ptr<Tarvis::RenderBufferFormattedView>> views; // of gpuBuffer, one per request format
    std::uint64_t capacity = 0;                                            // bytes of each buffer

    UploadBufferPair() = default;
    UploadBufferPair(UploadBufferPair&&) = default;
    // Member by member, the old GPU buffer would go before the views that
    // name it; the views are let go first, as the destructor does.
    UploadBufferPair& operator=(UploadBufferPair&& other) noexcept {
        if (this != &other) {
            views.clear();
            uploadBuffer = std::move(other.uploadBuffer);
            gpuBuffer = std::move(other.gpuBuffer);
            views = std::move(other.views);
            capacity = std::exchange(other.capacity, 0);
        }
        return *this;
    }

    bool hasBuffers() const { return uploadBuffer != nullptr && gpuBuffer != nullptr; }
};

// Elements [begin, end) of `data` changed; the buffers must hold `end`
// elements. Without data, or with begin >= end, nothing is copied, but the
// pair is still made when it has no buffers yet.
struct BufferUploadRequest {
    const void* data = nullptr; // the whole array, borrowed until BufferUploader::wait returns
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t stride = 0;                                                // bytes per element
    Tarvis::RenderBufferFlags bufferFlags = Tarvis::RenderBufferFlags::NONE; // uses of gpuBuffer
    std::vector<Tarvis::RenderFormat> formats; // one formatted view of gpuBuffer each, in order
    UploadBufferPair* target = nullptr;        // borrowed until BufferUploader::wait returns
};

// The capacity a pair is rebuilt with for `bytes` bytes: half again as much,
// rounded up to 256, at least 256, so that a slowly growing array is not
// remade every frame. Empty when the size cannot be represented.
std::optional<std::uint64_t> uploadBufferCapacity(std::uint64_t bytes);

} // namespace Plix
