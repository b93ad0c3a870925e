// The names alone, apart from the functions, so that cvmod can tell a
// provided helper from one that no mod is given without the runtime itself.

#include "drummet/compiler_helpers.h"

namespace drummet {

namespace {

constexpr std::string_view helper_names[] = {
#define CV_COMPILER_HELPER(name, function) #name,
#include "compiler_helpers.inc"
#undef CV_COMPILER_HELPER
};

} // namespace

std::span<const std::string_view> compiler_helper_names() { return helper_names; }

} // namespace drummet
