# HLSL shaders compiled at build time to SPIR-V and embedded in C++.
#
#   cv_add_hlsl_shaders(<target> <source.hlsl>...)
#
# The stage comes from the file name: name.vs.hlsl (vertex), name.ps.hlsl
# (pixel), name.gs.hlsl (geometry), name.cs.hlsl (compute). The entry point
# is "main". Modules target Vulkan 1.1 (SPIR-V 1.3), which every Vulkan 1.2
# device takes: this glslang still decorates HLSL storage buffers in a way
# SPIR-V 1.4 and later forbid. Every module is checked by spirv-val, then
# written as a word array `<name>_<stage>SPIRV` into the generated header
# "shaders/<name>.<stage>.spv.h", which the target can include.

find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
set(CV_SHADER_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_spirv.cmake")

function(cv_add_hlsl_shaders target)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/shaders")
  file(MAKE_DIRECTORY "${out_dir}")
  set(headers)
  foreach(source IN LISTS ARGN)
    get_filename_component(source_path "${source}" ABSOLUTE)
    get_filename_component(file_name "${source}" NAME)
    if(NOT file_name MATCHES "^(.+)\\.(vs|ps|gs|cs)\\.hlsl$")
      message(FATAL_ERROR "${source}: shader names end in .vs/.ps/.gs/.cs.hlsl")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(stage "${CMAKE_MATCH_2}")
    set(glslang_stage_vs vert)
    set(glslang_stage_ps frag)
    set(glslang_stage_gs geom)
    set(glslang_stage_cs comp)
    set(spv "${out_dir}/${name}.${stage}.spv")
    set(header "${out_dir}/${name}.${stage}.spv.h")
    string(MAKE_C_IDENTIFIER "${name}_${stage}SPIRV" symbol)
    add_custom_command(
      OUTPUT "${header}"
      COMMAND "${GLSLANG_VALIDATOR}" -D -V --quiet -S ${glslang_stage_${stage}} -e main
              --target-env vulkan1.1 -o "${spv}" "${source_path}"
      COMMAND "${SPIRV_VAL}" --target-env vulkan1.1 "${spv}"
      COMMAND "${CMAKE_COMMAND}" -DINPUT=${spv} -DOUTPUT=${header} -DSYMBOL=${symbol}
              -P "${CV_SHADER_EMBED_SCRIPT}"
      DEPENDS "${source_path}" "${CV_SHADER_EMBED_SCRIPT}"
      COMMENT "HLSL to SPIR-V: ${file_name}"
      VERBATIM)
    list(APPEND headers "${header}")
  endforeach()
  add_custom_target(${target}_shaders DEPENDS ${headers})
  add_dependencies(${target} ${target}_shaders)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
