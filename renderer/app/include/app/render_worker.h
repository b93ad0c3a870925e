#pragma once
// A RenderWorker is one thread's own way to the GPU: a command queue of one
// type with a single command list and a fence, so the thread can record,
// submit and wait for a batch of work without sharing anything. A
// RenderWorkerExecution scope brackets one such batch.
//
// A worker is used by one thread at a time. Its queue, list and fence are
// made at construction and never replaced; a creation the device could not
// carry out leaves an object that answers isValid() false, which the back end
// then refuses to record or submit with.

#include <memory>
#include <string>

#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_interface.h"

namespace Plix {

class RenderWorker {
public:
    // Creates the queue of `commandListType`, its command list and the fence.
    RenderWorker(Tarvis::RenderDevice* device, const std::string& name, Tarvis::RenderCommandListType commandListType);
    // The fence, the list, then the queue: members go in reverse order.
    ~RenderWorker() = default;

    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Submits the command list alone, signalling the worker's fence. The list
    // must be closed.
    void execute();
    // Blocks until the last execute() has completed on the GPU.
    void wait();

    Tarvis::RenderDevice* device; // borrowed
    std::string name;
    std::unique_ptr<Tarvis::RenderCommandQueue> commandQueue;
    std::unique_ptr<Tarvis::RenderCommandList> commandList;
    std::unique_ptr<Tarvis::RenderCommandFence> commandFence;
};

// A new worker on `device`; RenderCommandListType::COPY gives a copy worker.
std::unique_ptr<RenderWorker> createRenderWorker(Tarvis::RenderDevice* device, const std::string& name,
                                                 Tarvis::RenderCommandListType commandListType);

// Begins the worker's command list; at the end of the scope ends it, submits
// it and waits for it. A failure inside the scope's end ends the program, as
// nothing could undo a half-submitted batch.
class RenderWorkerExecution {
public:
    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution();

    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

    RenderWorker* worker;
};

} // namespace Plix
