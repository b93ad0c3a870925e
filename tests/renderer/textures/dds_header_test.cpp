// The DDS header reader and the upload layout over files written by
// ImageMagick and by a writer of our own (fixtures/dds/gen.sh): formats,
// extents and mip counts as the writers were asked for them, the refusals,
// and the layout's worked examples (a 1 x 1 block file in one 256-byte row,
// mip chains at 512-byte boundaries). Run under ASan, a refusal that read
// past a file's end would fail here. On the recording render device:
// setDDS and the PNG path of loadTextureFromBytes leave no texture and record
// nothing for what they refuse, including a texture the device could not
// make and a PNG whose header claims extents above the limit; a 24-bit RGB
// file is widened into the texels ImageMagick decodes from it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording_render_device.h"
#include "shell_run.h"
#include "textures/dds_header.h"
#include "textures/dds_upload_layout.h"
#include "textures/dxgi_format.h"
#include "textures/replacement_loading.h"

namespace {

using Plix::DDSHeader;
using Plix::DDSHeaderResult;
using Plix::DDSLayoutResult;
using Plix::DDSUploadLayout;
using Tarvis::RenderFormat;

// The file's bytes in a buffer of exactly its size, so ASan sees any read
// past its end.
std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream file(std::filesystem::path(DDS_FIXTURES) / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Header field offsets in the file (after the 4-byte magic).
constexpr std::size_t kHeight = 12, kWidth = 16, kMipCount = 28, kRedMask = 92, kBlueMask = 100;

struct ReadCase {
    const char* file;
    std::uint32_t dxgi;
    RenderFormat format;
    std::uint32_t width, height, mips;
    std::uint32_t textureWidth, textureHeight; // rounded to whole blocks
};

TEST(dds_header, files_of_both_writers_read_to_their_format_extents_and_mips) {
    const ReadCase cases[] = {
        {"im_dxt1_64x32.dds", 71, RenderFormat::BC1_UNORM, 64, 32, 7, 64, 32},
        {"im_dxt5_64x32.dds", 77, RenderFormat::BC3_UNORM, 64, 32, 7, 64, 32},
        {"im_bgra_16x16.dds", 87, RenderFormat::B8G8R8A8_UNORM, 16, 16, 5, 16, 16},
        {"bc1_13x7_mips0.dds", 71, RenderFormat::BC1_UNORM, 13, 7, 1, 16, 8},
        {"bc1_13x7_chain.dds", 71, RenderFormat::BC1_UNORM, 13, 7, 4, 16, 8},
        {"bc2_10x20_chain.dds", 74, RenderFormat::BC2_UNORM, 10, 20, 5, 12, 20},
        {"bc3_24x9_chain.dds", 77, RenderFormat::BC3_UNORM, 24, 9, 5, 24, 12},
        {"bc4_5x5_chain.dds", 80, RenderFormat::BC4_UNORM, 5, 5, 3, 8, 8},
        {"bc5_6x30_chain.dds", 83, RenderFormat::BC5_UNORM, 6, 30, 5, 8, 32},
        {"bc7_dx10_12x12.dds", 98, RenderFormat::BC7_UNORM, 12, 12, 4, 12, 12},
        {"rgba8_dx10_7x5.dds", 28, RenderFormat::R8G8B8A8_UNORM, 7, 5, 3, 7, 5},
        {"bgra8_masks_9x3.dds", 87, RenderFormat::B8G8R8A8_UNORM, 9, 3, 1, 9, 3},
        {"bc1_1x1.dds", 71, RenderFormat::BC1_UNORM, 1, 1, 1, 4, 4},
        // 24-bit B8G8R8 with no alpha (ImageMagick's uncompressed opaque
        // picture, and our writer's masks): no DXGI format has it, so it is
        // widened to B8G8R8A8.
        {"im_rgb24_16x16.dds", 87, RenderFormat::B8G8R8A8_UNORM, 16, 16, 1, 16, 16},
        {"rgb24_masks_4x4.dds", 87, RenderFormat::B8G8R8A8_UNORM, 4, 4, 1, 4, 4},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> bytes = fixture(c.file);
        DDSHeader header;
        ASSERT_EQ(Plix::readDDSHeader(bytes, header), DDSHeaderResult::ok);
        EXPECT_EQ(header.dxgiFormat, c.dxgi);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.mipCount, c.mips);
        EXPECT_EQ(header.type, Plix::DDSTextureType::Texture2D);
        EXPECT_EQ(header.arraySize, 1u);
        EXPECT_EQ(header.dataOffset, c.dxgi == 98 || c.dxgi == 28 ? 148u : 128u);
        DDSUploadLayout layout;
        ASSERT_EQ(Plix::ddsUploadLayout(header, bytes.size(), layout), DDSLayoutResult::ok);
        EXPECT_EQ(layout.format, c.format);
        EXPECT_EQ(layout.width, c.textureWidth);
        EXPECT_EQ(layout.height, c.textureHeight);
        ASSERT_EQ(layout.mips.size(), c.mips);
        // The writers write the mips and nothing else: the last ends the file.
        const Plix::DDSMip& last = layout.mips.back();
        EXPECT_EQ(last.fileOffset + std::uint64_t{last.packedRowSize} * last.fileRowCount, bytes.size());
        for (const Plix::DDSMip& mip : layout.mips) {
            EXPECT_EQ(mip.offset % 512, 0u);
            EXPECT_EQ(mip.rowPitch % 256, 0u);
        }
    }
}

struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DDSHeaderResult header;
    DDSLayoutResult layout; // when the header reads
};

