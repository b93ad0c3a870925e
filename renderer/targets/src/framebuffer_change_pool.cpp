// Uploads of framebuffer RAM with change detection on the GPU, and the
// readback of render targets into RAM images.

#include "targets/framebuffer_change_pool.h"

#include <algorithm>
#include <cstring>

#include "app/render_worker.h"
#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_storage_pool.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/usable_object.h"

namespace Plix {

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderBufferAccess;
using Tarvis::RenderBufferBarrier;
using Tarvis::RenderTextureBarrier;
using Tarvis::RenderTextureLayout;

// The push constants of the RAM conversion passes.
struct FbCommonCB {
    // Pixel origin of the converted region. writeRAM passes {0, 0}; recordReadback passes {0,
    // firstRow}, so the shader starts at that row.
    std::uint32_t offset[2];
    // Width and row count of the region. dispatchConversion sizes its 8x8 groups from these two
    // values.
    std::uint32_t resolution[2];
    std::uint32_t fmt;
    // Pixel size code, used as a shift by rowBytes: siz 2 is 2 bytes per pixel, siz 3 is 4 bytes
    // per pixel.
    std::uint32_t siz;
    // Both dither fields are 0 for uploads. Only readbacks pass the caller's pattern and seed.
    std::uint32_t ditherPattern;
    std::uint32_t ditherRandomSeed;
    std::uint32_t usesHDR;
};
// The push constants are copied straight from this struct, so its size has to stay at nine 32-bit
// words. Adding or reordering a field changes what the shaders read.
static_assert(sizeof(FbCommonCB) == 36);

// Bytes in one RAM row, computed as (width << siz) / 2. Width 320 at siz 2 gives 640/1 = 640
// bytes, and at siz 3 gives 1280 bytes. At siz 0 two pixels share a byte, so width 3 truncates to
// 1 byte. The shift is done in 32 bits.
std::uint32_t rowBytes(std::uint32_t width, std::uint8_t siz) { return (width << siz) / 2; }

// Fills a buffer description and returns whatever the device makes. Callers check the result with
// usable(), because the device may refuse.
std::unique_ptr<Tarvis::RenderBuffer> makeBuffer(Tarvis::RenderDevice& device, std::uint64_t size,
                                                 Tarvis::RenderHeapType heap, Tarvis::RenderBufferFlags flags) {
    Tarvis::RenderBufferDescription description;
    description.size = size;
    description.heapType = heap;
    description.flags = flags;
    return device.createBuffer(description);
}

// A view of `buffer` for pixels of `siz`, kept while it was made for that
// size; false when the buffer or the view is refused.
bool ensureView(ChangeSlot& slot, std::unique_ptr<Tarvis::RenderBufferFormattedView>& view, std::uint8_t& viewSiz,
                std::uint8_t siz) {
    // An existing view is reused only when it was made for the same pixel size. Otherwise it is
    // replaced, since the element format depends on siz.
    if (usable(view) && viewSiz == siz) return true;
    view.reset();
    if (usable(slot.buffer)) view = slot.buffer->createBufferFormattedView(changeViewFormat(siz));
    // The size is stored even when the view could not be made. A later call still retries, because
    // usable(view) is false.
    viewSiz = siz;
    return usable(view);
}

// set0 holds the per-slot or per-readback bindings, and set1 holds the storage's or the target's.
// The dispatch rounds up to 8x8 groups: 320x240 gives 40x30 groups, and 321 columns gives 41.
void dispatchConversion(Tarvis::RenderCommandList& commandList, const ShaderLibraryEntry& entry,
                        Tarvis::RenderDescriptorSet* set0, Tarvis::RenderDescriptorSet* set1,
                        const FbCommonCB& constants) {
    commandList.setPipeline(entry.pipeline.get());
    commandList.setComputePipelineLayout(entry.layout.get());
    commandList.setComputeDescriptorSet(set0, 0);
    commandList.setComputeDescriptorSet(set1, 1);
    commandList.setComputePushConstants(0, &constants);
    commandList.dispatch((constants.resolution[0] + 7) / 8, (constants.resolution[1] + 7) / 8, 1);
}

} // namespace

