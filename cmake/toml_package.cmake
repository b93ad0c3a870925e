# toml++ as Debian ships it: its CMake package, or pkg-config where only the
# .pc file is installed. Sets cv_toml to the target to link.
find_package(tomlplusplus QUIET)
if(tomlplusplus_FOUND)
  set(cv_toml tomlplusplus::tomlplusplus)
else()
  pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
  set(cv_toml PkgConfig::TOMLPLUSPLUS)
endif()
