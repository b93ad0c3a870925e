/*
 * Turns the game's 16-bit buffers into float stereo blocks at the device rate, and measures the
 * device queue. BlockConverter keeps the SDL converter, the overlap and the carry between calls.
 * set_ai_rate rebuilds the converter and the overlap. convert puts the carry in front, swaps each
 * pair to left first, scales, resamples in place and trims both ends.
 */
#include "audio_blocks.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace cvrecomp::audio {

// Eight floats are the 4 stereo frames carried from one block into the next.
static constexpr std::size_t carry_floats = 8;
static constexpr std::uint32_t overlap_game_frames = 4;

struct BlockConverter::Converter {
    SDL_AudioCVT cvt{};
};

float sample_to_float(std::int16_t sample) { return static_cast<float>(sample) * (1.0f / 65536.0f); }

void left_first(const std::int16_t* guest_samples, std::size_t count, std::int16_t* out) {
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        out[i] = guest_samples[i + 1];
        out[i + 1] = guest_samples[i];
    }
}

std::uint32_t queued_tenths(std::uint32_t queued_bytes, std::uint32_t device_rate) {
    if (device_rate == 0) return 0;
    const std::uint64_t frames = queued_bytes / device_frame_bytes;
    // Whole frames over the rate, floored to tenths: 384000 bytes at 48000 Hz are 48000 frames,
    // giving 10.
    return static_cast<std::uint32_t>(frames * 1000000 / device_rate / 100000);
}

std::size_t thin_block(std::span<float> block, std::uint32_t tenths) {
    const std::size_t frames_in = block.size() / 2;
    if (tenths == 0) return frames_in;
    // A queue many seconds long keeps nothing of the block; a shift that wide
    // would be undefined.
    if (tenths >= sizeof(std::size_t) * CHAR_BIT) return 0;
    // Each source frame lies at or past the frame being written, so the in-place copy never reads
    // a frame it has already overwritten. With tenths 3, 256 frames keep 32: frames 0, 8, 16 and
    // so on.
    const std::size_t frames = frames_in >> tenths;
    for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t from = j << tenths;
        block[2 * j] = block[2 * from];
        block[2 * j + 1] = block[2 * from + 1];
    }
    return frames;
}

std::uint32_t frames_remaining(std::uint32_t queued_bytes, std::uint32_t ai_rate, std::uint32_t device_rate) {
    if (device_rate == 0) return 0;
    const std::uint64_t queued = queued_bytes / device_frame_bytes;
    // Queued device frames become game frames: 12000 at 48000 Hz, with the game at 32000, are
    // 8000, less a lead of 533.
    const std::uint64_t frames = queued * ai_rate / device_rate;
    const std::uint64_t lead = ai_rate / 60;
    if (frames < lead) return 0;
    return static_cast<std::uint32_t>(frames - lead);
}

BlockConverter::BlockConverter(std::uint32_t device_rate)
    : device_rate_(device_rate), converter_(std::make_unique<Converter>()) {}

BlockConverter::~BlockConverter() = default;

bool BlockConverter::set_ai_rate(std::uint32_t ai_rate) {
    // SDL clears its record before it can fail: build into a spare one so a
    // failure leaves the working converter alone.
    SDL_AudioCVT cvt{};
    const int from = static_cast<int>(std::min<std::uint32_t>(ai_rate, INT_MAX));
    const int to = static_cast<int>(std::min<std::uint32_t>(device_rate_, INT_MAX));
    // A rate of 0 is refused here, before it could divide the overlap.
    if (ai_rate == 0 || SDL_BuildAudioCVT(&cvt, AUDIO_F32, 2, from, AUDIO_F32, 2, to) < 0) {
        std::fprintf(stderr, "Error creating SDL audio converter: %s\n", ai_rate == 0 ? "rate 0" : SDL_GetError());
        return false;
    }
    converter_->cvt = cvt;
    // Example: device 48000 and game 32000 give 6 device frames.
    overlap_ = static_cast<std::uint32_t>(std::uint64_t{device_rate_} * overlap_game_frames / ai_rate);
    return true;
}

std::optional<std::span<float>> BlockConverter::convert(const std::int16_t* guest_samples, std::size_t count) {
    SDL_AudioCVT& cvt = converter_->cvt;
    const std::size_t in_floats = count + carry_floats;
    // SDL converts in place and may need len_mult times the input, so the buffer is sized for the
    // largest output.
    const std::size_t room = in_floats * static_cast<std::size_t>(std::max(1, cvt.len_mult));
    if (work_.size() < room) work_.resize(room);

    float* work = work_.data();
    std::memcpy(work, carry_, sizeof carry_);
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        work[carry_floats + i] = sample_to_float(guest_samples[i + 1]);
        work[carry_floats + i + 1] = sample_to_float(guest_samples[i]);
    }
    // The carry is saved before conversion, which overwrites the buffer; it is the last 8 floats
    // of this block's input.
    std::memcpy(carry_, work + in_floats - carry_floats, sizeof carry_);

    std::size_t out_bytes = in_floats * sizeof(float);
    // needed stays 0 when SDL found nothing to convert, including the zeroed record before any
    // set_ai_rate; the block then keeps its input length.
    if (cvt.needed != 0) {
        cvt.buf = reinterpret_cast<Uint8*>(work);
        cvt.len = static_cast<int>(out_bytes);
        if (SDL_ConvertAudio(&cvt) != 0) {
            std::fprintf(stderr, "Error using SDL audio converter: %s\n", SDL_GetError());
            return std::nullopt;
        }
        out_bytes = static_cast<std::size_t>(cvt.len_cvt);
    }

    const std::size_t trim_bytes = device_frame_bytes * overlap_;
    if (out_bytes <= trim_bytes) return std::span<float>{};
    // Half the overlap (rounded down to a whole frame) goes from the front,
    // the rest from the end.
    const std::size_t start = overlap_ & ~std::uint32_t{1};
    return std::span<float>(work + start, (out_bytes - trim_bytes) / sizeof(float));
}

} // namespace cvrecomp::audio