std::vector<std::uint8_t> patched(const char* file, std::size_t offset, std::uint32_t value) {
    std::vector<std::uint8_t> bytes = fixture(file);
    putU32(bytes, offset, value);
    return bytes;
}

// Our writer's 24-bit file with its red and blue masks swapped.
std::vector<std::uint8_t> redFirst24() {
    std::vector<std::uint8_t> bytes = patched("rgb24_masks_4x4.dds", kRedMask, 0xff);
    putU32(bytes, kBlueMask, 0xff0000);
    return bytes;
}

// The largest extents, with the data of one block behind the header.
std::vector<std::uint8_t> patched16384(const char* file) {
    std::vector<std::uint8_t> bytes = patched(file, kWidth, 16384);
    putU32(bytes, kHeight, 16384);
    return bytes;
}

TEST(dds_header, files_the_renderer_cannot_upload_are_refused_without_reading_past_their_end) {
    const RefusalCase cases[] = {
        // Red in the low byte: no DXGI format, and not the order writers use.
        {"24-bit R8G8B8", redFirst24(), DDSHeaderResult::unknownFormat, {}},
        {"header cut short", fixture("header_cut.dds"), DDSHeaderResult::tooShort, {}},
        {"DX10 extension cut short", fixture("dx10_header_cut.dds"), DDSHeaderResult::tooShort, {}},
        {"header size 200", fixture("oversized_header.dds"), DDSHeaderResult::badHeaderSize, {}},
        {"three bytes", {'D', 'D', 'S'}, DDSHeaderResult::tooShort, {}},
        {"PNG signature", fixture("png_palette.png"), DDSHeaderResult::notDDS, {}},
        {"cube map", fixture("cube_bc1_4x4.dds"), DDSHeaderResult::ok, DDSLayoutResult::notTexture2D},
        {"array of 2", fixture("array2_dx10_4x4.dds"), DDSHeaderResult::ok, DDSLayoutResult::badArraySize},
        {"96-bit texels", fixture("r32g32b32_dx10_4x4.dds"), DDSHeaderResult::ok, DDSLayoutResult::unsupportedFormat},
        {"R10G10B10A2", fixture("r10g10b10a2_dx10_4x4.dds"), DDSHeaderResult::ok, DDSLayoutResult::unmappedFormat},
        {"last mip a byte short", fixture("bc1_13x7_chain_cut.dds"), DDSHeaderResult::ok, DDSLayoutResult::truncated},
        {"width 0", patched("bc1_1x1.dds", kWidth, 0), DDSHeaderResult::ok, DDSLayoutResult::badExtent},
        {"width 16385", patched("bc1_1x1.dds", kWidth, 16385), DDSHeaderResult::ok, DDSLayoutResult::badExtent},
        {"height 16385", patched("bc1_1x1.dds", kHeight, 16385), DDSHeaderResult::ok, DDSLayoutResult::badExtent},
        {"5 mips for 13 x 7", patched("bc1_13x7_chain.dds", kMipCount, 5), DDSHeaderResult::ok,
         DDSLayoutResult::badMipCount},
        {"2^32 - 1 mips", patched("bc1_13x7_chain.dds", kMipCount, 0xFFFFFFFF), DDSHeaderResult::ok,
         DDSLayoutResult::badMipCount},
        {"16384 x 16384 with one block behind", patched16384("bc1_1x1.dds"), DDSHeaderResult::ok,
         DDSLayoutResult::truncated},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        DDSHeader header;
        header.width = 77;
        ASSERT_EQ(Plix::readDDSHeader(c.bytes, header), c.header);
        if (c.header != DDSHeaderResult::ok) {
            EXPECT_EQ(header.width, 77u) << "a refused header leaves the record alone";
            continue;
        }
        DDSUploadLayout layout;
        layout.bufferSize = 77;
        EXPECT_EQ(Plix::ddsUploadLayout(header, c.bytes.size(), layout), c.layout);
        EXPECT_EQ(layout.bufferSize, 77u) << "a refused layout leaves the record alone";
    }
}

