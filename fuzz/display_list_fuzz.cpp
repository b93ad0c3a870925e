// Graphics tasks over any RDRAM image, as the game's renderer context hands
// them to the renderer: each task's microcode is identified from its text
// and data segments, its list walked through that microcode's table (or
// its bytes fed to the raw RDP walk), and the frame closed by the real full
// sync, with TMEM loads replayed and tiles hashed into a texture cache on
// the recording render device. Several tasks, and so several frames, come
// from one input, each full sync leaving the next frame to the one after.
//
// Input: a header, then the image (at most 64 KiB, at RDRAM 0).
//   byte 0     switches: bit 0 render to RAM, bit 1 copy with GPU, bit 2
//              developer mode
//   byte 1     tasks - 1 (taken modulo maxTasks)
//   per task   one byte choosing the microcode (modulo the microcodes
//              below and one more, the raw RDP walk), then the list's
//              offset in the image (32-bit little endian, taken modulo the
//              image and rounded down to a command)
// The known microcodes' segments lie after the image's 64 KiB, each at a
// fixed place (a load-microcode command inside a list may name them too);
// rows of the signature database are added for them once. The rest of the
// image's 64 KiB holds end-of-list commands of both numberings (0xB8 and
// 0xDF, each a no-op to the other family), so that a list running off its
// image ends there instead of walking no-ops to the budget, which most
// inputs did. Guest memory is 4 MiB, zero past the segments, so the lists'
// framebuffers may lie in it.
//
// The walk's own limits are the only bound, its command budget set far
// lower than a game's: a list that loops, or that calls into the zero
// memory, costs about a millisecond.

#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/render_worker.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "interpret/ucode_database.h"
#include "recording_render_device.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"

namespace {

using namespace Plix;

constexpr std::size_t maxImage = 1 << 16;
constexpr std::uint32_t maxTasks = 4;
constexpr std::uint64_t commandBudget = 1 << 12;

// One of each family, and the flags and lighting its commands read.
constexpr const char* microcodeNames[] = {
    "2.0H, 02-12-97 (F3D SDK Unknown)",
    "SW Version: 2.0G, 09-30-96 (GE007)",
    "SW Version: Unknown (PD)",
    "SW Version: 2.0D, 04-01-96 (Wave Race)",
    "F3DEX 1.23",
    "F3DEX.NoN 1.23",
    "F3DEX2.fifo 2.08",
    "F3DEX2.fifo 2.04H",
    "F3DEX2.fifo 2.08 (POSLIGHT)",
    "F3DZEX2.NoN.fifo 2.08J",
    "L3DEX2.fifo 2.08",
    "S2DEX 1.07",
    "S2DEX2.fifo 2.08",
    "F3DTEX/A 1.23",
};
constexpr std::uint32_t microcodeCount = std::size(microcodeNames);

// Each microcode's text segment, then its data segment, after the image:
// room for the largest window of each signature table. Past them guest
// memory is zero up to 4 MiB, where the lists' framebuffers may lie.
constexpr std::uint32_t segmentsAt = maxImage;
constexpr std::uint32_t textRoom = 0x2000, dataRoom = 0x1000;
constexpr std::uint32_t textWindow = 0x1000, dataWindow = 0x400;
constexpr std::uint32_t segmentsEnd = segmentsAt + microcodeCount * (textRoom + dataRoom);
constexpr std::uint32_t memorySize = 4 << 20;

constexpr std::uint32_t textAt(std::uint32_t microcode) { return segmentsAt + microcode * (textRoom + dataRoom); }
constexpr std::uint32_t dataAt(std::uint32_t microcode) { return textAt(microcode) + textRoom; }

// The segments' bytes, distinct for each microcode, with their signature
// rows added once per process.
std::vector<std::uint8_t> makeSegments() {
    std::vector<std::uint8_t> segments(segmentsEnd - segmentsAt);
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (std::uint8_t& byte : segments) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        byte = static_cast<std::uint8_t>(seed);
    }
    for (std::uint32_t microcode = 0; microcode < microcodeCount; microcode++) {
        const UCodeInfo* info = findUCodeInfo(microcodeNames[microcode]);
        if (info == nullptr) __builtin_trap();
        const std::uint8_t* text = segments.data() + (textAt(microcode) - segmentsAt);
        const std::uint8_t* data = segments.data() + (dataAt(microcode) - segmentsAt);
        addSignatureRow(UCodeSegment::Text, {textWindow, XXH3_64bits(text, textWindow), {info}});
        addSignatureRow(UCodeSegment::Data, {dataWindow, XXH3_64bits(data, dataWindow), {info}});
    }
    return segments;
}