// Element format of a slot's formatted views. siz 0 and siz 1 both use bytes, because rowBytes
// packs siz 0 two pixels to a byte. Any siz above 3 gets UNKNOWN.
Tarvis::RenderFormat changeViewFormat(std::uint8_t siz) {
    switch (siz) {
    case 0:
    case 1:
        return Tarvis::RenderFormat::R8_UINT;
    case 2:
        return Tarvis::RenderFormat::R16_UINT;
    case 3:
        return Tarvis::RenderFormat::R32_UINT;
    default:
        return Tarvis::RenderFormat::UNKNOWN;
    }
}

FramebufferChangePool::FramebufferChangePool() = default;
FramebufferChangePool::~FramebufferChangePool() = default;
FramebufferChangePool::FramebufferChangePool(FramebufferChangePool&&) noexcept = default;
FramebufferChangePool& FramebufferChangePool::operator=(FramebufferChangePool&&) noexcept = default;

// Every view, set and upload buffer is dropped before the buffer they refer to. ensureView and
// writeRAM recreate them on demand, sized by the new capacity.
void FramebufferChangePool::allocateSlotBuffer(RenderWorker* worker, ChangeSlot& slot, std::uint32_t bytes) {
    slot.writeSet.reset();
    slot.newView.reset();
    slot.compareView.reset();
    slot.readView.reset();
    slot.uploadBuffer.reset();
    slot.buffer.reset();
    // Whole words, so that every view of the buffer covers whole elements.
    const std::uint32_t size = (bytes + 3) & ~3u;
    slot.buffer = makeBuffer(*worker->device, size, Tarvis::RenderHeapType::DEFAULT,
                             Tarvis::RenderBufferFlags::FORMATTED | Tarvis::RenderBufferFlags::STORAGE |
                                 Tarvis::RenderBufferFlags::UNORDERED_ACCESS);
    // A refused buffer leaves capacity 0. The next writeRAM or recordReadback then tries the
    // allocation again.
    slot.capacity = usable(slot.buffer) ? size : 0;
}

// Makes the 4-byte change counter on the device heap and its host-readable copy. Returns true only
// when the counter, its reset set and the readback buffer all exist.
bool FramebufferChangePool::ensureCounter(RenderWorker* worker) {
    Tarvis::RenderDevice& device = *worker->device;
    if (!usable(counterBuffer)) {
        // The old set names the buffer being replaced, so it is dropped and rebuilt below once the
        // new counter exists.
        counterSet.reset();
        counterBuffer = makeBuffer(device, 4, Tarvis::RenderHeapType::DEFAULT,
                                   Tarvis::RenderBufferFlags::STORAGE | Tarvis::RenderBufferFlags::UNORDERED_ACCESS);
    }
    if (!usable(counterReadback))
        counterReadback = makeBuffer(device, 4, Tarvis::RenderHeapType::READBACK, Tarvis::RenderBufferFlags::NONE);
    // Without a counter there is nothing to compare into. The readback buffer, if it was just
    // made, is kept for the next call.
    if (!usable(counterBuffer)) return false;
    if (!usableSet(counterSet)) {
        counterSet = std::make_unique<ChangeCountDescriptorSet>(&device);
        if (!usableSet(counterSet)) return false;
        const Tarvis::RenderBufferStructuredView counterView{4, 0};
        counterSet->descriptorSet->setBuffer(counterSet->gOutputCount, counterBuffer.get(), 4, &counterView, nullptr);
    }
    return usable(counterReadback);
}

