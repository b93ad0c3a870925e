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
// The known microcodes' segments lie after the image, each at a fixed
// place (a load-microcode command inside a list may name them too); rows
// of the signature database are added for them once. Guest memory is 4 MiB,
// zero past the segments, so the lists' framebuffers may lie in it.
//
// The walk's own limits are the only bound, its command budget set lower
// than a game's so that a list without an end costs milliseconds.

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
constexpr std::uint64_t commandBudget = 1 << 16;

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

// What outlives the inputs: the recording device and the objects the full
// sync draws and uploads with. Its call log is emptied after each input.
struct Gpu {
    Gpu() { library.setupCommonShaders(renderInterface, device); }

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
};

// One input's renderer: a fresh state, interpreter and texture cache (whose
// textures age by the state's frame counter), linked as the application
// links them, without the frame queues: the two workloads take turns.
struct Renderer {
    Renderer(Gpu& gpu, std::vector<std::uint8_t>& memory, std::uint8_t switches)
        : textureCache(gpu.textureWorker.get(), gpu.copyWorker.get(), &gpu.library),
          state(std::make_unique<State>(GuestMemoryView(memory.data(), memory.size()))) {
        emulator.renderToRAM = (switches & 1) != 0;
        emulator.copyWithGPU = (switches & 2) != 0;
        user.developerMode = (switches & 4) != 0;
        StateSetup links;
        links.interpreter = interpreter.get();
        links.device = &gpu.device;
        links.framebufferWorker = gpu.framebufferWorker.get();
        links.shaderLibrary = &gpu.library;
        links.bufferUploaders = {gpu.uploaders[0].get(), gpu.uploaders[1].get(), gpu.uploaders[2].get()};
        links.textureCache = &textureCache;
        links.emulatorConfiguration = &emulator;
        links.enhancementConfiguration = &enhancement;
        links.userConfiguration = &user;
        interpreter->state = state.get();
        interpreter->commandBudget = commandBudget;
        state->workload = first.get();
        state->nextWorkload = second.get();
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
    TextureCache textureCache;
    std::unique_ptr<Interpreter> interpreter = std::make_unique<Interpreter>();
    std::unique_ptr<Workload> first = std::make_unique<Workload>();
    std::unique_ptr<Workload> second = std::make_unique<Workload>();
    std::unique_ptr<State> state;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> segments = makeSegments();
    static Gpu gpu;

    if (size < 2) return 0;
    const std::uint8_t switches = data[0];
    const std::uint32_t taskCount = data[1] % maxTasks + 1;
    constexpr std::size_t taskBytes = 5;
    const std::size_t headerSize = 2 + taskCount * taskBytes;
    if (size < headerSize + sizeof(DisplayList)) return 0;

    // Kept between inputs only to spare the allocation: every byte is
    // written anew.
    static std::vector<std::uint8_t> memory(memorySize);
    const std::size_t imageSize = std::min(size - headerSize, maxImage) / sizeof(DisplayList) * sizeof(DisplayList);
    std::memcpy(memory.data(), data + headerSize, imageSize);
    std::fill(memory.begin() + imageSize, memory.begin() + segmentsAt, 0);
    std::memcpy(memory.data() + segmentsAt, segments.data(), segments.size());
    std::fill(memory.begin() + segmentsEnd, memory.end(), 0);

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
        // Nothing may still read the workloads when they go.
        for (const std::unique_ptr<BufferUploader>& uploader : gpu.uploaders)
            uploader->wait();
    }
    gpu.device.log().clear();
    return 0;
}
