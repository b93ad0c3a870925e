#pragma once
// The recording state of the frame the game is building: the RSP and RDP
// models the command handlers update, the draw call under construction, the
// trackers of the game's framebuffers and of the render targets that stand
// for them, the texture hashes already uploaded, the presets and the
// inspector's picker, the timers, and the per-frame values of the extended
// command set.
//
// Handlers mark what they change; before new geometry the draw call under
// construction is closed into the current workload when anything changed,
// and the changes are copied into the next one (draw_call_building.cpp).
//
// Everything here runs on the thread that submits display lists; other
// threads only see what the full sync and the screen update publish.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "app/profiling_timer.h"
#include "app/vi_history.h"
#include "interpret/display_list.h"
#include "interpret/draw_attribute.h"
#include "interpret/draw_call.h"
#include "interpret/draw_call_group.h"
#include "interpret/framebuffer_pair_flush_reason.h"
#include "interpret/guest_memory_view.h"
#include "interpret/inspector_state.h"
#include "interpret/rdp.h"
#include "interpret/rsp.h"
#include "interpret/state_setup.h"
#include "targets/framebuffer_manager.h"
#include "targets/framebuffer_operation.h"
#include "targets/framebuffer_storage_pool.h"
#include "targets/render_target_manager.h"
#include "textures/uploaded_texture_set.h"

namespace Plix {

class DrawBufferDescriptorHolder;
class FramebufferRenderer;
class RenderFramebufferCache;
class Workload;
struct DrawCallTile;
struct FramebufferPair;
struct DrawCallTileParams;

class State {
public:
    // Called with the state after it set a bit of the MI interrupt word.
    using CheckInterrupts = std::function<void(State&)>;

    // `memory` is the part of guest memory the renderer may read and write;
    // `miInterrupt` stands for the MI interrupt register (null: interrupts
    // are not raised, as in tests). The RSP and RDP are reset and every
    // attribute is marked, so the first draw call copies all of them.
    explicit State(GuestMemoryView memory, std::uint32_t* miInterrupt = nullptr, CheckInterrupts checkInterrupts = {});
    ~State();

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Once the application's render objects exist, and again whenever they
    // are replaced: keeps the links and makes the state's own GPU objects,
    // replacing those of an earlier setup.
    void setup(const StateSetup& setup);
    // The antialiasing setting changed: every render target and cached
    // framebuffer goes, and the next frame makes them at the new sample
    // count. Only while the workload and present queues are idle.
    void updateMultisampling();
    // msaaIndex from the render-target manager's sample count: 1, 2, 4 and 8
    // samples give 0 to 3; any other count leaves it as it is.
    void updateMSAAIndex();

    void dpInterrupt();
    void spInterrupt();

    // The host address of an RDRAM byte offset. Not checked: whoever reads
    // or writes through it checks the range first (commandInMemory), and
    // everything else reads through `memory`.
    std::uint8_t* fromRDRAM(std::uint32_t address) const { return memory.hostAddress(address); }
    // Whether the whole command at `command` lies in the view of guest memory.
    bool commandInMemory(const DisplayList* command) const;

    // Calls open at once; game lists nest a handful.
    static constexpr std::size_t maxDisplayListDepth = 256;
    // False, with a one-time message, when maxDisplayListDepth calls are
    // already open: the caller then ends the walk.
    [[nodiscard]] bool pushReturnAddress(DisplayList* command);
    // Null when the stack is empty.
    DisplayList* popReturnAddress();

    void setExtendedOpcode(std::uint32_t value);
    void clearExtendedOpcode();
    void setRefreshRate(std::uint16_t value);
    void setRenderToRAM(std::uint8_t value);
    void setExtendedFloat(float value);
    void setDirectAddressing(std::uint8_t value);
    // Quarter units: each value / 4.
    void setExtendedScale(std::int16_t x, std::int16_t y);

    // Groups the draw calls made until the next endDrawCallGroup under `key`,
    // compared by address only.
    void beginDrawCallGroup(const void* key);
    // Appends the open group to the workload when it drew anything.
    void endDrawCallGroup();

    // Draw-call building. Before a primitive adds geometry its handler calls
    // flushIfAttributesChanged; when that closed a draw call, the handler
    // writes the primitive's own fields into drawCall and then calls
    // applyChangedAttributes.
    void markAttributeChanged(DrawAttribute attribute) { changedAttributes |= drawAttributeBit(attribute); }
    // Closes the draw call under construction when any attribute changed;
    // whether one had.
    bool flushIfAttributesChanged();
    // Closes the draw call under construction into the current framebuffer
    // pair; nothing when it has no triangle.
    void flush();
    // Copies every changed attribute from the RSP and RDP into the draw call
    // under construction and clears the change flags.
    void applyChangedAttributes();
    // Ends the current framebuffer pair; the next primitive opens another.
    // A pair is closed once: a second call before a new pair does nothing.
    void closeFramebufferPair(FramebufferPairFlushReason reason);
    // Before a list, once after each full sync: looks for CPU writes into
    // tracked framebuffers and uploads what changed.
    void checkFramebufferRAM();