// Guest memory, mapped once per process as a private copy of its fixed
// contents (the end-of-list commands, the segments, zero). Between inputs
// the written pages are dropped and read the fixed contents again, so each
// input costs only the pages it touched (its image, what render to RAM
// wrote): clearing all 4 MiB cost more than most inputs' walks.
class GuestImage {
public:
    explicit GuestImage(const std::vector<std::uint8_t>& segments) {
        const int file = memfd_create("display_list_fuzz", MFD_CLOEXEC);
        if (file < 0 || ftruncate(file, memorySize) != 0) __builtin_trap();
        void* fixed = mmap(nullptr, memorySize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (fixed == MAP_FAILED) __builtin_trap();
        auto* bytes = static_cast<std::uint8_t*>(fixed);
        constexpr std::uint32_t ends[4] = {0xB8000000, 0, 0xDF000000, 0};
        for (std::uint32_t at = 0; at < segmentsAt; at += sizeof(ends))
            std::memcpy(bytes + at, ends, sizeof(ends));
        std::memcpy(bytes + segmentsAt, segments.data(), segments.size());
        munmap(fixed, memorySize);
        void* mapping = mmap(nullptr, memorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0);
        close(file);
        if (mapping == MAP_FAILED) __builtin_trap();
        bytes_ = static_cast<std::uint8_t*>(mapping);
    }
    ~GuestImage() { munmap(bytes_, memorySize); }
    GuestImage(const GuestImage&) = delete;
    GuestImage& operator=(const GuestImage&) = delete;

    // The image at 0, over the fixed contents.
    void load(const std::uint8_t* image, std::size_t imageSize) {
        if (madvise(bytes_, memorySize, MADV_DONTNEED) != 0) __builtin_trap();
        std::memcpy(bytes_, image, imageSize);
    }
    std::uint8_t* data() const { return bytes_; }

private:
    std::uint8_t* bytes_ = nullptr;
};

// Back to a new workload, its GPU buffers kept so that the recording
// device does not make and zero-fill them again for every input. reset()
// keeps what a game carries from frame to frame; none of it may carry from
// one input to the next.
void renew(Workload& workload) {
    static const Workload fresh;
    workload.reset();
    workload.viewSize = fresh.viewSize;
    workload.debugViewOptions = fresh.debugViewOptions;
    workload.debuggerCamera = fresh.debuggerCamera;
    workload.presentId = fresh.presentId;
    workload.repeated = fresh.repeated;
    workload.extendedScale = fresh.extendedScale;
    workload.ungroupedWorldTransforms.clear();
}

// What outlives the inputs: the recording device, the objects the full sync
// draws and uploads with, the texture cache with its threads and the two
// workloads the full syncs take turns with. After each input the workloads,
// the call log and the texture cache are emptied, so that no input sees an
// earlier one's frames or textures.
struct Gpu {
    Gpu() { library.setupCommonShaders(renderInterface, device); }

    void endInput() {
        // Emptied now rather than when the next input begins, so that what an
        // input's frames allocated is freed within that input: libFuzzer runs
        // an input again, looking for a leak, whenever it allocated more
        // than it freed.
        for (Workload& workload : workloads)
            renew(workload);
        // At the last frame there is every texture is past its eviction
        // limit; the lock round lets the evicted ones go.
        textureCache.waitForGPUUploads();
        textureCache.incrementLock();
        textureCache.evictTextures(std::numeric_limits<std::uint64_t>::max(), evictedHashes);
        textureCache.decrementLock();
        device.log().clear();
    }

