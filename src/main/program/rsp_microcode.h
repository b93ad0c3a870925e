#pragma once
// Which microcode runs a signal-processor task of the game: the translated
// audio microcode for audio tasks, and for every other task (and for audio
// tasks when no audio microcode was translated) one that completes it at
// once, said once per task type.

#include "sorvath/callbacks.h"

#include <array>
#include <atomic>

namespace cvrecomp {

class RspMicrocodeLookup {
public:
    explicit RspMicrocodeLookup(sorvath::RspUcodeFunc* audio_microcode) : audio_(audio_microcode) {}

    // Types 0 to 7 that are skipped print "No RSP microcode registered for
    // task type %u; skipping these tasks" on standard error the first time;
    // higher types are skipped silently. Callable from any thread.
    sorvath::RspUcodeFunc* lookup(const OSTask* task);

private:
    sorvath::RspUcodeFunc* audio_;
    std::array<std::atomic<bool>, 8> reported_{};
};

// The program's lookup: set once by main before the runtime starts, then
// asked through get_rsp_microcode (the runtime's callback).
void set_audio_microcode(sorvath::RspUcodeFunc* audio_microcode);
sorvath::RspUcodeFunc* get_rsp_microcode(const OSTask* task);

} // namespace cvrecomp
