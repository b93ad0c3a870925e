// The same work, written once against the render interface, on the Vulkan
// and the Direct3D 12 back end in one process: clears, copies, indexed
// draws, two colour targets, a sampled texture, depth-tested overlaps and a
// scissor. Each back end's picture is checked against one painted here from
// the rectangles alone, so a fault the two share is caught too, and the two
// pictures against each other: exactly for clears and copies, within one
// unit per channel for rasterised triangles. Quads have their edges on pixel
// boundaries, so which pixels they cover is exact.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend_pair.h"
#include "render_records.h"
#include "rhi/render_builders.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_objects.h"

namespace {

using namespace Tarvis;
using parity_test::Backend;
using parity_test::Program;

constexpr std::uint32_t kSize = 16;
constexpr RenderFormat kFormat = RenderFormat::R8G8B8A8_UNORM;

using Picture = std::vector<std::uint32_t>;

// Right and bottom exclusive, in pixels.
struct PixelRect {
    std::uint32_t left, top, right, bottom;
};

constexpr PixelRect kWhole{0, 0, kSize, kSize};

// Channels that are multiples of 0.2 are stored without rounding questions
// (0.2 is 51 of 255).
std::uint32_t packed(const RenderColor& color) {
    auto channel = [](float value) { return static_cast<std::uint32_t>(value * 255.0f + 0.5f); };
    return channel(color.r) | channel(color.g) << 8 | channel(color.b) << 16 | channel(color.a) << 24;
}

void paint(Picture& picture, const PixelRect& rect, std::uint32_t texel) {
    for (std::uint32_t y = rect.top; y < rect.bottom; y++) {
        for (std::uint32_t x = rect.left; x < rect.right; x++) {
            picture[y * kSize + x] = texel;
        }
    }
}

Picture filled(const RenderColor& color) { return Picture(kSize * kSize, packed(color)); }

// A texel that names its place, for pictures whose every texel differs.
std::uint32_t patternTexel(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    return 0xFF000000u | (seed << 16) | (y << 8) | x;
}

Picture pattern(std::uint32_t seed) {
    Picture picture(kSize * kSize);
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            picture[y * kSize + x] = patternTexel(x, y, seed);
        }
    }
    return picture;
}

std::string hex(std::uint32_t texel) {
    char text[11];
    std::snprintf(text, sizeof(text), "0x%08X", texel);
    return text;
}

// Whether two pictures agree within `tolerance` per 8-bit channel; a failure
// names the first texel that does not.
::testing::AssertionResult samePicture(const Picture& actual, const Picture& expected, int tolerance) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " texels, expected " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); i++) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = (actual[i] >> shift) & 0xFF;
            const int e = (expected[i] >> shift) & 0xFF;
            if (std::abs(a - e) > tolerance) {
                return ::testing::AssertionFailure() << "texel " << i % kSize << "," << i / kSize << " is "
                                                     << hex(actual[i]) << ", expected " << hex(expected[i]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

constexpr int kExact = 0;
constexpr int kRasterised = 1;

class BackendParityTest : public parity_test::BackendPairTest {
protected:
    // What `work` returns on each back end, in the order of `backends`.
    template <typename Work> auto onEach(Work&& work) {
        std::vector<decltype(work(*backends[0]))> results;
        for (Backend* backend : backends) {
            SCOPED_TRACE(backend->name());
            results.push_back(work(*backend));
        }
        return results;
    }

    // Each back end's picture against `expected`, and the two against each
    // other.
    void expectParity(const std::vector<Picture>& pictures, const Picture& expected, int tolerance) {
        ASSERT_EQ(pictures.size(), backends.size());
        for (std::size_t i = 0; i < pictures.size(); i++) {
            EXPECT_TRUE(samePicture(pictures[i], expected, tolerance)) << backends[i]->name();
        }
        EXPECT_TRUE(samePicture(pictures[1], pictures[0], tolerance)) << "the back ends differ";
    }
};

// ---- Shared work ---------------------------------------------------------------------

// Every texture of the rows is kSize x kSize.
RenderTextureDescription square(RenderFormat format, RenderTextureFlags flags) {
    return render_test::texture2D(format, kSize, kSize, flags);
}

// Direct3D 12 places footprint rows 256 bytes apart: 64 texels.
constexpr std::uint32_t kRowWidth = 64;

// `picture`'s texels in an upload buffer, rows kRowWidth texels apart,
// starting `offset` bytes in.
std::unique_ptr<RenderBuffer> uploadRows(Backend& backend, const Picture& picture, std::uint32_t offset = 0) {
    std::vector<std::uint32_t> rows(offset / 4 + kRowWidth * kSize, 0xDEADBEEFu);
    for (std::uint32_t y = 0; y < kSize; y++) {
        for (std::uint32_t x = 0; x < kSize; x++) {
            rows[offset / 4 + y * kRowWidth + x] = picture[y * kSize + x];
        }
    }
    return backend.upload(rows.data(), rows.size() * sizeof(std::uint32_t));
}

// Records the whole `texture` filled from `rows` (uploadRows at offset 0);
// the texture is left in COPY_DEST.
void recordFill(Backend& backend, RenderTexture* texture, RenderBuffer* rows) {
    const RenderTextureBarrier toDest(texture, RenderTextureLayout::COPY_DEST);
    backend.list().barriers(RenderBarrierStages::COPY, nullptr, 0, &toDest, 1);
    backend.list().copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture),
        RenderTextureCopyLocation::PlacedFootprint(rows, kFormat, kSize, kSize, 1, kRowWidth), 0, 0, 0, nullptr);
}

