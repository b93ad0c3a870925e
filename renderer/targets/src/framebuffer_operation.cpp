/*
 * Two factories build a FramebufferOperation by setting its type tag and filling only the member
 * that matches that tag, createTileCopy or reinterpretTile, from their arguments.
 */
#include "targets/framebuffer_operation.h"

namespace Plix {

FramebufferOperation FramebufferOperation::makeCreateTileCopy(std::uint64_t tileCopyId, const FramebufferTile& tile) {
    FramebufferOperation operation;
    operation.type = Type::CreateTileCopy;
    // The copy's address comes from the tile itself, so it is stored both on its own and inside
    // the copied tile.
    operation.createTileCopy = CreateTileCopy{tile.address, tileCopyId, tile};
    return operation;
}

FramebufferOperation FramebufferOperation::makeReinterpretTile(const ReinterpretTile& reinterpret) {
    FramebufferOperation operation;
    operation.type = Type::ReinterpretTile;
    operation.reinterpretTile = reinterpret;
    return operation;
}

} // namespace Plix
