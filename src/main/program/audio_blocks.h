#pragma once
// How the game's sample buffers become blocks for the audio device. Nothing
// here touches a device, so all of it can be checked without one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace cvrecomp::audio {

// A device frame: two 32-bit floats, left then right.
inline constexpr std::size_t device_frame_bytes = 8;

// The float a game sample plays as: the full 16-bit range maps to ±0.5, not
// ±1.0, which leaves the game's mix the headroom it had on the console.
float sample_to_float(std::int16_t sample);

// Copies `count` game samples (an even count, in the host's layout of guest
// memory, where the right sample of each pair comes first) into `out`, left
// sample first.
void left_first(const std::int16_t* guest_samples, std::size_t count, std::int16_t* out);

// Whole tenths of a second that `queued_bytes` of device frames last.
std::uint32_t queued_tenths(std::uint32_t queued_bytes, std::uint32_t device_rate);

// Thins `block` (whole device frames) to every (2^tenths)-th frame, moved to
// the front, so a long queue drains; returns the number of frames kept.
std::size_t thin_block(std::span<float> block, std::uint32_t tenths);

// Frames still queued, counted at the game's rate, less one sixtieth of a
// second of them; never below 0.
std::uint32_t frames_remaining(std::uint32_t queued_bytes, std::uint32_t ai_rate, std::uint32_t device_rate);

// Turns each game buffer into float stereo at the device rate. Each block is
// converted together with the last 4 frames of the one before (the carry)
// and trimmed at both ends by the overlap, because the converter keeps no
// state between blocks and fades every block's edges.
// Used by one caller at a time.
class BlockConverter {
public:
    // Starts as if the game ran at the device rate, with the overlap at 4.
    explicit BlockConverter(std::uint32_t device_rate);
    ~BlockConverter();
    BlockConverter(const BlockConverter&) = delete;
    BlockConverter& operator=(const BlockConverter&) = delete;

    // Rebuilds the converter for the game's rate. When SDL cannot build it,
    // prints the error and returns false; the previous converter and overlap
    // stay in use.
    bool set_ai_rate(std::uint32_t ai_rate);

    // 4 frames of the game's rate, in device frames.
    std::uint32_t overlap() const { return overlap_; }

    // Converts `count` game samples (even, as `left_first` takes them). The
    // result points into a buffer that the next call reuses; it is empty when
    // the overlap leaves nothing, and absent (after printing SDL's error) when
    // the conversion failed.
    std::optional<std::span<float>> convert(const std::int16_t* guest_samples, std::size_t count);

private:
    struct Converter;
    std::uint32_t device_rate_;
    std::uint32_t overlap_ = 4;
    std::unique_ptr<Converter> converter_;
    std::vector<float> work_;
    float carry_[8] = {};
};

} // namespace cvrecomp::audio
