#pragma once

#include "platform/file_lock.h"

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

// The data folder held by this process, so that a second copy of the program
// cannot write the same save file: an advisory lock on the file
// "CorvaneRecompiled.lock" in the folder, kept until this record is destroyed
// or the process ends. Take it before anything else in the folder is touched.
struct DataFolderLock {
    platform::FileLock lock;
    // Empty when this process holds the folder, or when the folder takes no
    // lock at all (then nothing can write there either, and the reason is on
    // standard error); otherwise what to tell the user: the folder and the
    // process that holds it.
    std::string problem;
};
DataFolderLock lock_data_folder(const std::filesystem::path& folder);

} // namespace cvrecomp
