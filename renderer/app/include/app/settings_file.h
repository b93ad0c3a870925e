#pragma once
// The renderer's own files in the user folder ("plix.json", the inspector's
// layout) are rewritten whole: the new text goes into a side file beside the
// file, which is synced and then put in the file's place in one step. A
// crash or a failed write leaves the old file or the new one, never a part
// of either.

#include <filesystem>
#include <functional>
#include <ostream>

namespace Plix {

// Writes `path` through the side file "<path>.tmp" in the same folder:
// `write` fills the side file (false from it is a failed write), which is
// synced and renamed over `path`, then the folder's entries are synced. The
// side file takes `path`'s permission bits, and its owner and group where the
// process may set them, before `write` fills it, so that the file keeps them.
// The folder must exist. False when `write` or any step fails: `path` then keeps
// its old content (or stays absent) and the side file is removed.
bool replaceFileWhole(const std::filesystem::path& path, const std::function<bool(std::ostream&)>& write);

} // namespace Plix
