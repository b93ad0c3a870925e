#pragma once

#include <filesystem>
#include <string>

namespace cvrecomp {

// The folder holding config.toml, the stored ROM, saves and mods:
// CV_DATA_DIR when set and not empty, else "CorvaneRecompiled" in the local
// application-data folder, else "cv_recomp_data" in the current folder.
// Created with its parents when missing; a folder that cannot be created is
// still returned, and the file operations under it fail on their own.
std::filesystem::path get_app_data_dir();

// Empty when `folder` is a folder (get_app_data_dir made it, or it was
// there); otherwise what to tell the user: the folder and why it cannot be
// used ("it is not a folder", or the system's reason it could not be made).
std::string data_folder_problem(const std::filesystem::path& folder);

} // namespace cvrecomp
