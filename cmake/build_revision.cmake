# The source revision the program names in its banner, read when the build is
# configured: the short commit id ("unknown" outside a git checkout) and
# whether the working tree differed from that commit.
function(cv_read_build_revision out_id out_modified)
  set(id "unknown")
  set(modified 0)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      RESULT_VARIABLE rev_result
      OUTPUT_VARIABLE rev_output
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(rev_result EQUAL 0 AND NOT rev_output STREQUAL "")
      set(id ${rev_output})
      # No optional locks: a configure must not rewrite the index under a
      # git command someone runs at the same time.
      execute_process(
        COMMAND ${GIT_EXECUTABLE} --no-optional-locks status --porcelain
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        RESULT_VARIABLE status_result
        OUTPUT_VARIABLE status_output
        ERROR_QUIET)
      if(status_result EQUAL 0 AND NOT status_output STREQUAL "")
        set(modified 1)
      endif()
    endif()
  endif()
  set(${out_id} ${id} PARENT_SCOPE)
  set(${out_modified} ${modified} PARENT_SCOPE)
endfunction()
