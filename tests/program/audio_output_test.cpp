// The audio output: game buffers turned into device blocks (scale, channel
// order, carry and overlap, resampling), the queue kept short, the frames
// remaining, and the device and the CV_AUDIO_DUMP file through SDL's disk
// driver, read back by sox.

#include "audio_blocks.h"
#include "audio_output.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace cvrecomp;

struct Frame {
    std::int16_t left;
    std::int16_t right;
};

// Frames as they lie in guest memory on the host: each 32-bit word holds the
// right sample in its first halfword and the left sample in its second.
std::vector<std::int16_t> guest_buffer(const std::vector<Frame>& frames) {
    std::vector<std::int16_t> samples;
    for (const Frame& frame : frames) {
        samples.push_back(frame.right);
        samples.push_back(frame.left);
    }
    return samples;
}

std::vector<Frame> level_frames(std::size_t count, Frame level) { return std::vector<Frame>(count, level); }

constexpr float to_float = 1.0f / 65536.0f;

// --- Sample scale --------------------------------------------------------------

TEST(audio_samples, full_range_maps_to_half_amplitude) {
    struct Case {
        std::int16_t sample;
        float expected;
    };
    constexpr Case cases[] = {
        {32767, 0.49998474f}, {-32768, -0.5f}, {16384, 0.25f}, {-1, -1.0f / 65536.0f}, {0, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(audio::sample_to_float(c.sample), c.expected) << "sample " << c.sample;
    }
}

// --- Blocks: carry, overlap and resampling ----------------------------------------

// Every game frame is distinct, so a frame played twice, lost, swapped
// between channels or moved shows up.
TEST(audio_blocks, equal_rates_play_every_frame_once_across_blocks) {
    audio::BlockConverter blocks(48000);
    ASSERT_TRUE(blocks.set_ai_rate(48000));
    EXPECT_EQ(blocks.overlap(), 4u);

    constexpr int block_frames = 50;
    std::vector<Frame> played;
    for (int b = 0; b < 3; ++b) {
        std::vector<Frame> frames;
        for (int k = 0; k < block_frames; ++k) {
            const auto n = static_cast<std::int16_t>(b * block_frames + k + 1);
            frames.push_back({n, static_cast<std::int16_t>(-n)});
        }
        const std::vector<std::int16_t> samples = guest_buffer(frames);
        const auto block = blocks.convert(samples.data(), samples.size());
        ASSERT_TRUE(block.has_value());
        ASSERT_EQ(block->size(), 2u * block_frames) << "block " << b;
        for (std::size_t f = 0; f < block->size(); f += 2) {
            played.push_back({static_cast<std::int16_t>(std::lround((*block)[f] / to_float)),
                              static_cast<std::int16_t>(std::lround((*block)[f + 1] / to_float))});
        }
    }

    // Two silent frames from the empty carry lead; the last two frames of the
    // last block wait in the carry for the next one.
    ASSERT_EQ(played.size(), 150u);
    EXPECT_EQ(played[0].left, 0);
    EXPECT_EQ(played[1].right, 0);
    for (int i = 2; i < 150; ++i) {
        EXPECT_EQ(played[i].left, i - 1) << "frame " << i;
        EXPECT_EQ(played[i].right, -(i - 1)) << "frame " << i;
    }
}

// Single-frame clicks at 32000 Hz, played as two blocks of 800 frames. The
// device frame m of a block plays the game's time (m + 3) x 2/3 frames into
// the block with its 4 carried frames in front, so a click at game frame g
// (g counted from the first block, silent carry before it) peaks at device
// frame 1200 x block + (g - 800 x block + 4) x 3/2 - 3. A start or trim off
// by one frame moves a peak; a lost or doubled carry loses or doubles the
// click at the blocks' seam.
TEST(audio_blocks, rate_32000_starts_three_device_frames_in_and_trims_six) {
    audio::BlockConverter blocks(48000);
    ASSERT_TRUE(blocks.set_ai_rate(32000));
    EXPECT_EQ(blocks.overlap(), 6u);

    constexpr std::int16_t click = 16384;
    std::vector<Frame> frames(1600, Frame{0, 0});
    frames[400].left = click;                              // 603 in the first block
    frames[500].right = static_cast<std::int16_t>(-click); // 753 in the first block
    frames[798].left = click;                              // carried: 0 in the second block
    frames[1198].left = click;                             // 600 in the second block
    const std::vector<std::int16_t> samples = guest_buffer(frames);

    std::vector<float> played;
    for (std::size_t start : {std::size_t{0}, std::size_t{1600}}) {
        const auto block = blocks.convert(samples.data() + start, 1600);
        ASSERT_TRUE(block.has_value());
        // 800 frames at 32000 Hz last as long as 1200 at 48000 Hz.
        ASSERT_EQ(block->size(), 2u * 1200);
        played.insert(played.end(), block->begin(), block->end());
    }

    // Peaks: frames above half the click, and above both neighbours.
    const auto peaks = [&](std::size_t channel, float sign) {
        std::vector<std::size_t> found;
        const std::size_t count = played.size() / 2;
        for (std::size_t m = 0; m < count; ++m) {
            const float v = sign * played[2 * m + channel];
            const float before = m > 0 ? sign * played[2 * (m - 1) + channel] : 0.0f;
            const float after = m + 1 < count ? sign * played[2 * (m + 1) + channel] : 0.0f;
            if (v > 0.5f * click * to_float && v >= before && v >= after) {
                found.push_back(m);
                EXPECT_NEAR(v, click * to_float, 0.01f * click * to_float) << "peak at " << m;
            }
        }
        return found;
    };
    EXPECT_EQ(peaks(0, 1.0f), (std::vector<std::size_t>{603, 1200, 1800}));
    EXPECT_EQ(peaks(1, -1.0f), (std::vector<std::size_t>{753}));
}

TEST(audio_blocks, failed_rate_change_keeps_the_previous_converter) {
    audio::BlockConverter blocks(48000);
    ASSERT_TRUE(blocks.set_ai_rate(32000));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(blocks.set_ai_rate(400000000)); // beyond what SDL resamples
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error creating SDL audio converter: ", 0), 0u);
    EXPECT_EQ(blocks.overlap(), 6u);

    const std::vector<std::int16_t> samples = guest_buffer(level_frames(800, {16384, -8192}));
    const auto block = blocks.convert(samples.data(), samples.size());
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->size(), 2u * 1200);
}