TEST(dds_header, a_one_texel_block_file_is_a_4x4_texture_in_one_256_byte_row) {
    const std::vector<std::uint8_t> bytes = fixture("bc1_1x1.dds");
    DDSHeader header;
    ASSERT_EQ(Plix::readDDSHeader(bytes, header), DDSHeaderResult::ok);
    DDSUploadLayout layout;
    ASSERT_EQ(Plix::ddsUploadLayout(header, bytes.size(), layout), DDSLayoutResult::ok);
    EXPECT_EQ(layout.width, 4u);
    EXPECT_EQ(layout.height, 4u);
    ASSERT_EQ(layout.mips.size(), 1u);
    EXPECT_EQ(layout.mips[0].packedRowSize, 8u);
    EXPECT_EQ(layout.mips[0].rowPitch, 256u);
    EXPECT_EQ(layout.mips[0].rowCount, 1u);
    // 256 bytes of 8-byte blocks of 4 texels.
    EXPECT_EQ(layout.mips[0].footprintRowWidth, 128u);
    EXPECT_EQ(layout.bufferSize, 256u);
}

struct MipPlace {
    std::uint64_t offset;
    std::uint32_t rowPitch, rowCount;
    std::uint64_t fileOffset;
};

TEST(dds_header, mip_chains_start_at_512_byte_boundaries_with_rows_256_bytes_apart) {
    struct ChainCase {
        const char* file;
        std::vector<MipPlace> mips;
        std::uint64_t bufferSize;
    };
    const ChainCase cases[] = {
        // 12 x 6 RGBA8: rows of 48, 24, 12 and 4 bytes; the 3-row and 1-row
        // mips end off a 512-byte boundary.
        {"rgba8_dx10_12x6_chain.dds",
         {{0, 256, 6, 148}, {1536, 256, 3, 148 + 288}, {2560, 256, 1, 148 + 288 + 72}, {3072, 256, 1, 148 + 288 + 84}},
         3328},
        // 64 x 32 DXT1 by ImageMagick: 16 x 8 blocks down to one.
        {"im_dxt1_64x32.dds",
         {{0, 256, 8, 128},
          {2048, 256, 4, 128 + 1024},
          {3072, 256, 2, 128 + 1280},
          {3584, 256, 1, 128 + 1344},
          {4096, 256, 1, 128 + 1360},
          {4608, 256, 1, 128 + 1368},
          {5120, 256, 1, 128 + 1376}},
         5376},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> bytes = fixture(c.file);
        DDSHeader header;
        ASSERT_EQ(Plix::readDDSHeader(bytes, header), DDSHeaderResult::ok);
        DDSUploadLayout layout;
        ASSERT_EQ(Plix::ddsUploadLayout(header, bytes.size(), layout), DDSLayoutResult::ok);
        ASSERT_EQ(layout.mips.size(), c.mips.size());
        for (std::size_t i = 0; i < c.mips.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(layout.mips[i].offset, c.mips[i].offset);
            EXPECT_EQ(layout.mips[i].rowPitch, c.mips[i].rowPitch);
            EXPECT_EQ(layout.mips[i].rowCount, c.mips[i].rowCount);
            EXPECT_EQ(layout.mips[i].fileOffset, c.mips[i].fileOffset);
        }
        EXPECT_EQ(layout.bufferSize, c.bufferSize);
    }
}

