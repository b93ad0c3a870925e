#pragma once
// Rewriting a file so that a crash, a full disk or a failure at any step
// leaves a complete version behind. For a target path P the new content is
// written to P + ".temp" and moved into place in one step, and the previous
// version stays behind as P + ".bak", which readers fall back to when P is
// missing. The suffixes go after the file's own extension ("x.bin.temp").
// The backup too changes only by a rename: once there, it always holds a
// whole version.
//
// A P that is a symbolic link (a save kept in a synced folder) stays that
// link: the file its chain of links ends at, T, is the one replaced, with
// T + ".temp" and T + ".bak" beside it, so that the rename stays on T's own
// file system and the backup goes where the file goes. A link that leads to
// no regular file (to nothing, a folder, a pipe, or round in a loop) is never
// replaced: every write of it fails, and it stays as it was.
//
// The side file takes the replaced file's permission bits (set-id and sticky
// bits included), and its owner and group where the process may set them,
// before any content goes in: a private save stays private.
//
// Where no side file can be made beside the file (its folder takes no new
// entry: read-only for the user, a read-only mount, a full quota) the file
// itself may still be writable. write_output_file then writes it in place:
// first it keeps a whole copy of it as its backup, beside the file, else
// beside the link that leads to it when that lies in another folder, else
// none; then it writes the new content over the old from the start and cuts
// the file at the new content's end. A crash or a failure in the middle of
// that can leave the new content up to some point and the old after it,
// never a file shorter than the shorter of the two; the backup, where one
// was made, holds the previous version whole. The stream writer below never
// writes in place.
//
// A writer: open_temp_output_file, check that the stream opened, write the
// whole content, close the stream, check that it did not fail, then
// finalize_output_file. A writer whose stream opened and that then fails at
// any step calls discard_temp_output_file, so that no side file is left
// behind. write_output_file does all of that in one call and says why it
// failed. These functions keep no state; each path must have one writer at a
// time. Side files that a killed writer left behind are written over by the
// next write.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <span>
#include <system_error>

namespace drummet {

// P + ".temp" (T + ".temp" for a link), opened for writing with `mode`; an
// existing side file is truncated. The caller checks whether the stream
// opened; it does not for a link that leads to no regular file, nor where
// the side file cannot be made or is no regular file.
std::ofstream open_temp_output_file(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary);

// Puts the closed P + ".temp" in the place of P: syncs it to the device,
// makes the current P the new P + ".bak" (a hard link, or a synced copy
// where links are refused, renamed over the old backup), renames the side
// file onto P and syncs the folder. For a link, all of that happens to T.
// True when the new version is in place and on the device. On false, P
// still holds its complete previous content (or is still missing), P + ".bak"
// a whole version (the previous backup, or P's current content), and
// P + ".temp" the new one unless the failure was that it is missing.
bool finalize_output_file(const std::filesystem::path& path);
// The same, with the host's reason for a false in `error`: the step that
// failed (following a link, syncing the side file, keeping the backup, the
// rename, syncing the folder) is the one named: a link to nothing is ENOENT,
// to a folder EISDIR, to a pipe or device ENXIO, a loop ELOOP. Cleared on
// true.
bool finalize_output_file(const std::filesystem::path& path, std::error_code& error);

// Makes `content` the new version of P: writes P + ".temp" whole, closes it
// and finalizes it as above; where P + ".temp" cannot be made (the host
// refuses it, as it refuses a new entry in a read-only folder), writes P in
// place as told at the top. True when the new version is in place and on
// the device (`error` cleared). On false, `error` holds the host's reason of
// the step that failed (making or writing the side file included: a full
// disk is ENOSPC, a file-size limit EFBIG, a folder in its place EISDIR) and
// no side file this call made is left behind; an entry at P + ".temp" that is
// no regular file (a folder) is not this call's and stays as it was.
bool write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> content,
                       std::error_code& error);
// The same, naming in `refused` the path whose step failed (empty on true):
// P when its links cannot be followed, the side file when it cannot be
// made, written or synced, the backup or its side file when keeping the
// backup fails, the file (T for a link) when the rename or the write in
// place is refused, its folder when that does not sync.
bool write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> content, std::error_code& error,
                       std::filesystem::path& refused);

// Removes P + ".temp" (T + ".temp" for a link) after a failed write,
// whatever it holds; P and its backup are left as they are. Nothing happens
// when it is missing or cannot be removed (a read-only folder).
void discard_temp_output_file(const std::filesystem::path& path);

// P opened for reading when it opens, else its backup (backup_file_path).
// The caller checks whether the stream opened.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios::openmode mode = std::ios::binary);

// P's backup (backup_file_path) opened for reading.
std::ifstream open_backup_input_file(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary);

// Where P's backup is, for readers that open it themselves: P + ".bak"; for
// a link, T + ".bak", where the writers keep it, unless only P + ".bak" is
// there (a backup from before P became a link, or one a write in place made
// where T's folder took none). P + ".bak" when the links cannot be followed
// to their end (a loop).
std::filesystem::path backup_file_path(const std::filesystem::path& path);

} // namespace drummet
