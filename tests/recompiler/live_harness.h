#pragma once
// Running code made by the live generator in tests: a program recompiled
// through the front end as the mod system does it, a guest context and a
// little guest memory to call its functions with, and host functions that
// record being called.

#include "pellarin/live_generator.h"
#include "pellarin/recomp_program.h"
#include "pellarin/recompile_function.h"
#include "recomp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace live_harness {

// Every function of `program` in index order, stopping at the first the
// front end refuses, then finish. The front end's lines are kept in `log`.
inline Pellarin::LiveGeneratorOutput recompile_program(const Pellarin::RecompProgram& program,
                                                       const Pellarin::LiveGeneratorInputs& inputs,
                                                       std::string* log = nullptr) {
    Pellarin::configure_instruction_decoder();
    Pellarin::LiveGenerator generator(program.functions.size(), inputs);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The live path writes no text, so one stream serves every function.
    std::ostringstream text;
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        if (!Pellarin::recompile_function_entry(generator, program, i, text, {}, true)) break;
    }
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    if (log != nullptr) *log = out + err;
    return output;
}

// A guest thread's view for calling generated functions: generated control
// flow touches no guest memory, so a few bytes stand for rdram.
struct Guest {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(64);
    GuestContext ctx{};
    Guest() { init_guest_context(&ctx); }
    std::uint8_t* rdram() { return memory.data(); }
    void call(Pellarin::GeneratedFunction* function) {
        ASSERT_NE(function, nullptr);
        function(rdram(), &ctx);
    }
};

// What the recording host functions saw, in call order.
struct Call {
    std::string what;
    std::uint8_t* rdram;
    GuestContext* ctx;
    std::uint64_t value;
};

inline std::vector<Call>& calls() {
    static std::vector<Call> log;
    return log;
}

inline std::vector<std::string> call_names() {
    std::vector<std::string> names;
    for (const Call& call : calls())
        names.push_back(call.what);
    return names;
}

// A guest-form host function that records its name.
template <char Name> void record(std::uint8_t* rdram, GuestContext* ctx) {
    calls().push_back({std::string(1, Name), rdram, ctx, 0});
}

inline void record_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot) {
    calls().push_back({"hook", rdram, ctx, slot});
}

inline void record_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t index) {
    calls().push_back({"event", rdram, ctx, index});
}

} // namespace live_harness