// Clip-space coordinates of a pixel edge (y up, as Direct3D).
float clipX(std::uint32_t pixel) { return 2.0f * float(pixel) / float(kSize) - 1.0f; }
float clipY(std::uint32_t pixel) { return 1.0f - 2.0f * float(pixel) / float(kSize); }

// The four corners of `rect` at depth `z`: top left, top right, bottom left,
// bottom right; the quad is corners 0, 1, 2 and 2, 1, 3.
void appendCorners(std::vector<float>& vertices, const PixelRect& rect, float z = 0.0f) {
    const float corners[] = {
        clipX(rect.left), clipY(rect.top),    z, 1.0f, clipX(rect.right), clipY(rect.top),    z, 1.0f,
        clipX(rect.left), clipY(rect.bottom), z, 1.0f, clipX(rect.right), clipY(rect.bottom), z, 1.0f};
    vertices.insert(vertices.end(), std::begin(corners), std::end(corners));
}

// The six vertices of `rect`'s two triangles.
void appendQuad(std::vector<float>& vertices, const PixelRect& rect, float z = 0.0f) {
    std::vector<float> corners;
    appendCorners(corners, rect, z);
    for (const int corner : {0, 1, 2, 2, 1, 3}) {
        vertices.insert(vertices.end(), corners.begin() + corner * 4, corners.begin() + corner * 4 + 4);
    }
}

struct Colors {
    RenderColor first;
    RenderColor second;
};

// What a draw row needs: colour targets (and a depth target) in a
// framebuffer, a pipeline over POSITION_VS and its pixel program, and the
// vertices.
struct DrawSetup {
    Program pixel = Program::COLOR_PS;
    std::uint32_t targets = 1;
    bool depth = false;
    bool depthWrite = false;
    const RenderDescriptorSetDescription* set = nullptr; // in place of the push constants
};

