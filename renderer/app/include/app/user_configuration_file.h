#pragma once
// "plix.json" in the user folder: read at start, written when the user
// changed a setting. The user's file never gets lost to a typo or a crash.

#include "app/application_paths.h"
#include "app/user_configuration.h"

namespace Plix {

// Reads and validates the user folder's "plix.json". False when there is no
// user folder or file, or the file does not read (`configuration` then holds
// the defaults). A file that does not read is first copied to
// "plix.json.bak", since the caller's next step is to save the defaults over
// it.
bool loadUserConfiguration(UserConfiguration& configuration, const ApplicationPaths& paths);

// Writes "plix.json" whole through replaceFileWhole (app/settings_file.h): a
// crash leaves the old file or the new one. False when there is no user
// folder or any step fails; the old file then stays.
bool saveUserConfiguration(const UserConfiguration& configuration, const ApplicationPaths& paths);

} // namespace Plix
