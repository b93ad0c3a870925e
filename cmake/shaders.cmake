# HLSL shaders compiled at build time to SPIR-V and embedded in C++.
#
#   cv_add_hlsl_shader(<target> SOURCE <file.hlsl> STAGE <vs|ps|gs|cs>
#                      [NAME <name>] [ENTRY <entry point>]
#                      [DEFINES <NAME[=value]>...]
#                      [SPECIALIZABLE] [DUAL_SOURCE] [NO_INVERT_Y])
#
# One call makes one module. NAME defaults to the file name without its
# ".<stage>.hlsl" or ".hlsl"; ENTRY to VSMain, PSMain, GSMain or CSMain by
# stage. Variants of one source are one call each, with their own NAME and
# DEFINES (e.g. NAME resolve_ms4 DEFINES SAMPLE_COUNT=4). The generated
# header "shaders/<name>.<stage>.spv.h" holds
#   inline constexpr std::uint32_t <name>_<stage>SPIRV[]          the words
#   inline constexpr std::span<const std::uint8_t> <name>_<stage>DXIL  empty:
#                                        nothing here compiles HLSL to DXIL
# and is added to <target>'s sources, so its code can include it.
#
# Flags:
#   SPECIALIZABLE  the module is specialized at run time (the raster
#                  ubershader): the build parses it as the SPIR-V specializer
#                  will and fails on a refusal (spec-constant arithmetic,
#                  loops left after spirv-opt, unsupported opcodes).
#   DUAL_SOURCE    a pixel module whose SV_Target1 is the blender's second
#                  source: it moves to Location 0 Index 1.
#   NO_INVERT_Y    vertex modules negate their clip-space y (glslang --iy),
#                  as the Vulkan form of every renderer shader does; this
#                  keeps y for shaders written for Vulkan's own convention.
#
# Each module's step: glslang (HLSL, Vulkan 1.1 / SPIR-V 1.3, which every
# Vulkan 1.2 device takes: this glslang still decorates HLSL storage buffers
# in a way SPIR-V 1.4 and later forbid; any WARNING fails, as this glslang
# reports ignored attributes such as [[vk::index]] only by a warning), the
# post-pass of renderer/shaders/tools (what glslang cannot express), then
# spirv-opt -O --strip-debug, spirv-val and, for SPECIALIZABLE modules, the
# specializer's parse. Every failure names the source and the rule. Modules
# are custom commands of their own, so they build in parallel, and their
# includes come from glslang's depfile, so an edited include rebuilds its
# users only. Includes resolve beside the source and in renderer/shaders.
#
# Shader-side records use 4-byte scalar members: glslang lays structured
# buffers out std430, where a float3 member is aligned to 16 bytes.
#
# The build writes "<build>/shaders/modules.txt", one line per module:
# "<name>.<stage> <path of the final .spv>", for tests that reflect them.
#
#   cv_add_hlsl_shaders(<target> <file.<stage>.hlsl>...)
#
# Shorthand for shaders written for Vulkan's own conventions (the render
# interface's tests): the stage from the file name, NO_INVERT_Y.
#
# A project that includes this file without building the tools (the build
# step's own tests) sets CV_SPIRV_POST_PASS and CV_SPIRV_PARSE_CHECK to them.

