#pragma once
// The lines that say which file of a texture pack was refused and why, and
// what became of a pack load. A texture asks for its replacement's file
// again whenever it comes back, and a file read at once is read again for
// every texture that meets it, so each refused file is said once per load,
// whoever asked for it; work for packs unloaded since says nothing.
//
// PackRefusals has a lock of its own, taken after any of the texture
// cache's: the stream threads, the upload thread and the loader report at
// once.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Plix {

class PackRefusals {
public:
    // The packs of a load, by index, under the generation the load
    // publishes; the files said of earlier loads are forgotten.
    void start(std::uint64_t generation, std::vector<std::string> packNames);
    // Says that the file at `path` of pack `packIndex` was refused, unless it
    // was said of this load already or `generation` is not the load's.
    // `reason` follows "it". True when the line was printed.
    bool report(std::uint64_t generation, std::uint32_t packIndex, const std::string& path, std::string_view reason);
    // The files said of the current load.
    std::size_t count();

private:
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    bool started_ = false;
    std::vector<std::string> packNames_;
    // Pack index and path, with a NUL between them.
    std::unordered_set<std::string> said_;
};

// "[plix] Texture pack "<pack>": "<path>" refused: it <reason>." on standard
// error, pack text escaped as JSON strings are.
void printRefusedPackFile(std::string_view packName, std::string_view path, std::string_view reason);
// "[plix] <line>" on standard error: the loader's own lines.
void printPackLine(std::string_view line);
// `text` in double quotes with control characters and quotes escaped, as a
// JSON string: pack names and paths come from other people.
std::string quotedPackText(std::string_view text);

} // namespace Plix