class Draw {
public:
    Draw(Backend& backend, const DrawSetup& setup) : backend(backend) {
        RenderDevice& device = backend.device();
        RenderGraphicsPipelineDescription pipelineDesc;
        std::vector<const RenderTexture*> attachments;
        for (std::uint32_t i = 0; i < setup.targets; i++) {
            targets.push_back(device.createTexture(square(kFormat, RenderTextureFlags::RENDER_TARGET)));
            attachments.push_back(targets.back().get());
            pipelineDesc.renderTargetFormat[i] = kFormat;
        }
        RenderFramebufferDescription framebufferDesc;
        framebufferDesc.colorAttachments = attachments.data();
        framebufferDesc.colorAttachmentsCount = setup.targets;
        if (setup.depth) {
            depth = device.createTexture(square(RenderFormat::D32_FLOAT, RenderTextureFlags::DEPTH_TARGET));
            framebufferDesc.depthAttachment = depth.get();
            pipelineDesc.depthTargetFormat = RenderFormat::D32_FLOAT;
            pipelineDesc.depthEnabled = true;
            pipelineDesc.depthWriteEnabled = setup.depthWrite;
            pipelineDesc.depthFunction = RenderCompareFunction::LESS;
        }
        framebuffer = device.createFramebuffer(framebufferDesc);
        if (setup.depth && !setup.depthWrite) {
            framebufferDesc.depthAttachmentReadOnly = true;
            readOnlyFramebuffer = device.createFramebuffer(framebufferDesc);
        }

        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        if (setup.set != nullptr) {
            layoutBuilder.addDescriptorSet(*setup.set);
        } else {
            RenderPushConstantRange range;
            range.size = sizeof(Colors);
            range.stageFlags = RenderShaderStageFlags::PIXEL;
            layoutBuilder.addPushConstant(range);
        }
        layoutBuilder.end();
        layoutBuilder.pipelineLayoutDesc.allowInputLayout = true;
        layout = layoutBuilder.create(device);

        vertexShader = backend.program(Program::POSITION_VS);
        pixelShader = backend.program(setup.pixel);
        pipelineDesc.pipelineLayout = layout.get();
        pipelineDesc.vertexShader = vertexShader.get();
        pipelineDesc.pixelShader = pixelShader.get();
        pipelineDesc.renderTargetCount = setup.targets;
        pipelineDesc.inputSlots = &slot;
        pipelineDesc.inputSlotsCount = 1;
        pipelineDesc.inputElements = &element;
        pipelineDesc.inputElementsCount = 1;
        pipeline = device.createGraphicsPipeline(pipelineDesc);
    }

    // Opens the list: targets into their attachment layouts and cleared
    // (colour i to clears[i], depth to 1), the pipeline, its layout, one
    // viewport and `scissor`, and `vertices` bound at slot 0. Without depth
    // writes the depth target then goes to DEPTH_READ in a read-only
    // framebuffer: vkd3d begins the pass of a pipeline that writes no depth
    // in the read-only layout, whatever the target's state.
    void begin(const std::vector<RenderColor>& clears, const std::vector<float>& vertices,
               const PixelRect& scissor = kWhole) {
        vertexBuffer = backend.upload(vertices.data(), vertices.size() * sizeof(float), RenderBufferFlags::VERTEX);
        RenderCommandList& list = backend.list();
        list.begin();
        std::vector<RenderTextureBarrier> toAttachments;
        for (const auto& target : targets) {
            toAttachments.emplace_back(target.get(), RenderTextureLayout::COLOR_WRITE);
        }
        if (depth) toAttachments.emplace_back(depth.get(), RenderTextureLayout::DEPTH_WRITE);
        list.barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, toAttachments.data(),
                      static_cast<std::uint32_t>(toAttachments.size()));
        list.setFramebuffer(framebuffer.get());
        for (std::uint32_t i = 0; i < clears.size(); i++) {
            list.clearColor(i, clears[i], nullptr, 0);
        }
        if (depth) list.clearDepth(true, false, 1.0f, 0, nullptr, 0);
        if (readOnlyFramebuffer) {
            const RenderTextureBarrier toRead(depth.get(), RenderTextureLayout::DEPTH_READ);
            list.barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toRead, 1);
            list.setFramebuffer(readOnlyFramebuffer.get());
        }
        list.setGraphicsPipelineLayout(layout.get());
        list.setPipeline(pipeline.get());
        const RenderViewport viewport{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
        list.setViewports(&viewport, 1);
        const RenderRect rect{std::int32_t(scissor.left), std::int32_t(scissor.top), std::int32_t(scissor.right),
                              std::int32_t(scissor.bottom)};
        list.setScissors(&rect, 1);
        const RenderVertexBufferView view{RenderBufferReference(vertexBuffer.get()),
                                          static_cast<std::uint32_t>(vertices.size() * sizeof(float))};
        list.setVertexBuffers(0, &view, 1, &slot);
    }

    void setColors(const Colors& colors) { backend.list().setGraphicsPushConstants(0, &colors); }

    // Ends and submits the list; the pictures of every target.
    std::vector<Picture> finish() {
        backend.list().end();
        backend.submitAndWait();
        std::vector<Picture> pictures;
        for (const auto& target : targets) {
            pictures.push_back(backend.readTexels(target.get(), kSize, kSize));
        }
        return pictures;
    }

    Backend& backend;
    const RenderInputSlot slot{0, 4 * sizeof(float), RenderInputSlotClassification::PER_VERTEX};
    const RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0};
    std::vector<std::unique_ptr<RenderTexture>> targets;
    std::unique_ptr<RenderTexture> depth;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderFramebuffer> readOnlyFramebuffer;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderBuffer> vertexBuffer;
};