find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_OPT spirv-opt REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
set(CV_HLSL_MODULE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/hlsl_module.cmake")
get_filename_component(CV_HLSL_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/../renderer/shaders" ABSOLUTE)
set(CV_SPIRV_POST_PASS "" CACHE FILEPATH "Prebuilt SPIR-V post-pass tool; empty builds spirv_post_pass")
set(CV_SPIRV_PARSE_CHECK "" CACHE FILEPATH "Prebuilt specializer parse check; empty builds spirv_parse_check")

set(CV_HLSL_MODULE_LIST "${CMAKE_BINARY_DIR}/shaders/modules.txt")

# Runs once at the end of the top directory, when every module is declared.
function(_cv_write_hlsl_module_list)
  get_property(modules GLOBAL PROPERTY CV_HLSL_MODULES)
  set(text "")
  foreach(entry IN LISTS modules)
    string(APPEND text "${entry}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${CV_HLSL_MODULE_LIST}" CONTENT "${text}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _cv_write_hlsl_module_list)

# A built tool: the prebuilt path when given, else the project's own target.
macro(_cv_shader_tool variable target)
  if(CV_SPIRV_${variable})
    set(tool_${variable} "${CV_SPIRV_${variable}}")
    set(tool_${variable}_depend "${CV_SPIRV_${variable}}")
  else()
    set(tool_${variable} "$<TARGET_FILE:${target}>")
    set(tool_${variable}_depend ${target})
  endif()
endmacro()

function(cv_add_hlsl_shader target)
  cmake_parse_arguments(ARG "SPECIALIZABLE;DUAL_SOURCE;NO_INVERT_Y" "SOURCE;STAGE;NAME;ENTRY" "DEFINES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cv_add_hlsl_shader: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(glslang_stage_vs vert)
  set(glslang_stage_ps frag)
  set(glslang_stage_gs geom)
  set(glslang_stage_cs comp)
  set(entry_vs VSMain)
  set(entry_ps PSMain)
  set(entry_gs GSMain)
  set(entry_cs CSMain)
  set(stage "${ARG_STAGE}")
  if(NOT ARG_SOURCE OR NOT stage MATCHES "^(vs|ps|gs|cs)$")
    message(FATAL_ERROR "cv_add_hlsl_shader(${target}): SOURCE and STAGE vs, ps, gs or cs are required")
  endif()
  if(ARG_DUAL_SOURCE AND NOT stage STREQUAL "ps")
    message(FATAL_ERROR "cv_add_hlsl_shader(${target}): ${ARG_SOURCE}: DUAL_SOURCE is for pixel modules")
  endif()
  get_filename_component(source_path "${ARG_SOURCE}" ABSOLUTE)
  get_filename_component(file_name "${ARG_SOURCE}" NAME)
  set(name "${ARG_NAME}")
  if(NOT name)
    string(REGEX REPLACE "(\\.(vs|ps|gs|cs))?\\.hlsl$" "" name "${file_name}")
  endif()
  set(entry "${ARG_ENTRY}")
  if(NOT entry)
    set(entry "${entry_${stage}}")
  endif()
  set(invert_y OFF)
  if(stage STREQUAL "vs" AND NOT ARG_NO_INVERT_Y)
    set(invert_y ON)
  endif()

  get_property(modules GLOBAL PROPERTY CV_HLSL_MODULES)
  foreach(entry_line IN LISTS modules)
    if(entry_line MATCHES "^${name}\\.${stage} ")
      message(FATAL_ERROR "cv_add_hlsl_shader(${target}): a module ${name}.${stage} exists already; "
                          "give each variant its own NAME")
    endif()
  endforeach()

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/shaders")
  set(base "${out_dir}/${name}.${stage}")
  string(MAKE_C_IDENTIFIER "${name}_${stage}" symbol)
  _cv_shader_tool(POST_PASS spirv_post_pass)
  set(depends "${source_path}" "${CV_HLSL_MODULE_SCRIPT}" "${base}.args.cmake" ${tool_POST_PASS_depend})
  set(parse_check "")
  if(ARG_SPECIALIZABLE)
    _cv_shader_tool(PARSE_CHECK spirv_parse_check)
    set(parse_check "${tool_PARSE_CHECK}")
    list(APPEND depends ${tool_PARSE_CHECK_depend})
  endif()

  # The module's settings live in a file of their own, so that changing one
  # rebuilds that module and lists need no escaping on a command line.
  file(GENERATE OUTPUT "${base}.args.cmake" CONTENT
"set(SOURCE [==[${source_path}]==])
set(DISPLAY_NAME [==[${file_name} (${name}.${stage})]==])
set(GLSLANG_STAGE ${glslang_stage_${stage}})
set(ENTRY [==[${entry}]==])
set(DEFINES [==[${ARG_DEFINES}]==])
set(INCLUDE_DIR [==[${CV_HLSL_INCLUDE_DIR}]==])
set(INVERT_Y ${invert_y})
set(DUAL_SOURCE ${ARG_DUAL_SOURCE})
set(BASE [==[${base}]==])
set(SYMBOL ${symbol})
set(DEPFILE_TARGET [==[${base}.spv.h]==])
set(GLSLANG [==[${GLSLANG_VALIDATOR}]==])
set(SPIRV_OPT [==[${SPIRV_OPT}]==])
set(SPIRV_VAL [==[${SPIRV_VAL}]==])
set(POST_PASS [==[${tool_POST_PASS}]==])
set(PARSE_CHECK [==[${parse_check}]==])
")
  add_custom_command(
    OUTPUT "${base}.spv.h" "${base}.spv"
    COMMAND "${CMAKE_COMMAND}" "-DARGS=${base}.args.cmake" -P "${CV_HLSL_MODULE_SCRIPT}"
    DEPENDS ${depends}
    DEPFILE "${base}.d"
    COMMENT "HLSL to SPIR-V: ${name}.${stage}"
    VERBATIM)
  target_sources(${target} PRIVATE "${base}.spv.h")
  get_target_property(target_type ${target} TYPE)
  if(NOT target_type STREQUAL "UTILITY")
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set_property(GLOBAL APPEND PROPERTY CV_HLSL_MODULES "${name}.${stage} ${base}.spv")
endfunction()

function(cv_add_hlsl_shaders target)
  foreach(source IN LISTS ARGN)
    get_filename_component(file_name "${source}" NAME)
    if(NOT file_name MATCHES "^(.+)\\.(vs|ps|gs|cs)\\.hlsl$")
      message(FATAL_ERROR "${source}: shader names end in .vs/.ps/.gs/.cs.hlsl")
    endif()
    cv_add_hlsl_shader(${target} SOURCE "${source}" STAGE ${CMAKE_MATCH_2} NO_INVERT_Y)
  endforeach()
endfunction()

# GLSL ray-tracing test fixtures, compiled at build time to SPIR-V 1.5 and
# embedded in C++:
#
#   cv_add_glsl_raytracing_shaders(<target> <file.<rgen|rmiss|rchit>>...)
#
# glslang's HLSL front end does not take the ray-tracing stages, so these
# are GLSL (#version 460, GL_EXT_ray_tracing), compiled for Vulkan 1.2 and
# checked by spirv-val there. The header "shaders/<name>.<stage>.spv.h"
# holds `inline constexpr std::uint32_t <name>_<stage>SPIRV[]` and is added
# to <target>'s sources. Each module's settings live in a file of their own,
# as for HLSL modules.
set(CV_GLSL_RAYTRACING_MODULE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/glsl_raytracing_module.cmake")

function(cv_add_glsl_raytracing_shaders target)
  foreach(source IN LISTS ARGN)
    get_filename_component(file_name "${source}" NAME)
    if(NOT file_name MATCHES "^(.+)\\.(rgen|rmiss|rchit)$")
      message(FATAL_ERROR "${source}: ray-tracing shader names end in .rgen, .rmiss or .rchit")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(stage "${CMAKE_MATCH_2}")
    get_filename_component(source_path "${source}" ABSOLUTE)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/shaders")
    set(base "${out_dir}/${name}.${stage}")
    string(MAKE_C_IDENTIFIER "${name}_${stage}" symbol)
    file(GENERATE OUTPUT "${base}.args.cmake" CONTENT
"set(SOURCE [==[${source_path}]==])
set(DISPLAY_NAME [==[${file_name}]==])
set(BASE [==[${base}]==])
set(SYMBOL ${symbol})
set(GLSLANG [==[${GLSLANG_VALIDATOR}]==])
set(SPIRV_VAL [==[${SPIRV_VAL}]==])
")
    add_custom_command(
      OUTPUT "${base}.spv.h" "${base}.spv"
      COMMAND "${CMAKE_COMMAND}" "-DARGS=${base}.args.cmake" -P "${CV_GLSL_RAYTRACING_MODULE_SCRIPT}"
      DEPENDS "${source_path}" "${CV_GLSL_RAYTRACING_MODULE_SCRIPT}" "${base}.args.cmake"
      COMMENT "GLSL to SPIR-V: ${name}.${stage}"
      VERBATIM)
    target_sources(${target} PRIVATE "${base}.spv.h")
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
  endforeach()
endfunction()
