/*
 * Copies new ranges of CPU arrays into upload-heap buffers and records GPU copies from them into
 * default-heap buffers. submit sizes or recreates each target pair under requestMutex_, then
 * copies at once on the caller or hands the copy to a worker thread that is started on demand.
 * wait blocks until that thread clears uploadPending_. The before-barrier, copy and after-barrier
 * steps each reread requests_ under the same lock and skip any pair that lost its buffers. Only
 * elements from begin to end are written, at the same byte offset in both buffers.
 */
#include "app/buffer_uploader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "app/thread_util.h"
#include "rhi/render_descriptions.h"

namespace Plix {

namespace {

// begin equal to end means there are no new elements, so nothing is copied even when data is set.
bool hasDataToCopy(const BufferUploadRequest& request) {
    return request.data != nullptr && request.begin < request.end;
}

// Only a pair that holds its buffers receives a copy: one whose buffers
// failed has been left empty and is made again at the next submission.
bool hasSomethingToCopy(const BufferUploadRequest& request) {
    return hasDataToCopy(request) && request.target->hasBuffers();
}

void releaseBuffers(UploadBufferPair& pair) {
    pair.views.clear();
    pair.gpuBuffer.reset();
    pair.uploadBuffer.reset();
    pair.capacity = 0;
}

bool holdsNativeObject(const auto& object) { return object != nullptr && object->isValid(); }

// Reused by every barrier call of a thread, so steady recording allocates
// nothing.
std::vector<Tarvis::RenderBufferBarrier>& barrierScratch() {
    thread_local std::vector<Tarvis::RenderBufferBarrier> barriers;
    return barriers;
}

} // namespace

// Grows the needed size by half and rounds it up to a multiple of 256, so a few more elements fit
// without recreating the pair. Example: 1000 bytes grows to 1500, which rounds to 1536; 0 stays 0
// and is raised to 256. An overflow in either step gives nullopt, which sizeBuffers reports as not
// fitting.
std::optional<std::uint64_t> uploadBufferCapacity(std::uint64_t bytes) {
    constexpr std::uint64_t granularity = 256;
    std::uint64_t grown;
    if (__builtin_add_overflow(bytes, bytes / 2, &grown)) return std::nullopt;
    // Keeps the round-up below from wrapping past UINT64_MAX.
    if (grown > UINT64_MAX - (granularity - 1)) return std::nullopt;
    const std::uint64_t rounded = (grown + granularity - 1) / granularity * granularity;
    return rounded < granularity ? granularity : rounded;
}

// The device is not kept; sizeBuffers takes it from the worker at each submission.
BufferUploader::BufferUploader(Tarvis::RenderDevice*) {}

BufferUploader::~BufferUploader() {
    // Without a thread there is nothing to stop, because every upload was copied on the caller.
    if (!thread_.joinable()) return;
    {
        // Under the lock, so the thread cannot miss the change between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(requestMutex_);
        running_ = false;
    }
    requestCondition_.notify_all();
    thread_.join();
}

// requests is copied into requests_ unless it already is requests_. Uploads of at most
// copiedOnTheCaller bytes, or any upload when no thread can start, are copied right away under the
// lock. Otherwise uploadPending_ is raised and the thread is woken, and wait() returns once the
// thread has copied them.
void BufferUploader::submit(RenderWorker* worker, const std::vector<BufferUploadRequest>& requests) {
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        if (&requests != &requests_) requests_ = requests;
        sizeBuffers(worker->device);
        if (bytesToCopy() <= copiedOnTheCaller || !startThread()) {
            copyToUploadBuffers();
            return;
        }
        uploadPending_ = true;
    }
    // The notification comes after the lock is released, so the woken thread can take the lock at
    // once.
    requestCondition_.notify_all();
}

// Starts the thread only once; later calls find it joinable. A failed start is reported only the
// first time, and the caller then does the copy itself.
bool BufferUploader::startThread() {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::thread(&BufferUploader::threadLoop, this);
        return true;
    } catch (const std::system_error& error) {
        if (!reportedNoThread_) {
            std::fprintf(stderr,
                         "Buffer uploads are copied on the rendering thread: no thread could be started (%s).\n",
                         error.what());
            reportedNoThread_ = true;
        }
        return false;
    }
}

std::uint64_t BufferUploader::bytesToCopy() const {
    std::uint64_t bytes = 0;
    for (const BufferUploadRequest& request : requests_) {
        // A range past any buffer was refused by sizeBuffers, which left its
        // pair without buffers.
        if (hasSomethingToCopy(request)) bytes += (request.end - request.begin) * request.stride;
    }
    return bytes;
}

void BufferUploader::wait() {
    std::unique_lock<std::mutex> lock(uploadMutex_);
    uploadCondition_.wait(lock, [this] { return !uploadPending_; });
}

