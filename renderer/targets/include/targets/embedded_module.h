#pragma once
// The words of one SPIR-V module embedded in the program, as the raster
// program table hands them to whatever parses them.

#include <cstddef>
#include <cstdint>

namespace Plix {

// The words must outlive every user of the record.
struct EmbeddedModule {
    const std::uint32_t* words = nullptr;
    std::size_t byteSize = 0;
};

} // namespace Plix