// Copies `data` into the slot after the newest one and converts it into the storage's change and
// boolean textures. When a previous image exists, it also counts changed pixels against it.
// Returns width*rows when there is nothing to compare with. Otherwise it returns the counter the
// compare pass wrote. That path ends, executes and waits on the worker's command list, then begins
// it again, so everything recorded earlier is submitted. Returns 0 on any refusal.
std::uint32_t FramebufferChangePool::writeRAM(RenderWorker* worker, FramebufferStorage& storage, std::uint32_t width,
                                              std::uint32_t rows, std::uint8_t siz, std::uint8_t fmt,
                                              std::span<const std::uint8_t> data, bool noPrevious,
                                              const ShaderLibrary& shaderLibrary) {
    // Empty regions take no slot and report no changes.
    if (width == 0 || rows == 0) return 0;
    if (!usable(storage.changeTexture) || !usable(storage.booleanTexture) || !usableSet(storage.writeSet)) return 0;
    Tarvis::RenderDevice& device = *worker->device;
    // A missing counter only matters when there is a previous image. A first upload converts
    // without one.
    const bool counted = ensureCounter(worker);

    // The slot is taken only once everything it needs was made: an upload the
    // device refused an object for records nothing and returns 0, and the
    // next one tries again against the same previous image.
    const std::uint32_t idx = slotCount;
    if (slots.size() < idx + 1) slots.resize(idx + 1);
    // Upload size, clamped to the data given: 240 rows of 640 bytes is 153600, but 100000 bytes of
    // data gives n = 100000.
    const std::uint32_t n = std::min<std::uint32_t>(rows * rowBytes(width, siz), data.size());
    if (slots[idx].capacity < n || !usable(slots[idx].buffer)) allocateSlotBuffer(worker, slots[idx], n);
    ChangeSlot& slot = slots[idx];
    if (!usable(slot.buffer)) return 0;
    if (!usable(slot.uploadBuffer)) {
        // The upload buffer matches the slot's capacity. allocateSlotBuffer drops it whenever the
        // slot grows, so it is remade at the new size here.
        slot.uploadBuffer =
            makeBuffer(device, slot.capacity, Tarvis::RenderHeapType::UPLOAD, Tarvis::RenderBufferFlags::NONE);
    }
    if (!usableSet(slot.writeSet)) slot.writeSet = std::make_unique<FramebufferWriteDescriptorSet>(&device);
    if (!ensureView(slot, slot.newView, slot.newViewSiz, siz) || !usable(slot.uploadBuffer) ||
        !usableSet(slot.writeSet)) {
        return 0;
    }

    // A previous slot without a buffer (its creation failed) has no image.
    noPrevious = noPrevious || idx == 0 || !usable(slots[idx - 1].buffer);
    ChangeSlot* previous = noPrevious ? nullptr : &slots[idx - 1];
    const Tarvis::RenderBufferFormattedView* previousView = nullptr;
    if (previous != nullptr) {
        if (!counted) return 0;
        // The previous slot's own view is reused when its pixel size matches. Otherwise a separate
        // compareView is made, so the previous slot's newView is left as it was.
        previousView = previous->newView.get();
        if (!usable(previousView) || previous->newViewSiz != siz) {
            if (!ensureView(*previous, previous->compareView, previous->compareViewSiz, siz)) return 0;
            previousView = previous->compareView.get();
        }
    }
    // From here the slot counts as the newest image, which the next upload and reset() rely on.
    slotCount = idx + 1;

    Tarvis::RenderDescriptorSet& writeSet = *slot.writeSet->descriptorSet;
    const Tarvis::RenderBufferStructuredView counterView{4, 0};
    // The new image is bound at the slot's full capacity, not just n bytes, matching the view made
    // over the whole buffer.
    writeSet.setBuffer(slot.writeSet->gNewInput, slot.buffer.get(), slot.capacity, nullptr, slot.newView.get());
    // The convert pipeline declares no current image and no counter; the set
    // still names them, where they exist, so that no descriptor the compare
    // pipeline reads is left unwritten.
    if (counted) writeSet.setBuffer(slot.writeSet->gOutputCount, counterBuffer.get(), 4, &counterView, nullptr);
    if (previous != nullptr) {
        writeSet.setBuffer(slot.writeSet->gCurInput, previous->buffer.get(), previous->capacity, nullptr, previousView);
    } else {
        // With no previous image the current-image binding points at the new buffer itself, so the
        // descriptor is still written.
        writeSet.setBuffer(slot.writeSet->gCurInput, slot.buffer.get(), slot.capacity, nullptr, slot.newView.get());
    }

    if (n > 0) {
        // The data reaches the device-heap slot buffer through the upload buffer and the copy
        // recorded below.
        if (void* mapped = slot.uploadBuffer->map(0, nullptr)) {
            std::memcpy(mapped, data.data(), n);
            slot.uploadBuffer->unmap(0, nullptr);
        }
    }

    Tarvis::RenderCommandList& commandList = *worker->commandList;
    if (previous != nullptr) {
        // The counter is zeroed by its own dispatch between two barriers. The first barrier orders
        // the reset after any earlier use, and the second makes the zero visible to the compare
        // pass.
        const RenderBufferBarrier counter(counterBuffer.get(), RenderBufferAccess::WRITE);
        commandList.barriers(RenderBarrierStages::COMPUTE, &counter, 1, nullptr, 0);
        commandList.setPipeline(shaderLibrary.changeCountResetEntry.pipeline.get());
        commandList.setComputePipelineLayout(shaderLibrary.changeCountResetEntry.layout.get());
        commandList.setComputeDescriptorSet(counterSet->descriptorSet.get(), 0);
        commandList.dispatch(1, 1, 1);
        commandList.barriers(RenderBarrierStages::COMPUTE, &counter, 1, nullptr, 0);
    }
    if (n > 0) {
        const RenderBufferBarrier toCopy(slot.buffer.get(), RenderBufferAccess::WRITE);
        commandList.barriers(RenderBarrierStages::COPY, &toCopy, 1, nullptr, 0);
        commandList.copyBufferRegion(slot.buffer.get(), slot.uploadBuffer.get(), n);
    }
    // The previous image was last written by a copy or a readback pass.
    RenderBufferBarrier buffers[3] = {{slot.buffer.get(), RenderBufferAccess::READ}};
    std::uint32_t bufferCount = 1;
    // The array holds at most three entries: the new image, the counter and the previous image.
    if (counted) buffers[bufferCount++] = {counterBuffer.get(), RenderBufferAccess::WRITE};
    if (previous != nullptr) buffers[bufferCount++] = {previous->buffer.get(), RenderBufferAccess::READ};
    const RenderTextureBarrier toWrite[2] = {{storage.changeTexture.get(), RenderTextureLayout::GENERAL},
                                             {storage.booleanTexture.get(), RenderTextureLayout::GENERAL}};
    commandList.barriers(RenderBarrierStages::COMPUTE, buffers, bufferCount, toWrite, 2);

    const FbCommonCB constants{{0, 0}, {width, rows}, fmt, siz, 0, 0, shaderLibrary.usesHDR ? 1u : 0u};
    // Entry 1 is the convert-only pass, used when there is no previous image. Entry 0 is the
    // compare pass, which also reads the previous image and increments the counter.
    const ShaderLibraryEntry& entry = shaderLibrary.fbWriteEntries[noPrevious ? 1 : 0];
    dispatchConversion(commandList, entry, &writeSet, storage.writeSet->descriptorSet.get(), constants);
    const RenderTextureBarrier toRead[2] = {{storage.changeTexture.get(), RenderTextureLayout::SHADER_READ},
                                            {storage.booleanTexture.get(), RenderTextureLayout::SHADER_READ}};
    commandList.barriers(RenderBarrierStages::ALL, nullptr, 0, toRead, 2);

    // Without a compare, every pixel counts as changed: 320x240 reports 76800.
    if (noPrevious) return width * rows;

    const RenderBufferBarrier toCount[2] = {{counterBuffer.get(), RenderBufferAccess::READ},
                                            {counterReadback.get(), RenderBufferAccess::WRITE}};
    commandList.barriers(RenderBarrierStages::COPY, toCount, 2, nullptr, 0);
    commandList.copyBufferRegion(counterReadback.get(), counterBuffer.get(), 4);
    const RenderBufferBarrier toHost(counterReadback.get(), RenderBufferAccess::READ);
    commandList.barriers(RenderBarrierStages::COPY, &toHost, 1, nullptr, 0);
    // The count is read on the host, so the work has to finish first. begin() reopens the list for
    // the caller's later recording.
    commandList.end();
    worker->execute();
    worker->wait();
    commandList.begin();
    std::uint32_t count = 0;
    // If the readback cannot be mapped, the count stays 0.
    if (const void* mapped = counterReadback->map(0, nullptr)) {
        std::memcpy(&count, mapped, sizeof(count));
        counterReadback->unmap(0, nullptr);
    }
    return count;
}

