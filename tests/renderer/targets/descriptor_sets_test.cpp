// The descriptor-set records and sampler libraries on the recording device:
// every range's kind, binding and count and every descriptor index against
// the tables the shaders were written for, with and without a device.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording_render_device.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/raster_descriptor_set.h"
#include "targets/rsp_descriptor_sets.h"
#include "targets/sampler_library.h"
#include "targets/texture_descriptor_sets.h"

namespace {

using namespace Plix;
using Tarvis::RenderDescriptorRange;
using Type = Tarvis::RenderDescriptorRangeType;
using Mode = Tarvis::RenderSamplerAddressMode;

struct Range {
    Type type;
    std::uint32_t binding;
    std::uint32_t count = 1;
    bool operator==(const Range&) const = default;
};

// Copies the first rangeCount entries of description.ranges in their stored order, so position i
// in the result is range i of the description; a rangeCount of 0 gives an empty vector.
std::vector<Range> rangesOf(const Tarvis::RenderDescriptorSetDescription& description) {
    std::vector<Range> ranges;
    for (std::uint32_t i = 0; i < description.rangeCount; i++) {
        const RenderDescriptorRange& range = description.ranges[i];
        ranges.push_back({range.type, range.binding, range.count});
    }
    return ranges;
}

// Same conversion for the ranges the recording device logged with a created set, so a record's
// description and the layout the device received compare as equal vectors of Range.
std::vector<Range> rangesOf(const std::vector<RenderDescriptorRange>& recorded) {
    std::vector<Range> ranges;
    for (const RenderDescriptorRange& range : recorded)
        ranges.push_back({range.type, range.binding, range.count});
    return ranges;
}

// Builds the failure text that follows a mismatch: each range as "{kind bBinding xCount} ", with
// the kind printed as its underlying integer, so a texture at binding 2 with count 1 prints as "{K
// b2 x1} ", where K is that enum value.
std::string describe(const std::vector<Range>& ranges) {
    std::string text;
    for (const Range& range : ranges) {
        text += "{" + std::to_string(static_cast<std::uint32_t>(range.type)) + " b" + std::to_string(range.binding) +
                " x" + std::to_string(range.count) + "} ";
    }
    return text;
}

// The record's index fields, in the order the case lists its ranges.
template <typename Record, auto... fields> std::vector<std::uint32_t> indicesOf(const DescriptorSetRecord& record) {
    // static_cast does no runtime check, so the record passed in must really be a Record; every
    // caller pairs the cast with the row that made that type.
    const auto& typed = static_cast<const Record&>(record);
    // The fold reads the member pointers in template-argument order, so the list given in each row
    // must follow that row's range order for the index check to line up.
    return {(typed.*fields)...};
}

// One row per fixed-layout record type; the test below runs every row through the same checks with
// and without a device.
struct RecordCase {
    const char* name;
    // Receives either the recording device or nullptr; the test expects nullptr to yield a
    // layout-only record with no set and no logged call.
    std::function<std::unique_ptr<DescriptorSetRecord>(Tarvis::RenderDevice*)> make;
    // Normally an indicesOf instantiation, which reads the record's index fields into a vector.
    std::function<std::vector<std::uint32_t>(const DescriptorSetRecord&)> indices;
    std::vector<Range> ranges; // in record order, every count 1, so range i has descriptor index i
};

using TS = TextureSamplerDescriptorSet;
using PS = RSPProcessDescriptorSet;
using WS = RSPWorldDescriptorSet;

// Only the texture-sampler row captures the sampler, handing it to its record so the test can find
// it among the layout's immutable samplers; the pointer must stay alive as long as the returned
// closures are used.
std::vector<RecordCase> recordCases(const Tarvis::RenderSampler* sampler) {
    return {
        {"TextureCopyDescriptorSet",
         [](auto* device) { return std::make_unique<TextureCopyDescriptorSet>(device); },
         indicesOf<TextureCopyDescriptorSet, &TextureCopyDescriptorSet::gInput, &TextureCopyDescriptorSet::gOutput>,
         {{Type::TEXTURE, 1}, {Type::READ_WRITE_TEXTURE, 2}}},
        {"TextureDescriptorSet",
         [](auto* device) { return std::make_unique<TextureDescriptorSet>(device); },
         indicesOf<TextureDescriptorSet, &TextureDescriptorSet::gInput>,
         {{Type::TEXTURE, 1}}},
        {"TextureSamplerDescriptorSet",
         [sampler](auto* device) { return std::make_unique<TextureSamplerDescriptorSet>(sampler, device); },
         indicesOf<TS, &TS::gInput, &TS::gSampler>,
         {{Type::TEXTURE, 1}, {Type::SAMPLER, 2}}},
        {"ChangeCountDescriptorSet",
         [](auto* device) { return std::make_unique<ChangeCountDescriptorSet>(device); },
         indicesOf<ChangeCountDescriptorSet, &ChangeCountDescriptorSet::gOutputCount>,
         {{Type::READ_WRITE_STRUCTURED_BUFFER, 0}}},
        {"FramebufferWriteDescriptorSet",
         [](auto* device) { return std::make_unique<FramebufferWriteDescriptorSet>(device); },
         indicesOf<FramebufferWriteDescriptorSet, &FramebufferWriteDescriptorSet::gNewInput,
                   &FramebufferWriteDescriptorSet::gCurInput, &FramebufferWriteDescriptorSet::gOutputCount>,
         {{Type::FORMATTED_BUFFER, 1}, {Type::FORMATTED_BUFFER, 2}, {Type::READ_WRITE_STRUCTURED_BUFFER, 3}}},
        {"FramebufferChangesDescriptorSet",
         [](auto* device) { return std::make_unique<FramebufferChangesDescriptorSet>(device); },
         indicesOf<FramebufferChangesDescriptorSet, &FramebufferChangesDescriptorSet::gOutputChangeColor,
                   &FramebufferChangesDescriptorSet::gOutputChangeDepth,
                   &FramebufferChangesDescriptorSet::gOutputChangeBoolean>,
         {{Type::READ_WRITE_TEXTURE, 0}, {Type::READ_WRITE_TEXTURE, 1}, {Type::READ_WRITE_TEXTURE, 2}}},
        {"FramebufferChangesDrawDescriptorSet",
         [](auto* device) { return std::make_unique<FramebufferChangesDrawDescriptorSet>(device); },
         indicesOf<FramebufferChangesDrawDescriptorSet, &FramebufferChangesDrawDescriptorSet::gColor,
                   &FramebufferChangesDrawDescriptorSet::gDepth, &FramebufferChangesDrawDescriptorSet::gBoolean>,
         {{Type::TEXTURE, 1}, {Type::TEXTURE, 2}, {Type::TEXTURE, 3}}},
        {"FramebufferReinterpretDescriptorSet",
         [](auto* device) { return std::make_unique<FramebufferReinterpretDescriptorSet>(device); },
         indicesOf<FramebufferReinterpretDescriptorSet, &FramebufferReinterpretDescriptorSet::gInputColor,
                   &FramebufferReinterpretDescriptorSet::gInputTLUT, &FramebufferReinterpretDescriptorSet::gOutput>,
         {{Type::TEXTURE, 1}, {Type::TEXTURE, 2}, {Type::READ_WRITE_TEXTURE, 3}}},
        {"FramebufferReadBufferDescriptorSet",
         [](auto* device) { return std::make_unique<FramebufferReadBufferDescriptorSet>(device); },
         indicesOf<FramebufferReadBufferDescriptorSet, &FramebufferReadBufferDescriptorSet::gOutput>,
         {{Type::READ_WRITE_FORMATTED_BUFFER, 1}}},
        {"FramebufferReadTextureDescriptorSet",
         [](auto* device) { return std::make_unique<FramebufferReadTextureDescriptorSet>(device); },
         indicesOf<FramebufferReadTextureDescriptorSet, &FramebufferReadTextureDescriptorSet::gInput>,
         {{Type::TEXTURE, 0}}},
        {"RSPModifyDescriptorSet",
         [](auto* device) { return std::make_unique<RSPModifyDescriptorSet>(device); },
         indicesOf<RSPModifyDescriptorSet, &RSPModifyDescriptorSet::srcModifyPos, &RSPModifyDescriptorSet::screenPos>,
         {{Type::FORMATTED_BUFFER, 1}, {Type::READ_WRITE_STRUCTURED_BUFFER, 2}}},
        {"RSPProcessDescriptorSet",
         [](auto* device) { return std::make_unique<RSPProcessDescriptorSet>(device); },
         indicesOf<PS, &PS::srcPos, &PS::srcVel, &PS::srcTc, &PS::srcTcVel, &PS::srcCol, &PS::srcNorm,
                   &PS::srcViewProjIndices, &PS::srcWorldIndices, &PS::srcFogIndices, &PS::srcLightIndices,
                   &PS::srcLightCounts, &PS::srcLookAtIndices, &PS::rspViewportVector, &PS::rspFogVector,
                   &PS::rspLightVector, &PS::rspLookAtVector, &PS::viewProjTransforms, &PS::worldTransforms,
                   &PS::dstPos, &PS::dstTc, &PS::dstCol>,
         {{Type::FORMATTED_BUFFER, 1},
          {Type::FORMATTED_BUFFER, 2},
          {Type::FORMATTED_BUFFER, 3},
          {Type::FORMATTED_BUFFER, 4},
          {Type::FORMATTED_BUFFER, 5},
          {Type::FORMATTED_BUFFER, 6},
          {Type::FORMATTED_BUFFER, 7},
          {Type::FORMATTED_BUFFER, 8},
          {Type::FORMATTED_BUFFER, 9},
          {Type::FORMATTED_BUFFER, 10},
          {Type::FORMATTED_BUFFER, 11},
          {Type::FORMATTED_BUFFER, 12},
          {Type::STRUCTURED_BUFFER, 13},
          {Type::STRUCTURED_BUFFER, 14},
          {Type::STRUCTURED_BUFFER, 15},
          {Type::STRUCTURED_BUFFER, 16},
          {Type::STRUCTURED_BUFFER, 17},
          {Type::STRUCTURED_BUFFER, 18},
          {Type::READ_WRITE_STRUCTURED_BUFFER, 19},
          {Type::READ_WRITE_STRUCTURED_BUFFER, 20},
          {Type::READ_WRITE_STRUCTURED_BUFFER, 21}}},
        {"RSPWorldDescriptorSet",
         [](auto* device) { return std::make_unique<RSPWorldDescriptorSet>(device); },
         indicesOf<WS, &WS::srcPos, &WS::srcVel, &WS::srcNorm, &WS::srcIndices, &WS::worldMats, &WS::invTWorldMats,
                   &WS::prevWorldMats, &WS::dstPos, &WS::dstNorm, &WS::dstVel>,
         {{Type::FORMATTED_BUFFER, 1},
          {Type::FORMATTED_BUFFER, 2},
          {Type::FORMATTED_BUFFER, 3},
          {Type::FORMATTED_BUFFER, 4},
          {Type::STRUCTURED_BUFFER, 5},
          {Type::STRUCTURED_BUFFER, 6},
          {Type::STRUCTURED_BUFFER, 7},
          {Type::READ_WRITE_STRUCTURED_BUFFER, 8},
          {Type::READ_WRITE_STRUCTURED_BUFFER, 9},
          {Type::READ_WRITE_STRUCTURED_BUFFER, 10}}},
        {"VertexTestZDescriptorSet",
         [](auto* device) { return std::make_unique<VertexTestZDescriptorSet>(device); },
         indicesOf<VertexTestZDescriptorSet, &VertexTestZDescriptorSet::screenPos,
                   &VertexTestZDescriptorSet::srcFaceIndices, &VertexTestZDescriptorSet::dstFaceIndices>,
         {{Type::STRUCTURED_BUFFER, 1}, {Type::STRUCTURED_BUFFER, 2}, {Type::READ_WRITE_STRUCTURED_BUFFER, 3}}},
        {"FramebufferParamsDescriptorSet",
         [](auto* device) { return std::make_unique<FramebufferParamsDescriptorSet>(device); },
         indicesOf<FramebufferParamsDescriptorSet, &FramebufferParamsDescriptorSet::fbParams,
                   &FramebufferParamsDescriptorSet::colorTarget, &FramebufferParamsDescriptorSet::gBackgroundDepth>,
         {{Type::CONSTANT_BUFFER, 0}, {Type::TEXTURE, 1}, {Type::TEXTURE, 2}}},
    };
}

// Each fixed-layout record, made with a device and without: the same
// complete description, the table's ranges, one index per range in range
// order, and a set made from exactly that description only with a device.
TEST(DescriptorSetsTest, descriptor_sets_records_follow_their_tables) {
    // Logs every call made on it, which lets the test check what each record asked the device for.
    render_double::RecordingRenderDevice device;
    // A linear, non-anisotropic clamp/clamp sampler, created once before the loop; its creation is
    // then cleared from the log along with each row's earlier calls.
    const std::unique_ptr<Tarvis::RenderSampler> sampler = device.createSampler(
        SamplerLibrary::description(Tarvis::RenderSamplerFilter::LINEAR, false, Mode::CLAMP, Mode::CLAMP));
    for (const RecordCase& row : recordCases(sampler.get())) {
        SCOPED_TRACE(row.name);
        // Clearing per row means each row's log checks see only that row's calls.
        device.log().clear();

        // With no device the record must still describe its full layout but leave descriptorSet
        // null and log nothing.
        const std::unique_ptr<DescriptorSetRecord> layoutOnly = row.make(nullptr);
        EXPECT_EQ(layoutOnly->descriptorSet, nullptr);
        EXPECT_EQ(device.log().size(), 0u);
        const std::vector<Range> ranges = rangesOf(layoutOnly->description());
        EXPECT_TRUE(ranges == row.ranges) << describe(ranges);
        // Fixed layouts have no boundless last range, so both boundless fields stay at their
        // defaults.
        EXPECT_FALSE(layoutOnly->description().lastRangeBoundless);
        EXPECT_EQ(layoutOnly->description().boundlessCount, 0u);

        // Because every table count is 1, descriptor index i equals range position i;
        // FramebufferWriteDescriptorSet, for example, expects gNewInput, gCurInput and
        // gOutputCount to read 0, 1 and 2.
        std::vector<std::uint32_t> expectedIndices(row.ranges.size());
        for (std::uint32_t i = 0; i < expectedIndices.size(); i++)
            expectedIndices[i] = i;
        EXPECT_EQ(row.indices(*layoutOnly), expectedIndices);

        // The same row built with the device must produce a set and keep the same description and
        // indices as the layout-only record.
        const std::unique_ptr<DescriptorSetRecord> record = row.make(&device);
        ASSERT_NE(record->descriptorSet, nullptr);
        EXPECT_TRUE(rangesOf(record->description()) == row.ranges);
        EXPECT_EQ(row.indices(*record), expectedIndices);
        // Exactly one set creation per record; the layout it logged must match the table as well.
        const auto created = device.log().all<render_double::CreateDescriptorSet>();
        ASSERT_EQ(created.size(), 1u);
        EXPECT_TRUE(rangesOf(created[0].layout.ranges) == row.ranges) << describe(rangesOf(created[0].layout.ranges));
        EXPECT_FALSE(created[0].layout.lastRangeBoundless);
        // immutableSamplers runs parallel to the ranges: a sampler range carries exactly the
        // captured sampler, and every other range carries none. In TextureSamplerDescriptorSet,
        // position 1 (binding 2) holds {sampler} and position 0 is empty.
        for (std::size_t i = 0; i < row.ranges.size(); i++) {
            const auto& samplers = created[0].layout.immutableSamplers[i];
            if (row.ranges[i].type == Type::SAMPLER) {
                EXPECT_EQ(samplers, std::vector<const Tarvis::RenderSampler*>{sampler.get()});
            } else {
                EXPECT_TRUE(samplers.empty());
            }
        }
    }
}

// What the record's description and the set made from it say about the
// raster set, with the raytracing flag off and on.
struct RasterLayout {
    // Ranges of the layout the device received, in position order.
    std::vector<Range> ranges;
    // Per-range immutable sampler lists from the same creation, indexed like ranges.
    std::vector<std::vector<const Tarvis::RenderSampler*>> immutableSamplers;
};

// Gives each test two sampler libraries built on one recording device, which the raster records
// take by reference.
class RasterDescriptorSetTest : public ::testing::Test {
protected:
    // Both libraries are built before any raster record; the log is then cleared so their twenty
    // sampler creations never show up among a set's calls.
    void SetUp() override {
        linear.setupLinear(device);
        nearest.setupNearest(device);
        device.log().clear();
    }

