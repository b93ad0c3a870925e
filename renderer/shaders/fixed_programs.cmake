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