TEST(dds_header, dxgi_codes_map_to_render_formats_as_the_table_says) {
    struct Row {
        std::uint32_t code;
        RenderFormat format;
    };
    const Row rows[] = {
        {0, RenderFormat::UNKNOWN},         {1, RenderFormat::R32G32B32A32_TYPELESS},
        {19, RenderFormat::UNKNOWN},        {24, RenderFormat::UNKNOWN},
        {28, RenderFormat::R8G8B8A8_UNORM}, {29, RenderFormat::UNKNOWN},
        {40, RenderFormat::D32_FLOAT},      {44, RenderFormat::UNKNOWN},
        {61, RenderFormat::R8_UNORM},       {65, RenderFormat::UNKNOWN},
        {71, RenderFormat::BC1_UNORM},      {85, RenderFormat::UNKNOWN},
        {87, RenderFormat::B8G8R8A8_UNORM}, {88, RenderFormat::UNKNOWN},
        {93, RenderFormat::UNKNOWN},        {99, RenderFormat::BC7_UNORM_SRGB},
        {100, RenderFormat::UNKNOWN},       {0xFFFFFFFF, RenderFormat::UNKNOWN},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Plix::formatFromDXGI(row.code), row.format) << row.code;
    EXPECT_EQ(static_cast<std::uint32_t>(Plix::formatFromDXGI(87)), 24u);
}

// setDDS and loadTextureFromBytes recording on the double.
class DDSRecordingTest : public ::testing::Test {
protected:
    std::unique_ptr<Plix::Texture> load(const std::vector<std::uint8_t>& bytes) {
        list->begin();
        std::unique_ptr<Plix::Texture> texture = Plix::loadTextureFromBytes(&device, list.get(), bytes, upload);
        list->end();
        return texture;
    }
    std::size_t recorded() {
        return device.log().all<render_double::Barriers>().size() +
               device.log().all<render_double::CopyTextureRegion>().size();
    }

    render_double::RecordingRenderDevice device;
    std::unique_ptr<Tarvis::RenderCommandQueue> queue = device.createCommandQueue(Tarvis::RenderCommandListType::COPY);
    std::unique_ptr<Tarvis::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<Tarvis::RenderBuffer> upload;
};

TEST_F(DDSRecordingTest, dds_header_refused_files_and_failed_creations_leave_no_texture_and_record_nothing) {
    for (const char* file : {"cube_bc1_4x4.dds", "array2_dx10_4x4.dds", "r10g10b10a2_dx10_4x4.dds",
                             "r32g32b32_dx10_4x4.dds", "bc1_13x7_chain_cut.dds"}) {
        SCOPED_TRACE(file);
        Plix::Texture texture;
        EXPECT_FALSE(texture.setDDS(&device, list.get(), fixture(file), upload));
        EXPECT_EQ(texture.texture, nullptr);
        EXPECT_EQ(upload, nullptr);
        EXPECT_EQ(recorded(), 0u);
    }
    for (const char* operation : {render_double::CreateTexture::operation, render_double::CreateBuffer::operation}) {
        SCOPED_TRACE(operation);
        device.failCreation(operation);
        Plix::Texture texture;
        EXPECT_FALSE(texture.setDDS(&device, list.get(), fixture("bc1_1x1.dds"), upload));
        EXPECT_EQ(texture.texture, nullptr);
        EXPECT_EQ(texture.memorySize, 0u);
        EXPECT_EQ(recorded(), 0u);
        device.failCreation(operation);
        EXPECT_EQ(load(fixture("png_palette.png")), nullptr) << "the PNG path likewise";
        EXPECT_EQ(recorded(), 0u);
    }
}

