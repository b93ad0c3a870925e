// The test game's scene through the renderer's interpreter, without a GPU:
// the scene placed in guest memory as the game's DMAs place it, the game's
// microcode signature rows added to the renderer's table as the program adds
// them, and a few frames' lists (written as the game writes them) walked and
// synced with the recording render double behind the full sync. Each frame's
// work - the framebuffer pairs, projections and draw calls it recorded, the
// draw data it handed the GPU and the commands it recorded on the double -
// is written out as text and hashed against a committed baseline.

#include "game_code.h"
#include "testgame/testgame_rom_layout.h"
#include "testgame/testgame_scene.h"

#include "app/buffer_uploader.h"
#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/render_worker.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "frame_queues_double.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "interpret/ucode_database.h"
#include "recording_render_device.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace scene = testgame::scene;
using namespace Plix;

// Each frame adds one "frame N hash" line to what is compared, so changing the count changes the
// number of lines and fails the test until the baseline is written again.
constexpr int frame_count = 4;
// For example, a task address of 0x80300000 masks to 0x300000, which is a byte offset into
// `rdram`.
constexpr std::uint32_t address_mask = 0x3FFFFFF; // as the game's renderer context masks task addresses

// A missing or unreadable file gives an empty vector, and the ROM size assertion in the test then
// fails on it.
std::vector<std::uint8_t> file_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Floats as exact hex, so the text is the same wherever it is made.
class Text {
public:
    Text& operator<<(const char* label) {
        out_ << label;
        return *this;
    }
    Text& operator<<(char c) {
        out_ << c;
        return *this;
    }
    // Each value starts with a space and labels carry none, so "pair" followed by a number prints
    // as "pair 12" and fields never run together.
    Text& number(std::int64_t value) {
        out_ << ' ' << value;
        return *this;
    }
    // Lowercase hex with no prefix: 0x300000 prints as " 300000". The buffer holds a space, up to
    // 16 digits and the terminator.
    Text& hex(std::uint64_t value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, " %" PRIx64, value);
        out_ << digits;
        return *this;
    }
    // `%a` prints the exact binary value, so 1.5f prints as " 0x1.8p+0" with no decimal rounding
    // that could differ between C libraries.
    Text& real(float value) {
        char digits[40];
        std::snprintf(digits, sizeof digits, " %a", double(value));
        out_ << digits;
        return *this;
    }
    // The range must yield floats; every value goes on one line after the label.
    template <typename Range> Text& reals(const char* label, const Range& values) {
        out_ << label;
        for (const float value : values) real(value);
        out_ << '\n';
        return *this;
    }
    // Each element goes through the int64 cast, so narrow or unsigned element types print as plain
    // decimal numbers.
    template <typename Range> Text& numbers(const char* label, const Range& values) {
        out_ << label;
        for (const auto value : values) number(static_cast<std::int64_t>(value));
        out_ << '\n';
        return *this;
    }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// Fields print as upper-left x and y, then lower-right x and y.
void describe(Text& text, const FixedRect& rect) { text.number(rect.ulx).number(rect.uly).number(rect.lrx).number(rect.lry); }

// The order of these fields is part of the hashed text, so reordering them changes every frame's
// hash even when the work is the same.
void describe(Text& text, const TileDescriptor& tile) {
    text.number(tile.fmt).number(tile.siz).number(tile.line).number(tile.tmem).number(tile.palette).number(tile.cms);
    text.number(tile.cmt).number(tile.masks).number(tile.maskt).number(tile.shifts).number(tile.shiftt);
    text.number(tile.uls).number(tile.ult).number(tile.lrs).number(tile.lrt);
}

