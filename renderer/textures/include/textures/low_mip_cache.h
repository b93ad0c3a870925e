#pragma once
// The reader of a texture pack's low-mip cache ("plix-low-mip-cache.bin"):
// small versions of the pack's images, laid out for one upload, which the
// upload thread shows while the full images stream in. The file is a run of
// "LOMC" records (versions 0 to 3), each the header of one texture followed
// by its mips at 512-byte boundaries of the file.
//
// The file is outside input: the reader walks it field by field and never
// reads past its end. A record that cannot be walked (a wrong magic, a
// version above 3, arrays, path or mips reaching past the end) fails the
// whole file; a record that walks but cannot become a texture (extents of 0
// or above the limit, more mips than its extents have, a pitch that is no
// multiple of 256 or shorter than a row, a format with no render format or
// of 96-bit texels, a texture the device could not make) is skipped.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "textures/replacement_map.h"

namespace Tarvis {
class RenderBuffer;
class RenderCommandList;
class RenderDevice;
} // namespace Tarvis

namespace Plix {

// Reads the low-mip cache in `bytes` into new textures of `lowMipTextures`
// (by image path, "\" read as "/"), with their uploads from one buffer (left
// in `uploadBuffer`) recorded on `commandList`. A path `lowMipTextures`
// already holds (from a later pack, read first) is skipped; of a path the
// file holds twice, the later record's texture is kept. Adds the bytes of
// the textures kept to `byteCounter`. True when the walk reached the end of
// the file; false, with nothing added, made or recorded, otherwise, and
// `why` (when given) saying which record stopped the walk and how.
bool loadLowMipCache(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                     std::span<const std::uint8_t> bytes, std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer,
                     std::unordered_map<std::string, LowMipTexture>& lowMipTextures, std::uint64_t& byteCounter,
                     std::string* why = nullptr);

} // namespace Plix
