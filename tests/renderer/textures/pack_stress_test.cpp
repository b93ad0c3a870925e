// Texture packs loaded and unloaded over and over while a frame thread
// queues uploads and reads the texture map, on the recording render device:
// nothing may reach a texture the pool handed back, index a pack that is
// gone, or race. Meant for `make tsan` and an AddressSanitizer build, where
// a fault is a report; alone it checks the counts that must come back.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/render_worker.h"
#include "recording_render_device.h"
#include "targets/shader_library.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"

namespace {

using namespace render_double;
namespace fs = std::filesystem;

void copyFile(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Hashes 1..24 in every pack; each operation for a third of them.
std::string database(const char* operation) {
    std::string json = R"({"configuration": {"defaultOperation": ")" + std::string(operation) +
                       R"("}, "textures": [)";
    for (int hash = 1; hash <= 24; hash++) {
        json += hash == 1 ? "" : ", ";
        const char* own = hash % 3 == 0 ? "stream" : hash % 3 == 1 ? "stall" : "preload";
        json += R"({"path": "img)" + std::to_string(hash % 6) + R"(", "hashes": {"plix": ")" +
                Plix::hashToString(static_cast<std::uint64_t>(hash)) + R"("}, "operation": ")" + own + R"("})";
    }
    return json + "]}";
}

TEST(pack_stress, pack_stress_loads_and_unloads_while_uploads_and_streams_run) {
    test_files::TempFolder temp("pack_stress");
    ASSERT_FALSE(temp.path().empty());
    const char* images[] = {"png_palette.png", "png_trns.png", "bc1_1x1.dds"};
    for (int pack = 0; pack < 2; pack++) {
        const fs::path folder = temp.path() / ("pack" + std::to_string(pack));
        fs::create_directories(folder);
        std::ofstream(folder / "plix.json") << database(pack == 0 ? "stream" : "stall");
        for (int image = 0; image < 6; image++) {
            const char* name = images[(image + pack) % 3];
            const std::string extension = fs::path(name).extension().string();
            copyFile(fs::path(DDS_FIXTURES) / name, folder / ("img" + std::to_string(image) + extension));
        }
        copyFile(fs::path(LOW_MIP_FIXTURES) / "two_records.bin", folder / "plix-low-mip-cache.bin");
    }
    const std::vector<Plix::NamedWidePath> loads[] = {
        {{temp.path() / "pack0", "pack0"}},
        {{temp.path() / "pack0", "pack0"}, {temp.path() / "pack1", "pack1"}},
        {{temp.path() / "pack1", "pack1"}},
    };

    RecordingRenderDevice device;
    {
        auto direct = Plix::createRenderWorker(&device, "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
        auto copy = Plix::createRenderWorker(&device, "Texture Copy", Tarvis::RenderCommandListType::COPY);
        Plix::ShaderLibrary shaders(false, false);
        Plix::TextureCache cache(direct.get(), copy.get(), 3, &shaders);
        // A small pool, so that evictions run all the time as well.
        cache.setReplacementPoolLimit(512);

        std::atomic<bool> stop = false;
        std::atomic<std::uint64_t> framesDone = 0;
        std::atomic<std::uint64_t> replacementsSeen = 0;
        std::thread frames([&] {
            const std::vector<std::uint8_t> tmem(4096, 0x33);
            std::uint64_t frame = 0;
            Plix::TextureSlotSnapshot snapshot;
            std::vector<std::uint64_t> evicted;
            Plix::TextureUse use;
            while (!stop) {
                frame++;
                for (std::uint64_t hash = 1; hash <= 24; hash++) {
                    if (!cache.useTexture(hash, frame, use)) {
                        cache.queueGPUUploadTMEM(hash, frame, tmem.data(), 4096, 4, 4, 0, Plix::TileDescriptor{},
                                                 false);
                    }
                }
                cache.incrementLock();
                cache.copySlots(snapshot);
                // What a frame does with the pointers: read the replacements.
                std::uint64_t bytes = 0;
                for (Plix::Texture* replacement : snapshot.replacements) {
                    if (replacement == nullptr) continue;
                    bytes += replacement->memorySize;
                    replacementsSeen++;
                }
                (void)bytes;
                cache.hasReplacement(frame % 24 + 1);
                cache.waitForGPUUploads();
                // Every few frames everything goes, so textures come back new.
                if (frame % 5 == 0) cache.evictTextures(frame + 200, evicted);
                cache.decrementLock();
                framesDone++;
            }
        });

        for (int round = 0; round < 30; round++) {
            // A few frames between the pack operations, so they meet batches
            // and streams of every kind.
            const std::uint64_t target = framesDone + 3;
            while (framesDone < target)
                std::this_thread::yield();
            if (round % 4 == 3) {
                cache.clearReplacements();
            } else {
                EXPECT_TRUE(cache.loadReplacementDirectories(loads[round % 3]));
            }
        }
        stop = true;
        frames.join();
        EXPECT_GT(replacementsSeen, 0u) << "the frames met replacements";
        cache.clearReplacements();
        cache.waitForGPUUploads();
    }
    // Every texture made, the replacements among them, was destroyed once.
    EXPECT_EQ(device.log().count("RenderDevice::createTexture"), device.log().count("~RenderTexture"));
}

} // namespace