// --- Queue length ---------------------------------------------------------------

TEST(audio_queue, thins_blocks_by_whole_tenths_of_a_second_queued) {
    struct Case {
        const char* name;
        std::uint64_t queued_ms;
        std::size_t frames_in;
        std::size_t frames_out;
        std::size_t stride;
    };
    constexpr Case cases[] = {
        {"99 ms: kept whole", 99, 800, 800, 1}, // below a tenth
        {"150 ms: even frames", 150, 800, 400, 2},
        {"250 ms: every fourth frame", 250, 800, 200, 4},
        {"odd frame count: whole frames only", 150, 801, 400, 2},
        {"an hour: nothing kept", 3600000, 800, 0, 1},
    };
    for (const Case& c : cases) {
        const auto queued_bytes = static_cast<std::uint32_t>(c.queued_ms * 48 * audio::device_frame_bytes);
        std::vector<float> block;
        for (std::size_t j = 0; j < c.frames_in; ++j) {
            block.push_back(static_cast<float>(j));
            block.push_back(-static_cast<float>(j));
        }
        const std::size_t kept = audio::thin_block(block, audio::queued_tenths(queued_bytes, 48000));
        ASSERT_EQ(kept, c.frames_out) << c.name;
        for (std::size_t j = 0; j < kept; ++j) {
            ASSERT_EQ(block[2 * j], static_cast<float>(j * c.stride)) << c.name << ", frame " << j;
            ASSERT_EQ(block[2 * j + 1], -static_cast<float>(j * c.stride)) << c.name << ", frame " << j;
        }
    }
}

