#pragma once
// Reading a replacement image from its pack and turning its bytes into a
// GPU texture: the stream threads' work, and that of every synchronous load
// of a replacement. Pack files are outside input: sizes are checked against
// the limits of replacement_limits.h before anything is allocated, and an
// allocation that fails anyway is a failed load, never the end of the program.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "textures/texture.h"

namespace Tarvis {
class RenderBuffer;
class RenderCommandList;
class RenderDevice;
} // namespace Tarvis

namespace Plix {

class FileSystem;

// Reads the file at `path` of `fileSystem` into `bytes` (resized to its
// size). False, with `bytes` empty, for a missing or empty file, a file
// above kReplacementSizeLimit, a failed allocation, and a read that did not
// give exactly the file's bytes.
bool readReplacementFile(const FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes);
// The same, with `refusal` saying why it failed in words that follow "it"
// ("is empty", "is a named pipe", "is larger than ..."), for the line that
// names the file.
bool readReplacementFile(const FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes,
                         std::string& refusal);

// A new texture holding the image in `bytes`, a DDS or a PNG file told by
// its signature (never by its name), with its upload recorded on
// `commandList`, which is recording. Its upload buffer goes to
// `uploadBuffer`; the caller executes the list, keeps the buffer until the
// copy has completed and moves the texture to shader read before sampling
// it. Null for any other content, for a file that does not decode, for a PNG
// wider or taller than kReplacementExtentLimit or larger decoded than
// kReplacementSizeLimit, and when an allocation or a creation fails.
std::unique_ptr<Texture> loadTextureFromBytes(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                                              std::span<const std::uint8_t> bytes,
                                              std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer);
// The same, with `refusal` saying why no texture came of the bytes, in
// words that follow "it" ("is a cube-map DDS texture", "is 65535 x 65535
// texels: ...").
std::unique_ptr<Texture> loadTextureFromBytes(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                                              std::span<const std::uint8_t> bytes,
                                              std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer,
                                              std::string& refusal);

} // namespace Plix