const RenderColor kBackground{0.2f, 0.4f, 0.6f, 1.0f};
const RenderColor kRed{1.0f, 0.0f, 0.2f, 1.0f};
const RenderColor kGreen{0.0f, 0.8f, 0.4f, 1.0f};

// ---- Clears ----------------------------------------------------------------------------

TEST_F(BackendParityTest, backend_parity_clear_whole_and_rectangles) {
    const struct {
        const char* name;
        std::vector<PixelRect> rects; // of the second clear; none clears everything
    } rows[] = {
        {"whole", {}},
        {"rectangles", {{3, 5, 11, 9}, {12, 0, 16, 16}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Picture expected = filled(row.rects.empty() ? kGreen : kBackground);
        for (const PixelRect& rect : row.rects) {
            paint(expected, rect, packed(kGreen));
        }
        const std::vector<Picture> pictures = onEach([&](Backend& backend) {
            auto target = backend.device().createTexture(square(kFormat, RenderTextureFlags::RENDER_TARGET));
            const RenderTexture* attachments[] = {target.get()};
            RenderFramebufferDescription framebufferDesc;
            framebufferDesc.colorAttachments = attachments;
            framebufferDesc.colorAttachmentsCount = 1;
            auto framebuffer = backend.device().createFramebuffer(framebufferDesc);
            std::vector<RenderRect> rects;
            for (const PixelRect& rect : row.rects) {
                rects.push_back({std::int32_t(rect.left), std::int32_t(rect.top), std::int32_t(rect.right),
                                 std::int32_t(rect.bottom)});
            }
            RenderCommandList& list = backend.list();
            list.begin();
            const RenderTextureBarrier toColor(target.get(), RenderTextureLayout::COLOR_WRITE);
            list.barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, kBackground, nullptr, 0);
            list.clearColor(0, kGreen, rects.data(), static_cast<std::uint32_t>(rects.size()));
            list.end();
            backend.submitAndWait();
            return backend.readTexels(target.get(), kSize, kSize);
        });
        expectParity(pictures, expected, kExact);
    }
}

// ---- Copies ----------------------------------------------------------------------------

// A texture region (a box of the source at another place) and a footprint
// placed 512 bytes into a buffer, each copied over a destination filled
// with another pattern.
TEST_F(BackendParityTest, backend_parity_copy_texture_region_and_buffer_footprint) {
    const struct {
        const char* name;
        bool fromTexture;
        RenderBox box; // of the source: a box of the texture, or the footprint's extent
        std::uint32_t dstX, dstY;
    } rows[] = {
        {"texture_region", true, {2, 3, 0, 9, 8, 1}, 5, 7},
        {"buffer_footprint", false, {0, 0, 0, 7, 5, 1}, 4, 9},
    };
    constexpr std::uint32_t kFootprintOffset = 512;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Picture expected = pattern(1);
        for (std::uint32_t y = row.box.top; y < row.box.bottom; y++) {
            for (std::uint32_t x = row.box.left; x < row.box.right; x++) {
                expected[(row.dstY + y - row.box.top) * kSize + row.dstX + x - row.box.left] = patternTexel(x, y, 2);
            }
        }
        const std::vector<Picture> pictures = onEach([&](Backend& backend) {
            RenderDevice& device = backend.device();
            auto destination = device.createTexture(square(kFormat, RenderTextureFlags::NONE));
            auto source = device.createTexture(square(kFormat, RenderTextureFlags::NONE));
            auto destinationRows = uploadRows(backend, pattern(1));
            auto sourceRows = uploadRows(backend, pattern(2), row.fromTexture ? 0 : kFootprintOffset);
            // The fills go in a submission of their own: a barrier that keeps a texture in
            // COPY_DEST records nothing on Direct3D 12, and vkd3d orders nothing between two
            // copies into one texture of one list.
            RenderCommandList& list = backend.list();
            list.begin();
            recordFill(backend, destination.get(), destinationRows.get());
            if (row.fromTexture) recordFill(backend, source.get(), sourceRows.get());
            list.end();
            backend.submitAndWait();

            RenderTextureCopyLocation from = RenderTextureCopyLocation::PlacedFootprint(
                sourceRows.get(), kFormat, row.box.right, row.box.bottom, 1, kRowWidth, kFootprintOffset);
            const RenderBox* box = nullptr;
            // The destination's barrier orders the copy after its fill.
            std::vector<RenderTextureBarrier> barriers = {{destination.get(), RenderTextureLayout::COPY_DEST}};
            if (row.fromTexture) {
                barriers.emplace_back(source.get(), RenderTextureLayout::COPY_SOURCE);
                from = RenderTextureCopyLocation::Subresource(source.get());
                box = &row.box;
            }
            list.begin();
            list.barriers(RenderBarrierStages::COPY, nullptr, 0, barriers.data(),
                          static_cast<std::uint32_t>(barriers.size()));
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(destination.get()), from, row.dstX, row.dstY,
                                   0, box);
            list.end();
            backend.submitAndWait();
            return backend.readTexels(destination.get(), kSize, kSize);
        });
        expectParity(pictures, expected, kExact);
    }
}