// Converts rows [firstRow, lastRow) of the resolved target into RAM layout inside the newest
// slot's buffer, then copies those rows into this call's readback buffer. readRows copies them out
// after the work has run, one readback per call and in call order.
void FramebufferChangePool::recordReadback(RenderWorker* worker, RenderTarget* target, std::uint32_t width,
                                           std::uint32_t firstRow, std::uint32_t lastRow, std::uint8_t siz,
                                           std::uint8_t fmt, std::uint32_t ditherPattern, std::uint32_t seed,
                                           const ShaderLibrary& shaderLibrary) {
    Tarvis::RenderDevice& device = *worker->device;
    // Every call takes its read-back slot, so that readRows stays in step
    // with the calls even when one records nothing.
    const std::uint32_t r = readbackCount++;
    if (readbacks.size() < r + 1) readbacks.resize(r + 1);
    // Cleared first, so that every early return below leaves this readback reading as failed.
    readbacks[r].recorded = false;
    // An empty row range or a missing or empty target takes its readback slot but records nothing.
    if (target == nullptr || target->isEmpty() || lastRow <= firstRow) return;

    // The conversion reads the resolved texture, so it is resolved before the set that names it is
    // used.
    target->resolveTarget(worker, shaderLibrary);
    if (!usableSet(target->changesSet)) {
        target->changesSet = std::make_unique<FramebufferReadTextureDescriptorSet>(&device);
        if (!usableSet(target->changesSet)) return;
        target->changesSet->descriptorSet->setTexture(target->changesSet->gInput, target->getResolvedTexture(),
                                                      RenderTextureLayout::SHADER_READ,
                                                      target->getResolvedTextureView());
    }
    // Format 5 picks entry 1 for single-sampled targets and entry 2 for multisampled ones. Every
    // other format uses entry 0.
    const ShaderLibraryEntry& entry = fmt == 5
                                          ? shaderLibrary.fbReadEntries[target->multisampling.sampleCount < 2 ? 1 : 2]
                                          : shaderLibrary.fbReadEntries[0];

    // A readback before any upload still needs a slot to convert into, so slot 0 is used.
    if (slots.empty()) {
        slots.resize(1);
        slotCount = 1;
    }
    if (slotCount == 0) slotCount = 1;
    const std::uint32_t rb = rowBytes(width, siz);
    // The buffer spans rows 0 to lastRow, because the shader writes at row offset firstRow. Width
    // 320 at siz 2 and lastRow 240 need 153600 bytes.
    const std::uint32_t n = lastRow * rb;
    std::uint32_t index = slotCount - 1;
    ChangeSlot* old = nullptr;
    // When the newest slot has a buffer that is too small, a new slot is taken instead of growing
    // it in place. The old contents are copied across below, so rows outside this range keep the
    // newest image. A newest slot without a buffer is simply reallocated.
    if (slots[index].capacity < n && usable(slots[index].buffer)) {
        index = slotCount++;
        if (slots.size() < slotCount) slots.resize(slotCount);
        old = &slots[index - 1];
    }
    ChangeSlot& slot = slots[index];
    if (slot.capacity < n || !usable(slot.buffer)) allocateSlotBuffer(worker, slot, n);
    ReadbackSlot& readback = readbacks[r];
    // The readback buffer only grows, up to the slot's capacity. It is never shrunk for smaller
    // reads.
    if (usable(slot.buffer) && (!usable(readback.readbackBuffer) || readback.size < slot.capacity)) {
        readback.readbackBuffer =
            makeBuffer(device, slot.capacity, Tarvis::RenderHeapType::READBACK, Tarvis::RenderBufferFlags::NONE);
        readback.size = usable(readback.readbackBuffer) ? slot.capacity : 0;
    }
    if (!usableSet(readback.set)) readback.set = std::make_unique<FramebufferReadBufferDescriptorSet>(&device);
    // A refused buffer, view or set records nothing, and readRows of this
    // readback answers false; a slot taken for it is given back, so the
    // newest image stays the one before.
    if (!ensureView(slot, slot.readView, slot.readViewSiz, siz) || !usable(readback.readbackBuffer) ||
        !usableSet(readback.set)) {
        if (old != nullptr) slotCount = index;
        return;
    }
    // Rewritten on every call, because the slot and its buffer can differ from the last readback
    // through this set.
    readback.set->descriptorSet->setBuffer(readback.set->gOutput, slot.buffer.get(), slot.capacity, nullptr,
                                           slot.readView.get());

    Tarvis::RenderCommandList& commandList = *worker->commandList;
    if (old != nullptr) {
        const RenderBufferBarrier copies[2] = {{old->buffer.get(), RenderBufferAccess::READ},
                                               {slot.buffer.get(), RenderBufferAccess::WRITE}};
        commandList.barriers(RenderBarrierStages::COPY, copies, 2, nullptr, 0);
        // Copies the whole old image into the larger buffer before the conversion overwrites rows
        // firstRow to lastRow.
        commandList.copyBufferRegion(slot.buffer.get(), old->buffer.get(), old->capacity);
    }
    const RenderBufferBarrier toWrite(slot.buffer.get(), RenderBufferAccess::WRITE);
    const RenderTextureBarrier toRead(target->getResolvedTexture(), RenderTextureLayout::SHADER_READ);
    commandList.barriers(RenderBarrierStages::COMPUTE, &toWrite, 1, &toRead, 1);
    const FbCommonCB constants{{0, firstRow}, {width, lastRow - firstRow},    fmt, siz, ditherPattern,
                               seed,          shaderLibrary.usesHDR ? 1u : 0u};
    dispatchConversion(commandList, entry, readback.set->descriptorSet.get(), target->changesSet->descriptorSet.get(),
                       constants);

    const RenderBufferBarrier toCopy[2] = {{slot.buffer.get(), RenderBufferAccess::READ},
                                           {readback.readbackBuffer.get(), RenderBufferAccess::WRITE}};
    commandList.barriers(RenderBarrierStages::COPY, toCopy, 2, nullptr, 0);
    // Offsets and lengths are computed in 64 bits, so large row counts do not wrap.
    const std::uint64_t offset = std::uint64_t{firstRow} * rb;
    commandList.copyBufferRegion({readback.readbackBuffer.get(), offset}, {slot.buffer.get(), offset},
                                 std::uint64_t{lastRow - firstRow} * rb);
    const RenderBufferBarrier toHost(readback.readbackBuffer.get(), RenderBufferAccess::READ);
    commandList.barriers(RenderBarrierStages::COPY, &toHost, 1, nullptr, 0);
    readback.recorded = true;
}

