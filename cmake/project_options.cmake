# Warnings and paths for the project's own targets only; third-party headers
# come in as system includes and stay out of the warning set.

# Source paths in __FILE__ (fatal-exit lines, assertions) are relative to the
# repository, so messages do not depend on where the tree was checked out.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

function(cv_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CV_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Full RELRO: every symbol is bound when a program starts and the table
# holding them is read-only from then on, so it cannot be overwritten; nor
# does the first call of a library function in the middle of work (a mod's
# first load, a frame) stop to resolve it.
add_link_options(LINKER:-z,relro LINKER:-z,now)
