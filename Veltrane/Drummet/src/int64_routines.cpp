// The game's 64-bit multiply, divide and remainder routines. The operands come
// as register pairs; the host divide would trap on a zero divisor and on
// INT64_MIN / -1, so those cases take the values the console's divider leaves
// instead: an unsigned quotient of all ones, a signed quotient of -1 (1 for a
// negative dividend), a remainder equal to the dividend, and INT64_MIN / -1 =
// INT64_MIN.

#include "drummet/guest_call.h"

#include <cstdint>

namespace {

std::uint64_t unsigned_quotient(std::uint64_t x, std::uint64_t y) {
    if (y == 0) return ~std::uint64_t{0};
    return x / y;
}

std::uint64_t signed_quotient(std::uint64_t x, std::uint64_t y) {
    const auto sx = static_cast<std::int64_t>(x);
    const auto sy = static_cast<std::int64_t>(y);
    if (sy == 0) return sx < 0 ? 1 : ~std::uint64_t{0};
    if (sy == -1) return std::uint64_t{0} - x; // wraps for INT64_MIN, as the divider does
    return static_cast<std::uint64_t>(sx / sy);
}

std::uint64_t unsigned_remainder(std::uint64_t x, std::uint64_t y) {
    if (y == 0) return x;
    return x % y;
}

} // namespace

using drummet::arg_u64;
using drummet::return_u64;

extern "C" void ull_div_recomp(std::uint8_t*, GuestContext* ctx) {
    return_u64(ctx, unsigned_quotient(arg_u64(ctx, 0), arg_u64(ctx, 1)));
}

extern "C" void ll_div_recomp(std::uint8_t*, GuestContext* ctx) {
    return_u64(ctx, signed_quotient(arg_u64(ctx, 0), arg_u64(ctx, 1)));
}

extern "C" void ll_mul_recomp(std::uint8_t*, GuestContext* ctx) {
    return_u64(ctx, arg_u64(ctx, 0) * arg_u64(ctx, 1));
}

extern "C" void ull_rem_recomp(std::uint8_t*, GuestContext* ctx) {
    return_u64(ctx, unsigned_remainder(arg_u64(ctx, 0), arg_u64(ctx, 1)));
}
