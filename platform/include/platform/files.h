#pragma once
// Making file changes durable and atomic, for files that must survive a crash
// or a power cut in the middle of being rewritten.

#include <filesystem>
#include <string_view>

namespace platform {

// Forces the content of the file at `path` to the storage device, so that it
// survives a crash once this returns true. False (errno tells why) when the
// file cannot be opened or the device reports an error.
bool sync_file(const std::filesystem::path& path);

// Forces the entries of `folder` (files created, renamed or removed in it) to
// the storage device. A file system that cannot sync folders counts as
// success: there is nothing more to do on it. False (errno tells why) when
// the folder cannot be opened or the device reports an error.
bool sync_folder(const std::filesystem::path& folder);

// Puts the file `from` in the place of `to` in one step: a reader opening
// `to` meets either the old file or the new one, never a part of either or
// none, and a reader that opened the old file keeps reading it whole. Both
// paths must lie on one file system. `from` is gone afterwards. False (errno
// tells why, and nothing changed) when the host refuses.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a new file at `path` holding `contents` and forces it to the storage
// device. The file is made only where no entry of any kind is: a file, a
// folder or a link someone left at `path` is neither followed nor written
// through, and the call fails instead. False (errno tells why) when an entry
// is there, the host refuses, or a write or the sync fails; a file this call
// made is removed again then.
bool write_new_file(const std::filesystem::path& path, std::string_view contents);
// The same for a file that is to be renamed over `replaced`: when that is a
// regular file (links followed), the new file starts private (0600) and,
// before any content is written, takes its owner and group where the
// process may set them and then exactly its permission bits (07777), so
// that the file keeps them once replaced. Failing to set the bits fails the
// call.
bool write_new_file(const std::filesystem::path& path, std::string_view contents,
                    const std::filesystem::path& replaced);

} // namespace platform