    // The RDP's full sync: the frame is closed, its shaders and textures are
    // requested, its draw data uploaded, and it is published (when the state
    // is linked to the queues) before the next one is begun. Once the
    // program is closing (`closing`) it takes no new work: the frame is
    // dropped before anything is queued or submitted for it, or, when the
    // quit came during the ubershader's first build, as soon as that wait
    // gives up; later, a frame drawn back into RDRAM is not submitted, the
    // draw data is not copied, and the frame is dropped, not published.
    // Nothing will draw any more, and each of those would wait on the
    // driver.
    void fullSync();
    // Whether the embedding program is closing (StateSetup::quitRequested).
    bool closing() const { return links.quitRequested && links.quitRequested(); }
    // Replays the loads of the pair's draw calls from `loadCursor` on and
    // requests the textures of their tiles from `tileCursor` on; both end
    // past what was handled.
    void requestTileTextures(std::uint32_t pairIndex, std::uint32_t& loadCursor, std::uint32_t& tileCursor);
    // A tile that reads a tile copy under another pixel size or format gets
    // the copy reinterpreted before the pair draws; the tile then names the
    // reinterpreted copy.
    void reinterpretTileCopy(FramebufferPair& pair, const DrawCall& drawCall, DrawCallTile& tile);
    // One VI state: feeds the VI history and publishes a present request when
    // the picture may have changed (always when `fromFullSync`).
    void updateScreen(const VI& vi, bool fromFullSync);
    // Render to RAM. The framebuffers a pair draws into, and the rows of them
    // it drew.
    struct PairFramebuffers {
        Framebuffer* color = nullptr;
        Framebuffer* depth = nullptr;
        std::uint32_t height = 0;
        std::uint32_t colorWidth = 0;
        std::uint32_t depthWidth = 0; // 0 without depth
        std::uint32_t colorTop = 0;
        std::uint32_t colorBottom = 0;
        std::uint32_t depthTop = 0;
        std::uint32_t depthBottom = 0;
    };
    // The targets they are drawn in, and the size to draw at.
    struct PairTargets {
        PairFramebuffers framebuffers;
        RenderTargetKey colorKey;
        RenderTargetKey depthKey;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    // False when the pair's colour draw area is empty.
    bool pairDrawsAnything(std::uint32_t pairIndex, PairFramebuffers& out);
    bool prepareFramebufferPairTargets(std::uint32_t pairIndex, PairTargets& out);
    // Depth targets follow their colour targets' sizes (with `resize`); the
    // cached render framebuffers of every target whose size changed go.
    void resizeFrameTargets(bool resize);
    // Draws pairs [renderedPairCount, end) and reads them back into RDRAM.
    void renderFramebufferPairs(std::uint32_t end);
    // The developer inspector's window for this frame (StateSetup::inspect),
    // showing `shown`: the frame being published, or the one repeated while
    // paused, which the workload thread is then done with.
    void inspect(Workload& shown) {
        inspectedWorkload = &shown;
        if (links.inspect) links.inspect(*this);
        inspectedWorkload = nullptr;
    }

    // The last step of a full sync: the next workload is begun for the next
    // frame, the framebuffer tracking starts over and every per-frame value
    // of the extended command set returns to its default.
    void resetAfterFullSync();

    // Whether a texture pack replaces the texture of this hash; false
    // without packs.
    bool hasReplacement(std::uint64_t hash) const;

    // The emulator configuration's switches, off without a configuration.
    bool copyWithGPU() const;
    // Whether this frame is drawn back into RDRAM at its full sync.
    bool renderToRAMThisFrame() const;

    // Host links.
    const GuestMemoryView memory;
    std::uint32_t* miInterrupt = nullptr;
    CheckInterrupts checkInterrupts;

    RSP rsp;
    RDP rdp;

    UploadedTextureSet uploadedTextures;

    FramebufferManager framebufferManager;
    FramebufferStoragePool framebufferStorage;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer; // made by setup
    RenderTargetManager renderTargetManager;
    std::unique_ptr<RenderFramebufferCache> framebufferCache;          // made by setup
    std::unique_ptr<DrawBufferDescriptorHolder> drawBufferDescriptors; // made by setup

    std::uint64_t frameCounter = 0; // full syncs completed
    std::vector<std::uint64_t> evictedTextureHashes;
    // Made by the frames drawn back into RDRAM for pairs without a depth
    // image; dropped when the sample count changes.
    std::unique_ptr<RenderTarget> depthStandIn;

    // The draw call under construction. The fields after changedAttributes
    // are the full sync's and stay zero here.
    DrawCall drawCall;
    // One bit per DrawAttribute changed since the draw call was last brought
    // up to date.
    std::uint32_t changedAttributes = 0;

