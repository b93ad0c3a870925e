// Parses a module marked specializable the way the renderer will at run
// time, so that a module the specializer refuses fails its build instead of
// every specialized shader later.
//
//   spirv_parse_check <module.spv>
//
// A refusal leaves the parser's own line on standard error and exits with 1;
// the build step names the shader around it.

#include "targets/spirv_specializer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: spirv_parse_check <module.spv>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
    std::memcpy(words.data(), bytes.data(), bytes.size());

    Plix::SpirvSpecializer module;
    return module.parse(words.data(), bytes.size()) ? 0 : 1;
}
