# The build step of one GLSL ray-tracing module (see shaders.cmake):
#   cmake -DARGS=<name>.<stage>.args.cmake -P glsl_raytracing_module.cmake
# Writes <BASE>.spv and <BASE>.spv.h. A failure prints "<source>: <rule>"
# and the tool's own words, and fails the step.
include("${ARGS}")

function(fail rule detail)
  message(NOTICE "${DISPLAY_NAME}: ${rule}\n${detail}")
  message(FATAL_ERROR "shader build step failed for ${SOURCE}")
endfunction()

macro(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
endmacro()

# Ray-tracing stages need SPIR-V 1.4 or later: Vulkan 1.2 gives 1.5.
run("${GLSLANG}" -V --target-env vulkan1.2 -o "${BASE}.spv" "${SOURCE}")
if(NOT rc EQUAL 0)
  fail("glslang refuses the source" "${out}")
endif()
if(out MATCHES "WARNING:")
  fail("a glslang warning fails the shader build" "${out}")
endif()
run("${SPIRV_VAL}" --target-env vulkan1.2 "${BASE}.spv")
if(NOT rc EQUAL 0)
  fail("spirv-val refuses the module" "${out}")
endif()

file(READ "${BASE}.spv" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR remainder "${hex_length} % 8")
if(NOT remainder EQUAL 0)
  fail("the module is not a whole number of 32-bit words" "")
endif()
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u, " words "${bytes}")
file(WRITE "${BASE}.spv.h"
"#pragma once
#include <cstdint>

inline constexpr std::uint32_t ${SYMBOL}SPIRV[] = {${words}};
")
