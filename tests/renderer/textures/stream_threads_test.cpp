// The texture cache's stream threads on the recording render device, with
// a pack held in memory whose reads the test can hold and watch: how many
// threads the cache starts, newest request first, the load statistics,
// files told by their signature, shutdown with requests queued and a load
// in progress, and requests that must be dropped without ending the
// program. Run under ThreadSanitizer by `make tsan`.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/file_system.h"
#include "recording_render_device.h"
#include "recording_texture_workers.h"
#include "textures/replacement_limits.h"
#include "textures/texture_cache.h"

namespace {

using namespace render_double;

std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream file(std::filesystem::path(DDS_FIXTURES) / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What a pack in memory was asked, kept apart from the pack so that it
// outlives a cache that takes the pack with it.
class PackJournal {
public:
    void noteSizeQuery(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sizeQueries_.push_back(path);
        }
        changed_.notify_all();
    }
    // Notes the load; holds it while `hold` is set and the test has not
    // released it.
    void noteLoad(const std::string& path, bool hold) {
        std::unique_lock<std::mutex> lock(mutex_);
        loads_.push_back(path);
        changed_.notify_all();
        if (hold) changed_.wait(lock, [&] { return released_; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    void waitForSizeQueries(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return sizeQueries_.size() >= count; });
    }
    void waitForLoad(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return std::find(loads_.begin(), loads_.end(), path) != loads_.end(); });
    }
    std::vector<std::string> sizeQueries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizeQueries_;
    }
    std::vector<std::string> loads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> sizeQueries_;
    std::vector<std::string> loads_;
    bool released_ = false;
};

// A pack in memory, set up before the first request. Reads of `heldPath`
// wait until the journal is released; a size query of `slowPath` takes at
// least 2 ms; a read of `badAllocPath` throws std::bad_alloc, as the host
// would for a buffer it cannot give.
class MemoryPack : public Plix::FileSystem {
public:
    explicit MemoryPack(std::shared_ptr<PackJournal> journal) : journal(std::move(journal)) {}

    std::map<std::string, std::vector<std::uint8_t>> files;
    std::map<std::string, std::uint64_t> declaredSizes; // sizes that differ from the bytes held
    std::string heldPath;
    std::string slowPath;
    std::string badAllocPath;

    Plix::FileSystemIterator begin() const override { return Plix::FileSystemIterator(nullptr); }
    Plix::FileSystemIterator end() const override { return Plix::FileSystemIterator(nullptr); }
    bool exists(const std::string& path) const override { return files.contains(path); }
    std::string makeCanonical(const std::string& path) const override { return path; }

    std::uint64_t getSize(const std::string& path) const override {
        if (path == slowPath) {
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2)) {
            }
        }
        journal->noteSizeQuery(path);
        if (const auto declared = declaredSizes.find(path); declared != declaredSizes.end()) return declared->second;
        const auto found = files.find(path);
        return found == files.end() ? 0 : found->second.size();
    }

    bool load(const std::string& path, std::uint8_t* destination, std::size_t size) const override {
        journal->noteLoad(path, path == heldPath);
        if (path == badAllocPath) throw std::bad_alloc();
        const auto found = files.find(path);
        if (found == files.end() || found->second.size() != size) return false;
        std::copy(found->second.begin(), found->second.end(), destination);
        return true;
    }

private:
    std::shared_ptr<PackJournal> journal;
};

class StreamThreadsTest : protected RecordingTextureWorkers, public ::testing::Test {
protected:
    void makeCache(std::uint32_t streamThreads) {
        cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), streamThreads, &shaders);
        auto owned = std::make_unique<MemoryPack>(journal);
        pack = owned.get();
        std::vector<std::unique_ptr<Plix::FileSystem>> fileSystems;
        fileSystems.push_back(std::move(owned));
        cache->setReplacementFileSystems(std::move(fileSystems));
    }

    void request(const std::string& path) { cache->queueStreamRequest(Plix::StreamRequest{0, path, false, nullptr, 0}); }

    // Waits until `count` files have been asked for and every thread is idle.
    void waitForLoads(std::size_t count) {
        journal->waitForSizeQueries(count);
        cache->waitForAllStreamThreads(false);
    }

    std::vector<CreateTexture> createdTextures() { return device.log().all<CreateTexture>(); }

    // Submissions of the stream workers: the upload thread, which records
    // their results, joins its two lists with a semaphore.
    std::size_t streamUploads() {
        std::size_t count = 0;
        for (const ExecuteCommandLists& execute : device.log().all<ExecuteCommandLists>())
            count += execute.waitSemaphores.empty() && execute.signalSemaphores.empty();
        return count;
    }

    std::unique_ptr<Plix::TextureCache> cache;
    std::shared_ptr<PackJournal> journal = std::make_shared<PackJournal>();
    MemoryPack* pack = nullptr; // owned by the cache
};

TEST(stream_threads, thread_count_follows_the_hardware_threads) {
    const std::uint32_t table[][2] = {{0, 1}, {1, 1}, {4, 1}, {5, 1}, {8, 2}, {16, 4}, {64, 16}};
    for (const auto& row : table)
        EXPECT_EQ(Plix::streamThreadCount(row[0]), row[1]) << row[0] << " hardware threads";
}

