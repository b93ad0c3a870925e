/*
 * Hashes a framebuffer tile over its raw bytes with XXH3; the assertion below makes that hash
 * depend only on member values.
 */
#include "targets/framebuffer_tile.h"

#include <type_traits>

#include <xxhash.h>

namespace Plix {

static_assert(std::has_unique_object_representations_v<FramebufferTile>, "padding would make equal tiles hash apart");

std::uint64_t FramebufferTile::hash(const FramebufferTile& tile) { return XXH3_64bits(&tile, sizeof(tile)); }

} // namespace Plix
