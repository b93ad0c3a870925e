// The helpers that generated code calls for float-to-integer conversions and
// the FPU rounding mode, against the MIPS instructions themselves run under
// qemu (tests/fixtures/gen_helpers/gen.sh).
//
// Known differences from the processor, by design:
//  - NaN, the infinities and values outside the result's range give the most
//    negative integer of the width (what the host's conversions give);
//    qemu gives the largest (0x7FFFFFFF, 0x7FFFFFFFFFFFFFFF), and a VR4300
//    raises an unimplemented-operation exception instead.
//  - cfc1 of FCSR reads back only the rounding mode; the processor keeps the
//    flags, the flush-to-zero bit and the condition bit that ctc1 wrote.

#include "pellarin/gen_helpers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

using namespace Pellarin;

namespace {

class gen_helpers : public ::testing::Test {
protected:
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

struct Helper {
    bool is_double;
    bool is_long;
    std::function<std::int64_t(std::uint64_t bits)> call;
};

template <typename Int, typename Float> Helper helper(Int (*fn)(Float)) {
    return Helper{std::is_same_v<Float, double>, std::is_same_v<Int, std::int64_t>, [fn](std::uint64_t bits) {
                      Float value;
                      if constexpr (std::is_same_v<Float, double>) {
                          value = std::bit_cast<double>(bits);
                      } else {
                          value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
                      }
                      return static_cast<std::int64_t>(fn(value));
                  }};
}

const std::map<std::string, Helper>& helpers() {
    static const std::map<std::string, Helper> table = {
        {"cvt.w.s", helper(convert_single_to_word)}, {"cvt.w.d", helper(convert_double_to_word)},
        {"cvt.l.s", helper(convert_single_to_long)}, {"cvt.l.d", helper(convert_double_to_long)},
        {"round.w.s", helper(round_single_to_word)}, {"round.w.d", helper(round_double_to_word)},
        {"round.l.s", helper(round_single_to_long)}, {"round.l.d", helper(round_double_to_long)},
        {"ceil.w.s", helper(ceil_single_to_word)},   {"ceil.w.d", helper(ceil_double_to_word)},
        {"ceil.l.s", helper(ceil_single_to_long)},   {"ceil.l.d", helper(ceil_double_to_long)},
        {"floor.w.s", helper(floor_single_to_word)}, {"floor.w.d", helper(floor_double_to_word)},
        {"floor.l.s", helper(floor_single_to_long)}, {"floor.l.d", helper(floor_double_to_long)},
    };
    return table;
}

// Whether the input has no integer result of the width under this operation,
// judged with long double arithmetic independent of the helpers.
bool out_of_range(const Helper& h, std::uint64_t bits, const std::string& op) {
    const long double x =
        h.is_double ? std::bit_cast<double>(bits) : std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isnan(x) || std::isinf(x)) return true;
    long double r;
    if (op.starts_with("ceil")) {
        r = std::ceil(x);
    } else if (op.starts_with("floor")) {
        r = std::floor(x);
    } else if (op.starts_with("round")) {
        const int saved = std::fegetround();
        std::fesetround(FE_TONEAREST);
        r = std::nearbyint(x);
        std::fesetround(saved);
    } else {
        r = std::nearbyint(x); // cvt: the rounding mode the caller set
    }
    const long double limit = h.is_long ? 9223372036854775808.0L : 2147483648.0L;
    return r < -limit || r >= limit;
}

TEST_F(gen_helpers, conversions_match_the_processor_under_every_rounding_mode) {
    std::ifstream in(GEN_HELPERS_FIXTURE);
    ASSERT_TRUE(in.is_open());
    std::size_t rows = 0, differences = 0;
    std::map<std::string, std::size_t> rows_per_op;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.starts_with("fcsr")) continue;
        std::istringstream fields(line);
        std::string op, input_hex, result_hex;
        unsigned mode;
        fields >> op >> mode >> input_hex >> result_hex;
        const auto it = helpers().find(op);
        ASSERT_NE(it, helpers().end()) << line;
        const Helper& h = it->second;
        const std::uint64_t input = std::stoull(input_hex, nullptr, 16);
        const std::uint64_t qemu = std::stoull(result_hex, nullptr, 16);