    // Builds a raster record with the device and returns the layout it handed to the device, also
    // checking that exactly one set was created and that it matches the record's own description.
    RasterLayout layoutOf(bool raytracing) {
        device.log().clear();
        RasterDescriptorSet record(linear, nearest, raytracing, &device);
        EXPECT_NE(record.descriptorSet, nullptr);
        const auto created = device.log().all<render_double::CreateDescriptorSet>();
        EXPECT_EQ(created.size(), 1u);
        // With no logged creation, created[0] would be out of range; an empty layout instead makes
        // the caller's size checks fail.
        if (created.empty()) return {};
        EXPECT_TRUE(rangesOf(created[0].layout.ranges) == rangesOf(record.description()));
        return {rangesOf(created[0].layout.ranges), created[0].layout.immutableSamplers};
    }

    // Declared before the libraries, so it is destroyed after them and can still log their
    // samplers' release.
    render_double::RecordingRenderDevice device;
    SamplerLibrary linear;
    SamplerLibrary nearest;
};

// The whole raster layout, binding by binding, as the raster shaders and the
// later raster programs declare it.
std::vector<Range> expectedRasterRanges(bool raytracing) {
    // Adds up to 1 + 5 + 18 + 1 + 14 + 4 + 22 + 1 = 66 ranges, or 67 with the acceleration
    // structure at binding 26.
    std::vector<Range> ranges{{Type::CONSTANT_BUFFER, 1}};
    for (std::uint32_t binding = 2; binding <= 6; binding++)
        ranges.push_back({Type::STRUCTURED_BUFFER, binding});
    // Eighteen samplers: two grids of nine, linear at bindings 7-15 and nearest at 16-24.
    for (std::uint32_t binding = 7; binding <= 24; binding++)
        ranges.push_back({Type::SAMPLER, binding});
    ranges.push_back({Type::CONSTANT_BUFFER, 25});
    // Without raytracing, binding 26 is left unused rather than renumbered, so bindings 27 onward
    // keep their numbers while their positions move down by one.
    if (raytracing) ranges.push_back({Type::ACCELERATION_STRUCTURE, 26});
    for (std::uint32_t binding = 27; binding <= 40; binding++)
        ranges.push_back({Type::BYTE_ADDRESS_BUFFER, binding});
    for (std::uint32_t binding = 41; binding <= 44; binding++)
        ranges.push_back({Type::READ_WRITE_FORMATTED_BUFFER, binding});
    for (std::uint32_t binding = 45; binding <= 66; binding++)
        ranges.push_back({Type::READ_WRITE_TEXTURE, binding});
    ranges.push_back({Type::TEXTURE, 67});
    return ranges;
}

TEST_F(RasterDescriptorSetTest, descriptor_sets_raster_ranges_with_and_without_raytracing) {
    const RasterLayout without = layoutOf(false);
    // 66 ranges with the flag off; the loop below confirms that binding 26 is absent rather than
    // reused.
    EXPECT_EQ(without.ranges.size(), 66u);
    EXPECT_TRUE(without.ranges == expectedRasterRanges(false)) << describe(without.ranges);
    for (const Range& range : without.ranges)
        EXPECT_NE(range.binding, 26u);

    const RasterLayout with = layoutOf(true);
    EXPECT_EQ(with.ranges.size(), 67u);
    EXPECT_TRUE(with.ranges == expectedRasterRanges(true)) << describe(with.ranges);

    // Samplers 7-15 are the linear library's grid in field order, 16-24 the
    // nearest one's; the border samplers stay out.
    for (const RasterLayout* layout : {&without, &with}) {
        // Guards the reads up to position 23; positions 0-5 are bindings 1-6, so position 6 + i is
        // binding 7 + i.
        ASSERT_GE(layout->immutableSamplers.size(), 24u);
        for (std::uint32_t i = 0; i < 9; i++) {
            // Only sampler(0) through sampler(8) appear; sampler(9), the border one, is not part
            // of the raster layout.
            EXPECT_EQ(layout->immutableSamplers[6 + i], std::vector<const Tarvis::RenderSampler*>{linear.sampler(i)});
            EXPECT_EQ(layout->immutableSamplers[15 + i], std::vector<const Tarvis::RenderSampler*>{nearest.sampler(i)});
        }
    }
}

TEST_F(RasterDescriptorSetTest, descriptor_sets_raster_indices_shift_with_raytracing) {
    // Both records are built without a device, so only their descriptions and index fields exist.
    const RasterDescriptorSet without(linear, nearest, false, nullptr);
    const RasterDescriptorSet with(linear, nearest, true, nullptr);
    EXPECT_EQ(without.description().rangeCount, 66u);
    EXPECT_EQ(with.description().rangeCount, 67u);
    EXPECT_EQ(without.descriptorSet, nullptr);
    // SetUp cleared the log, so any entry here would have come from the two null-device records.
    EXPECT_EQ(device.log().size(), 0u);

    // Indices up to binding 25 do not depend on the flag.
    for (const RasterDescriptorSet* record : {&without, &with}) {
        // Each index is the range's position: frParams at binding 1 sits at position 0, and
        // dynamicRenderParams at binding 6 at position 5.
        EXPECT_EQ(record->frParams, 0u);
        EXPECT_EQ(record->instanceRDPParams, 1u);
        EXPECT_EQ(record->rdpTiles, 2u);
        EXPECT_EQ(record->gpuTiles, 3u);
        EXPECT_EQ(record->instanceRenderIndices, 4u);
        EXPECT_EQ(record->dynamicRenderParams, 5u);
        for (std::uint32_t i = 0; i < 9; i++) {
            // For example, linearSamplers[8] (binding 15) is 14 and nearestSamplers[0] (binding
            // 16) is 15.
            EXPECT_EQ(record->linearSamplers[i], 6 + i);
            EXPECT_EQ(record->nearestSamplers[i], 15 + i);
        }
        // Binding 25, the last range before the optional one, at position 24 under either flag.
        EXPECT_EQ(record->reservedConstants, 24u);
    }
    // The acceleration index is optional: empty with the flag off, and position 25 (binding 26)
    // with it on.
    EXPECT_FALSE(without.accelerationStructure.has_value());
    EXPECT_EQ(with.accelerationStructure, 25u);

    // Bindings 27-67: indices 25-65 without the acceleration range, one
    // higher with it.
    for (std::uint32_t i = 0; i < 14; i++) {
        // The first byte-address buffer, binding 27, is at position 25 without raytracing and 26
        // with it; the fourteenth, binding 40, is at 38 or 39.
        EXPECT_EQ(without.byteAddressBuffers[i], 25 + i);
        EXPECT_EQ(with.byteAddressBuffers[i], 26 + i);
    }
    for (std::uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(without.rwFormattedBuffers[i], 39 + i);
        EXPECT_EQ(with.rwFormattedBuffers[i], 40 + i);
    }
    // Twenty-two read-write textures, bindings 45-66: positions 43-64 without raytracing, 44-65
    // with it.
    for (std::uint32_t i = 0; i < 22; i++) {
        EXPECT_EQ(without.rwTextures[i], 43 + i);
        EXPECT_EQ(with.rwTextures[i], 44 + i);
    }
    // Binding 67 is the last range, so its index is the range count minus one: 65 or 66.
    EXPECT_EQ(without.reservedTexture, 65u);
    EXPECT_EQ(with.reservedTexture, 66u);
}

// The layout record of the raster sets 1 and 2: capacity 0 still declares
// the whole array, with a boundless last range.
TEST(DescriptorSetsTest, descriptor_sets_texture_array_capacity) {
    // Capacity 0 with no device: the record only describes the layout.
    const TextureArrayDescriptorSet layoutOnly(nullptr, 0);
    EXPECT_EQ(layoutOnly.descriptorSet, nullptr);
    EXPECT_EQ(layoutOnly.capacity, 0u);
    // The array is the only range, so its descriptor index is 0.
    EXPECT_EQ(layoutOnly.gTextures, 0u);
    ASSERT_EQ(layoutOnly.description().rangeCount, 1u);
    // The declared count 8192 does not depend on capacity; capacity only feeds boundlessCount.
    EXPECT_TRUE(rangesOf(layoutOnly.description()) == (std::vector<Range>{{Type::TEXTURE, 0, 8192}}));
    EXPECT_TRUE(layoutOnly.description().lastRangeBoundless);
    // Without a device boundlessCount stays 0 here; the device-built record below carries its
    // capacity in it instead.
    EXPECT_EQ(layoutOnly.description().boundlessCount, 0u);

    render_double::RecordingRenderDevice device;
    // Descriptor indexing must be on for the set to be created; the next test covers the case
    // where it is off.
    device.capabilities.descriptorIndexing = true;
    const TextureArrayDescriptorSet record(&device, 512);
    ASSERT_NE(record.descriptorSet, nullptr);
    EXPECT_EQ(record.capacity, 512u);
    const auto created = device.log().all<render_double::CreateDescriptorSet>();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(rangesOf(created[0].layout.ranges) == (std::vector<Range>{{Type::TEXTURE, 0, 8192}}));
    EXPECT_TRUE(created[0].layout.lastRangeBoundless);
    // The device receives a range count of 8192 with a boundless count of 512, the record's
    // capacity.
    EXPECT_EQ(created[0].layout.boundlessCount, 512u);
}

// A device without descriptor indexing cannot hold a boundless set: setup
// refuses it with one line, and a texture array built on it all the same asks
// the device for nothing and has no set to bind.
TEST(DescriptorSetsTest, descriptor_sets_texture_array_without_descriptor_indexing) {
    render_double::RecordingRenderDevice device;
    // Returns this message when the capability is missing and an empty string once it is present,
    // as the end of this test checks.
    EXPECT_EQ(TextureArrayDescriptorSet::deviceRefusal(device.capabilities),
              "The graphics device lacks descriptor indexing, which the renderer's texture arrays need.");

    // Without indexing no set is created, yet the description still marks the last range boundless
    // and carries the capacity 64.
    const TextureArrayDescriptorSet record(&device, 64);
    EXPECT_EQ(record.descriptorSet, nullptr);
    EXPECT_EQ(device.log().count(render_double::CreateDescriptorSet::operation), 0u);
    EXPECT_TRUE(record.description().lastRangeBoundless);
    EXPECT_EQ(record.description().boundlessCount, 64u);

    // The other records do not depend on it.
    const TextureDescriptorSet other(&device);
    // A fixed-layout record still creates its set on the same device.
    EXPECT_NE(other.descriptorSet, nullptr);

    // Turning the capability on clears the refusal.
    device.capabilities.descriptorIndexing = true;
    EXPECT_TRUE(TextureArrayDescriptorSet::deviceRefusal(device.capabilities).empty());
}

// The ten samplers of each library, field by field, as the table of the
// shaders' samplers gives them.
TEST(DescriptorSetsTest, descriptor_sets_sampler_library_descriptions) {
    // Row i gives the U and V address modes of the i-th created sampler, which is also sampler(i):
    // the nine wrap/mirror/clamp pairs with U varying slowest, then border/border.
    constexpr Mode kGrid[10][2] = {
        {Mode::WRAP, Mode::WRAP},     {Mode::WRAP, Mode::MIRROR},   {Mode::WRAP, Mode::CLAMP},
        {Mode::MIRROR, Mode::WRAP},   {Mode::MIRROR, Mode::MIRROR}, {Mode::MIRROR, Mode::CLAMP},
        {Mode::CLAMP, Mode::WRAP},    {Mode::CLAMP, Mode::MIRROR},  {Mode::CLAMP, Mode::CLAMP},
        {Mode::BORDER, Mode::BORDER},
    };
    // Pairs each library's setup member function with the filter and anisotropy setting that all
    // ten of its samplers must carry.
    struct LibraryCase {
        const char* name;
        void (SamplerLibrary::*setup)(Tarvis::RenderDevice&);
        Tarvis::RenderSamplerFilter filter;
        bool anisotropy;
    };
    const LibraryCase libraries[] = {
        {"linear", &SamplerLibrary::setupLinear, Tarvis::RenderSamplerFilter::LINEAR, true},
        {"nearest", &SamplerLibrary::setupNearest, Tarvis::RenderSamplerFilter::NEAREST, false},
    };
    for (const LibraryCase& library : libraries) {
        SCOPED_TRACE(library.name);
        render_double::RecordingRenderDevice device;
        SamplerLibrary samplers;
        (samplers.*library.setup)(device);
        // A fresh device per library, so its log holds exactly that library's ten creations, in
        // grid order.
        const auto created = device.log().all<render_double::CreateSampler>();
        ASSERT_EQ(created.size(), 10u);
        for (std::uint32_t i = 0; i < 10; i++) {
            SCOPED_TRACE(i);
            const Tarvis::RenderSamplerDescription& desc = created[i].description;
            EXPECT_EQ(desc.minFilter, library.filter);
            EXPECT_EQ(desc.magFilter, library.filter);
            EXPECT_EQ(desc.mipmapMode, Tarvis::RenderSamplerMipmapMode::LINEAR);
            EXPECT_EQ(desc.addressU, kGrid[i][0]);
            EXPECT_EQ(desc.addressV, kGrid[i][1]);
            EXPECT_EQ(desc.addressW, Mode::CLAMP);
            // The bias, maximum anisotropy, mipmap mode and LOD range are the same for both
            // libraries; only the filter and the anisotropy switch differ.
            EXPECT_EQ(desc.mipLODBias, -0.25f);
            EXPECT_EQ(desc.maxAnisotropy, 16u);
            EXPECT_EQ(desc.anisotropyEnabled, library.anisotropy);
            EXPECT_EQ(desc.comparisonFunc, Tarvis::RenderCompareFunction::NEVER);
            EXPECT_FALSE(desc.comparisonEnabled);
            EXPECT_EQ(desc.borderColor, Tarvis::RenderSamplerBorderColor::OPAQUE_BLACK);
            EXPECT_EQ(desc.minLOD, 0.0f);
            // The largest finite float, so the LOD range has no upper clamp in practice.
            EXPECT_EQ(desc.maxLOD, 3.4028235e38f);
            EXPECT_EQ(static_cast<std::uint32_t>(desc.shaderVisibility), 1u);
            // Each field holds the sampler made for its entry.
            const auto* made = static_cast<const render_double::RecordingSampler*>(samplers.sampler(i));
            ASSERT_NE(made, nullptr);
            // Field i must hold the sampler from the i-th creation, not just one with an equal
            // description at another position.
            EXPECT_EQ(made->description, desc);
        }
    }
}

TEST(DescriptorSetsTest, descriptor_sets_sampler_library_entries) {
    render_double::RecordingRenderDevice device;
    SamplerLibrary samplers;
    // Before any setup, every entry the library can return is null.
    for (std::uint32_t i = 0; i < SamplerLibrary::kSamplerCount; i++)
        EXPECT_EQ(samplers.sampler(i), nullptr);
    samplers.setupLinear(device);

    // The named mode constants select the same sampler as the numeric pair (2, 0) in the table
    // below.
    EXPECT_EQ(samplers.modeSampler(SamplerLibrary::kClamp, SamplerLibrary::kWrap), samplers.clampWrap.get());
    struct Entry {
        std::uint32_t u, v;
        // A reference to the library's own field, so .get() reads whatever the field holds when it
        // is called.
        const std::unique_ptr<Tarvis::RenderSampler>& field;
    };
    const Entry entries[] = {
        {0, 0, samplers.wrapWrap},   {0, 1, samplers.wrapMirror},   {0, 2, samplers.wrapClamp},
        {1, 0, samplers.mirrorWrap}, {1, 1, samplers.mirrorMirror}, {1, 2, samplers.mirrorClamp},
        {2, 0, samplers.clampWrap},  {2, 1, samplers.clampMirror},  {2, 2, samplers.clampClamp},
    };
    for (const Entry& entry : entries) {
        // Numbers 0, 1 and 2 stand for wrap, mirror and clamp on each axis, as the field names in
        // the table show.
        EXPECT_EQ(samplers.modeSampler(entry.u, entry.v), entry.field.get()) << entry.u << "," << entry.v;
    }
    // The border sampler is reachable only as sampler(9), since modeSampler's three-by-three grid
    // has no border entry.
    EXPECT_EQ(samplers.sampler(9), samplers.borderBorder.get());
}

// A second setup replaces every sampler and releases the old one; the
// library releases its samplers last field first.
TEST(DescriptorSetsTest, descriptor_sets_sampler_library_lifetime) {
    render_double::RecordingRenderDevice device;
    // Sampler addresses are kept as plain pointers so they can be compared with the object field
    // of each logged call.
    std::vector<const void*> first;
    std::vector<const void*> second;
    {
        SamplerLibrary samplers;
        samplers.setupNearest(device);
        for (std::uint32_t i = 0; i < 10; i++)
            first.push_back(samplers.sampler(i));
        // Clearing here leaves only the calls made by the second setup.
        device.log().clear();
        samplers.setupLinear(device);
        for (std::uint32_t i = 0; i < 10; i++)
            second.push_back(samplers.sampler(i));
        // Creation and release interleave, field by field.
        const auto calls = device.log().calls();
        // Ten creations and ten releases, one of each per field.
        ASSERT_EQ(calls.size(), 20u);
        for (std::uint32_t i = 0; i < 10; i++) {
            // Each field's new sampler is created before its old one is released, so at most one
            // extra sampler is alive at any moment; that old one is first[i].
            EXPECT_EQ(calls[2 * i].operation, render_double::CreateSampler::operation);
            EXPECT_EQ(calls[2 * i + 1].operation, "~RenderSampler");
            EXPECT_EQ(calls[2 * i + 1].object, first[i]);
        }
        // Clearing again means the block exit's releases are the only calls left for the check
        // after it.
        device.log().clear();
    }
    const auto calls = device.log().calls();
    ASSERT_EQ(calls.size(), 10u);
    for (std::uint32_t i = 0; i < 10; i++) {
        EXPECT_EQ(calls[i].operation, "~RenderSampler");
        // Releases run in reverse order: sampler(9), the border sampler, goes first and sampler(0)
        // last.
        EXPECT_EQ(calls[i].object, second[9 - i]);
    }
}

} // namespace
