# Translated game code: the static recompiler's output for a ROM, or the test
# game written in the same form. A folder of translated code holds
#
#   section_table.cpp   the section and function tables (recomp_tables.h)
#   functions/*.cpp     the translated functions, at least one source
#   rsp/*.cpp           optional: the translated audio microcode, aspMain
#
# cv_check_game_code_folder(<folder> <result variable>)
# Sets the variable to what is wrong with the folder, empty when it is in form.
function(cv_check_game_code_folder folder result)
  set(problem "")
  if(NOT IS_DIRECTORY "${folder}")
    set(problem "it is not a folder")
  elseif(NOT EXISTS "${folder}/section_table.cpp" OR IS_DIRECTORY "${folder}/section_table.cpp")
    set(problem "it has no section_table.cpp")
  else()
    file(GLOB functions "${folder}/functions/*.cpp")
    if(NOT functions)
      set(problem "its functions/ folder holds no .cpp source")
    elseif(IS_DIRECTORY "${folder}/rsp")
      file(GLOB rsp "${folder}/rsp/*.cpp")
      if(NOT rsp)
        set(problem "its rsp/ folder holds no .cpp source")
      endif()
    endif()
  endif()
  set(${result} "${problem}" PARENT_SCOPE)
endfunction()

# cv_require_game_code_folder(<folder>)
# Stops the configure, saying why, when the folder is not in form.
function(cv_require_game_code_folder folder)
  cv_check_game_code_folder("${folder}" problem)
  if(problem)
    message(FATAL_ERROR "${folder} is not a folder of translated code: ${problem}. "
      "It must hold section_table.cpp, functions/*.cpp and optionally rsp/*.cpp; "
      "see \"Using your own translated code\" in the README.")
  endif()
endfunction()

# How a user builds their own translated code, for the messages that stop
# the configure.
set(cv_game_build_command "make run CV_GENERATED_DIR=<folder> CV_ROM=<rom>")

# cv_check_rom_digest(<digest> <result variable>)
# Stops the configure unless the digest is the XXH3-64 of a ROM image in hex
# (with or without 0x); sets the variable to its hex digits.
function(cv_check_rom_digest digest result)
  string(REGEX REPLACE "^0x" "" hex "${digest}")
  string(LENGTH "${hex}" hex_length)
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$" OR hex_length GREATER 16)
    message(FATAL_ERROR "CV_ROM_DIGEST must be the XXH3-64 digest of the ROM image the code was translated from, "
      "in hex; got \"${digest}\". Give the build the image itself instead, and it works the digest out: "
      "${cv_game_build_command} (with plain cmake, -DCV_ROM=<rom>).")
  endif()
  set(${result} "${hex}" PARENT_SCOPE)
endfunction()

# cv_rom_image_digest(<rom> <result variable>)
# Sets the variable to the digest the program checks the image against, in
# hex: rom_digest.c, built here against the same xxHash as the program (the
# PkgConfig::XXHASH target, with C enabled), hashes the image in big-endian
# order whatever order the file is in. The tool is built once per build
# folder, and again when its source changes. Stops the configure, saying why,
# when the file is no ROM image.
function(cv_rom_image_digest rom result)
  set(source "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/rom_digest.c")
  set(tool "${CMAKE_BINARY_DIR}/CMakeFiles/cv_rom_digest")
  if(NOT EXISTS "${tool}" OR "${source}" IS_NEWER_THAN "${tool}")
    try_compile(built SOURCES "${source}" NO_CACHE
      LINK_LIBRARIES PkgConfig::XXHASH
      C_STANDARD 11 C_STANDARD_REQUIRED ON
      OUTPUT_VARIABLE build_log
      COPY_FILE "${tool}")
    if(NOT built)
      message(FATAL_ERROR "The configure could not build its ROM hashing tool from ${source}:\n${build_log}")
    endif()
  endif()
  execute_process(COMMAND "${tool}" "${rom}"
    RESULT_VARIABLE status OUTPUT_VARIABLE hex ERROR_VARIABLE reason
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "CV_ROM names the ROM image the code in CV_GENERATED_DIR was translated from, but ${reason}.")
  endif()
  set(${result} "${hex}" PARENT_SCOPE)
endfunction()

