#pragma once
// Follows the game's framebuffers in RDRAM: which exist, when the CPU changed
// them, and which TMEM ranges were loaded from them; hands out the ids of
// tile copies.
//
// Two instances exist. The recording's, on the game's graphics thread,
// decides everything and writes its decisions into the frame as framebuffer
// operations; the workload thread's keeps its own records from what the
// frames carry. Neither is locked: each belongs to its thread.
//
// Addresses are RDRAM byte addresses as the recording resolves them; every
// read of guest memory goes through a GuestMemoryView. A framebuffer whose
// RAM lies partly outside guest memory is neither hashed nor snapshotted, and
// the first such framebuffer is reported with one line on standard error.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "interpret/guest_memory_view.h"
#include "rhi/render_objects_fwd.h"
#include "targets/framebuffer.h"
#include "targets/framebuffer_operation.h"
#include "targets/framebuffer_storage_pool.h"
#include "targets/render_target.h"
#include "targets/framebuffer_tile.h"
#include "targets/tile_copy.h"
#include "targets/tmem_region.h"

namespace Plix {

class RAMSnapshotBuffer;
class RenderTargetManager;
class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct FramebufferOperationScratch;
struct FramebufferPair;

// The render targets a setup re-created; their cached framebuffers must go.
using ResizedTargetSet = std::unordered_set<RenderTarget*>;

// FNV-1a over the address's four bytes, lowest first.
struct FramebufferAddressHash {
    std::size_t operator()(std::uint32_t address) const;
};

class FramebufferManager {
public:
    // Frames recorded but not yet drawn, the one being recorded included: the
    // workload ring's size. A tile-copy id stays reserved that many
    // generations after it was handed out.
    static constexpr std::uint32_t defaultWorkloadsInFlight = 4;

    // `workloadsInFlight` must be at least 1; a smaller value counts as 1.
    explicit FramebufferManager(std::uint32_t workloadsInFlight = defaultWorkloadsInFlight);
    ~FramebufferManager();
    FramebufferManager(const FramebufferManager&) = delete;
    FramebufferManager& operator=(const FramebufferManager&) = delete;

    // The framebuffer at `address`, created when missing. Another width or
    // pixel size than before sets widthChanged or sizChanged, resets
    // loadedRows and takes `height` as it is; otherwise the height is the
    // largest asked for since resetFramebufferCounters. The reference stays
    // valid until the framebuffer is destroyed.
    Framebuffer& get(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height);
    Framebuffer* find(std::uint32_t address);
    // Of the framebuffers overlapping [start, end), the one written last;
    // null when none overlaps.
    Framebuffer* findMostRecentOverlapping(std::uint32_t start, std::uint32_t end);
    // Sets `overwritten` on every other framebuffer overlapping [start, end).
    void markOverlapping(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end);
    // The next write stamp, from 1.
    std::uint64_t nextWriteTimestamp();
    // frameHeight and the dither counts of every framebuffer back to 0.
    void resetFramebufferCounters();

    // The bookkeeping of closing a framebuffer pair: gets the colour
    // framebuffer (and the depth one when the pair compares or writes depth)
    // at the height the pair drew to, stores their changed flags into the
    // pair and clears them, adds the pair's dither counts, grows the RAM
    // sizes, stamps the write and marks what it drew over. Nothing when the
    // pair drew nothing. True when either image changed; the TMEM regions'
    // in-use marks are then cleared.
    bool closeFramebufferPair(FramebufferPair& pair);

    // Recomputes ramHash of every framebuffer with a frameHeight and a
    // ramSize.
    void updateRAMHashes(const GuestMemoryView& memory);
    // Copies every framebuffer's ramSize bytes into `snapshots` under its
    // address and `step`.
    void storeRAM(RAMSnapshotBuffer& snapshots, const GuestMemoryView& memory, std::uint32_t step);
    // Replaces the contents of `changed` with the framebuffers whose RAM no
    // longer hashes to ramHash; with `update` stores the new hashes. A
    // framebuffer with no RAM size has nothing to change.
    void detectRAMChanges(const GuestMemoryView& memory, std::vector<Framebuffer*>& changed, bool update);
    // Erases the framebuffers at these addresses; missing ones are skipped.
    void destroyFramebuffers(const std::vector<std::uint32_t>& addresses);

