# Libraries compiled in unity batches of eight sources: their sources share
# heavy headers (the render interface, Vulkan, asmjit, nlohmann/json, the
# runtime's own) and instantiate the same templates, so a batch costs little
# more than one of its sources. Included once every library is defined.
# Translated game code (the test game's too) never goes in a batch: mods
# redirect a translated function by patching its first bytes, which a call
# inlined from a neighbouring source would pass by.
#
# cv_unity_build(<target> [SKIP <sources relative to the target's folder>...])
# SKIP keeps a source out of the batches: one whose file-local names clash
# with another source's (both define `state` or `source_unit` in an anonymous
# namespace), one whose class holds a member of a file-local type (GCC warns
# of that once the source is included into another file), or one that needs
# a macro before its first Vulkan or Direct3D include (the Xlib surface, the
# interface ids that only INITGUID defines). A source added to a
# library may meet such a neighbour in its new batch: the compiler names the
# clash, and the source joins the list.
function(cv_unity_build target)
  cmake_parse_arguments(ARG "" "" "SKIP" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS ARG_SKIP)
    set_source_files_properties("${folder}/${source}" TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

cv_unity_build(veltrane SKIP
  Drummet/src/guest_heap.cpp Drummet/src/mod_hooks.cpp Drummet/src/mod_links.cpp Drummet/src/rom_patch.cpp
  Drummet/src/runtime_start.cpp Drummet/src/save_file.cpp Drummet/src/sections.cpp
  Sorvath/src/events.cpp Sorvath/src/message_queues.cpp Sorvath/src/timers.cpp)
cv_unity_build(pellarin)
cv_unity_build(platform)
cv_unity_build(rhi)
cv_unity_build(rhi_vulkan SKIP vulkan_memory_block.cpp vulkan_swap_chain.cpp)
cv_unity_build(rhi_d3d12 SKIP d3d12_dxgi_swap_chain.cpp d3d12_guids.cpp)
cv_unity_build(renderer_support SKIP src/file_system_zip.cpp)
cv_unity_build(renderer_settings)
cv_unity_build(renderer_frame)
cv_unity_build(renderer_app)
cv_unity_build(renderer_interpret_records)
cv_unity_build(renderer_interpret SKIP src/rdp_raw_triangles.cpp src/rsp_triangles.cpp src/ucode_second_family.cpp)
cv_unity_build(renderer_target_records)
cv_unity_build(renderer_descriptor_sets)
cv_unity_build(renderer_fixed_programs)
cv_unity_build(renderer_spirv_parse)
cv_unity_build(renderer_targets SKIP
  src/framebuffer_manager_operations.cpp src/framebuffer_manager_ram.cpp src/framebuffer_ram.cpp
  src/render_target_manager.cpp)
cv_unity_build(renderer_drawing)
cv_unity_build(renderer_textures)
cv_unity_build(cvgame)
cv_unity_build(mod_tool)