TEST(audio_queue, frames_remaining_at_the_game_rate_less_a_sixtieth) {
    struct Case {
        std::uint32_t device_frames;
        std::uint32_t ai_rate;
        std::uint32_t expected;
    };
    constexpr Case cases[] = {
        {1600, 32000, 1066 - 533},   // 1600 x 32000 / 48000 = 1066
        {48000, 48000, 48000 - 800}, // a second queued
        {800, 48000, 0},             // exactly the sixtieth
        {100, 32000, 0},             // less than the sixtieth
        {0, 48000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio::frames_remaining(c.device_frames * 8, c.ai_rate, 48000), c.expected)
            << c.device_frames << " device frames at " << c.ai_rate << " Hz";
    }
}

// --- Device and dump through SDL's disk driver ------------------------------------

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class AudioDevice : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            fs::temp_directory_path() / ("cv_audio_" + std::string(info->name()) + "_" +
                                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
        unsetenv("CV_AUDIO_DUMP");
    }
    void TearDown() override {
        close_audio_output();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Opens at 48000 Hz as the program does; returns what it printed.
    std::string open() {
        testing::internal::CaptureStderr();
        callbacks_ = open_audio_output(48000);
        return testing::internal::GetCapturedStderr();
    }

    void queue(std::vector<std::int16_t> samples) { callbacks_.queue_samples(samples.data(), samples.size()); }

    fs::path disk_file() const { return dir_ / "device.raw"; }

    fs::path dir_;
    sorvath::AudioCallbacks callbacks_;
};

TEST_F(AudioDevice, audio_device_opens_and_plays_queued_audio) {
    EXPECT_NE(open().find("SDL audio driver: disk, 48000 Hz, 2 ch\n"), std::string::npos);
    ASSERT_NE(callbacks_.queue_samples, nullptr);
    ASSERT_NE(callbacks_.get_frames_remaining, nullptr);
    ASSERT_NE(callbacks_.set_frequency, nullptr);

    callbacks_.set_frequency(48000);
    queue(guest_buffer(level_frames(4800, {16384, -8192})));
    // 4800 frames queued less the sixtieth of a second; the device drains
    // some meanwhile.
    const std::uint32_t remaining = callbacks_.get_frames_remaining();
    EXPECT_LE(remaining, 4000u);
    EXPECT_GT(remaining, 2000u);

    // The disk driver writes the device's float frames as it plays them.
    bool heard = false;
    for (int tries = 0; tries < 100 && !heard; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string bytes = read_file(disk_file());
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        for (std::size_t i = 0; i + 1 < floats.size() && !heard; i += 2) {
            heard = floats[i] == 0.25f && floats[i + 1] == -0.125f;
        }
    }
    EXPECT_TRUE(heard) << "the queued frames never reached " << disk_file();
}

// One second of audio is queued first, so the frames remaining show which AI
// rate each call leaves in force.
TEST_F(AudioDevice, audio_set_frequency_reports_changes_and_rescales_frames_remaining) {
    open();
    queue(guest_buffer(level_frames(48000, {100, -100})));
    const double queued = callbacks_.get_frames_remaining() + 800.0; // device frames

    struct Case {
        std::uint32_t frequency;
        const char* printed;
        std::uint32_t rate_after;
    };
    constexpr Case cases[] = {
        {48000, "Audio: AI frequency set to 48000 Hz (device 48000 Hz)\n", 48000}, // the first call always
        {48000, "", 48000},
        {24000, "Audio: AI frequency set to 24000 Hz (device 48000 Hz)\n", 24000},
        {0, "", 24000},
        {24000, "", 24000},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        callbacks_.set_frequency(c.frequency);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.frequency << " Hz";
        const double expected = queued * c.rate_after / 48000 - c.rate_after / 60;
        // The device drains while the cases run: allow 50 ms of it.
        EXPECT_NEAR(callbacks_.get_frames_remaining(), expected, 0.05 * c.rate_after) << c.frequency << " Hz";
    }
}