    // Uploads the RAM of each listed framebuffer into a storage entry of
    // `pool`, compared with its previous upload, and adds the changed bytes
    // to its changedBytes. `operations` is emptied and gets one WriteChanges
    // per framebuffer; with `check`, a framebuffer whose changed bytes reach
    // a quarter of its ramSize gets none and its address is appended to
    // `discards` instead. A framebuffer whose rows leave the guest window
    // uploads nothing (one line on standard error). Records on the worker's
    // list, which is executed and waited for once per compared upload.
    void uploadRAM(RenderWorker* worker, const std::vector<Framebuffer*>& list, FramebufferStoragePool& pool,
                   const GuestMemoryView& memory, bool check, std::vector<FramebufferOperation>& operations,
                   std::vector<std::uint32_t>& discards, const ShaderLibrary& shaderLibrary);

    // The first pass over an operation list: sizes and makes the textures of
    // every tile copy and reinterpretation in list order, and the render
    // targets they read. Targets re-created go into `resized`.
    void setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                         ResolutionScale scale, RenderTargetManager& targetManager, ResizedTargetSet& resized);
    // The second pass: records the list on the worker's command list. All
    // tile copies of the list are drawn before any reinterpretation is
    // dispatched, so a reinterpretation may read a copy listed after it.
    // `textureCache` may be null: no palette is then found. `step` picks the
    // RAM snapshots that refill re-created targets.
    void recordOperations(RenderWorker* worker, FramebufferStoragePool& pool, const RAMSnapshotBuffer& snapshots,
                          const ShaderLibrary& shaderLibrary, TextureCache* textureCache,
                          const std::vector<FramebufferOperation>& operations, RenderTargetManager& targetManager,
                          std::uint32_t step, std::uint64_t frameId);
    // resetFrameCounter, then both passes.
    void setupAndRecordOperations(RenderWorker* worker, FramebufferStoragePool& pool,
                                  const RAMSnapshotBuffer& snapshots, const ShaderLibrary& shaderLibrary,
                                  TextureCache* textureCache, const std::vector<FramebufferOperation>& operations,
                                  RenderTargetManager& targetManager, ResolutionScale scale, std::uint32_t step,
                                  std::uint64_t frameId, ResizedTargetSet& resized);
    void setupCreateTileCopy(RenderWorker* worker, const FramebufferOperation& operation, ResolutionScale scale,
                             RenderTargetManager& targetManager, ResizedTargetSet& resized);
    void setupReinterpretTile(RenderWorker* worker, const FramebufferOperation& operation, bool usesHDR);
    void recordWriteChanges(RenderWorker* worker, FramebufferStoragePool& pool, const FramebufferOperation& operation,
                            RenderTargetManager& targetManager, const ShaderLibrary& shaderLibrary);

    // The rectangle of `framebuffer` that a load of RDRAM [start, end) reads,
    // when it lines up with the framebuffer's pixels and rows. `lineWidth`
    // and `lineCount` are the load's texels per line and lines, 0 for a
    // block load. A load starting before the framebuffer is moved forward by
    // whole rows. False, `tile` untouched, when it does not line up, and for
    // a framebuffer of width 0 or of 4-bit pixels, which have no whole bytes
    // per row or pixel.
    bool makeFramebufferTile(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end,
                             std::uint32_t lineWidth, std::uint32_t lineCount, FramebufferTile& tile) const;

