#pragma once
// The OS layer's start on the "Game Start Thread", as far as the main thread
// may give it up (wait_for_preinit): the start waits without a bound for the
// renderer's device, and a quit must not.

#include <mutex>

namespace sorvath {

// Taken by the start thread around each step that starts one of the layer's
// threads or services. It owns no lock, and the step is not to be taken,
// once exit is requested or the start was given up: nothing then starts
// that the shutdown would have to stop, or would stop under it.
std::unique_lock<std::mutex> claim_start_step();

} // namespace sorvath
