#pragma once
// The test's process turned, for good, into one of an unprivileged user, so
// that permission bits hold for it as for any player: root, under which CI
// runs, passes over them. Only for a case that has its process to itself
// (own_process.h): there is no way back. Every thread of the process changes
// with it, the ones already running included.

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace test_users {

// "nobody", or its usual id where the user database lacks it.
inline uid_t unprivileged_user() {
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

inline gid_t unprivileged_group() {
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_gid : 65534;
}

// Gives `folder` and everything in it (links themselves, not what they name)
// to the unprivileged user, then becomes that user. Keeps the process
// dumpable, so that its own /proc files stay readable to it. True when the
// process runs unprivileged afterwards; a process that is not root already
// does, and `folder` stays as it is.
inline bool become_unprivileged(const std::filesystem::path& folder) {
    if (geteuid() != 0) return true;
    const uid_t user = unprivileged_user();
    const gid_t group = unprivileged_group();
    std::error_code error;
    // The user must reach the folder: a temporary folder under root's home
    // would shut it out.
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return false;
    for (std::filesystem::path above = absolute.parent_path(); !above.empty(); above = above.parent_path()) {
        const std::filesystem::perms bits = std::filesystem::status(above, error).permissions();
        if (error || (bits & std::filesystem::perms::others_exec) == std::filesystem::perms::none) return false;
        if (above == above.root_path()) break;
    }
    if (lchown(folder.c_str(), user, group) != 0) return false;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (lchown(it->path().c_str(), user, group) != 0) return false;
    }
    if (error) return false;
    if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) {
        return false;
    }
    prctl(PR_SET_DUMPABLE, 1);
    return geteuid() == user;
}

} // namespace test_users
