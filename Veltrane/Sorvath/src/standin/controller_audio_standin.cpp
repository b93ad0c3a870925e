/*
 * Keeps the audio and input callbacks the host registers in file-local copies; nothing in this
 * file reads them.
 */
#include "sorvath/controller_audio.h"

namespace sorvath {

static AudioCallbacks audio_callbacks;
static InputCallbacks input_callbacks;

void set_audio_callbacks(const AudioCallbacks& callbacks) { audio_callbacks = callbacks; }
void set_input_callbacks(const InputCallbacks& callbacks) { input_callbacks = callbacks; }

} // namespace sorvath
