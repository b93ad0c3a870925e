# The build step of one HLSL module (see shaders.cmake):
#   cmake -DARGS=<name>.<stage>.args.cmake -P hlsl_module.cmake
# Writes <BASE>.spv, <BASE>.spv.h and glslang's includes as the depfile
# <BASE>.d. A failure prints "<source> (<name>): <rule>" and the tool's own
# words, and fails the step.
include("${ARGS}")

function(fail rule detail)
  message(NOTICE "${DISPLAY_NAME}: ${rule}\n${detail}")
  message(FATAL_ERROR "shader build step failed for ${SOURCE}")
endfunction()

# Runs a tool; its output comes back in `out`, its exit code in `rc`.
macro(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
endmacro()

set(glslang_args -D -V --target-env vulkan1.1 -S ${GLSLANG_STAGE} -e ${ENTRY} "-I${INCLUDE_DIR}")
foreach(define IN LISTS DEFINES)
  list(APPEND glslang_args "-D${define}")
endforeach()
if(INVERT_Y)
  list(APPEND glslang_args --iy)
endif()
run("${GLSLANG}" ${glslang_args} --depfile "${BASE}.glslang.d" -o "${BASE}.glslang.spv" "${SOURCE}")
if(NOT rc EQUAL 0)
  fail("glslang refuses the source" "${out}")
endif()
# This glslang reports attributes it drops ([[vk::index(1)]],
# [[vk::image_format("...")]]) only as warnings: a module that silently
# lost one would be wrong on the GPU.
if(out MATCHES "WARNING:")
  fail("a glslang warning fails the shader build" "${out}")
endif()

# The depfile names the header, the step's first output.
file(READ "${BASE}.glslang.d" depfile)
string(REGEX REPLACE "^[^:]*:" "" includes "${depfile}")
file(WRITE "${BASE}.d" "${DEPFILE_TARGET}:${includes}")

set(post_pass_args --source "${DISPLAY_NAME}")
if(DUAL_SOURCE)
  list(APPEND post_pass_args --dual-source)
endif()
run("${POST_PASS}" ${post_pass_args} "${BASE}.glslang.spv" "${BASE}.post.spv")
if(NOT rc EQUAL 0)
  fail("the SPIR-V post-pass refuses the module" "${out}")
endif()

run("${SPIRV_OPT}" --target-env=vulkan1.1 -O --strip-debug "${BASE}.post.spv" -o "${BASE}.spv")
if(NOT rc EQUAL 0)
  fail("spirv-opt refuses the module" "${out}")
endif()
run("${SPIRV_VAL}" --target-env vulkan1.1 "${BASE}.spv")
if(NOT rc EQUAL 0)
  fail("spirv-val refuses the module" "${out}")
endif()
if(PARSE_CHECK)
  run("${PARSE_CHECK}" "${BASE}.spv")
  if(NOT rc EQUAL 0)
    string(STRIP "${out}" out)
    fail("the SPIR-V specializer refuses this specializable module: ${out}" "")
  endif()
endif()

file(READ "${BASE}.spv" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR remainder "${hex_length} % 8")
if(NOT remainder EQUAL 0)
  fail("the final module is not a whole number of 32-bit words" "")
endif()
# SPIR-V words are little-endian in the file: byte-swap each into a literal.
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u, " words "${bytes}")
file(WRITE "${BASE}.spv.h"
"#pragma once
#include <cstdint>
#include <span>

inline constexpr std::uint32_t ${SYMBOL}SPIRV[] = {${words}};
inline constexpr std::span<const std::uint8_t> ${SYMBOL}DXIL{};
")
