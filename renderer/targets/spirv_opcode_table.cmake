# cv_generate_spirv_opcode_table(<output variable>)
#
# The SPIR-V headers publish opcode numbers and result flags as C++, but the
# opcode names and operand counts only in their grammar file: this generates
# "spirv_opcode_table.inc" from it into the current binary folder's
# generated/ and sets <output variable> to its path. Shared by the main build
# and the fuzz project.
set(CV_SPIRV_OPCODE_TABLE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/tools/gen_spirv_opcode_table.py")

function(cv_generate_spirv_opcode_table out_var)
  find_package(SPIRV-Headers REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_target_property(include_dir SPIRV-Headers::SPIRV-Headers INTERFACE_INCLUDE_DIRECTORIES)
  set(grammar "${include_dir}/spirv/unified1/spirv.core.grammar.json")
  set(generated_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(table "${generated_dir}/spirv_opcode_table.inc")
  add_custom_command(
    OUTPUT "${table}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated_dir}"
    COMMAND Python3::Interpreter "${CV_SPIRV_OPCODE_TABLE_SCRIPT}" "${grammar}" "${table}"
    DEPENDS "${CV_SPIRV_OPCODE_TABLE_SCRIPT}" "${grammar}"
    COMMENT "Generating SPIR-V opcode names from the grammar"
    VERBATIM)
  set(${out_var} "${table}" PARENT_SCOPE)
endfunction()