    render_double::RecordingRenderInterface renderInterface;
    render_double::RecordingRenderDevice device;
    ShaderLibrary library{false, false};
    std::unique_ptr<RenderWorker> framebufferWorker =
        createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    std::unique_ptr<RenderWorker> textureWorker =
        createRenderWorker(&device, "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
    std::unique_ptr<RenderWorker> copyWorker =
        createRenderWorker(&device, "Texture Copy", Tarvis::RenderCommandListType::COPY);
    std::array<std::unique_ptr<BufferUploader>, 3> uploaders{std::make_unique<BufferUploader>(&device),
                                                             std::make_unique<BufferUploader>(&device),
                                                             std::make_unique<BufferUploader>(&device)};
    TextureCache textureCache{textureWorker.get(), copyWorker.get(), &library};
    std::array<Workload, 2> workloads;
    std::vector<std::uint64_t> evictedHashes;
};

// One input's renderer: a fresh state and interpreter over the kept objects
// (textures age by the state's frame counter), linked as the application
// links them, without the frame queues: the two workloads take turns.
struct Renderer {
    Renderer(Gpu& gpu, const GuestImage& memory, std::uint8_t switches)
        : state(std::make_unique<State>(GuestMemoryView(memory.data(), memorySize))) {
        emulator.renderToRAM = (switches & 1) != 0;
        emulator.copyWithGPU = (switches & 2) != 0;
        user.developerMode = (switches & 4) != 0;
        StateSetup links;
        links.interpreter = interpreter.get();
        links.device = &gpu.device;
        links.framebufferWorker = gpu.framebufferWorker.get();
        links.shaderLibrary = &gpu.library;
        links.bufferUploaders = {gpu.uploaders[0].get(), gpu.uploaders[1].get(), gpu.uploaders[2].get()};
        links.textureCache = &gpu.textureCache;
        links.emulatorConfiguration = &emulator;
        links.enhancementConfiguration = &enhancement;
        links.userConfiguration = &user;
        interpreter->state = state.get();
        interpreter->commandBudget = commandBudget;
        state->workload = &gpu.workloads[0];
        state->nextWorkload = &gpu.workloads[1];
        state->setup(links);
        state->rdp.setGBI();
        // Walks that leave the image are the common case here; their one-time
        // lines would otherwise be printed for every input.
        state->reportedCommandOutside = true;
        state->reportedRawCommandOutside = true;
        state->reportedReturnStackFull = true;
        state->reportedCommandBudget = true;
    }

    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
    std::unique_ptr<Interpreter> interpreter = std::make_unique<Interpreter>();
    std::unique_ptr<State> state;
};

} // namespace

// libFuzzer's plain schedule instead of entropic, put before the command
// line's flags so that one given there still wins. Entropic keeps a count
// for each of the 15,000-odd features an input reaches and looks most of
// them up among the rarest, which took a fifth of the time here, more than
// half of what the inputs themselves took; over the half minute `make fuzz`
// gives a target the plain schedule ran more inputs and reached more
// coverage.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static char plainSchedule[] = "-entropic=0";
    static std::vector<char*> arguments;
    if (*argc < 1) return 0;
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, plainSchedule);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> segments = makeSegments();
    static Gpu gpu;
    static GuestImage memory(segments);

    if (size < 2) return 0;
    const std::uint8_t switches = data[0];
    const std::uint32_t taskCount = data[1] % maxTasks + 1;
    constexpr std::size_t taskBytes = 5;
    const std::size_t headerSize = 2 + taskCount * taskBytes;
    if (size < headerSize + sizeof(DisplayList)) return 0;

    const std::size_t imageSize = std::min(size - headerSize, maxImage) / sizeof(DisplayList) * sizeof(DisplayList);
    memory.load(data + headerSize, imageSize);

    {
        Renderer renderer(gpu, memory, switches);
        Interpreter& interpreter = *renderer.interpreter;
        State& state = *renderer.state;
        for (std::uint32_t task = 0; task < taskCount; task++) {
            const std::uint8_t* entry = data + 2 + task * taskBytes;
            std::uint32_t start = 0;
            std::memcpy(&start, entry + 1, 4);
            start = static_cast<std::uint32_t>(start % imageSize) & ~7u;
            auto* first = reinterpret_cast<DisplayList*>(memory.data() + start);
            const std::uint32_t microcode = entry[0] % (microcodeCount + 1);
            state.rsp.reset();
            if (microcode == microcodeCount) {
                interpreter.processRDPLists(start, first, reinterpret_cast<DisplayList*>(memory.data() + imageSize));
            } else {
                interpreter.loadUCodeGBI(textAt(microcode), dataAt(microcode), true);
                if (interpreter.currentGBI != nullptr) interpreter.processDisplayLists(start, first);
            }
            state.fullSync();
        }
        // The uploads read the workloads' arrays, which the next input empties.
        for (const std::unique_ptr<BufferUploader>& uploader : gpu.uploaders)
            uploader->wait();
    }
    gpu.endInput();
    return 0;
}