// ---- Indexed draws -------------------------------------------------------------------

// Three quads' corners and twelve indices, the second six naming the second
// quad: six indices from index 6 with base vertex 4 paint the third quad, and
// an index size, first index or base vertex read wrongly lands elsewhere.
const PixelRect kIndexedQuads[] = {{2, 2, 6, 6}, {9, 1, 15, 5}, {3, 8, 13, 14}};
const std::vector<std::uint32_t> kQuadIndices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};

// `indices`, `size` bytes each, after `leadingBytes` bytes of filler.
std::vector<std::uint8_t> indexBytes(const std::vector<std::uint32_t>& indices, std::uint32_t size,
                                     std::uint32_t leadingBytes) {
    std::vector<std::uint8_t> bytes(leadingBytes, 0xCD);
    for (const std::uint32_t index : indices) {
        const auto* little = reinterpret_cast<const std::uint8_t*>(&index);
        bytes.insert(bytes.end(), little, little + size);
    }
    return bytes;
}

TEST_F(BackendParityTest, backend_parity_indexed_draws_16_and_32_bit) {
    const struct {
        const char* name;
        RenderFormat format;
        std::uint32_t bytes;
    } rows[] = {
        {"uint16", RenderFormat::R16_UINT, 2},
        {"uint32", RenderFormat::R32_UINT, 4},
    };
    std::vector<float> vertices;
    for (const PixelRect& quad : kIndexedQuads) {
        appendCorners(vertices, quad);
    }
    Picture expected = filled(kBackground);
    paint(expected, kIndexedQuads[2], packed(kRed));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Picture> pictures = onEach([&](Backend& backend) {
            Draw draw(backend, {});
            // The view starts 8 bytes into its buffer, a multiple of every index size.
            constexpr std::uint32_t kViewOffset = 8;
            const std::vector<std::uint8_t> bytes = indexBytes(kQuadIndices, row.bytes, kViewOffset);
            auto indexBuffer = backend.upload(bytes.data(), bytes.size(), RenderBufferFlags::INDEX);
            draw.begin({kBackground}, vertices);
            const RenderIndexBufferView view{RenderBufferReference(indexBuffer.get(), kViewOffset),
                                             static_cast<std::uint32_t>(bytes.size() - kViewOffset), row.format};
            backend.list().setIndexBuffer(&view);
            draw.setColors({kRed, {}});
            backend.list().drawIndexedInstanced(6, 1, 6, 4, 0);
            return draw.finish()[0];
        });
        expectParity(pictures, expected, kRasterised);
    }
}

// The Vulkan device offers 8-bit indices and is told otherwise while a case
// runs, so that both back ends are devices without them.
class WithoutUint8Indices {
public:
    explicit WithoutUint8Indices(Backend& backend)
        : capabilities(backend.capabilities()), offered(capabilities.indexTypeUint8) {
        capabilities.indexTypeUint8 = false;
    }
    ~WithoutUint8Indices() { capabilities.indexTypeUint8 = offered; }
    WithoutUint8Indices(const WithoutUint8Indices&) = delete;
    WithoutUint8Indices& operator=(const WithoutUint8Indices&) = delete;

private:
    RenderDeviceCapabilities& capabilities;
    const bool offered;
};

