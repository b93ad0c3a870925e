#pragma once
// Everything one game frame recorded: its framebuffer pairs with their
// projections and draw calls, the draw data they use and its GPU copies, the
// frame's rate and view size, and the ids that tie it to the present
// requests. The recording state fills one and publishes it; the workload
// thread draws it; matching and interpolation read it and the one before.
//
// A few workloads circulate in the workload queue and are reused frame after
// frame: reset, never freed, so their lists keep their storage. The record
// has no lock: between begin() and its publication only the display-list
// thread touches it, afterwards only the workload thread, until the producer
// comes round to the slot again.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/buffer_counts.h"
#include "app/buffer_uploader.h"
#include "app/debug_view_options.h"
#include "app/draw_buffers.h"
#include "app/draw_data.h"
#include "app/framebuffer_pair.h"
#include "app/ram_snapshot_buffer.h"
#include "app/render_worker.h"
#include "app/vertex_output_buffers.h"
#include "interpret/free_camera.h"
#include "interpret/draw_call_group.h"
#include "interpret/preset_light.h"
#include "interpret/s2d_command.h"
#include "interpret/workload_warning.h"
#include "targets/framebuffer_storage_pool.h"

namespace Plix {

class Workload {
public:
    // Ready to record: already reset.
    Workload();
    // The GPU buffers go with it: no uploader may still hold requests for
    // them.
    ~Workload() = default;

    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    // Back to an empty frame: counters, ids, lists and snapshots cleared, one
    // reset framebuffer pair (none in use), the draw data back to its first
    // entries with nothing counted, the raster and world fill counters 0.
    // Kept: the GPU buffers, the view size, the debugger copies, the present
    // id, the replay mark, the extended scale, the ungrouped world transforms
    // and the extended index buffer's fill counter.
    void reset();
    // Reset, for the frame counted `frameIndex`.
    void begin(std::uint64_t frameIndex);

    // Stamps a publication: the ids and the debugger copies change, nothing
    // recorded does. A replay republishes the same frame with `repeated` set.
    void markPublished(std::uint64_t id, std::uint64_t presentId, const DebugViewOptions& options,
                       const FreeCamera& camera, bool repeated);

    // Starts a framebuffer pair: the last pair is reused when it drew nothing
    // and has no operations (false), otherwise one more pair is in use (true).
    bool addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorPixelSize,
                            std::uint16_t colorWidth, std::uint32_t depthAddress);
    // The pair being recorded; 0 while none is.
    std::uint32_t currentFramebufferPairIndex() const {
        return Plix::currentFramebufferPairIndex(framebufferPairCount);
    }

    // A warning about the draw-call tile numbered `tileIndex` in the frame,
    // for the inspector. Callers add it in developer mode only.
    void addWarning(std::string message, std::uint32_t tileIndex);

    // The frame's upload. The full sync calls these four in this order; a
    // frame drawn in several passes repeats them, each pass copying only what
    // the passes before it did not commit.

    // Each current count becomes its array's length.
    void computeBufferCounts();
    // Submits to `uploader` the elements of the twenty-three vertex, index,
    // draw-call and tile arrays added since the last commit, into their
    // buffers of drawBuffers, made on the worker's device. The arrays must not
    // change until the uploader's wait() has returned.
    void uploadDrawBuffers(RenderWorker* worker, BufferUploader* uploader);
    // Grows the vertex output buffers for the frame's vertices and extended
    // indices.
    void ensureBufferCapacity(Tarvis::RenderDevice* device);
    // What was counted is in the GPU copies: the next upload starts after it.
    void commitBufferCounts();

    std::uint64_t frameIndex = 0; // full syncs completed when it was begun

    DrawData drawData;
    BufferCounts bufferCounts;
    DrawBuffers drawBuffers;
    VertexOutputs vertexOutputBuffers;

    // At least one pair; the first framebufferPairCount are in use.
    std::vector<FramebufferPair> framebufferPairs;
    std::vector<WorkloadWarning> warnings; // developer mode only
    std::vector<S2DCommand> s2dCommands;   // developer mode only
    std::vector<DrawCallGroup> drawCallGroups;
    std::vector<PresetLight> lights; // of the enabled lights presets

    std::uint32_t framebufferPairCount = 0;
    std::uint32_t closedPairCount = 0;
    std::uint32_t drawCallCount = 0; // also the next draw call's index
    // The load operations the draw calls recorded so far account for; the
    // next draw call's loads are those after them.
    std::uint32_t loadOperationsSeen = 0;

    FramebufferStoragePool storagePool;
    RAMSnapshotBuffer ramSnapshot;

    std::uint32_t frameRate = 0; // Hz, 0 unknown
    // The VI's view when published: width, height in lines, 0, 0. Kept from
    // the slot's earlier use when the VI was not visible.
    std::array<std::uint32_t, 4> viewSize{};

    DebugViewOptions debugViewOptions;
    FreeCamera debuggerCamera;

    // Lookups of the transform matching: world-transform indices by group id
    // and by the physical address of their matrix.
    std::multimap<std::uint32_t, std::uint32_t> transformsById;
    std::multimap<std::uint32_t, std::uint32_t> transformsByAddress;
    std::vector<std::uint32_t> ungroupedWorldTransforms;

    std::uint64_t id = 0;        // given at publication
    std::uint64_t presentId = 0; // the last present request issued before it
    std::uint8_t repeated = 0;   // republished for a debugger replay

    std::uint32_t extendedIndexCount = 0; // sizes the extended index buffer
    float extendedFloat = 1.0f;
    // The texture period that velocities of texture coordinates wrap at.
    std::array<float, 2> extendedScale{8092.0f, 8092.0f};
};

} // namespace Plix
