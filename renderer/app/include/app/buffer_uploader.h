#pragma once
// Moves per-frame CPU arrays into device-local GPU buffers. submit() sizes
// the buffers and hands the requests to the uploader's "Plix Buffer" thread,
// which copies each changed range into the upload buffer while the caller
// goes on; after wait() the recording thread records the GPU copies between
// two sets of barriers. Per frame:
//
//   submit, other CPU work, wait,
//   then on the recording worker's open list: commandListBeforeBarriers,
//   commandListCopyResources, commandListAfterBarriers, then the draws.
//
// A submission of at most `copiedOnTheCaller` bytes is copied by submit
// itself: waking the thread and waiting for it would take longer than the
// copy. The thread is started by the first larger submission, so an
// uploader that never sees one never has a thread; when it cannot be
// started, submit copies every submission itself, with one line.
//
// submit and wait run on one submitting thread. The arrays and pairs of a
// submission must stay alive and unchanged until wait() has returned.
// Buffers that cannot be made (isValid() false) or an upload buffer that
// cannot be mapped are reported with one line on standard error; that
// request copies nothing and its pair is left without buffers.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "app/buffer_upload_request.h"
#include "app/render_worker.h"
#include "rhi/render_interface.h"

namespace Plix {

class BufferUploader {
public:
    static constexpr std::uint64_t copiedOnTheCaller = 64 * 1024;

    // Buffers are made on the device of the worker of each submit, not on
    // this one.
    explicit BufferUploader(Tarvis::RenderDevice* device);
    // Stops and joins the thread, if it was started. The pairs are not
    // touched.
    ~BufferUploader();

    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    // Keeps a copy of `requests`, rebuilds the pairs that are missing or too
    // small on the worker's device (a rebuilt pair is copied whole) and wakes
    // the thread.
    void submit(RenderWorker* worker, const std::vector<BufferUploadRequest>& requests);
    // Returns once the last submission has been copied; at once without one.
    void wait();

    // Record on the worker's open command list, for every request with
    // something to copy: a barrier before the copies, the copy of the changed
    // range, and a barrier making the buffers readable by every stage.
    void commandListBeforeBarriers(RenderWorker* worker);
    void commandListCopyResources(RenderWorker* worker);
    void commandListAfterBarriers(RenderWorker* worker);

private:
    void sizeBuffers(Tarvis::RenderDevice* device);
    std::uint64_t bytesToCopy() const;
    bool startThread();
    void copyToUploadBuffers();
    void recordBarriers(RenderWorker* worker, Tarvis::RenderBarrierStages stages, Tarvis::RenderBufferAccess access);
    void threadLoop();

    std::thread thread_;
    std::atomic<bool> running_ = true;
    std::atomic<bool> uploadPending_ = false;
    bool reportedNoThread_ = false;
    // Lock order: requestMutex_ before uploadMutex_.
    std::mutex requestMutex_;
    std::mutex uploadMutex_;
    std::condition_variable requestCondition_;  // wakes the thread
    std::condition_variable uploadCondition_;   // wakes wait()
    std::vector<BufferUploadRequest> requests_; // guarded by requestMutex_
};

} // namespace Plix
