// The buffer uploader on the recording device: how it sizes and grows the
// pairs, what it copies and records for each kind of request, and what it
// does when a buffer cannot be made or mapped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/render_worker.h"
#include "recording_render_device.h"

namespace {

using namespace render_double;
using Tarvis::RenderBufferAccess;
using Tarvis::RenderBufferFlags;
using Tarvis::RenderFormat;
using Tarvis::RenderHeapType;

// Byte i holds first + i, wrapping past 255, so a copy from a wrong offset shows up as wrong
// values. For example, (3, 1) gives 1 2 3.
std::vector<std::uint8_t> countingBytes(std::size_t count, std::uint8_t first = 1) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Only size, heap and flags are set; the rest keep their defaults, so a recorded description
// equals this one only when the uploader also left them at their defaults.
Tarvis::RenderBufferDescription bufferDescription(std::uint64_t size, RenderHeapType heap, RenderBufferFlags flags) {
    Tarvis::RenderBufferDescription description;
    description.size = size;
    description.heapType = heap;
    description.flags = flags;
    return description;
}

// Reads [first, last) of the host memory behind a buffer made by the recording device. The buffer
// must be non-null, so check hasBuffers or capacity before calling this.
std::vector<std::uint8_t> hostBytes(const std::unique_ptr<Tarvis::RenderBuffer>& buffer, std::uint64_t first,
                                    std::uint64_t last) {
    const std::uint8_t* bytes = static_cast<RecordingBuffer*>(buffer.get())->bytes();
    return std::vector<std::uint8_t>(bytes + first, bytes + last);
}

// Each test gets one recording device, one direct worker on it and one uploader on that device.
// All three are rebuilt per test, so no pair or thread outlives a test.
class UploaderOnTheDouble : public ::testing::Test {
protected:
    // Clears the calls made while building the worker and its command list, so the counts in each
    // test see only the uploader's work.
    void SetUp() override { device.log().clear(); }

    // One frame as its owner runs it: submit, wait, then the three recording
    // steps on the worker's open list.
    void uploadFrame(const std::vector<Plix::BufferUploadRequest>& requests) {
        // The wait must come before recording: the copies into the upload buffers have to be
        // finished before the copy commands that read them are recorded.
        uploader.submit(worker.get(), requests);
        uploader.wait();
        // The three steps are recorded in this order between begin and end: barriers that make the
        // GPU buffers copy targets, then the copies, then barriers that hand them to later
        // readers.
        worker->commandList->begin();
        uploader.commandListBeforeBarriers(worker.get());
        uploader.commandListCopyResources(worker.get());
        uploader.commandListAfterBarriers(worker.get());
        worker->commandList->end();
    }