// An 8-bit view on a device without 8-bit indices is refused with the same
// one line on both back ends and binds nothing: the indexed draw after it
// still reads the 16-bit binding before it and paints the third quad, not
// the second that the 8-bit indices name.
TEST_F(BackendParityTest, backend_parity_uint8_indices_refused_on_both) {
    std::vector<float> vertices;
    for (const PixelRect& quad : kIndexedQuads) {
        appendCorners(vertices, quad);
    }
    Picture expected = filled(kBackground);
    paint(expected, kIndexedQuads[2], packed(kRed));
    std::vector<std::string> lines;
    const std::vector<Picture> pictures = onEach([&](Backend& backend) {
        const WithoutUint8Indices without(backend);
        Draw draw(backend, {});
        const std::vector<std::uint8_t> sixteen = indexBytes(kQuadIndices, 2, 0);
        // Indices a byte each whose second six name the first quad: with the
        // base vertex, a draw from them paints the second.
        const std::vector<std::uint8_t> eight = indexBytes({0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 3}, 1, 0);
        auto sixteenBuffer = backend.upload(sixteen.data(), sixteen.size(), RenderBufferFlags::INDEX);
        auto eightBuffer = backend.upload(eight.data(), eight.size(), RenderBufferFlags::INDEX);
        draw.begin({kBackground}, vertices);
        const RenderIndexBufferView sixteenView{RenderBufferReference(sixteenBuffer.get()),
                                                static_cast<std::uint32_t>(sixteen.size()), RenderFormat::R16_UINT};
        const RenderIndexBufferView eightView{RenderBufferReference(eightBuffer.get()),
                                              static_cast<std::uint32_t>(eight.size()), RenderFormat::R8_UINT};
        backend.list().setIndexBuffer(&sixteenView);
        ::testing::internal::CaptureStderr();
        backend.list().setIndexBuffer(&eightView);
        lines.push_back(::testing::internal::GetCapturedStderr());
        draw.setColors({kRed, {}});
        backend.list().drawIndexedInstanced(6, 1, 6, 4, 0);
        return draw.finish()[0];
    });
    expectParity(pictures, expected, kRasterised);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1) << "one line: " << lines[0];
    EXPECT_EQ(lines[1], lines[0]) << "the back ends refuse alike";
}

// ---- Two colour targets --------------------------------------------------------------

TEST_F(BackendParityTest, backend_parity_two_targets_written_by_one_draw) {
    const PixelRect rect{4, 2, 13, 11};
    const RenderColor secondClear{0.0f, 0.0f, 0.0f, 0.0f};
    const Colors colors{kRed, {0.6f, 0.2f, 1.0f, 0.4f}};
    std::vector<float> vertices;
    appendQuad(vertices, rect);
    const std::vector<std::vector<Picture>> pictures = onEach([&](Backend& backend) {
        Draw draw(backend, {Program::TWO_TARGETS_PS, 2});
        draw.begin({kBackground, secondClear}, vertices);
        draw.setColors(colors);
        backend.list().drawInstanced(6, 1, 0, 0);
        return draw.finish();
    });
    const RenderColor clears[] = {kBackground, secondClear};
    const RenderColor drawn[] = {colors.first, colors.second};
    for (std::size_t target = 0; target < 2; target++) {
        SCOPED_TRACE(target);
        Picture expected = filled(clears[target]);
        paint(expected, rect, packed(drawn[target]));
        std::vector<Picture> targetPictures;
        for (const std::vector<Picture>& backendPictures : pictures) {
            targetPictures.push_back(backendPictures.at(target));
        }
        expectParity(targetPictures, expected, kRasterised);
    }
}

// ---- A sampled texture -----------------------------------------------------------------