TEST_F(StreamThreadsTest, stream_threads_each_get_a_copy_worker_of_their_own) {
    const auto copyQueues = [&] {
        std::size_t count = 0;
        for (const CreateCommandQueue& queue : device.log().all<CreateCommandQueue>())
            count += queue.type == Tarvis::RenderCommandListType::COPY;
        return count;
    };
    const std::size_t before = copyQueues();
    makeCache(3);
    EXPECT_EQ(copyQueues() - before, 3u);
    cache.reset();
    EXPECT_EQ(copyQueues() - before, 3u);
}

TEST_F(StreamThreadsTest, stream_threads_serve_the_newest_request_first) {
    makeCache(1);
    pack->files = {{"x.png", fixture("png_trns.png")},
                   {"a.png", fixture("png_palette.png")},
                   {"b.png", fixture("png_grey_alpha.png")}};
    pack->heldPath = "x.png";
    request("x.png");
    journal->waitForLoad("x.png");
    request("a.png");
    request("b.png");
    journal->release();
    waitForLoads(3);
    EXPECT_EQ(journal->sizeQueries(), (std::vector<std::string>{"x.png", "b.png", "a.png"}));
}

TEST_F(StreamThreadsTest, stream_threads_statistics_start_at_zero_and_count_a_missing_file_with_its_read_time) {
    makeCache(2);
    EXPECT_EQ(cache->averageStreamLoadTime(), 0u);
    pack->slowPath = "missing.dds";
    request("missing.dds");
    waitForLoads(1);
    std::uint64_t total = 0, count = 0;
    cache->getStreamLoadStatistics(total, count);
    // One request woke two threads: the one that found the queue empty
    // counted nothing.
    EXPECT_EQ(count, 1u);
    EXPECT_GE(total, 2000u) << "the size query took at least 2 ms";
    EXPECT_EQ(cache->averageStreamLoadTime(), total);
    EXPECT_TRUE(createdTextures().empty());
}

TEST_F(StreamThreadsTest, stream_threads_tell_files_by_their_signature_not_their_name) {
    makeCache(1);
    pack->files = {{"looks_like.dds", fixture("png_16bit.png")}, {"looks_like.png", fixture("bc1_1x1.dds")}};
    request("looks_like.dds");
    waitForLoads(1);
    request("looks_like.png");
    waitForLoads(2);
    const std::vector<CreateTexture> textures = createdTextures();
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[0].description.format, Tarvis::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(textures[0].description.width, 16u);
    EXPECT_EQ(textures[1].description.format, Tarvis::RenderFormat::BC1_UNORM);
    EXPECT_EQ(textures[1].description.width, 4u);
    // Each texture was uploaded and waited for on the thread's own copy queue.
    EXPECT_EQ(streamUploads(), 2u);
}

TEST_F(StreamThreadsTest, stream_threads_drop_what_they_cannot_load_and_serve_the_next_request) {
    makeCache(1);
    pack->files = {{"tiny.png", {0x89, 'P', 'N'}},
                   {"text.png", {'h', 'e', 'l', 'l', 'o'}},
                   {"huge.dds", fixture("bc1_1x1.dds")},
                   {"no_memory.png", fixture("png_palette.png")},
                   {"good.png", fixture("png_palette.png")}};
    // Above the size cap: refused before anything is allocated or read.
    pack->declaredSizes["huge.dds"] = Plix::kReplacementSizeLimit + 1;
    pack->badAllocPath = "no_memory.png";
    const char* order[] = {"tiny.png", "text.png", "huge.dds", "no_memory.png", "good.png"};
    for (std::size_t i = 0; i < std::size(order); i++) {
        request(order[i]);
        waitForLoads(i + 1);
    }
    EXPECT_EQ(journal->loads(), (std::vector<std::string>{"tiny.png", "text.png", "no_memory.png", "good.png"}));
    std::uint64_t total = 0, count = 0;
    cache->getStreamLoadStatistics(total, count);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(createdTextures().size(), 1u) << "only good.png made a texture";
}

TEST_F(StreamThreadsTest, stream_threads_at_shutdown_drop_queued_requests_and_finish_the_load_in_progress) {
    makeCache(1);
    pack->files = {{"started.png", fixture("png_palette.png")},
                   {"queued1.png", fixture("png_palette.png")},
                   {"queued2.png", fixture("png_palette.png")}};
    pack->heldPath = "started.png";
    request("started.png");
    journal->waitForLoad("started.png");
    request("queued1.png");
    request("queued2.png");

    Plix::TextureCache* destroyed = cache.release();
    std::thread destroyer([destroyed] { delete destroyed; });
    // The destructor drops the queue before it waits for the load.
    while (destroyed->streamRequestsQueued() != 0)
        std::this_thread::yield();
    pack = nullptr; // the cache takes it along
    journal->release();
    destroyer.join();

    EXPECT_EQ(journal->sizeQueries(), (std::vector<std::string>{"started.png"}));
    const std::vector<CreateTexture> textures = createdTextures();
    ASSERT_EQ(textures.size(), 1u) << "the started load finished";
    EXPECT_EQ(streamUploads(), 1u);
    // Whether or not the upload thread took its result, the cache destroyed it.
    EXPECT_EQ(device.log().count("RenderDevice::createTexture"), device.log().count("~RenderTexture"));
}

} // namespace