// Walks pairs, then each pair's projections, then each projection's draw calls, bounded by the
// stored counts. The frame's shared draw data follows, one labelled line per array or record.
void describe(Text& text, const Workload& workload) {
    for (std::uint32_t p = 0; p < workload.framebufferPairCount; ++p) {
        const FramebufferPair& pair = workload.framebufferPairs[p];
        text << "pair";
        text.hex(pair.colorAddress).number(pair.colorFormat).number(pair.colorPixelSize).number(pair.colorWidth);
        text.hex(pair.depthAddress);
        text << " draw area";
        describe(text, pair.colorDrawArea);
        text << '\n';
        for (std::uint32_t j = 0; j < pair.projectionCount; ++j) {
            const Projection& projection = pair.projections[j];
            text << "projection";
            text.number(projection.type).number(projection.transformIndex);
            text << '\n';
            for (std::uint32_t d = 0; d < projection.drawCallCount; ++d) {
                const DrawCall& call = projection.drawCalls[d];
                text << "draw";
                text.number(call.triangleCount).number(call.faceIndexStart).number(call.rawTriangleStart);
                text << " rect";
                describe(text, call.rect);
                text.number(call.dsdx).number(call.dtdy);
                text << " scissor";
                describe(text, call.scissor);
                text << " fill";
                text.hex(call.fillColor);
                text << " tiles";
                text.number(call.tileStart).number(call.tileCount).number(call.loadStart).number(call.loadCount);
                text << " texture";
                text.number(call.textureOn).number(call.textureTile).number(call.textureLevels);
                text << " modes";
                text.hex(call.geometryMode).hex(call.cullMask).hex(call.smoothShadingMask);
                text << " shader";
                text.hex(call.shader.ccL).hex(call.shader.ccH).hex(call.shader.omL).hex(call.shader.omH);
                text.hex(call.shader.flags);
                text << '\n';
            }
        }
    }
    const DrawData& data = workload.drawData;
    text.reals("positions", data.positions);
    text.reals("texcoords", data.texcoords);
    text.numbers("colors", data.colors);
    text.numbers("faces", data.faceIndices);
    text << "screen";
    // All screen positions go on a single line, four reals per vertex.
    for (const Float4& s : data.screenPositions) text.real(s.x).real(s.y).real(s.z).real(s.w);
    text << '\n';
    text.reals("raw positions", data.rawPositions);
    text.reals("raw texcoords", data.rawTexcoords);
    text.reals("raw colors", data.rawColors);
    for (const Matrix& m : data.viewProjTransforms) text.reals("view projection", m.m);
    for (const Matrix& m : data.worldTransforms) text.reals("world", m.m);
    for (const LoadOperation& load : data.loadOperations) {
        text << "load";
        // The load type is printed as its underlying integer.
        text.number(static_cast<int>(load.type)).number(load.tileIndex);
        text.number(load.uls).number(load.ult).number(load.lrs).number(load.lrt);
        text.hex(load.texture.address).number(load.texture.fmt).number(load.texture.siz).number(load.texture.width);
        describe(text, load.tile);
        text << '\n';
    }
    for (const DrawCallTile& tile : data.tiles) {
        text << "tile";
        describe(text, tile.tile);
        text.hex(tile.hash).number(tile.sampleWidth).number(tile.sampleHeight).number(tile.valid);
        text << '\n';
    }
}

// What the frame recorded on the double's command lists, in order: made on
// this thread, inside the full sync's one execution of its worker.
void describe(Text& text, const render_double::CallLog& log, std::size_t from) {
    // `from` is the log's size before the frame ran, so only this frame's calls are printed.
    // `rfind` with position 0 is a starts-with test that keeps only command-list operations.
    const std::vector<render_double::RecordedCall> calls = log.calls();
    text << "device";
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (calls[i].operation.rfind("RenderCommandList::", 0) == 0) text << " " << calls[i].operation.c_str();
    }
    text << '\n';
}

// The program adds the game's own rows before the renderer starts; here the
// test does, once per process, as the database lives as long as it.
void add_game_signature_rows() {
    // The flag is set before the loop, so a later call in the same process adds nothing, even if
    // the first call stopped at a failed assertion. The rows go into a table that outlives each
    // test.
    static bool added = false;
    if (added) return;
    added = true;
    for (const cvrecomp::MicrocodeSignature& row : cvrecomp::game_identity().microcode_signatures) {
        // A null result means the renderer's table has no entry for the microcode the row names.
        const UCodeInfo* info = findUCodeInfo(row.microcode);
        ASSERT_NE(info, nullptr) << row.microcode;
        // `data_segment` picks which of the microcode's two segments the row's window and hash are
        // matched against.
        addSignatureRow(row.data_segment ? UCodeSegment::Data : UCodeSegment::Text,
                        {row.window_size, row.hash, {info}});
    }
}

// Members are built in declaration order. `state` is built over `rdram`, and `worker` and both
// uploaders take `&device`, so those members must stay declared after what they point at.
// Destruction runs in reverse.
struct Renderer {
    Renderer() {
        // The state and the interpreter point at each other, and the workload being filled is
        // queue slot 0.
        state->interpreter = &interpreter;
        interpreter.state = state.get();
        state->workload = &queues->slots[0];
        StateSetup& links = state->links;
        links.frameQueues = queues.get();
        links.emulatorConfiguration = &emulator;
        links.enhancementConfiguration = &enhancement;
        links.userConfiguration = &user;
        links.device = &device;
        links.framebufferWorker = worker.get();
        // Only two uploaders are given; the third slot is left null.
        links.bufferUploaders = {&drawUploader, &transformUploader, nullptr};
        state->changedAttributes = 0;
    }

