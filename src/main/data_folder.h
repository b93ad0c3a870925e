#pragma once

#include <filesystem>

namespace cvrecomp {

// The folder holding config.toml, the stored ROM, saves and mods:
// CV_DATA_DIR when set and not empty, else "CorvaneRecompiled" in the local
// application-data folder, else "cv_recomp_data" in the current folder.
// Created when missing.
std::filesystem::path resolve_data_folder();

} // namespace cvrecomp