        write_rounding_mode(mode);
        const std::int64_t got = h.call(input);
        const auto got_bits = h.is_long ? static_cast<std::uint64_t>(got) : std::uint64_t{std::uint32_t(got)};
        ++rows, ++rows_per_op[op];
        if (out_of_range(h, input, op)) {
            ++differences;
            const std::uint64_t largest = h.is_long ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFull;
            const std::uint64_t smallest = h.is_long ? 0x8000000000000000ull : 0x80000000ull;
            EXPECT_EQ(qemu, largest) << line;
            EXPECT_EQ(got_bits, smallest) << line;
        } else {
            EXPECT_EQ(got_bits, qemu) << line;
        }
    }
    EXPECT_EQ(rows_per_op.size(), helpers().size());
    EXPECT_GT(rows, 2000u);
    EXPECT_GT(differences, 0u); // the table does reach NaN and the range limits
}

// The processor rounds round.w and round.l halfway cases to even, whatever
// the rounding mode; both signs.
TEST_F(gen_helpers, round_takes_halves_to_even_in_every_mode) {
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        write_rounding_mode(mode);
        SCOPED_TRACE(mode);
        EXPECT_EQ(round_single_to_word(2.5f), 2);
        EXPECT_EQ(round_single_to_word(-2.5f), -2);
        EXPECT_EQ(round_single_to_word(3.5f), 4);
        EXPECT_EQ(round_single_to_word(-3.5f), -4);
        EXPECT_EQ(round_double_to_word(0.5), 0);
        EXPECT_EQ(round_double_to_word(-0.5), 0);
        EXPECT_EQ(round_double_to_word(-1.5), -2);
        EXPECT_EQ(round_single_to_long(-2.5f), -2);
        EXPECT_EQ(round_double_to_long(1099511627776.5), 1099511627776);
        EXPECT_EQ(round_double_to_long(-1099511627777.5), -1099511627778);
    }
}

TEST_F(gen_helpers, convert_follows_the_mode_and_ceil_floor_ignore_it) {
    write_rounding_mode(0);
    EXPECT_EQ(convert_single_to_word(2.5f), 2);
    EXPECT_EQ(convert_double_to_long(-3.5), -4);
    write_rounding_mode(1);
    EXPECT_EQ(convert_single_to_word(-2.7f), -2);
    write_rounding_mode(2);
    EXPECT_EQ(convert_double_to_word(2.1), 3);
    EXPECT_EQ(ceil_double_to_word(-0.5), 0);
    write_rounding_mode(3);
    EXPECT_EQ(convert_single_to_long(-2.1f), -3);
    EXPECT_EQ(floor_double_to_word(-0.5), -1);
    EXPECT_EQ(ceil_double_to_word(-0.5), 0);
    EXPECT_EQ(ceil_single_to_word(2147483520.0f), 2147483520);
    EXPECT_EQ(ceil_single_to_word(2147483648.0f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(floor_double_to_long(std::nan("")), std::numeric_limits<std::int64_t>::min());
}

TEST_F(gen_helpers, rounding_mode_keeps_only_the_mode_field) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x0, 0}, {0x1, 1}, {0x2, 2}, {0x3, 3}, {0xFFFFFFFF, 3}, {0x01000001, 1}, {0x0080007E, 2}, {0xFFFFFFFC, 0}};
    for (const auto& [written, read] : cases) {
        write_rounding_mode(written);
        EXPECT_EQ(read_rounding_mode(), read) << std::hex << written;
    }
    // The host environment really changed: a conversion in the host's own
    // arithmetic follows it.
    write_rounding_mode(2);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);

    // The processor's answers for the same writes: the mode field agrees,
    // the other bits are the documented difference.
    std::ifstream in(GEN_HELPERS_FIXTURE);
    std::size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("fcsr")) continue;
        std::istringstream fields(line.substr(5));
        std::string written_hex, read_hex;
        fields >> written_hex >> read_hex;
        const auto written = static_cast<std::uint32_t>(std::stoul(written_hex, nullptr, 16));
        const auto qemu = static_cast<std::uint32_t>(std::stoul(read_hex, nullptr, 16));
        write_rounding_mode(written);
        EXPECT_EQ(read_rounding_mode(), qemu & 3) << line;
        EXPECT_EQ(qemu, written) << line;
        ++checked;
    }
    EXPECT_GE(checked, 5u);
}

// The mode is the calling thread's: what one thread writes, another does not
// see. (Where a guest thread's mode starts is the OS layer's business: at to
// nearest, whatever its creator's.)
TEST_F(gen_helpers, rounding_mode_belongs_to_the_calling_thread) {
    write_rounding_mode(3);
    std::uint32_t other = 99;
    std::thread([&] {
        write_rounding_mode(1);
        other = read_rounding_mode();
    }).join();
    EXPECT_EQ(other, 1u);
    EXPECT_EQ(read_rounding_mode(), 3u);
    EXPECT_EQ(convert_double_to_word(2.7), 2); // toward -infinity here
}

} // namespace
