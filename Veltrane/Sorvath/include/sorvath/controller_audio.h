#pragma once
// Controller, rumble and audio services for the game.

#include "sorvath/callbacks.h"

namespace sorvath {

void set_audio_callbacks(const AudioCallbacks& callbacks);
void set_input_callbacks(const InputCallbacks& callbacks);

} // namespace sorvath
