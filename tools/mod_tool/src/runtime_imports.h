#pragma once
// What a mod's calls into the game and the runtime (imports of dependency
// "*") can reach. cvmod cannot know a translated game's own exports, but it
// knows two kinds of name that nobody provides: gcc's run-time helpers
// beyond those the runtime gives every mod, and functions of the C library.
// A mod calling one would be refused when it loads ("Imported function not
// found"), so cvmod refuses it first, with what to do instead.

#include <string>

namespace mod_tool {

// Empty when the runtime provides `name` or a game may; else why no one
// does and what to do instead.
std::string unprovided_import(const std::string& name);

} // namespace mod_tool
