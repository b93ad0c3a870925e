/*
 * Bundles a command queue, a command list and a fence made from one device. RenderWorkerExecution
 * brackets recording: its constructor begins the list. Its destructor ends the list, submits it
 * with the fence and blocks until the queue reaches that fence. Each scoped RenderWorkerExecution
 * therefore makes one submission that has finished when the scope ends.
 */
#include "app/render_worker.h"

namespace Plix {

RenderWorker::RenderWorker(Tarvis::RenderDevice* device, const std::string& name,
                           Tarvis::RenderCommandListType commandListType)
    : device(device), name(name) {
    commandQueue = device->createCommandQueue(commandListType);
    commandList = commandQueue->createCommandList();
    commandFence = device->createCommandFence();
}

void RenderWorker::execute() {
    const Tarvis::RenderCommandList* lists[] = {commandList.get()};
    // The single list is submitted with the fence, which wait then blocks on.
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() { commandQueue->waitForCommandFence(commandFence.get()); }

std::unique_ptr<RenderWorker> createRenderWorker(Tarvis::RenderDevice* device, const std::string& name,
                                                 Tarvis::RenderCommandListType commandListType) {
    return std::make_unique<RenderWorker>(device, name, commandListType);
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker(worker) { worker->commandList->begin(); }

// The calling thread blocks here until the submitted work reaches the fence, so ending the scope
// is not free.
RenderWorkerExecution::~RenderWorkerExecution() {
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace Plix
