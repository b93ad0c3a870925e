// The matching of frames for interpolation over frames that need not hold
// together: the workload thread's MatchState::matchFrame and the four
// interpolation passes, with their uploads, on frames built from the input
// the way the matching tests build theirs (tests/renderer/app/
// match_frames.h), with any counts and indices. Any sanitizer finding is a
// fault, and so is a pass whose lists do not follow the frame's: one normal
// transform per world transform, and the blended tile and lookAt lists as
// long as the recorded ones.
//
// Input: a header, then operations.
//   byte 0      bits 0-1: states - 2 (2 to 4, taken modulo 3); bit 2 the
//               widescreen aspect
//   bytes 1-4   the slots of states 0 to 3: bits 0-1 the first slot, bits
//               2-3 the second, bit 4 whether there is a second
//   byte 5      the blend's current weight, in 255ths
//   then operations on the frame in the current slot (slot 0 first), an
//   opcode byte (modulo 16) and its operand bytes (0 past the input):
//    0  next slot (modulo 4)
//    1  world transform: x y z (signed), group
//    2  vertices of the last world transform: n (modulo 8), n times x y z s t
//       (signed)
//    3  view transform: x y z (signed), projection's element 1 (signed),
//       group
//    4  framebuffer pair: colour image (0x100000 + 0x10000 x byte), width
//       (0: 320, else 640), depth image (0x400000 + 0x10000 x byte)
//    5  projection of the last pair: view transform index, type (modulo 4,
//       plus 1)
//    6  draw call of the last projection: first and last world transform,
//       flags (bit 0 lit with texture generation, bits 1-2 triangles, bit 3
//       another combiner), first tile, tile count (modulo 4), first face
//       index
//    7  tile: uls ult (signed), mask width, address mode (modulo 4), texture
//       hash
//    8  lookAt record: x y (signed)
//    9  lookAt value of the next vertex (16-bit little endian), face index
//   10  count, set once every frame is built: which (modulo 3: the pairs in
//       use, the last pair's projections, its last projection's draw calls),
//       value
//   11  index, set once every frame is built: which (modulo 3: a world
//       transform's group, a view transform's group, a world transform's
//       first vertex), entry (modulo the list), value
//   12  one list shortened by its last entry once every frame is built:
//       which (modulo 8)
//   13  the free camera: camera group, x (signed)
//   14  texture period: s t, in 64ths of 8092
//   15  nothing
//   A group is three bytes: id (0 ungrouped, 255 the default record, else
//   the id), modes (bit 0 ORDER, bits 1-2 TILE, bit 3 VERT, bits 4-5 TC, bit
//   6 decompose, bit 7 mirrored), parts (two bits each of POS, ROT, SCA,
//   SKEW).
//
// State 0 is built as a frame that was matched before; every later state is
// matched against the one before it, then blended. Seeds:
// seeds/gen_frame_matching_seeds.py, from the matching tests' frames.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/interpolation_passes.h"
#include "app/match_state.h"
#include "app/render_worker.h"
#include "app/world_transform_matching.h"
#include "match_frames.h"
#include "recording_render_device.h"