// A pair that already has a GPU buffer is kept unless this request brings new data that does not
// fit. Otherwise both buffers of capacity uploadBufferCapacity(end * stride) are created, with one
// formatted view for each requested format. Any failure releases the whole pair, so every later
// step skips it.
void BufferUploader::sizeBuffers(Tarvis::RenderDevice* device) {
    for (BufferUploadRequest& request : requests_) {
        UploadBufferPair& pair = *request.target;
        std::uint64_t bytes;
        const bool representable = !__builtin_mul_overflow(request.end, request.stride, &bytes);
        // The size is end * stride, the whole array, because elements before begin must also live
        // in the buffer. Example: 100 four-byte elements need 400 bytes, so a 256-byte pair is too
        // small.
        const bool tooSmall = !representable || pair.capacity < bytes;
        // A pair with no GPU buffer is created even without data, so its buffers and views exist
        // before its first elements arrive.
        if (pair.gpuBuffer != nullptr && !(hasDataToCopy(request) && tooSmall)) continue;

        pair.views.clear();
        const std::optional<std::uint64_t> capacity = representable ? uploadBufferCapacity(bytes) : std::nullopt;
        if (!capacity) {
            releaseBuffers(pair);
            std::fprintf(stderr, "Buffer upload skipped: %llu elements of %llu bytes do not fit in a buffer.\n",
                         static_cast<unsigned long long>(request.end), static_cast<unsigned long long>(request.stride));
            continue;
        }
        pair.capacity = *capacity;
        Tarvis::RenderBufferDescription description;
        description.size = pair.capacity;
        description.heapType = Tarvis::RenderHeapType::UPLOAD;
        pair.uploadBuffer = device->createBuffer(description);
        description.heapType = Tarvis::RenderHeapType::DEFAULT;
        description.flags = request.bufferFlags;
        pair.gpuBuffer = device->createBuffer(description);
        // Creation counts as failed if either buffer or any view is null or not valid.
        bool complete = holdsNativeObject(pair.uploadBuffer) && holdsNativeObject(pair.gpuBuffer);
        for (std::size_t i = 0; complete && i < request.formats.size(); i++) {
            pair.views.push_back(pair.gpuBuffer->createBufferFormattedView(request.formats[i]));
            complete = holdsNativeObject(pair.views.back());
        }
        if (!complete) {
            releaseBuffers(pair);
            std::fprintf(stderr, "Buffer upload skipped: buffers of %llu bytes could not be created.\n",
                         static_cast<unsigned long long>(*capacity));
            continue;
        }
        // The new buffers hold nothing yet.
        request.begin = 0;
    }
}

// Writes bytes begin*stride up to end*stride of each source to the same offset in the mapped
// upload buffer, and tells unmap that only that range was written. Example: begin 10, end 15 and
// stride 4 copy bytes 40 to 60. A pair whose map fails is released, and the next sizeBuffers
// recreates it.
void BufferUploader::copyToUploadBuffers() {
    for (const BufferUploadRequest& request : requests_) {
        if (!hasSomethingToCopy(request)) continue;
        UploadBufferPair& pair = *request.target;
        auto* mapped = static_cast<std::uint8_t*>(pair.uploadBuffer->map(0, nullptr));
        if (mapped == nullptr) {
            std::fprintf(stderr, "Buffer upload skipped: the upload buffer of %llu bytes could not be mapped.\n",
                         static_cast<unsigned long long>(pair.capacity));
            releaseBuffers(pair);
            continue;
        }
        const std::uint64_t first = request.begin * request.stride;
        const std::uint64_t last = request.end * request.stride;
        std::memcpy(mapped + first, static_cast<const std::uint8_t*>(request.data) + first, last - first);
        const Tarvis::RenderRange written{first, last};
        pair.uploadBuffer->unmap(0, &written);
    }
}

// The copy runs while requestMutex_ is held, so submit and the command-list steps cannot change
// requests_ during it. On shutdown the copy is skipped, but uploadPending_ is still cleared and
// waiters are woken, so wait cannot block forever.
void BufferUploader::threadLoop() {
    setCurrentThreadName("Plix Buffer");
    while (running_) {
        std::unique_lock<std::mutex> requestLock(requestMutex_);
        requestCondition_.wait(requestLock, [this] { return !running_ || uploadPending_; });
        if (running_) copyToUploadBuffers();
        {
            std::lock_guard<std::mutex> uploadLock(uploadMutex_);
            uploadPending_ = false;
        }
        uploadCondition_.notify_all();
    }
}

// Records one barrier for each request that will be copied, taken under the lock so the set
// matches the copy step. When there is none, no call is recorded.
void BufferUploader::recordBarriers(RenderWorker* worker, Tarvis::RenderBarrierStages stages,
                                    Tarvis::RenderBufferAccess access) {
    std::vector<Tarvis::RenderBufferBarrier>& barriers = barrierScratch();
    barriers.clear();
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        for (const BufferUploadRequest& request : requests_) {
            if (hasSomethingToCopy(request)) barriers.emplace_back(request.target->gpuBuffer.get(), access);
        }
    }
    if (barriers.empty()) return;
    worker->commandList->barriers(stages, barriers.data(), static_cast<std::uint32_t>(barriers.size()), nullptr, 0);
}

void BufferUploader::commandListBeforeBarriers(RenderWorker* worker) {
    recordBarriers(worker, Tarvis::RenderBarrierStages::COPY, Tarvis::RenderBufferAccess::WRITE);
}

void BufferUploader::commandListCopyResources(RenderWorker* worker) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    for (const BufferUploadRequest& request : requests_) {
        if (!hasSomethingToCopy(request)) continue;
        // The same offset is used in both buffers, because copyToUploadBuffers placed the elements
        // at their final position.
        const std::uint64_t offset = request.begin * request.stride;
        const std::uint64_t size = (request.end - request.begin) * request.stride;
        worker->commandList->copyBufferRegion({request.target->gpuBuffer.get(), offset},
                                              {request.target->uploadBuffer.get(), offset}, size);
    }
}

void BufferUploader::commandListAfterBarriers(RenderWorker* worker) {
    recordBarriers(worker, Tarvis::RenderBarrierStages::ALL, Tarvis::RenderBufferAccess::READ);
}

} // namespace Plix