// A texture and a sampler in one graphics set: each pixel of the quad
// reads its own texel through a point sampler.
TEST_F(BackendParityTest, backend_parity_descriptor_set_texture_and_sampler) {
    const PixelRect rect{2, 3, 13, 14};
    Picture expected = filled(kBackground);
    for (std::uint32_t y = rect.top; y < rect.bottom; y++) {
        for (std::uint32_t x = rect.left; x < rect.right; x++) {
            expected[y * kSize + x] = patternTexel(x, y, 3);
        }
    }
    std::vector<float> vertices;
    appendQuad(vertices, rect);
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const std::uint32_t textureIndex = setBuilder.addRange(RenderDescriptorRangeType::TEXTURE, 0, 1);
    const std::uint32_t samplerIndex = setBuilder.addRange(RenderDescriptorRangeType::SAMPLER, 1, 1);
    setBuilder.end();
    const RenderSamplerDescription pointSampler{.minFilter = RenderSamplerFilter::NEAREST,
                                                .magFilter = RenderSamplerFilter::NEAREST,
                                                .mipmapMode = RenderSamplerMipmapMode::NEAREST,
                                                .addressU = RenderSamplerAddressMode::CLAMP,
                                                .addressV = RenderSamplerAddressMode::CLAMP,
                                                .addressW = RenderSamplerAddressMode::CLAMP,
                                                .comparisonFunc = RenderCompareFunction::NEVER,
                                                .borderColor = RenderSamplerBorderColor::TRANSPARENT_BLACK,
                                                .maxLOD = 16.0f,
                                                .shaderVisibility = RenderSamplerVisibility::PIXEL};

    const std::vector<Picture> pictures = onEach([&](Backend& backend) {
        RenderDevice& device = backend.device();
        auto image = device.createTexture(square(kFormat, RenderTextureFlags::NONE));
        auto rows = uploadRows(backend, pattern(3));
        auto sampler = device.createSampler(pointSampler);
        auto set = setBuilder.create(device);
        set->setTexture(textureIndex, image.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set->setSampler(samplerIndex, sampler.get());
        RenderCommandList& list = backend.list();
        list.begin();
        recordFill(backend, image.get(), rows.get());
        const RenderTextureBarrier toRead(image.get(), RenderTextureLayout::SHADER_READ);
        list.barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toRead, 1);
        list.end();
        backend.submitAndWait();

        Draw draw(backend, {Program::SAMPLE_PS, 1, false, false, &setBuilder.descriptorSetDesc});
        draw.begin({kBackground}, vertices);
        list.setGraphicsDescriptorSet(set.get(), 0);
        list.drawInstanced(6, 1, 0, 0);
        return draw.finish()[0];
    });
    expectParity(pictures, expected, kRasterised);
}

// ---- Depth ------------------------------------------------------------------------------

// A near quad, then a far one overlapping it, with the depth test LESS
// against a cleared 1: where they overlap the far quad fails against the
// near one's depth when depth is written, and passes when it is not.
TEST_F(BackendParityTest, backend_parity_depth_tested_overlap_with_writes_on_and_off) {
    const PixelRect nearQuad{2, 2, 10, 10};
    const PixelRect farQuad{6, 5, 14, 13};
    std::vector<float> vertices;
    appendQuad(vertices, nearQuad, 0.25f);
    appendQuad(vertices, farQuad, 0.5f);
    const struct {
        const char* name;
        bool depthWrite;
    } rows[] = {{"writes_on", true}, {"writes_off", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Picture expected = filled(kBackground);
        if (row.depthWrite) {
            paint(expected, farQuad, packed(kGreen));
            paint(expected, nearQuad, packed(kRed));
        } else {
            paint(expected, nearQuad, packed(kRed));
            paint(expected, farQuad, packed(kGreen));
        }
        const std::vector<Picture> pictures = onEach([&](Backend& backend) {
            Draw draw(backend, {Program::COLOR_PS, 1, true, row.depthWrite});
            draw.begin({kBackground}, vertices);
            draw.setColors({kRed, {}});
            backend.list().drawInstanced(6, 1, 0, 0);
            draw.setColors({kGreen, {}});
            backend.list().drawInstanced(6, 1, 6, 0);
            return draw.finish()[0];
        });
        expectParity(pictures, expected, kRasterised);
    }
}

// ---- Scissors ---------------------------------------------------------------------------

// A quad over the whole target drawn through a scissor that cuts the last
// row and column, and through one that cuts every edge.
TEST_F(BackendParityTest, backend_parity_scissor_cuts_edges) {
    const struct {
        const char* name;
        PixelRect scissor;
    } rows[] = {
        {"last_row_and_column", {0, 0, kSize - 1, kSize - 1}},
        {"every_edge", {1, 2, kSize - 2, kSize - 1}},
    };
    std::vector<float> vertices;
    appendQuad(vertices, kWhole);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Picture expected = filled(kBackground);
        paint(expected, row.scissor, packed(kRed));
        const std::vector<Picture> pictures = onEach([&](Backend& backend) {
            Draw draw(backend, {});
            draw.begin({kBackground}, vertices, row.scissor);
            draw.setColors({kRed, {}});
            backend.list().drawInstanced(6, 1, 0, 0);
            return draw.finish()[0];
        });
        expectParity(pictures, expected, kRasterised);
    }
}

} // namespace
