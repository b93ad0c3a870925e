/*
 * Chooses the microcode for each RSP task through one process-wide RspMicrocodeLookup, which
 * set_audio_microcode replaces whole. Until then its audio pointer is null, so every task gets the
 * fallback.
 */
#include "rsp_microcode.h"

#include "sorvath/events.h"

#include <cstdio>
#include <memory>

namespace cvrecomp {

namespace {

constexpr std::uint32_t audio_task = 2;

// Fallback that touches no memory and returns 1 whatever it is given.
std::int32_t complete_at_once(std::uint8_t*, std::uint32_t) { return 1; }

std::unique_ptr<RspMicrocodeLookup> program_lookup = std::make_unique<RspMicrocodeLookup>(nullptr);

} // namespace

sorvath::RspUcodeFunc* RspMicrocodeLookup::lookup(const OSTask* task) {
    const std::uint32_t type = task->type;
    if (type == audio_task && audio_ != nullptr) return audio_;
    // exchange returns the old flag, so only the first skip of a type prints; types 8 and above
    // skip the report entirely.
    if (type < reported_.size() && !reported_[type].exchange(true)) {
        std::fprintf(stderr, "No RSP microcode registered for task type %u; skipping these tasks\n", type);
    }
    return complete_at_once;
}

void set_audio_microcode(sorvath::RspUcodeFunc* audio_microcode) {
    program_lookup = std::make_unique<RspMicrocodeLookup>(audio_microcode);
}

sorvath::RspUcodeFunc* get_rsp_microcode(const OSTask* task) { return program_lookup->lookup(task); }

} // namespace cvrecomp
