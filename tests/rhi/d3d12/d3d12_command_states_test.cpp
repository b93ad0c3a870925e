// The choices a Direct3D 12 command list makes before it calls the API, as
// tables: buffer and texture states of barriers, what a barrier records on
// each queue, resolve modes, copy locations and timestamp conversion.

#include <gtest/gtest.h>

#include <cstdint>

#include "d3d12_command_states.h"

namespace {

using namespace Tarvis;
using S = RenderBarrierStages;
using F = RenderBufferFlags;
using L = RenderTextureLayout;
using A = RenderBufferAccess;

// Each row covers one rule of d3d12BufferBarrierState. Under COPY the access alone picks the
// destination or source state, even for an unordered-access buffer. A read under GRAPHICS alone
// takes the vertex or index state its flag names, or the pixel-shader state when there is no flag.
// A vertex buffer read under two stages falls back to both shader states. A write gets the
// unordered-access state only with that flag, and COMMON without it.
TEST(D3D12CommandStates, d3d12_commands_buffer_barrier_states) {
    const struct {
        F flags;
        S stages;
        A access;
        // The expected state as raw bits, 0x0 being COMMON. The acceleration-structure row expects
        // its own state under COPY and WRITE, where the copy rule would give 0x400, so that flag
        // is decided ahead of the copy rule. A vertex buffer under ALL expects COMMON, not the
        // vertex or shader states.
        std::uint32_t state;
    } rows[] = {
        {F::NONE, S::COPY, A::WRITE, 0x400},    // COPY_DEST
        {F::NONE, S::COPY, A::READ, 0x800},     // COPY_SOURCE
        {F::NONE, S::COMPUTE, A::READ, 0x0},    // COMMON
        {F::VERTEX, S::GRAPHICS, A::READ, 0x1}, // VERTEX_AND_CONSTANT_BUFFER
        {F::CONSTANT, S::GRAPHICS, A::READ, 0x1},
        {F::INDEX, S::GRAPHICS, A::READ, 0x2},                // INDEX_BUFFER
        {F::NONE, S::GRAPHICS, A::READ, 0x80},                // PIXEL_SHADER_RESOURCE
        {F::VERTEX, S::GRAPHICS | S::COMPUTE, A::READ, 0xC0}, // both shader states
        {F::UNORDERED_ACCESS, S::COMPUTE, A::WRITE, 0x8},     // UNORDERED_ACCESS
        {F::UNORDERED_ACCESS, S::COPY, A::WRITE, 0x400},      // the copy rule comes first
        {F::NONE, S::COMPUTE, A::WRITE, 0x0},                 // writes without the flag
        {F::ACCELERATION_STRUCTURE, S::COPY, A::WRITE, 0x400000},
        {F::VERTEX, S::ALL, A::READ, 0x0},
    };
    for (const auto& row : rows) {
        // The message names the failing row by its three inputs as integers, since the loop gives
        // no other way to tell rows apart.
        EXPECT_EQ(static_cast<std::uint32_t>(d3d12BufferBarrierState(row.flags, row.stages, row.access)), row.state)
            << "flags " << static_cast<int>(row.flags) << " stages " << static_cast<int>(row.stages) << " access "
            << static_cast<int>(row.access);
    }
}

// The layout decides the state; the stages matter only for SHADER_READ. There, 0x80 under GRAPHICS
// and 0x40 under COMPUTE combine to 0xC0 when both are set, and ALL gives the same 0xC0, unlike a
// vertex buffer under ALL. GENERAL yields the unordered-access state only with that flag, and
// COMMON without it.
TEST(D3D12CommandStates, d3d12_commands_texture_barrier_states) {
    using T = RenderTextureFlags;
    const struct {
        T flags;
        L layout;
        S stages;
        // PRESENT, UNKNOWN and 42, a value outside the enumeration, all expect 0x0, COMMON. The
        // depth-read row's 0xE0 is the 0xC0 of both shader stages plus the bit 0x20.
        std::uint32_t state;
    } rows[] = {
        {T::NONE, L::SHADER_READ, S::GRAPHICS, 0x80},
        {T::NONE, L::SHADER_READ, S::COMPUTE, 0x40},
        {T::NONE, L::SHADER_READ, S::GRAPHICS | S::COMPUTE, 0xC0},
        {T::NONE, L::SHADER_READ, S::ALL, 0xC0},
        {T::UNORDERED_ACCESS, L::GENERAL, S::COMPUTE, 0x8},
        {T::NONE, L::GENERAL, S::COMPUTE, 0x0},
        {T::RENDER_TARGET, L::COLOR_WRITE, S::GRAPHICS, 0x4},
        {T::DEPTH_TARGET, L::DEPTH_WRITE, S::GRAPHICS, 0x10},
        {T::DEPTH_TARGET, L::DEPTH_READ, S::GRAPHICS, 0xE0},
        {T::NONE, L::COPY_SOURCE, S::COPY, 0x800},
        {T::NONE, L::COPY_DEST, S::COPY, 0x400},
        {T::NONE, L::RESOLVE_SOURCE, S::COPY, 0x2000},
        {T::NONE, L::RESOLVE_DEST, S::COPY, 0x1000},
        {T::RENDER_TARGET, L::PRESENT, S::GRAPHICS, 0x0},
        {T::NONE, L::UNKNOWN, S::GRAPHICS, 0x0},
        {T::NONE, static_cast<L>(42), S::GRAPHICS, 0x0},
    };
    for (const auto& row : rows) {
        // The message names the row by its layout and stages as integers, so a failure points at
        // one row.
        EXPECT_EQ(static_cast<std::uint32_t>(d3d12TextureBarrierState(row.flags, row.layout, row.stages)), row.state)
            << "layout " << static_cast<int>(row.layout) << " stages " << static_cast<int>(row.stages);
    }
}

// A copy queue only tracks; elsewhere a changed state transitions and an
// unchanged one orders shader writes with an unordered-access barrier.
TEST(D3D12CommandStates, d3d12_commands_barrier_kinds_and_copy_queue_tracking) {
    using K = D3D12BarrierKind;
    const auto common = D3D12_RESOURCE_STATE_COMMON;
    const auto uav = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    const auto dest = D3D12_RESOURCE_STATE_COPY_DEST;
    const struct {
        bool copyQueue;
        D3D12_RESOURCE_STATES tracked, next;
        bool unorderedAccess;
        // The expected kind. On a copy queue it is NONE whatever the states, even uav to uav,
        // which elsewhere gives UNORDERED_ACCESS. Off a copy queue a changed state is a
        // TRANSITION. An unchanged one is UNORDERED_ACCESS only when the resource is used for
        // unordered access, and NONE otherwise, as for dest to dest.
        K kind;
    } rows[] = {
        {false, common, uav, true, K::TRANSITION}, {false, uav, uav, true, K::UNORDERED_ACCESS},
        {false, common, common, false, K::NONE},   {false, dest, dest, false, K::NONE},
        {true, common, dest, false, K::NONE},      {true, uav, uav, true, K::NONE},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(d3d12BarrierKind(row.copyQueue, row.tracked, row.next, row.unorderedAccess), row.kind)
            << "copy " << row.copyQueue << " tracked " << row.tracked << " next " << row.next;
    }
}

TEST(D3D12CommandStates, d3d12_commands_resolve_modes_and_list_types) {
    EXPECT_EQ(d3d12ResolveMode(RenderResolveMode::MIN), D3D12_RESOLVE_MODE_MIN);
    EXPECT_EQ(d3d12ResolveMode(RenderResolveMode::MAX), D3D12_RESOLVE_MODE_MAX);
    EXPECT_EQ(d3d12ResolveMode(RenderResolveMode::AVERAGE), D3D12_RESOLVE_MODE_AVERAGE);
    // An out-of-range mode, 9, falls back to AVERAGE rather than failing.
    EXPECT_EQ(d3d12ResolveMode(static_cast<RenderResolveMode>(9)), D3D12_RESOLVE_MODE_AVERAGE);

    EXPECT_EQ(d3d12CommandListType(RenderCommandListType::DIRECT), D3D12_COMMAND_LIST_TYPE_DIRECT);
    EXPECT_EQ(d3d12CommandListType(RenderCommandListType::COMPUTE), D3D12_COMMAND_LIST_TYPE_COMPUTE);
    EXPECT_EQ(d3d12CommandListType(RenderCommandListType::COPY), D3D12_COMMAND_LIST_TYPE_COPY);
    // List types 0 and 4 have no Direct3D 12 counterpart and yield an empty optional instead of a
    // default.
    EXPECT_FALSE(d3d12CommandListType(static_cast<RenderCommandListType>(0)).has_value());
    EXPECT_FALSE(d3d12CommandListType(static_cast<RenderCommandListType>(4)).has_value());
}

TEST(D3D12CommandStates, d3d12_commands_footprints_and_subresources) {
    // The index is mip + slice × mip count: mip 2 of slice 1 with 5 mips is 2 + 1 × 5 = 7, and
    // slice 3 with one mip is 0 + 3 × 1 = 3.
    EXPECT_EQ(d3d12SubresourceIndex(2, 1, 5), 7u);
    EXPECT_EQ(d3d12SubresourceIndex(0, 0, 1), 0u);
    EXPECT_EQ(d3d12SubresourceIndex(0, 3, 1), 3u);

    const struct {
        RenderFormat format;
        std::uint32_t width, height, rowWidth;
        std::uint32_t footprintWidth, footprintHeight, rowPitch;
        // rowWidth is the row length in texels and sets RowPitch: R8G8B8A8 gives 64 × 4 = 256
        // bytes and R16_FLOAT gives 128 × 2 = 256. Block formats round the size up to whole 4 × 4
        // blocks, 10 × 6 to 12 × 8 and 1 × 1 to 4 × 4, and their pitch counts blocks. BC1 gives
        // 512 / 4 = 128 blocks of 8 bytes = 1024; BC3 and BC7 give 64 / 4 = 16 blocks of 16 bytes
        // = 256.
        DXGI_FORMAT dxgi;
    } rows[] = {
        {RenderFormat::BC3_UNORM, 10, 6, 64, 12, 8, 256, DXGI_FORMAT_BC3_UNORM},
        {RenderFormat::BC1_UNORM, 4, 4, 512, 4, 4, 1024, DXGI_FORMAT_BC1_UNORM},
        {RenderFormat::BC7_UNORM_SRGB, 1, 1, 64, 4, 4, 256, DXGI_FORMAT_BC7_UNORM_SRGB},
        {RenderFormat::R8G8B8A8_UNORM, 10, 6, 64, 10, 6, 256, DXGI_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::R16_FLOAT, 3, 1, 128, 3, 1, 256, DXGI_FORMAT_R16_FLOAT},
    };
    for (const auto& row : rows) {
        // The two literals are a depth of 1 and a byte offset of 512, which the placed footprint
        // must carry over unchanged.
        RenderTextureCopyFootprint footprint{row.format, row.width, row.height, 1, row.rowWidth, 512};
        const D3D12_PLACED_SUBRESOURCE_FOOTPRINT placed = d3d12PlacedFootprint(footprint);
        EXPECT_EQ(placed.Offset, 512u);
        EXPECT_EQ(placed.Footprint.Format, row.dxgi);
        EXPECT_EQ(placed.Footprint.Width, row.footprintWidth) << static_cast<int>(row.format);
        EXPECT_EQ(placed.Footprint.Height, row.footprintHeight) << static_cast<int>(row.format);
        EXPECT_EQ(placed.Footprint.Depth, 1u);
        EXPECT_EQ(placed.Footprint.RowPitch, row.rowPitch) << static_cast<int>(row.format);
    }
}

// Nanoseconds are ticks × 1000000000 / frequency. So 1000000 ticks at 10 MHz are 0.1 s, or
// 100000000 ns. At 1 GHz the ticks come back unchanged, and zero ticks give zero.
TEST(D3D12CommandStates, d3d12_commands_ticks_to_nanoseconds) {
    EXPECT_EQ(d3d12TicksToNanoseconds(0, 10000000), 0u);
    EXPECT_EQ(d3d12TicksToNanoseconds(1000000, 10000000), 100000000u);
    EXPECT_EQ(d3d12TicksToNanoseconds(123456789, 1000000000), 123456789u);
}

} // namespace
