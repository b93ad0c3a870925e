#pragma once
// The GPU side of one framebuffer's RAM: images of its bytes in upload order
// (each upload is compared with the one before it, and the changed pixels
// counted), the counter those comparisons add to, and the read-back buffers
// that carry rendered rows back to RDRAM.
//
// Used by the one thread that records the worker's command list. Slots and
// read-back slots are made on demand and only grow, as do their buffers.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rhi/render_objects.h"
#include "targets/framebuffer_descriptor_sets.h"

namespace Plix {

class RenderTarget;
class RenderWorker;
class ShaderLibrary;
struct FramebufferStorage;

// One RAM image of the framebuffer on the GPU.
struct ChangeSlot {
    std::unique_ptr<Tarvis::RenderBuffer> buffer;
    std::unique_ptr<Tarvis::RenderBuffer> uploadBuffer; // `capacity` bytes, upload heap
    // The views of `buffer` for its three uses: the new image of an upload,
    // the previous image it is compared with, the target of a readback.
    std::unique_ptr<Tarvis::RenderBufferFormattedView> newView;
    std::unique_ptr<Tarvis::RenderBufferFormattedView> compareView;
    std::unique_ptr<Tarvis::RenderBufferFormattedView> readView;
    std::unique_ptr<FramebufferWriteDescriptorSet> writeSet;
    std::uint32_t capacity = 0; // bytes of `buffer`
    // The pixel size each view was made for.
    std::uint8_t newViewSiz = 0;
    std::uint8_t compareViewSiz = 0;
    std::uint8_t readViewSiz = 0;
};

struct ReadbackSlot {
    std::unique_ptr<FramebufferReadBufferDescriptorSet> set;
    std::unique_ptr<Tarvis::RenderBuffer> readbackBuffer;
    std::uint32_t size = 0;
    // Whether the last recordReadback that took this slot recorded a copy.
    bool recorded = false;
};

// The buffer-view format of a pixel size: R8 for 4- and 8-bit pixels, R16
// for 16-bit, R32 for 32-bit, UNKNOWN past that.
Tarvis::RenderFormat changeViewFormat(std::uint8_t siz);

class FramebufferChangePool {
public:
    FramebufferChangePool();
    ~FramebufferChangePool();
    FramebufferChangePool(FramebufferChangePool&&) noexcept;
    FramebufferChangePool& operator=(FramebufferChangePool&&) noexcept;

    // Uploads `data` (the rows in the console's byte order, (width << siz) /
    // 2 bytes each) into the next slot and converts it into `storage`. With
    // `noPrevious`, or for the first slot, every pixel counts as changed and
    // width × rows is returned at once. Otherwise the new image is compared
    // with the previous slot's on the GPU: the worker's list is ended,
    // executed, waited for and begun again in the middle of the caller's
    // recording, so it must be recording on the calling thread; the number of
    // changed pixels is returned. Nothing is recorded, no slot is taken and
    // 0 is returned for width or rows 0, for a storage entry or object the
    // device refused, and for a comparison without a usable counter.
    std::uint32_t writeRAM(RenderWorker* worker, FramebufferStorage& storage, std::uint32_t width, std::uint32_t rows,
                           std::uint8_t siz, std::uint8_t fmt, std::span<const std::uint8_t> data, bool noPrevious,
                           const ShaderLibrary& shaderLibrary);
    // Releases the slot's set, views and buffers and makes `buffer` of
    // `bytes`.
    void allocateSlotBuffer(RenderWorker* worker, ChangeSlot& slot, std::uint32_t bytes);
    // Records the conversion of rows [firstRow, lastRow) of `target` into
    // the newest slot and their copy into a new read-back buffer; the rows
    // outside keep the slot's earlier image. The caller executes the worker
    // and waits before readRows.
    void recordReadback(RenderWorker* worker, RenderTarget* target, std::uint32_t width, std::uint32_t firstRow,
                        std::uint32_t lastRow, std::uint8_t siz, std::uint8_t fmt, std::uint32_t ditherPattern,
                        std::uint32_t seed, const ShaderLibrary& shaderLibrary);
    // Copies the rows of the next recorded readback, in recording order, to
    // `destination` ((lastRow − firstRow) rows). False, nothing copied, when
    // every readback was read or its buffer is missing.
    bool readRows(std::uint32_t firstRow, std::uint32_t lastRow, std::uint32_t width, std::uint8_t siz,
                  std::uint8_t* destination);
    // Passes over the next recorded readback without reading it.
    void skipReadback();
    // Keeps the newest RAM image as the base the next upload compares with,
    // and restarts the readbacks.
    void reset();

    std::unique_ptr<Tarvis::RenderBuffer> counterBuffer;
    std::unique_ptr<Tarvis::RenderBuffer> counterReadback;
    std::unique_ptr<ChangeCountDescriptorSet> counterSet;
    std::vector<ChangeSlot> slots;
    std::vector<ReadbackSlot> readbacks;
    std::uint32_t slotCount = 0;
    std::uint32_t readbackCount = 0;
    std::uint32_t readbackIndex = 0;

private:
    // Makes the counter, its read-back buffer and its set where they are
    // missing or were refused; true when all three are usable.
    bool ensureCounter(RenderWorker* worker);
};

} // namespace Plix
