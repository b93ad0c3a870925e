# Writes a SPIR-V module as a header with one array of 32-bit words.
#   cmake -DINPUT=<file.spv> -DOUTPUT=<file.h> -DSYMBOL=<name> -P embed_spirv.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR remainder "${hex_length} % 8")
if(NOT remainder EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a whole number of 32-bit words")
endif()
# SPIR-V words are little-endian in the file: byte-swap each into a literal.
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u, " words "${bytes}")
file(WRITE "${OUTPUT}" "#pragma once\n#include <cstdint>\n\ninline constexpr std::uint32_t ${SYMBOL}[] = {${words}};\n")
