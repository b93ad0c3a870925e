#pragma once
// GPU work on framebuffers that the recording of a frame decides and the
// workload thread carries out: each framebuffer pair of a frame holds a list
// to run before its drawing and one to run after it. Records are copied by
// value into those lists, so the size is fixed whatever the kind.

#include <array>
#include <cstdint>
#include <type_traits>

#include "targets/framebuffer_tile.h"

namespace Plix {

struct FramebufferOperation {
    enum class Type : std::uint32_t {
        None = 0,
        WriteChanges = 1,    // RAM bytes the CPU changed go into the render target
        CreateTileCopy = 2,  // a rectangle of a render target becomes a texture
        ReinterpretTile = 3, // a tile copy seen under another pixel size or format
    };

    struct WriteChanges {
        std::uint32_t address;   // framebuffer
        std::uint64_t storageId; // the FramebufferStoragePool entry holding the uploaded RAM
    };
    struct CreateTileCopy {
        std::uint32_t address; // framebuffer, as in the tile
        std::uint64_t tileCopyId;
        FramebufferTile tile;
    };
    struct ReinterpretTile {
        std::uint64_t srcTileCopyId;
        std::uint8_t srcSiz, srcFmt;
        std::uint64_t dstTileCopyId;
        std::uint8_t dstSiz, dstFmt;
        std::uint8_t ulScaleS, ulScaleT;
        // The repeat pattern of the sampled texels, S then T.
        std::array<std::uint32_t, 2> texelShift;
        std::array<std::uint32_t, 2> texelMask;
        std::uint64_t tlutHash; // palette texture, 0 when the format has none
        std::uint32_t tlutType;
    };

    // Of kind None, every byte zero.
    FramebufferOperation() : reinterpretTile{} {}

    Type type = Type::None;
    union {
        WriteChanges writeChanges;
        CreateTileCopy createTileCopy;
        ReinterpretTile reinterpretTile; // the largest: zeroing it zeroes all
    };

    // The address is the tile's.
    static FramebufferOperation makeCreateTileCopy(std::uint64_t tileCopyId, const FramebufferTile& tile);
    static FramebufferOperation makeReinterpretTile(const ReinterpretTile& reinterpret);
};
static_assert(sizeof(FramebufferOperation) == 72);
static_assert(std::is_trivially_copyable_v<FramebufferOperation>);

} // namespace Plix