// With a second queued, a block keeps one frame in 2^9 (800 frames -> 1),
// where unthinned it would add 800 less what the device drained meanwhile.
TEST_F(AudioDevice, audio_device_thins_blocks_when_the_queue_is_long) {
    open();
    queue(guest_buffer(level_frames(48000, {100, -100})));
    const std::uint32_t before = callbacks_.get_frames_remaining();
    queue(guest_buffer(level_frames(800, {100, -100})));
    const std::uint32_t after = callbacks_.get_frames_remaining();
    EXPECT_LE(after, before + 2) << "before " << before;
}

TEST_F(AudioDevice, audio_device_unusable_gives_no_callbacks) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(open().rfind("SDL error initializing audio subsystem: ", 0), 0u);
    EXPECT_EQ(callbacks_.queue_samples, nullptr);
    EXPECT_EQ(callbacks_.get_frames_remaining, nullptr);
    EXPECT_EQ(callbacks_.set_frequency, nullptr);
    EXPECT_EQ(get_audio_frames_remaining(), 0u);
}

// sox's "stat" report of a raw dump, as name -> value.
std::map<std::string, double> sox_stat(const fs::path& file, const char* effect) {
    const std::string command =
        "sox -t raw -r 48000 -e signed -b 16 -c 2 '" + file.string() + "' -n " + effect + " stat 2>&1";
    std::map<std::string, double> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return values;
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        const auto colon = text.find(':');
        if (colon == std::string::npos) continue;
        try {
            values[text.substr(0, colon)] = std::stod(text.substr(colon + 1));
        } catch (const std::exception&) {
        }
    }
    pclose(pipe);
    return values;
}

TEST_F(AudioDevice, audio_dump_holds_every_queued_sample_left_first) {
    const fs::path dump = dir_ / "dump.raw";
    setenv("CV_AUDIO_DUMP", dump.c_str(), 1);
    EXPECT_NE(open().find("CV_AUDIO_DUMP: writing raw S16LE stereo PCM to '" + dump.string() + "'\n"),
              std::string::npos);
    callbacks_.set_frequency(48000);
    for (int i = 0; i < 10; ++i)
        queue(guest_buffer(level_frames(800, {16384, -8192})));
    close_audio_output();

    EXPECT_EQ(fs::file_size(dump), 32000u);
    auto both = sox_stat(dump, "");
    EXPECT_EQ(both["Samples read"], 16000);
    EXPECT_NEAR(both["Length (seconds)"], 8000.0 / 48000, 1e-6);
    auto left = sox_stat(dump, "remix 1");
    EXPECT_EQ(left["Maximum amplitude"], 0.5);
    EXPECT_EQ(left["Minimum amplitude"], 0.5);
    auto right = sox_stat(dump, "remix 2");
    EXPECT_EQ(right["Maximum amplitude"], -0.25);
    EXPECT_EQ(right["Minimum amplitude"], -0.25);
}

TEST_F(AudioDevice, audio_dump_skips_buffers_of_8_samples_or_fewer) {
    struct Case {
        std::size_t frames;
        std::uintmax_t dumped_bytes;
    };
    constexpr Case cases[] = {{4, 0}, {5, 20}};
    for (const Case& c : cases) {
        const fs::path dump = dir_ / ("dump_" + std::to_string(c.frames) + ".raw");
        setenv("CV_AUDIO_DUMP", dump.c_str(), 1);
        open();
        queue(guest_buffer(level_frames(c.frames, {1, -1})));
        close_audio_output();
        EXPECT_EQ(fs::file_size(dump), c.dumped_bytes) << c.frames << " frames";
    }
}

TEST_F(AudioDevice, audio_dump_unopenable_is_reported_and_audio_goes_on) {
    const fs::path dump = dir_ / "missing" / "dump.raw";
    setenv("CV_AUDIO_DUMP", dump.c_str(), 1);
    EXPECT_NE(
        open().find("CV_AUDIO_DUMP: could not open '" + dump.string() + "' for writing: No such file or directory\n"),
        std::string::npos);
    ASSERT_NE(callbacks_.queue_samples, nullptr);

    queue(guest_buffer(level_frames(4800, {16384, -8192})));
    EXPECT_GT(callbacks_.get_frames_remaining(), 0u);
    close_audio_output();
    EXPECT_FALSE(fs::exists(dump));
}

} // namespace