    // 8 << 20 is 8,388,608 bytes (8 MiB) of guest memory.
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8 << 20);
    std::unique_ptr<State> state = std::make_unique<State>(GuestMemoryView(rdram.data(), rdram.size()));
    Interpreter interpreter;
    std::unique_ptr<frame_queues_double::Queues> queues = std::make_unique<frame_queues_double::Queues>();
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
    render_double::RecordingRenderDevice device;
    std::unique_ptr<RenderWorker> worker =
        createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    BufferUploader drawUploader{&device};
    BufferUploader transformUploader{&device};
};

// Blank lines and lines starting with '#' are skipped, so the header written by the update path is
// not compared. A missing file yields no lines, and the comparison then fails with the guidance
// message.
std::vector<std::string> baseline_lines() {
    std::ifstream file(TESTGAME_GOLDEN_BASELINE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// Four frames are walked from the same placed scene, and each frame's description is reduced to an
// XXH3-64 line. Those lines are then compared with the baseline or written in its place.
TEST(testgame_golden, each_frame_of_the_scene_records_the_baseline_work) {
    add_game_signature_rows();
    const std::vector<std::uint8_t> rom = file_bytes(TESTGAME_ROM);
    ASSERT_EQ(rom.size(), testgame::rom_layout::rom_size);
    Renderer renderer;
    scene::place_scene(renderer.rdram.data(), rom.data(), rom.size());

    std::vector<std::string> seen;
    std::string first_description;
    for (int frame = 0; frame < frame_count; ++frame) {
        SCOPED_TRACE(frame);
        // The returned task gives the microcode text, data and list addresses for this frame.
        const scene::Task task = scene::write_frame(renderer.rdram.data(), frame);
        // This size is read before the frame runs, so the device description can skip calls from
        // earlier frames.
        const std::size_t logged = renderer.device.log().size();
        // The microcode is identified from its text and data addresses after masking; the checks
        // below require it to resolve to F3DEX2.
        renderer.interpreter.loadUCodeGBI(task.ucode & address_mask, task.ucode_data & address_mask, true);
        ASSERT_NE(renderer.interpreter.currentGBI, nullptr) << "the stand-in microcode was not identified";
        EXPECT_EQ(renderer.interpreter.currentGBI->type, GBIType::F3DEX2);
        const std::uint32_t list = task.data_ptr & address_mask;
        // The list is passed both as a guest address and as a host pointer to the same bytes in
        // `rdram`.
        renderer.interpreter.processDisplayLists(list, reinterpret_cast<DisplayList*>(renderer.rdram.data() + list));
        // Both uploaders are waited on before the description is made, so no upload is still in
        // flight when the workload and device log are read.
        renderer.drawUploader.wait();
        renderer.transformUploader.wait();
        // The list ends in a full sync: the frame was published.
        ASSERT_EQ(renderer.queues->published.size(), std::size_t(frame + 1));

        Text text;
        // `published` grows by exactly one per frame, as asserted just above, so `back()` is this
        // frame's workload.
        describe(text, *renderer.queues->published.back());
        describe(text, renderer.device.log(), logged);
        const std::string description = text.str();
        // Only frame 0's full text is kept, to print in the failure message.
        if (frame == 0) first_description = description;
        // "frame 3 " is 8 characters, plus 16 hex digits and a terminator, which fits easily in 64
        // bytes.
        char line[64];
        std::snprintf(line, sizeof line, "frame %d %016" PRIx64, frame,
                      XXH3_64bits(description.data(), description.size()));
        seen.push_back(line);
    }

    const std::vector<std::string> expected = baseline_lines();
    // Any value of the variable, even an empty one or "0", rewrites the baseline and skips the
    // comparison.
    if (std::getenv("CV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream out(TESTGAME_GOLDEN_BASELINE);
        out << "# Each frame's recorded work in the testgame_golden test, hashed (XXH3-64).\n"
               "# Made by running the test with CV_UPDATE_GOLDEN=1.\n";
        for (const std::string& line : seen) out << line << '\n';
        GTEST_SKIP() << "baseline written to " << TESTGAME_GOLDEN_BASELINE;
    }
    // The whole vectors are compared, so a different hash in any frame, or a different number of
    // frames, fails the test.
    EXPECT_EQ(seen, expected)
        << "The scene's frames record other work than the baseline. If the change is meant, check the first "
           "frame's work below, then regenerate the baseline: CV_UPDATE_GOLDEN=1 <build>/tests/testgame/"
           "testgame_golden_test and commit tests/testgame/testgame_golden.txt.\nFirst frame:\n"
        << first_description;
}

} // namespace