// Consumes the next recorded readback. The index advances even when this one fails, so later calls
// stay matched to later recordReadback calls. Returns false for unrecorded or out-of-range
// readbacks, or when the buffer cannot be mapped.
bool FramebufferChangePool::readRows(std::uint32_t firstRow, std::uint32_t lastRow, std::uint32_t width,
                                     std::uint8_t siz, std::uint8_t* destination) {
    if (readbackIndex >= readbackCount || readbackIndex >= readbacks.size()) return false;
    ReadbackSlot& readback = readbacks[readbackIndex++];
    const std::uint64_t rb = rowBytes(width, siz);
    const std::uint64_t begin = firstRow * rb;
    const std::uint64_t bytes = (lastRow - firstRow) * rb;
    // The requested rows must lie inside what was copied to the readback buffer, measured from row
    // 0.
    if (!readback.recorded || !usable(readback.readbackBuffer) || begin + bytes > readback.size) return false;
    const auto* mapped = static_cast<const std::uint8_t*>(readback.readbackBuffer->map(0, nullptr));
    if (mapped == nullptr) return false;
    // Rows of no width copy nothing, and may come with no destination.
    if (bytes != 0) std::memcpy(destination, mapped + begin, bytes);
    readback.readbackBuffer->unmap(0, nullptr);
    return true;
}

// Steps past one readback without reading it, keeping later readRows calls in step with
// recordReadback.
void FramebufferChangePool::skipReadback() {
    if (readbackIndex < readbackCount) readbackIndex++;
}

void FramebufferChangePool::reset() {
    if (slotCount > 1) {
        // The newest image is the one the next upload must be compared with;
        // slots past slotCount hold nothing of this frame.
        std::swap(slots[0], slots[slotCount - 1]);
        slotCount = 1;
    }
    // The readback slots and their buffers are kept for reuse. Only the counters restart.
    readbackCount = 0;
    readbackIndex = 0;
}

} // namespace Plix