    // Declared first, so it is built before the worker and the uploader that hold its address, and
    // destroyed after them.
    RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker =
        Plix::createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    Plix::BufferUploader uploader{&device};
};

using buffer_uploader = UploaderOnTheDouble;

TEST_F(buffer_uploader, sizes_a_new_pair_half_again_rounded_up_to_256) {
    struct Row {
        const char* name;
        std::uint64_t end;
        bool withData;
        std::uint64_t capacity;
    };
    // Capacity is the byte count plus half of it in integer division, rounded up to a multiple of
    // 256. For 171 bytes, 171 + 85 = 256 stays 256; for 172 bytes, 172 + 86 = 258 becomes 512. A
    // request without data is sized the same way.
    constexpr Row rows[] = {
        {"171 one-byte elements", 171, true, 256},
        {"172 one-byte elements: 258 bytes, rounded up", 172, true, 512},
        {"a request without data", 171, false, 256},
    };
    const RenderBufferFlags flags = RenderBufferFlags::FORMATTED | RenderBufferFlags::STORAGE;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        device.log().clear();
        const std::vector<std::uint8_t> source = countingBytes(row.end);
        Plix::UploadBufferPair pair;
        // The fields are: source, first element, end element, element size in bytes, GPU buffer
        // flags, one view format per view, and the pair to fill.
        uploadFrame({{row.withData ? source.data() : nullptr,
                      0,
                      row.end,
                      1,
                      flags,
                      {RenderFormat::R8_UINT, RenderFormat::R8_SINT},
                      &pair}});

        EXPECT_EQ(pair.capacity, row.capacity);
        const std::vector<CreateBuffer> made = device.log().all<CreateBuffer>();
        ASSERT_EQ(made.size(), 2u);
        // The upload buffer lives in the UPLOAD heap with no flags; the request's flags go only to
        // the GPU buffer in the DEFAULT heap. Both have the same capacity.
        EXPECT_EQ(made[0].description,
                  bufferDescription(row.capacity, RenderHeapType::UPLOAD, RenderBufferFlags::NONE));
        EXPECT_EQ(made[1].description, bufferDescription(row.capacity, RenderHeapType::DEFAULT, flags));
        std::vector<RenderFormat> viewFormats;
        // One formatted view per requested format, on the GPU buffer, in the order given.
        for (const CreateBufferFormattedView& view : device.log().all<CreateBufferFormattedView>(pair.gpuBuffer.get()))
            viewFormats.push_back(view.format);
        EXPECT_EQ(viewFormats, (std::vector<RenderFormat>{RenderFormat::R8_UINT, RenderFormat::R8_SINT}));
        ASSERT_EQ(pair.views.size(), 2u);
        EXPECT_EQ(static_cast<RecordingBufferFormattedView*>(pair.views[1].get())->format, RenderFormat::R8_SINT);

        const std::vector<CopyBufferRegion> copies = device.log().all<CopyBufferRegion>();
        // Without data, the buffers and views are still made, but nothing is mapped, copied or
        // fenced by a barrier.
        if (!row.withData) {
            EXPECT_EQ(device.log().count(MapBuffer::operation), 0u);
            EXPECT_TRUE(copies.empty());
            EXPECT_EQ(device.log().count(Barriers::operation), 0u);
            continue;
        }
        const std::vector<UnmapBuffer> unmaps = device.log().all<UnmapBuffer>(pair.uploadBuffer.get());
        ASSERT_EQ(unmaps.size(), 1u);
        // The written range is in bytes: here the element size is 1, so elements and bytes are the
        // same.
        EXPECT_EQ(unmaps[0].writtenRange, (Tarvis::RenderRange{0, row.end}));
        EXPECT_EQ(hostBytes(pair.uploadBuffer, 0, row.end), source);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].dstBuffer, Tarvis::RenderBufferReference(pair.gpuBuffer.get(), 0));
        EXPECT_EQ(copies[0].srcBuffer, Tarvis::RenderBufferReference(pair.uploadBuffer.get(), 0));
        EXPECT_EQ(copies[0].size, row.end);
    }
}

// Once a pair exists and the new end fits its capacity, only [begin, end) is written and copied,
// at the same offset in both buffers. An end beyond the capacity replaces both buffers and copies
// from byte 0.
TEST_F(buffer_uploader, copies_only_the_changed_range_until_the_pair_must_grow) {
    const std::vector<std::uint8_t> source = countingBytes(300);
    Plix::UploadBufferPair pair;
    auto request = [&](std::uint64_t begin, std::uint64_t end) {
        return Plix::BufferUploadRequest{source.data(), begin, end, 1, RenderBufferFlags::STORAGE, {}, &pair};
    };
    uploadFrame({request(0, 100)});
    ASSERT_EQ(pair.capacity, 256u);
    // Kept to check that the second frame reuses the same GPU buffer rather than making a new one.
    const Tarvis::RenderBuffer* firstGpuBuffer = pair.gpuBuffer.get();

    device.log().clear();
    uploadFrame({request(100, 200)});
    EXPECT_EQ(pair.gpuBuffer.get(), firstGpuBuffer);
    EXPECT_EQ(device.log().count(CreateBuffer::operation), 0u);
    EXPECT_EQ(device.log().all<UnmapBuffer>()[0].writtenRange, (Tarvis::RenderRange{100, 200}));
    const std::vector<CopyBufferRegion> rangeCopies = device.log().all<CopyBufferRegion>();
    ASSERT_EQ(rangeCopies.size(), 1u);
    EXPECT_EQ(rangeCopies[0].dstBuffer.offset, 100u);
    EXPECT_EQ(rangeCopies[0].srcBuffer.offset, 100u);
    EXPECT_EQ(rangeCopies[0].size, 100u);

    // 300 bytes do not fit in 256: new buffers, and the whole array again.
    device.log().clear();
    uploadFrame({request(200, 300)});
    // By the sizing rule, 300 + 150 = 450 bytes rounds to 512, but only these two bounds are
    // checked.
    EXPECT_GE(pair.capacity, 300u);
    EXPECT_EQ(pair.capacity % 256, 0u);
    EXPECT_EQ(device.log().count(CreateBuffer::operation), 2u);
    // Both old buffers are destroyed when the pair grows, so the pair never holds more than two
    // buffers.
    EXPECT_EQ(device.log().count("~RenderBuffer"), 2u);
    EXPECT_EQ(hostBytes(pair.uploadBuffer, 0, 300), source);
    const std::vector<CopyBufferRegion> wholeCopies = device.log().all<CopyBufferRegion>();
    ASSERT_EQ(wholeCopies.size(), 1u);
    EXPECT_EQ(wholeCopies[0].dstBuffer, Tarvis::RenderBufferReference(pair.gpuBuffer.get(), 0));
    EXPECT_EQ(wholeCopies[0].size, 300u);
}

