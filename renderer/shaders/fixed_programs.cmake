# The fixed programs of the renderer, one module each, embedded in
# renderer_fixed_programs (renderer/targets), whose table (targets/
# fixed_programs.h) describes each one's pipeline. Included from the
# directory that defines that library, as a module's build rule must live
# beside its target; sources are named from here.
#
# A program added here also needs its FixedProgramId, its row in the table
# (src/fixed_programs.cpp) and its row in the reflection test
# (tests/renderer/shaders/shader_build_reflect_test.cpp). Variants per sample
# count are calls of their own with NAME <name>_ms<N> and DEFINES
# SAMPLE_COUNT=<N>.
set(fixed_shaders "${CMAKE_CURRENT_LIST_DIR}")

cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/full_screen.vs.hlsl" STAGE vs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/texture_decode.cs.hlsl" STAGE cs)

# The utility programs and the framebuffer conversions.
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/downsample.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/ram_changes_draw.ps.hlsl" STAGE ps NAME ram_to_color)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/ram_changes_draw.ps.hlsl" STAGE ps NAME ram_to_depth
  DEFINES DEPTH_TARGET=1)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/target_copy.ps.hlsl" STAGE ps NAME color_to_depth
  DEFINES COLOR_TO_DEPTH=1)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/target_copy.ps.hlsl" STAGE ps NAME depth_to_color)
foreach(samples 2 4 8)
  cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/target_copy.ps.hlsl" STAGE ps
    NAME color_to_depth_ms${samples} DEFINES COLOR_TO_DEPTH=1 SAMPLE_COUNT=${samples})
  cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/target_copy.ps.hlsl" STAGE ps
    NAME depth_to_color_ms${samples} DEFINES SAMPLE_COUNT=${samples})
  cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/resolve.ps.hlsl" STAGE ps
    NAME resolve_ms${samples} DEFINES SAMPLE_COUNT=${samples})
endforeach()
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/tile_copy.ps.hlsl" STAGE ps)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/video_interface.ps.hlsl" STAGE ps)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/video_interface.ps.hlsl" STAGE ps
  NAME video_interface_pixel_scaling DEFINES PIXEL_SCALING=1)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/idle.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/change_count_reset.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/fb_write.cs.hlsl" STAGE cs NAME fb_write_compare
  DEFINES COMPARE=1)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/fb_write.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/fb_read_color.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/fb_read_depth.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/fb_read_depth.cs.hlsl" STAGE cs NAME fb_read_depth_ms
  DEFINES MULTISAMPLED=1)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/tile_reinterpret.cs.hlsl" STAGE cs)

# The vertex programs.
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/rsp_process.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/rsp_modify.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/rsp_world.cs.hlsl" STAGE cs)
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/vertex_test_z.cs.hlsl" STAGE cs)
# Texture2DMS reads any sample count, so one multisampled variant serves all.
cv_add_hlsl_shader(renderer_fixed_programs SOURCE "${fixed_shaders}/vertex_test_z.cs.hlsl" STAGE cs
  NAME vertex_test_z_ms DEFINES MULTISAMPLED)
