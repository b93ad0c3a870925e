#pragma once
// How the test game's code calls, written the way the static recompiler
// emits calls: arguments in a0..a3 and on the guest stack from sp + 16, the
// result in r2, and a stack frame for the callee's outgoing arguments.

#include "recomp.h"

#include <cstdint>
#include <initializer_list>

namespace testgame {

// A stack frame for the duration of a guest function.
class StackFrame {
public:
    StackFrame(GuestContext* ctx, std::uint32_t size) : ctx_(ctx), size_(size) { ctx_->r29 -= size_; }
    ~StackFrame() { ctx_->r29 += size_; }
    StackFrame(const StackFrame&) = delete;
    StackFrame& operator=(const StackFrame&) = delete;

private:
    GuestContext* ctx_;
    std::uint32_t size_;
};

inline void call(std::uint8_t* rdram, GuestContext* ctx, GuestFunction* function,
                 std::initializer_list<std::uint32_t> args = {}) {
    unsigned index = 0;
    for (std::uint32_t arg : args) {
        switch (index) {
        case 0: ctx->r4 = sign_extend_32(arg); break;
        case 1: ctx->r5 = sign_extend_32(arg); break;
        case 2: ctx->r6 = sign_extend_32(arg); break;
        case 3: ctx->r7 = sign_extend_32(arg); break;
        default: mem_u32(rdram, ctx->r29 + 16 + 4 * (index - 4)) = arg;
        }
        ++index;
    }
    function(rdram, ctx);
}

inline std::int32_t result(const GuestContext* ctx) { return static_cast<std::int32_t>(ctx->r2); }

} // namespace testgame
