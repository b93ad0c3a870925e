// A texture pack folder of 20,000 and of 200,000 entries loaded into the
// texture cache on the recording render device, next to a plain
// std::filesystem::recursive_directory_iterator walk of the same folder: a
// load must list the pack and resolve every entry against that listing, so
// the walk is what it cannot do with less. Each pack (a "plix.json" and one
// small file per entry, in folders of 1,000) is written by the bench into a
// temporary folder. Most entries name their image without its extension and
// the image is a PNG, so the DDS looked for first is missing; every tenth
// has no path and is found by its file name. Prints each load's time over
// its walk's, and the process's peak resident memory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/render_worker.h"
#include "ratio_reporter.h"
#include "recording_render_device.h"
#include "targets/shader_library.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"

namespace {

namespace fs = std::filesystem;

constexpr int smallPack = 20000;
constexpr int largePack = 200000;
constexpr int filesPerFolder = 1000;

std::string hashText(int entry) {
    char text[17];
    std::snprintf(text, sizeof text, "%016x", entry + 1);
    return text;
}

// Writes the pack of `entries` into `folder`; false when a file did not write.
bool writePack(const fs::path& folder, int entries) {
    std::ofstream database(folder / "plix.json");
    database << R"({"configuration": {"defaultOperation": "stream", "hashVersion": 5}, "textures": [)";
    for (int entry = 0; entry < entries; entry++) {
        const std::string hash = hashText(entry);
        const std::string subfolder = "textures/" + std::to_string(entry / filesPerFolder);
        if (entry % filesPerFolder == 0) fs::create_directories(folder / subfolder);
        const bool automatic = entry % 10 == 0;
        const char* extension = entry % 4 == 1 ? ".dds" : ".png";
        const std::string file = subfolder + "/" + (automatic ? hash : "image" + std::to_string(entry)) + extension;
        std::ofstream(folder / file, std::ios::binary) << "image " << entry;
        database << (entry == 0 ? "" : ",") << "\n{";
        if (!automatic) database << R"("path": ")" << fs::path(file).replace_extension().string() << R"(", )";
        database << R"("hashes": {"plix": ")" << hash << R"("}})";
    }
    database << "\n]}\n";
    return static_cast<bool>(database);
}

struct Packs {
    test_files::TempFolder folder{"pack_load_bench"};
    std::map<int, fs::path> byEntries;

    Packs() {
        if (folder.path().empty()) return;
        for (int entries : {smallPack, largePack}) {
            const fs::path pack = folder.path() / ("pack" + std::to_string(entries));
            fs::create_directories(pack);
            if (writePack(pack, entries)) byEntries[entries] = pack;
        }
    }
};
std::unique_ptr<Packs> packs;

const fs::path* packFor(benchmark::State& state) {
    const auto found = packs->byEntries.find(static_cast<int>(state.range(0)));
    if (found != packs->byEntries.end()) return &found->second;
    state.SkipWithError("the bench's pack could not be written");
    return nullptr;
}

void pack_walk(benchmark::State& state) {
    const fs::path* pack = packFor(state);
    if (pack == nullptr) return;
    for (auto _ : state) {
        std::size_t files = 0;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(*pack))
            files += entry.is_regular_file() ? 1 : 0;
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(pack_walk)->Arg(smallPack)->Arg(largePack)->Unit(benchmark::kMillisecond)->UseRealTime();

void pack_load(benchmark::State& state) {
    const fs::path* pack = packFor(state);
    if (pack == nullptr) return;
    render_double::RecordingRenderDevice device;
    auto direct = Plix::createRenderWorker(&device, "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
    auto copy = Plix::createRenderWorker(&device, "Texture Copy", Tarvis::RenderCommandListType::COPY);
    Plix::ShaderLibrary shaders(false, false);
    Plix::TextureCache cache(direct.get(), copy.get(), 1, &shaders);
    const std::uint64_t lastHash = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        if (!cache.loadReplacementDirectory({*pack, pack->filename().string()})) {
            state.SkipWithError("the pack did not load");
            return;
        }
        // The pack is useless unless its last entry resolved.
        if (!cache.hasReplacement(lastHash)) {
            state.SkipWithError("the pack's last entry did not resolve");
            return;
        }
    }
}
BENCHMARK(pack_load)->Arg(smallPack)->Arg(largePack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernel's own count of the process's peak resident memory, in KiB; 0
// when it cannot be read.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 3);
    packs = std::make_unique<Packs>();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    packs.reset();
    for (int entries : {smallPack, largePack}) {
        const std::string suffix = "/" + std::to_string(entries) + "/real_time";
        const double walk = reporter.nanoseconds("pack_walk" + suffix);
        const double load = reporter.nanoseconds("pack_load" + suffix);
        if (walk > 0 && load > 0) {
            std::printf("pack of %d entries: walk %.1f ms, load %.1f ms, load / walk = %.2f\n", entries, walk / 1e6,
                        load / 1e6, load / walk);
        }
    }
    std::printf("peak resident memory: %.0f MiB\n", static_cast<double>(peakResidentKiB()) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