TEST_F(DDSRecordingTest, dds_header_png_wider_than_the_limit_is_refused_before_decoding) {
    // Whole PNG files by ImageMagick, one texel past the limit and at it.
    EXPECT_EQ(load(fixture("png_16385x1.png")), nullptr);
    EXPECT_EQ(device.log().count(render_double::CreateTexture::operation), 0u);
    const std::unique_ptr<Plix::Texture> atLimit = load(fixture("png_16384x1.png"));
    ASSERT_NE(atLimit, nullptr);
    EXPECT_EQ(atLimit->width, 16384u);
    // Headers claiming more than stb_image would be asked to allocate:
    // png_trns.png (8 x 8) with its extents changed; stb_image does not check
    // the header's CRC, so only the checks refuse them.
    struct Row {
        std::uint32_t width, height;
    };
    const Row rows[] = {{8, 16385}, {0x7FFFFFFF, 0x7FFFFFFF}, {16384, 16384}}; // the last: 1 GiB decoded
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        std::vector<std::uint8_t> bytes = fixture("png_trns.png");
        // Big-endian width and height at 16 and 20 (after the signature, the
        // IHDR length and type).
        for (int i = 0; i < 4; i++) {
            bytes[16 + i] = static_cast<std::uint8_t>(row.width >> (24 - 8 * i));
            bytes[20 + i] = static_cast<std::uint8_t>(row.height >> (24 - 8 * i));
        }
        EXPECT_EQ(load(bytes), nullptr);
    }
    EXPECT_EQ(device.log().count(render_double::CreateTexture::operation), 1u);
}

// ImageMagick's decoding of the fixture: B, G, R and A bytes, row after row.
std::vector<std::uint8_t> imageMagickBGRA(const std::string& name) {
    const std::string path = (std::filesystem::path(DDS_FIXTURES) / name).string();
    const x_test::ShellRun run = x_test::run_shell("convert '" + path + "' -depth 8 bgra:- | xxd -p | tr -d '\\n'");
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < run.output.size(); at += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(run.output.substr(at, 2), nullptr, 16)));
    return bytes;
}

TEST_F(DDSRecordingTest, dds_header_24_bit_rgb_uploads_the_texels_imagemagick_decodes) {
    for (const char* file : {"im_rgb24_16x16.dds", "rgb24_masks_4x4.dds"}) {
        SCOPED_TRACE(file);
        const std::unique_ptr<Plix::Texture> texture = load(fixture(file));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, RenderFormat::B8G8R8A8_UNORM);
        const std::size_t rowBytes = std::size_t{texture->width} * 4;
        const std::vector<std::uint8_t> expected = imageMagickBGRA(file);
        ASSERT_EQ(expected.size(), rowBytes * texture->height);
        ASSERT_NE(upload, nullptr);
        // Rows of the upload buffer lie 256 bytes apart.
        const std::uint8_t* buffer = static_cast<render_double::RecordingBuffer*>(upload.get())->bytes();
        for (std::uint32_t row = 0; row < texture->height; row++) {
            SCOPED_TRACE(row);
            EXPECT_EQ(
                std::vector<std::uint8_t>(buffer + row * 256, buffer + row * 256 + rowBytes),
                std::vector<std::uint8_t>(expected.begin() + row * rowBytes, expected.begin() + (row + 1) * rowBytes));
        }
    }
}

} // namespace