// A submission of at most copiedOnTheCaller bytes is in the upload buffer as
// soon as submit returns; one byte more goes to the thread, and both arrive
// whole by the wait. The bytes counted are those of the pairs' ranges, over
// every request.
TEST_F(buffer_uploader, small_submissions_are_copied_by_submit_larger_ones_by_the_thread) {
    // The limit applies to the sum over all requests of one submission, so two halves are judged
    // as one total.
    constexpr std::uint64_t limit = Plix::BufferUploader::copiedOnTheCaller;
    const std::vector<std::uint8_t> source = countingBytes(limit + 1);
    struct Case {
        std::uint64_t firstEnd, secondEnd;
        bool copiedBySubmit;
    };
    // In the cases with secondEnd 0, the second request has an empty range and adds no bytes to
    // the total.
    for (const Case& c : {Case{limit, 0, true}, Case{limit / 2, limit / 2, true}, Case{limit + 1, 0, false},
                          Case{limit / 2, limit / 2 + 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.firstEnd << " + " << c.secondEnd << " bytes");
        // New pairs for each case, so every case makes its buffers afresh and the first case's
        // copies cannot satisfy a later check.
        Plix::UploadBufferPair first, second;
        const std::vector<Plix::BufferUploadRequest> requests = {
            {source.data(), 0, c.firstEnd, 1, RenderBufferFlags::STORAGE, {}, &first},
            {source.data(), 0, c.secondEnd, 1, RenderBufferFlags::STORAGE, {}, &second},
        };
        uploader.submit(worker.get(), requests);
        // Only checked when submit itself does the copy: then submit has also made the upload
        // buffer, and the bytes are there before wait.
        if (c.copiedBySubmit) {
            EXPECT_EQ(hostBytes(first.uploadBuffer, 0, c.firstEnd),
                      std::vector<std::uint8_t>(source.begin(), source.begin() + c.firstEnd));
        }
        uploader.wait();
        EXPECT_EQ(hostBytes(first.uploadBuffer, 0, c.firstEnd),
                  std::vector<std::uint8_t>(source.begin(), source.begin() + c.firstEnd));
        // The second pair is read only when it was given bytes to copy.
        if (c.secondEnd != 0) {
            EXPECT_EQ(hostBytes(second.uploadBuffer, 0, c.secondEnd),
                      std::vector<std::uint8_t>(source.begin(), source.begin() + c.secondEnd));
        }
    }
}

TEST_F(buffer_uploader, barriers_and_copies_cover_only_requests_with_a_range) {
    const std::vector<std::uint8_t> source = countingBytes(64);
    Plix::UploadBufferPair copied, emptyRange, withoutData;
    // begin 0 copies all 64 bytes of copied. begin 64 makes its range empty too, so the second
    // frame has nothing to copy at all.
    auto frame = [&](std::uint64_t begin) {
        return std::vector<Plix::BufferUploadRequest>{
            {source.data(), begin, 64, 1, RenderBufferFlags::STORAGE, {}, &copied},
            {source.data(), 64, 64, 1, RenderBufferFlags::STORAGE, {}, &emptyRange},
            {nullptr, 0, 64, 1, RenderBufferFlags::STORAGE, {}, &withoutData},
        };
    };
    // Begin = end on a pair that exists already.
    uploadFrame({{source.data(), 0, 64, 1, RenderBufferFlags::STORAGE, {}, &emptyRange}});
    device.log().clear();

    uploadFrame(frame(0));
    const std::vector<RecordedCall> calls = device.log().calls();
    std::vector<std::string> recorded;
    // Keeps only the calls on the worker's command list; the buffer creations and the map on the
    // device are left out.
    for (const RecordedCall& call : calls) {
        if (call.object == worker->commandList.get()) recorded.push_back(call.operation);
    }
    EXPECT_EQ(recorded, (std::vector<std::string>{"RenderCommandList::begin", "RenderCommandList::barriers",
                                                  "RenderCommandList::copyBufferRegion", "RenderCommandList::barriers",
                                                  "RenderCommandList::end"}));
    const std::vector<Barriers> barriers = device.log().all<Barriers>();
    ASSERT_EQ(barriers.size(), 2u);
    // Before the copy, each copied GPU buffer gets a write barrier at the copy stage. Afterwards
    // it gets a read barrier for graphics, compute and copy. The pairs with an empty range or no
    // data appear in neither.
    EXPECT_EQ(barriers[0].stages, Tarvis::RenderBarrierStages::COPY);
    EXPECT_EQ(barriers[0].bufferBarriers,
              (std::vector<Tarvis::RenderBufferBarrier>{{copied.gpuBuffer.get(), RenderBufferAccess::WRITE}}));
    EXPECT_EQ(barriers[1].stages, Tarvis::RenderBarrierStages::GRAPHICS | Tarvis::RenderBarrierStages::COMPUTE |
                                      Tarvis::RenderBarrierStages::COPY);
    EXPECT_EQ(barriers[1].bufferBarriers,
              (std::vector<Tarvis::RenderBufferBarrier>{{copied.gpuBuffer.get(), RenderBufferAccess::READ}}));
    EXPECT_TRUE(barriers[0].textureBarriers.empty());
    EXPECT_TRUE(barriers[1].textureBarriers.empty());
    EXPECT_EQ(device.log().all<MapBuffer>().size(), 1u);
    // The request without data still got its buffers, though it was not mapped (only one map was
    // recorded).
    ASSERT_TRUE(withoutData.hasBuffers());

    // Nothing left to copy anywhere: no barrier call at all, no copy.
    device.log().clear();
    uploadFrame(frame(64));
    // The log holds only these two calls: no buffer was made or mapped, and the barrier steps
    // record nothing rather than an empty barrier call.
    EXPECT_EQ(device.log().operations(),
              (std::vector<std::string>{"RenderCommandList::begin", "RenderCommandList::end"}));
}

TEST_F(buffer_uploader, wait_returns_at_once_without_a_submission) {
    // With nothing submitted, wait returns without touching the device, and a second wait does the
    // same.
    uploader.wait();
    uploader.wait();
    EXPECT_EQ(device.log().size(), 0u);
}

TEST_F(buffer_uploader, buffers_that_cannot_be_made_leave_the_pair_empty_until_the_next_frame) {
    struct Row {
        const char* name;
        const char* operation;
        std::uint32_t skip;
    };
    // skip is how many calls of that operation succeed before one fails. Skipping 1 CreateBuffer
    // fails the second buffer, the GPU one, after the upload buffer was made.
    const Row rows[] = {
        {"the upload buffer", CreateBuffer::operation, 0},
        {"the GPU buffer", CreateBuffer::operation, 1},
        {"the second view", CreateBufferFormattedView::operation, 1},
    };
    const std::vector<std::uint8_t> source = countingBytes(100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Plix::UploadBufferPair pair;
        const std::vector<Plix::BufferUploadRequest> requests = {{source.data(),
                                                                  0,
                                                                  100,
                                                                  1,
                                                                  RenderBufferFlags::FORMATTED,
                                                                  {RenderFormat::R8_UINT, RenderFormat::R8_UINT},
                                                                  &pair}};
        device.log().clear();
        // The injected failure hits only one call: the second uploadFrame below succeeds with the
        // same requests.
        device.failCreation(row.operation, row.skip);
        testing::internal::CaptureStderr();
        uploadFrame(requests);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Buffer upload skipped: buffers of 256 bytes could not be created.\n");
        // Whatever was made before the failure is released, so the pair is wholly empty with
        // capacity 0. Nothing is mapped, fenced or copied for it.
        EXPECT_EQ(pair.uploadBuffer, nullptr);
        EXPECT_EQ(pair.gpuBuffer, nullptr);
        EXPECT_TRUE(pair.views.empty());
        EXPECT_EQ(pair.capacity, 0u);
        EXPECT_EQ(device.log().count(MapBuffer::operation), 0u);
        EXPECT_EQ(device.log().count(Barriers::operation), 0u);
        EXPECT_EQ(device.log().count(CopyBufferRegion::operation), 0u);

        // The next frame makes the pair again and copies the array whole.
        device.log().clear();
        uploadFrame(requests);
        ASSERT_TRUE(pair.hasBuffers());
        EXPECT_EQ(pair.views.size(), 2u);
        // A pair rebuilt after a failure gets the whole array again, not only the changed range.
        EXPECT_EQ(hostBytes(pair.uploadBuffer, 0, 100), source);
        ASSERT_EQ(device.log().all<CopyBufferRegion>().size(), 1u);
        EXPECT_EQ(device.log().all<CopyBufferRegion>()[0].size, 100u);
    }
}

TEST_F(buffer_uploader, an_upload_buffer_that_cannot_be_mapped_leaves_the_pair_empty) {
    const std::vector<std::uint8_t> source = countingBytes(100);
    Plix::UploadBufferPair pair, other;
    const std::vector<Plix::BufferUploadRequest> requests = {
        {source.data(), 0, 100, 1, RenderBufferFlags::STORAGE, {}, &pair}};
    uploadFrame(requests);
    device.log().clear();

    // Already made, so only the map can fail.
    device.setMapFails(true);
    testing::internal::CaptureStderr();
    // The range 50..100 fits the existing 256-byte capacity, so no buffer is made and the map is
    // the first call that can fail.
    uploadFrame({{source.data(), 50, 100, 1, RenderBufferFlags::STORAGE, {}, &pair}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Buffer upload skipped: the upload buffer of 256 bytes could not be mapped.\n");
    // A failed map empties the pair entirely, buffers and views alike. Nothing is unmapped, fenced
    // or copied.
    EXPECT_FALSE(pair.hasBuffers());
    EXPECT_TRUE(pair.views.empty());
    EXPECT_EQ(pair.capacity, 0u);
    EXPECT_EQ(device.log().count(UnmapBuffer::operation), 0u);
    EXPECT_EQ(device.log().count(Barriers::operation), 0u);
    EXPECT_EQ(device.log().count(CopyBufferRegion::operation), 0u);

    device.setMapFails(false);
    device.log().clear();
    uploadFrame({{source.data(), 50, 100, 1, RenderBufferFlags::STORAGE, {}, &pair}});
    ASSERT_TRUE(pair.hasBuffers());
    EXPECT_EQ(hostBytes(pair.uploadBuffer, 0, 100), source);
    ASSERT_EQ(device.log().all<CopyBufferRegion>().size(), 1u);
    // The pair was emptied, so the next frame rebuilds it and copies from byte 0, even though the
    // request only covers 50..100.
    EXPECT_EQ(device.log().all<CopyBufferRegion>()[0].srcBuffer.offset, 0u);
    EXPECT_EQ(device.log().all<CopyBufferRegion>()[0].size, 100u);
}

TEST_F(buffer_uploader, an_array_too_large_to_size_is_skipped_with_a_line) {
    const std::uint8_t element = 0;
    Plix::UploadBufferPair pair;
    testing::internal::CaptureStderr();
    // 2^62 elements of 8 bytes: the byte count does not fit in 64 bits.
    uploadFrame({{&element, 0, std::uint64_t{1} << 62, 8, RenderBufferFlags::STORAGE, {}, &pair}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Buffer upload skipped: 4611686018427387904 elements of 8 bytes do not fit in a buffer.\n");
    EXPECT_FALSE(pair.hasBuffers());
    EXPECT_EQ(device.log().count(CreateBuffer::operation), 0u);
    EXPECT_EQ(device.log().count(MapBuffer::operation), 0u);
    EXPECT_EQ(device.log().count(CopyBufferRegion::operation), 0u);
}

// The names of the process's threads, from the kernel.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    // Each entry under /proc/self/task is one thread of this process. Its comm file holds the
    // thread's name, which Linux cuts to 15 characters; "Plix Buffer" fits within that.
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        // Skips "." and "..", the only entries starting with a dot.
        if (entry->d_name[0] == '.') continue;
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

TEST(buffer_uploader_thread, starts_at_the_first_large_submission_named_plix_buffer) {
    // Builds its own device, worker and uploader rather than using the fixture, so no earlier
    // submission in the fixture could have started the thread.
    RecordingRenderDevice device;
    auto worker = Plix::createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    auto uploader = std::make_unique<Plix::BufferUploader>(&device);
    // Small submissions start no thread; once one too large for submit to
    // copy has been copied, the thread has started and named itself.
    const std::vector<std::uint8_t> source = countingBytes(Plix::BufferUploader::copiedOnTheCaller + 1);
    Plix::UploadBufferPair pair;
    // 16 bytes is under the limit, so submit copies them itself and no thread is needed.
    uploader->submit(worker.get(), {{source.data(), 0, 16, 1, RenderBufferFlags::NONE, {}, &pair}});
    uploader->wait();
    const std::vector<std::string> before = threadNames();
    EXPECT_EQ(std::count(before.begin(), before.end(), "Plix Buffer"), 0);
    // One byte over the limit: this submission goes to the thread, and wait returning means the
    // thread has run. Exactly one thread with that name is then expected, not one per submission.
    uploader->submit(worker.get(), {{source.data(), 0, source.size(), 1, RenderBufferFlags::NONE, {}, &pair}});
    uploader->wait();
    const std::vector<std::string> names = threadNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Plix Buffer"), 1);
}

} // namespace
