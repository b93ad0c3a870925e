# The raster programs, embedded in renderer_raster_programs (renderer/
# targets), whose table (targets/raster_programs.h) lists them. Included from
# the directory that defines that library, as a module's build rule must live
# beside its target; sources are named from here.
#
# One source, raster.hlsl, makes them all: the ubershader's modules read each
# draw's RenderParams at run time; the six specializable ones take them as
# specialization constants (ids 0-4: omL, omH, ccL, ccH, flags) and are
# parsed at build time as the specializer will. A module added here also
# needs its RasterProgramId, its row in the table (src/raster_programs.cpp)
# and its row in tests/renderer/shaders/shader_build_reflect_test.cpp.
set(raster_shaders "${CMAKE_CURRENT_LIST_DIR}")

# The ubershader: one vertex program, single- and multi-sample pixel programs.
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE vs NAME raster_ubershader
  DEFINES DYNAMIC_RENDER_PARAMS=1)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE ps NAME raster_ubershader
  DEFINES DYNAMIC_RENDER_PARAMS=1 DUAL_SOURCE)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE ps NAME raster_ubershader_ms
  DEFINES DYNAMIC_RENDER_PARAMS=1 MULTISAMPLE=1 DUAL_SOURCE)

# The specializable modules, with and without the flat colour (COLOR1).
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE vs NAME raster_specialized
  SPECIALIZABLE)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE vs
  NAME raster_specialized_no_flat DEFINES NO_FLAT_COLOR=1 SPECIALIZABLE)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE ps NAME raster_specialized
  SPECIALIZABLE DUAL_SOURCE)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE ps NAME raster_specialized_ms
  DEFINES MULTISAMPLE=1 SPECIALIZABLE DUAL_SOURCE)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE ps
  NAME raster_specialized_no_flat DEFINES NO_FLAT_COLOR=1 SPECIALIZABLE DUAL_SOURCE)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/raster.hlsl" STAGE ps
  NAME raster_specialized_no_flat_ms DEFINES NO_FLAT_COLOR=1 MULTISAMPLE=1 SPECIALIZABLE DUAL_SOURCE)

# The post-blend noise programs: added, taken away, taken away at full range.
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/post_blend_noise.ps.hlsl" STAGE ps
  NAME post_blend_noise_add DEFINES NOISE_PROGRAM=1)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/post_blend_noise.ps.hlsl" STAGE ps
  NAME post_blend_noise_sub DEFINES NOISE_PROGRAM=2)
cv_add_hlsl_shader(renderer_raster_programs SOURCE "${raster_shaders}/post_blend_noise.ps.hlsl" STAGE ps
  NAME post_blend_noise_sub_full DEFINES NOISE_PROGRAM=3)