namespace {

using namespace match_frames;
using Plix::MatchState;

constexpr std::size_t headerSize = 6;
constexpr std::uint32_t slotCount = 4;

void check(bool condition) {
    if (!condition) std::abort();
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    float signedByte() { return static_cast<float>(static_cast<std::int8_t>(byte())); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

TransformGroup readGroup(Reader& in, bool& mirrored) {
    const std::uint8_t id = in.byte();
    const std::uint8_t modes = in.byte();
    const std::uint8_t parts = in.byte();
    TransformGroup group;
    group.id = id == 255 ? 0xFFFFFFFF : id;
    group.order = modes & 1;
    group.tile = ((modes >> 1) & 3) % 3;
    group.vertex = (modes >> 3) & 1;
    group.texcoord = ((modes >> 4) & 3) % 3;
    group.decompose = (modes >> 6) & 1;
    group.position = (parts & 3) % 3;
    group.rotation = ((parts >> 2) & 3) % 3;
    group.scale = ((parts >> 4) & 3) % 3;
    group.skew = ((parts >> 6) & 3) % 3;
    mirrored = (modes & 0x80) != 0;
    return group;
}

Matrix readTranslation(Reader& in) {
    const float x = in.signedByte();
    const float y = in.signedByte();
    const float z = in.signedByte();
    return translated(x, y, z);
}

// What makes a frame inconsistent, applied once every frame is built so that
// the builders of match_frames.h only ever see frames that hold together.
struct Spoil {
    std::uint32_t slot;
    std::uint8_t op;
    std::uint8_t which;
    std::uint8_t entry;
    std::uint8_t value;
};

void buildOperation(Reader& in, Ring& ring, std::uint32_t& slot, std::vector<Spoil>& spoils) {
    Workload& w = ring[slot];
    Plix::DrawData& data = w.drawData;
    const std::uint8_t op = in.byte() % 16;
    switch (op) {
    case 0:
        slot = (slot + 1) % slotCount;
        break;
    case 1: {
        Matrix matrix = readTranslation(in);
        bool mirrored = false;
        const TransformGroup group = readGroup(in, mirrored);
        if (mirrored) matrix.at(0, 0) = -1.0f;
        addWorld(w, matrix, group);
        break;
    }
    case 2: {
        const std::uint32_t n = in.byte() % 8;
        std::vector<float> positions, texcoords;
        for (std::uint32_t i = 0; i < n; i++) {
            for (int k = 0; k < 3; k++)
                positions.push_back(in.signedByte());
            for (int k = 0; k < 2; k++)
                texcoords.push_back(in.signedByte());
        }
        addVertices(w, positions, texcoords, 0.0f);
        break;
    }
    case 3: {
        const Matrix view = readTranslation(in);
        Matrix projection = Matrix::identity();
        projection.m[1] = in.signedByte() / 16.0f;
        bool mirrored = false;
        const TransformGroup group = readGroup(in, mirrored);
        addView(w, view, projection, group);
        break;
    }
    case 4: {
        Images images;
        images.color = 0x100000 + 0x10000 * in.byte();
        images.width = in.byte() == 0 ? 320 : 640;
        images.depth = 0x400000 + 0x10000 * in.byte();
        addPair(w, images);
        break;
    }
    case 5: {
        const std::uint8_t view = in.byte();
        addProjection(w, view, {}, in.byte() % 4 + 1);
        break;
    }
    case 6: {
        const std::uint8_t first = in.byte();
        const std::uint8_t last = in.byte();
        DrawCall drawCall = drawCallOver(first, last);
        const std::uint8_t flags = in.byte();
        if ((flags & 1) != 0) drawCall.geometryMode = 0x00062205;
        drawCall.triangleCount = (flags >> 1) & 3;
        if ((flags & 8) != 0) drawCall.combine.word1 ^= 0xFF;
        drawCall.tileStart = in.byte();
        drawCall.tileCount = in.byte() % 4;
        drawCall.faceIndexStart = in.byte();
        w.framebufferPairs[w.currentFramebufferPairIndex()].addDrawCall(drawCall);
        break;
    }
    case 7: {
        Plix::DrawCallTileParams params;
        params.uls = in.signedByte();
        params.ult = in.signedByte();
        params.lrs = params.uls + 32.0f;
        params.lrt = params.ult + 32.0f;
        params.masks = params.maskt = in.byte();
        params.cms = params.cmt = in.byte() % 4;
        Plix::DrawCallTile tile;
        tile.hash = in.byte();
        data.tileParams.push_back(params);
        data.tiles.push_back(tile);
        break;
    }
    case 8: {
        const float x = in.signedByte();
        const float y = in.signedByte();
        data.lookAts.push_back({{x, 0, 0}, {0, y, 0}});
        break;
    }
    case 9: {
        const std::uint8_t low = in.byte();
        data.vertexLookAtValues.push_back(static_cast<std::uint16_t>(low | in.byte() << 8));
        data.faceIndices.push_back(in.byte());
        break;
    }
    case 10:
    case 11:
    case 12: {
        Spoil spoil{slot, op, in.byte(), 0, 0};
        if (op == 11) spoil.entry = in.byte();
        if (op != 12) spoil.value = in.byte();
        spoils.push_back(spoil);
        break;
    }
    case 13:
        w.debuggerCamera.enabled = 1;
        w.debuggerCamera.viewGroup = in.byte();
        w.debuggerCamera.view = translated(in.signedByte(), 0, 0);
        w.debuggerCamera.projection = Matrix::identity();
        break;
    case 14: {
        const float s = in.byte() * (8092.0f / 64.0f);
        w.extendedScale = {s, in.byte() * (8092.0f / 64.0f)};
        break;
    }
    default:
        break;
    }
}

template <typename T> void setEntry(std::vector<T>& list, std::uint8_t entry, std::uint8_t value) {
    if (!list.empty()) list[entry % list.size()] = value;
}

template <typename T> void shorten(std::vector<T>& list) {
    if (!list.empty()) list.pop_back();
}

void applySpoil(Ring& ring, const Spoil& spoil) {
    Workload& w = ring[spoil.slot];
    Plix::DrawData& data = w.drawData;
    switch (spoil.op) {
    case 10: {
        // The last pair in use, while the count still names one.
        const std::uint32_t p = w.currentFramebufferPairIndex();
        if (spoil.which % 3 == 0) {
            w.framebufferPairCount = spoil.value;
        } else if (p < w.framebufferPairs.size()) {
            Plix::FramebufferPair& pair = w.framebufferPairs[p];
            if (spoil.which % 3 == 1) {
                pair.projectionCount = spoil.value;
            } else if (pair.projectionCount != 0 && pair.projectionCount <= pair.projections.size()) {
                pair.projections[pair.projectionCount - 1].drawCallCount = spoil.value;
            }
        }
        break;
    }
    case 11:
        if (spoil.which % 3 == 0) setEntry(data.worldTransformGroups, spoil.entry, spoil.value);
        if (spoil.which % 3 == 1) setEntry(data.viewProjTransformGroups, spoil.entry, spoil.value);
        if (spoil.which % 3 == 2) setEntry(data.worldFirstVertices, spoil.entry, spoil.value);
        break;
    default:
        switch (spoil.which % 8) {
        case 0: shorten(data.worldTransforms); break;
        case 1: shorten(data.worldTransformGroups); break;
        case 2: shorten(data.worldFirstVertices); break;
        case 3: shorten(data.viewEstimates); break;
        case 4: shorten(data.viewProjTransformGroups); break;
        case 5: shorten(data.transformGroups); break;
        case 6: shorten(data.tiles); break;
        default: shorten(data.positions); break;
        }
        break;
    }
}

std::vector<std::uint32_t> slotsOf(std::uint8_t byte) {
    std::vector<std::uint32_t> slots{static_cast<std::uint32_t>(byte & 3)};
    if ((byte & 0x10) != 0) slots.push_back((byte >> 2) & 3);
    return slots;
}

// Back to a new workload, its GPU buffers kept: reset() leaves what a game
// carries from frame to frame, which must not carry from one input to the
// next.
void renew(Workload& workload) {
    static const Workload fresh;
    // Pairs past the count keep their projections: a count spoiled upwards
    // would read an earlier input's.
    workload.framebufferPairs.clear();
    workload.reset();
    workload.debuggerCamera = fresh.debuggerCamera;
    workload.extendedScale = fresh.extendedScale;
    workload.ungroupedWorldTransforms.clear();
}

// Made once per process: the recording device with the worker and uploaders
// the workload thread has, and the ring of frames, whose GPU buffers the
// uploads reuse from input to input.
struct Pipeline {
    Pipeline() {
        for (Plix::InterpolationRecord& record : passRecords)
            record.bind(worker.get());
    }
    // The uploads may read the frames until their uploaders' waits.
    void waitForUploads() {
        velocityUploader.wait();
        for (Plix::InterpolationRecord& record : passRecords)
            record.uploader->wait();
    }

    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker =
        Plix::createRenderWorker(&device, "Workload Graphics", Tarvis::RenderCommandListType::DIRECT);
    Plix::BufferUploader velocityUploader{&device};
    std::array<Plix::InterpolationRecord, 4> passRecords;
    Ring ring;
};

void checkPasses(const Ring& ring, const MatchState& state) {
    for (std::uint32_t w : state.workloadIndices) {
        const Plix::DrawData& data = ring[w].drawData;
        check(data.normalTransforms.size() == data.worldTransforms.size());
        const bool blended = w < state.workloadInterpolations.size() && state.workloadInterpolations[w].valid != 0;
        if (!blended) continue;
        check(data.currentWorldTransforms.size() == data.worldTransforms.size());
        check(data.previousWorldTransforms.size() == data.worldTransforms.size());
        check(data.interpolatedTileParams.size() == data.tileParams.size());
        check(data.interpolatedLookAts.size() == data.lookAts.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Pipeline pipeline;
    if (size < headerSize) return 0;
    Ring& ring = pipeline.ring;
    for (Workload& w : ring)
        renew(w);

    Reader in(data + headerSize, size - headerSize);
    std::uint32_t slot = 0;
    std::vector<Spoil> spoils;
    while (!in.done())
        buildOperation(in, ring, slot, spoils);
    for (const Spoil& spoil : spoils)
        applySpoil(ring, spoil);

    const std::uint32_t stateCount = (data[0] & 3) % 3 + 2;
    const float aspectScale = (data[0] & 4) != 0 ? 4.0f / 3.0f : 1.0f;
    const float weight = data[5] / 255.0f;
    std::vector<MatchState> states(stateCount);
    states[0].buildProjectionGroups(ring, slotsOf(data[1]));
    for (std::uint32_t w : states[0].workloadIndices)
        Plix::buildTransformIdMap(ring[w]);
    for (std::uint32_t k = 1; k < stateCount; k++) {
        MatchState& state = states[k];
        // The frames the last round uploaded are about to change.
        pipeline.waitForUploads();
        state.buildProjectionGroups(ring, slotsOf(data[1 + k]));
        state.matchFrame(pipeline.worker.get(), ring, states[k - 1], pipeline.velocityUploader);
        pipeline.velocityUploader.wait();

        const Plix::InterpolationContext context{pipeline.worker.get(), ring, &state, &states[k - 1],
                                                 weight, 0.0f, aspectScale};
        Plix::interpolateViewProjections(context, &pipeline.passRecords[0]);
        Plix::interpolateWorldTransforms(context, &pipeline.passRecords[1]);
        Plix::interpolateTiles(context, &pipeline.passRecords[2]);
        Plix::interpolateLookAts(context, &pipeline.passRecords[3]);
        checkPasses(ring, state);
    }
    pipeline.waitForUploads();
    pipeline.device.log().clear();
    return 0;
}