# cv_game_rom_digest(<rom> <digest> <result variable>)
# The digest a user's translated code is registered under, in hex: that of
# the image <rom> when given, which <digest> must then agree with; else
# <digest> itself. Stops the configure, saying what to pass, when neither is
# given or they disagree.
function(cv_game_rom_digest rom digest result)
  if(NOT rom STREQUAL "")
    cv_rom_image_digest("${rom}" hex)
    if(NOT digest STREQUAL "")
      cv_check_rom_digest("${digest}" given)
      string(TOLOWER "${given}" given)
      string(LENGTH "${given}" given_length)
      math(EXPR padding "16 - ${given_length}")
      string(REPEAT "0" ${padding} zeros)
      if(NOT "${zeros}${given}" STREQUAL "${hex}")
        message(FATAL_ERROR "CV_ROM_DIGEST ${digest} is not the digest of CV_ROM ${rom}, which is ${hex}; "
          "give CV_ROM alone: ${cv_game_build_command}")
      endif()
    endif()
  elseif(NOT digest STREQUAL "")
    cv_check_rom_digest("${digest}" hex)
  else()
    message(FATAL_ERROR "CV_GENERATED_DIR needs CV_ROM, the ROM image the code was translated from: "
      "${cv_game_build_command} (with plain cmake, -DCV_ROM=<rom>).")
  endif()
  set(${result} "${hex}" PARENT_SCOPE)
endfunction()

# cv_add_game_code(<target> <folder> IDENTITY <source> [OURS])
# A static library of the folder's code, with the program's adapters that
# hand its tables to main, and the source that names the game (its ROM
# digest, ids and entry address). OURS applies the project's warning set;
# a user's translated code is compiled as it comes.
function(cv_add_game_code target folder)
  cmake_parse_arguments(ARG "OURS" "IDENTITY" "" ${ARGN})
  cv_require_game_code_folder("${folder}")
  file(GLOB functions CONFIGURE_DEPENDS "${folder}/functions/*.cpp")
  set(adapters ${PROJECT_SOURCE_DIR}/src/main/game_code/linked_game_code.cpp)
  if(IS_DIRECTORY "${folder}/rsp")
    file(GLOB rsp CONFIGURE_DEPENDS "${folder}/rsp/*.cpp")
    list(APPEND adapters ${PROJECT_SOURCE_DIR}/src/main/game_code/with_audio_microcode.cpp)
  else()
    set(rsp "")
    list(APPEND adapters ${PROJECT_SOURCE_DIR}/src/main/game_code/without_audio_microcode.cpp)
  endif()
  add_library(${target} STATIC "${folder}/section_table.cpp" ${functions} ${rsp} ${adapters} ${ARG_IDENTITY})
  target_include_directories(${target} PRIVATE "${folder}" "${folder}/functions")
  # Translated code calls the runtime (recomp.h) and the program's overlay
  # manager at the start of the game's ROM-copy routine.
  target_link_libraries(${target} PUBLIC cvgame veltrane)
  # Mods redirect a translated function by overwriting its first 12 bytes:
  # every function must begin a code area of at least 16 bytes on a 16-byte
  # boundary, whatever the compiler's default for the optimisation level.
  target_compile_options(${target} PRIVATE -falign-functions=16)
  if(ARG_OURS)
    cv_project_target(${target})
  endif()
endfunction()

# cv_add_game_program(<target> <folder> <rom digest>)
# The program over a folder of translated code: the folder's library, named
# by the digest of the ROM it was translated from, linked with the program's
# own libraries. The test of the folder form builds one beside the main
# program, so its name and place are the caller's.
function(cv_add_game_program target folder digest)
  cv_check_rom_digest("${digest}" hex)
  # The digest reaches only the game's identity, so that a new digest does
  # not rebuild the whole of the translated code.
  add_library(${target}_identity OBJECT ${PROJECT_SOURCE_DIR}/src/main/game_code/corvane_identity.cpp)
  target_compile_definitions(${target}_identity PRIVATE "CV_ROM_DIGEST=0x${hex}ull")
  target_link_libraries(${target}_identity PRIVATE cvgame)
  cv_add_game_code(${target}_code "${folder}" IDENTITY $<TARGET_OBJECTS:${target}_identity>)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main/program/main.cpp)
  target_link_libraries(${target} PRIVATE ${target}_code cvgame platform_dialog)
  cv_project_target(${target})
endfunction()
