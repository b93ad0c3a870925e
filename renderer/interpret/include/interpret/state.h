#pragma once
// The recording state of the frame being built, as far as the display-list
// walk uses it: the return stack of nested lists, access to RDRAM, the
// extended command set's opcode and per-frame values, and draw-call groups.
// Everything here runs on the thread that submits display lists.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/profiling_timer.h"
#include "interpret/display_list.h"
#include "interpret/draw_attribute.h"
#include "interpret/draw_call_group.h"
#include "interpret/framebuffer_pair_flush_reason.h"
#include "interpret/guest_memory_view.h"
#include "interpret/rdp.h"
#include "interpret/rsp.h"
#include "interpret/state_stand_ins.h"
#include "targets/framebuffer_manager.h"
#include "targets/framebuffer_operation.h"

namespace Plix {

class Interpreter;
class TextureCache;
class Workload;
struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct UserConfiguration;

class State {
public:
    // `memory` is the part of guest memory the renderer may read and write.
    explicit State(GuestMemoryView memory);

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The host address of an RDRAM byte offset. Not checked: whoever reads
    // or writes through it checks the range first (commandInMemory), and
    // everything else reads through `memory`.
    std::uint8_t* fromRDRAM(std::uint32_t address) const { return memory.hostAddress(address); }
    // Whether the whole command at `command` lies in the view of guest memory.
    bool commandInMemory(const DisplayList* command) const;

    void pushReturnAddress(DisplayList* command);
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

    // Closes the draw call being built.
    void flush();
    // The next primitive brings this attribute of the draw call up to date.
    void markAttributeChanged(DrawAttribute attribute);
    // Ends the current framebuffer pair; the next primitive opens another.
    void closeFramebufferPair(FramebufferPairFlushReason reason);
    // Looks for CPU writes into tracked framebuffers before a list.
    void checkFramebufferRAM();

    const GuestMemoryView memory;

    RSP rsp;
    RDP rdp;

    // Whether a texture pack replaces the texture of this hash; false
    // without packs.
    bool hasReplacement(std::uint64_t hash) const;

    // Set by the owner: the interpreter that walks the lists, and the
    // workload being recorded.
    Interpreter* interpreter = nullptr;
    Workload* workload = nullptr;
    // The application's configurations, set by the owner before the first
    // display list. Null reads as every switch off.
    EmulatorConfiguration* emulatorConfiguration = nullptr;
    EnhancementConfiguration* enhancementConfiguration = nullptr;
    UserConfiguration* userConfiguration = nullptr;
    // Asked by hasReplacement; null: no texture pack replaces anything.
    TextureCache* textureCache = nullptr;

    FramebufferManager framebufferManager;
    // Tile copies and RAM uploads decided while a pair is recorded; they go
    // with the pair when it closes.
    std::vector<FramebufferOperation> pendingFramebufferOperations;

    DrawCallGroup drawCallGroup;
    std::vector<DisplayList*> displayListStack;
    std::uint32_t currentDisplayListAddress = 0;
    std::uint64_t displayListCounter = 0;
    bool checkFramebufferRAMPending = true;

    ProfilingTimer displayListTimer;

    // Per-frame values of the extended command set, back to these at every
    // full sync.
    std::array<float, 4> extendedScale = {8092.0f, 8092.0f, 0.0f, 0.0f};
    std::uint16_t refreshRateOverride = 0xFFFF; // none given
    std::uint8_t renderToRAMOverride = 0xFF;    // follow the configuration
    float extendedFloat = 1.0f;
    bool extendedFlag = false; // direct addressing

    // Each kind of access outside guest memory is reported once.
    bool reportedCommandOutside = false;
    bool reportedRawCommandOutside = false;

    StandInCalls standIns;
};

} // namespace Plix