    // Records that TMEM words [start & mask, + count) hold data of the
    // framebuffer at `address`, again 256 words higher with `bothHalves`
    // (32-bit RGBA loads, mask 255). The region is not split where it passes
    // the mask. `inserted`, when given, is emptied and receives the new
    // regions, valid until a later load removes them.
    void insertTMEMRegion(std::uint32_t address, std::uint32_t start, std::uint32_t count, std::uint32_t mask,
                          bool bothHalves, bool inUse, std::vector<TMEMRegion*>* inserted);
    // Trims or removes the regions a load of `count` words at `start`
    // overwrites, wrapping at the mask. A trimmed region loses its tile but
    // keeps its id and in-use mark.
    void discardTMEMRegions(std::uint32_t start, std::uint32_t count, std::uint32_t mask);
    void clearTMEMRegionUse();
    // The tile copy that holds what a draw reads from TMEM [start, end) with
    // `lineWidth` texels per line at this pixel size and format; with
    // `checkOther` also whether the other TMEM half (or the palette) holds
    // this frame's drawing.
    TMEMRegionResult findTMEMRegions(std::uint32_t start, std::uint32_t end, std::uint32_t lineWidth, std::uint8_t siz,
                                     std::uint8_t fmt, bool checkOther, std::uint32_t palette) const;

    // The end of a frame's recording: frees the storage pool's entries,
    // forgets the reinterpretations and starts a tile-copy generation. Tile
    // copies without a texture that no frame in flight can name any more are
    // dropped.
    void resetTracking();
    std::uint64_t tileCopyGeneration() const { return tileCopyGeneration_; }
    // An id for a tile copy of width x height. A copy with a texture of that
    // size (rounded up to multiples of 32) that no frame in flight carries is
    // reused; otherwise the id is new, one above the largest ever handed out,
    // so no id is handed out twice while a frame that carries it is in flight.
    std::uint64_t acquireTileCopyId(std::uint32_t width, std::uint32_t height);
    void resetFrameCounter() { reinterpretCount = 0; }
    // Empties tileCopies, releasing their textures. Ids keep counting on.
    void destroyTileCopies();

    std::unordered_map<std::uint32_t, Framebuffer, FramebufferAddressHash> framebuffers;
    // Ordered, so that the copy reused among equals is always the same one.
    std::map<std::uint64_t, TileCopy> tileCopies;
    // Reinterpretation key hash to the destination tile-copy id.
    std::unordered_map<std::uint64_t, std::uint64_t> reinterpretations;
    std::unique_ptr<Tarvis::RenderTexture> dummyTLUT;
    // One per reinterpretation of a frame, reused frame after frame.
    std::vector<std::unique_ptr<FramebufferReinterpretDescriptorSet>> reinterpretSets;
    std::uint32_t reinterpretCount = 0;
    std::list<TMEMRegion> regions; // newest first
    FramebufferStoragePool storagePool;

private:
    void recordCreateTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                              const RAMSnapshotBuffer& snapshots, RenderTargetManager& targetManager,
                              std::uint32_t step, FramebufferOperationScratch& scratch,
                              const ShaderLibrary& shaderLibrary);
    void recordReinterpretTile(RenderWorker* worker, const FramebufferOperation& operation, TextureCache* textureCache,
                               std::uint64_t frameId, bool usesHDR, FramebufferOperationScratch& scratch);
    // The texture tile copies and reinterpretations size their textures by.
    void ensureTileTexture(RenderWorker* worker, TileCopy& copy, bool usesHDR);
    Tarvis::RenderTexture* dummyPalette(RenderWorker* worker);

    // Null, with the one-time line, when the framebuffer's RAM leaves guest
    // memory.
    std::optional<std::span<const std::uint8_t>> framebufferRAM(const GuestMemoryView& memory,
                                                                const Framebuffer& framebuffer);

    std::uint32_t workloadsInFlight_;
    std::uint64_t tileCopyGeneration_ = 0;
    std::uint64_t writeTimestamp_ = 0;
    std::uint64_t largestTileCopyId_ = 0;
    bool reportedOutsideMemory_ = false;
};

} // namespace Plix
