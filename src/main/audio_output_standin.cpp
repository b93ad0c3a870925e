// Until the audio device is opened, the game's samples are taken and dropped
// and nothing stays queued.

#include "audio_output.h"

namespace cvrecomp {

namespace {
void drop_samples(std::int16_t*, std::size_t) {}
std::uint32_t nothing_queued() { return 0; }
void any_frequency(std::uint32_t) {}
} // namespace

sorvath::AudioCallbacks open_audio_output(std::uint32_t) { return {drop_samples, nothing_queued, any_frequency}; }

void close_audio_output() {}

} // namespace cvrecomp
