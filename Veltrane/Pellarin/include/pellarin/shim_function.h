#pragma once
// Shims: tiny generated functions of the guest form void(rdram, ctx) that
// forward to a host function taking one more, fixed, 64-bit word. The mod
// system binds them where guest code calls something that must know more
// than the guest passes (which import of which mod, which mod called).

#include "pellarin/jit_memory.h"

#include <cstdint>
#include <optional>

struct GuestContext;

namespace Pellarin {

using ShimTarget = void(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t value);

struct ShimFunction {
    JitBlock code;
    // Calling this with (rdram, ctx) is calling target(rdram, ctx, value).
    void (*entry)(std::uint8_t* rdram, GuestContext* ctx) = nullptr;
};

// A shim of its own block. The shim tail-jumps to `target`, so it is never
// on the stack while the target runs and needs no unwind information. Empty,
// with a line on standard error, when no executable memory can be had.
std::optional<ShimFunction> create_shim_function(ShimTarget* target, std::uint64_t value);

} // namespace Pellarin
