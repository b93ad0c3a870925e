#include "audio_output.h"

#include "audio_blocks.h"

#include "drummet/printable_text.h"

#include <SDL.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cvrecomp {

// The dump is little-endian, written as the host holds its samples.
static_assert(std::endian::native == std::endian::little);

static constexpr std::uint32_t game_rate_at_start = 48000;

// Open and close run on the main thread while no game thread runs; the
// callbacks run on one game thread at a time. Only the device id is read
// across that boundary without a hand-over, by a game thread that would not
// stop at shutdown.
static struct AudioOutput {
    std::atomic<SDL_AudioDeviceID> device{0};
    bool subsystem_started = false;
    std::uint32_t device_rate = game_rate_at_start;
    std::uint32_t ai_rate = game_rate_at_start;
    bool frequency_reported = false;
    std::optional<audio::BlockConverter> blocks;

    std::mutex dump_mutex;
    std::FILE* dump = nullptr;
    std::string dump_shown; // the dump's path as its lines show it
    std::vector<std::int16_t> dump_samples;
} output;

static const char* system_reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// What the dump's lines show of its path.
static constexpr std::size_t shown_path_size = 512;

static void open_dump() {
    const char* path = std::getenv("CV_AUDIO_DUMP");
    if (path == nullptr || *path == '\0') return;
    std::lock_guard lock(output.dump_mutex);
    output.dump_shown = drummet::printable_text(path, shown_path_size);
    errno = 0;
    output.dump = std::fopen(path, "wb");
    if (output.dump != nullptr) {
        std::fprintf(stderr, "CV_AUDIO_DUMP: writing raw S16LE stereo PCM to '%s'\n", output.dump_shown.c_str());
    } else {
        std::fprintf(stderr, "CV_AUDIO_DUMP: could not open '%s' for writing: %s\n", output.dump_shown.c_str(),
                     system_reason(errno));
    }
}

// A full disk, say: told once, and the dump ends there. Under dump_mutex.
static void end_dump_after_failed_write(int error) {
    std::fprintf(stderr, "CV_AUDIO_DUMP: writing to '%s' failed: %s; the dump ends here\n", output.dump_shown.c_str(),
                 system_reason(error));
    std::fclose(output.dump);
    output.dump = nullptr;
}

// Without a device the game's sound still reaches the dump: the runtime then
// gets the callbacks that take samples, and none that reports a queue.
static sorvath::AudioCallbacks without_device() {
    open_dump();
    if (output.dump == nullptr) return {};
    return {queue_audio_samples, nullptr, set_audio_frequency};
}

static void dump_samples(const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(output.dump_mutex);
    if (output.dump == nullptr) return;
    if (output.dump_samples.size() < count) output.dump_samples.resize(count);
    audio::left_first(samples, count, output.dump_samples.data());
    errno = 0;
    if (std::fwrite(output.dump_samples.data(), sizeof(std::int16_t), count, output.dump) != count) {
        end_dump_after_failed_write(errno);
    }
}

sorvath::AudioCallbacks open_audio_output(std::uint32_t sample_rate) {
    close_audio_output();
    output.ai_rate = game_rate_at_start;
    output.frequency_reported = false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "SDL error initializing audio subsystem: %s\n", SDL_GetError());
        return without_device();
    }
    output.subsystem_started = true;

    SDL_AudioSpec desired{};
    desired.freq = static_cast<int>(sample_rate);
    desired.format = AUDIO_F32;
    desired.channels = 2;
    desired.samples = 256;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (device == 0) {
        std::fprintf(stderr, "SDL error opening audio device (continuing without audio): %s\n", SDL_GetError());
        return without_device();
    }

    output.device_rate = static_cast<std::uint32_t>(obtained.freq);
    const char* driver = SDL_GetCurrentAudioDriver();
    std::fprintf(stderr, "SDL audio driver: %s, %u Hz, %u ch\n", driver != nullptr ? driver : "", output.device_rate,
                 static_cast<unsigned>(obtained.channels));
    SDL_PauseAudioDevice(device, 0);

    output.blocks.emplace(output.device_rate);
    output.blocks->set_ai_rate(output.ai_rate);
    open_dump();
    output.device.store(device);
    return {queue_audio_samples, get_audio_frames_remaining, set_audio_frequency};
}

void queue_audio_samples(std::int16_t* samples, std::size_t count) {
    count -= count % 2;
    if (count <= 8) return;
    dump_samples(samples, count);
    const SDL_AudioDeviceID device = output.device.load();
    if (device == 0) return;

    const std::optional<std::span<float>> block = output.blocks->convert(samples, count);
    if (!block || block->empty()) return;

    const std::uint32_t tenths = audio::queued_tenths(SDL_GetQueuedAudioSize(device), output.device_rate);
    const std::size_t frames = audio::thin_block(*block, tenths);
    if (frames > 0) SDL_QueueAudio(device, block->data(), static_cast<Uint32>(frames * audio::device_frame_bytes));
}

std::uint32_t get_audio_frames_remaining() {
    const SDL_AudioDeviceID device = output.device.load();
    if (device == 0) return 0;
    return audio::frames_remaining(SDL_GetQueuedAudioSize(device), output.ai_rate, output.device_rate);
}

void set_audio_frequency(std::uint32_t frequency) {
    if (frequency == 0) return;
    if (frequency != output.ai_rate || !output.frequency_reported) {
        output.frequency_reported = true;
        if (output.device.load() != 0) {
            std::fprintf(stderr, "Audio: AI frequency set to %u Hz (device %u Hz)\n", frequency, output.device_rate);
        } else {
            std::fprintf(stderr, "Audio: AI frequency set to %u Hz (no device: the dump only)\n", frequency);
        }
    }
    output.ai_rate = frequency;
    if (output.blocks) output.blocks->set_ai_rate(frequency);
}

void close_audio_output() {
    if (const SDL_AudioDeviceID device = output.device.exchange(0); device != 0) SDL_CloseAudioDevice(device);
    if (output.subsystem_started) {
        output.subsystem_started = false;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::lock_guard lock(output.dump_mutex);
    if (output.dump != nullptr) {
        errno = 0;
        // The last buffered samples reach the file here.
        if (std::fflush(output.dump) != 0) {
            end_dump_after_failed_write(errno);
        } else {
            std::fclose(output.dump);
            output.dump = nullptr;
        }
    }
}

} // namespace cvrecomp