    DrawCallGroup drawCallGroup;
    // CPU writes into framebuffers uploaded at the start of a list, and the
    // framebuffers they made worthless; they go with the pair when it closes.
    // Tile copies of framebuffer loads join the operations.
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<std::uint32_t> discardedFramebuffers;
    std::vector<DisplayList*> displayListStack;
    // Words that RDPHALF commands leave for the next command that needs them
    // (branch targets, a microcode's data address).
    std::uint32_t rdpHalf1 = 0;
    std::uint32_t rdpHalf2 = 0;
    std::vector<Framebuffer*> changedFramebuffers; // scratch of checkFramebufferRAM
    std::uint32_t currentDisplayListAddress = 0;
    std::uint64_t displayListCounter = 0;
    bool checkFramebufferRAMPending = true;

    std::uint32_t lastWorkloadCursor = 0; // the workload-queue slot last published
    // The VI registers and the hash of the picture the last screen update
    // saw, and the screen updates since the picture last changed.
    VI lastVI;
    std::uint64_t lastVIFramebufferHash = 0;
    std::uint32_t screenUpdatesSincePictureChange = 0;
    // The last three VI states shown, with the screen updates each lasted.
    VIHistory viHistory;

    // Presets by name. Nothing fills them but the inspector and tests; the
    // full sync applies them to every frame.
    PresetDrawCallLibrary drawCallLibrary;
    PresetLightsMap lightsPresets;
    PresetMaterialMap materialPresets;
    PresetSceneMap scenePresets;
    DrawCallLibraryInspector drawCallLibraryInspector;
    DrawCallPicker drawCallPicker;
    // The free camera's mouse at its previous update: x, y and two lanes
    // that stay 0.
    std::array<std::int32_t, 4> cameraMouseState{};
    // The inspector changed the persistent configuration; the application
    // saves it and clears this.
    bool configurationSaveRequested = false;
    // Where the inspector asked for textures to be dumped (empty: no
    // dumping); the full sync dumps each texture it meets there once (the
    // uploaded set keeps which).
    std::filesystem::path textureDumpFolder;

    ProfilingTimer displayListTimer;  // "Display List (CPU)"
    ProfilingTimer screenUpdateTimer; // "Update Screen (CPU)"
    ProfilingTimer viChangedTimer;    // "Update Screen (VI Changed)"

    // Ids last given to a published workload and present request.
    std::uint64_t workloadCounter = 0;
    std::uint64_t presentCounter = 0;
    std::uint32_t renderToRAMPassCounter = 0;
    // Render to RAM: the first pair not drawn yet in this frame, and the
    // draw-call tiles resolved for the GPU so far.
    std::uint32_t renderedPairCount = 0;
    std::uint32_t resolvedTileCount = 0;

    std::uint32_t msaaIndex = 0; // log2 of the render sample count

    StateSetup links;

    // Per-frame values of the extended command set, back to these after every
    // full sync. The scale is the period texture coordinates wrap at for the
    // matching of frames: 8092, not 8192.
    static constexpr std::array<float, 4> defaultExtendedScale = {8092.0f, 8092.0f, 0.0f, 0.0f};
    std::array<float, 4> extendedScale = defaultExtendedScale;
    std::uint16_t refreshRateOverride = 0xFFFF; // none given
    std::uint8_t renderToRAMOverride = 0xFF;    // follow the configuration
    bool vertexSpanOpen = false;                // draws count their vertices for the extended index buffer
    float extendedFloat = 1.0f;
    bool extendedFlag = false; // direct addressing

    // The interpreter that walks the lists, wired by the owner before the
    // first list (setup takes it from its record too).
    Interpreter* interpreter = nullptr;
    // The workload being recorded, and the one the next full sync begins.
    // Until the workload queue hands out its slots, the owner gives both and
    // each full sync swaps them.
    Workload* workload = nullptr;
    Workload* nextWorkload = nullptr;
    // The frame the inspector shows, only while inspect() runs.
    Workload* inspectedWorkload = nullptr;

    // Each kind of access outside guest memory is reported once, and so is
    // each limit of a walk.
    bool reportedCommandOutside = false;
    bool reportedRawCommandOutside = false;
    bool reportedReturnStackFull = false;
    bool reportedCommandBudget = false;

private:
    // The texture tiles of the draw call under construction, from the
    // combiner, the other modes and the RDP's tiles.
    void updateTextureTiles();
    void fillTextureTile(std::uint32_t rdpTile, DrawCallTile& tile, DrawCallTileParams& params);
    void updateLoadRange();
    // Full-sync steps (state_full_sync.cpp).
    void checkTextureTiles(bool developerMode);
    void describeDrawCalls(bool developerMode);
    void uploadFrameData();
    void applyPresets();
    void presentEarly();
    void prepareRenderToRAM();
    void beginRenderToRAMBatch();
    void renderToRAMBatches(std::uint32_t& loadCursor, std::uint32_t& tileCursor);
    void finishRenderToRAM();
    bool repeatPausedFrame();
    bool uploadShownFramebuffer(const VI& vi, std::uint32_t viewWidth);
};

} // namespace Plix
