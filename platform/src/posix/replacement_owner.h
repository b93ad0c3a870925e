#pragma once
// A file made to take another's place (a side file renamed over it) gets the
// other's owner, group and permission bits before it holds any content: a
// private file must not be readable by others while it is being written, nor
// once it is in place.

#include <sys/stat.h>
#include <unistd.h>

namespace platform::detail {

// Gives the open file `fd` the owner and group of `model` where the process
// may set them (both, else the group alone, else neither: that is no
// failure), then exactly its permission bits, set-id and sticky bits
// included. The owner goes first, since changing it clears the set-id bits.
// False, with errno set, when the permission bits cannot be set.
inline bool take_owner_and_mode(int fd, const struct stat& model) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if (now.st_uid != model.st_uid || now.st_gid != model.st_gid) {
        if (::fchown(fd, model.st_uid, model.st_gid) != 0 && now.st_gid != model.st_gid) {
            static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), model.st_gid));
        }
        if (::fstat(fd, &now) != 0) return false;
    }
    const mode_t bits = model.st_mode & 07777;
    // Where the bits come from the mount (FAT), the new file has the old
    // one's already, and a chmod may be refused there.
    if ((now.st_mode & 07777) == bits) return true;
    return ::fchmod(fd, bits) == 0;
}

} // namespace platform::detail
