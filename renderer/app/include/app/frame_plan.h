#pragma once
// How many pictures a workload yields when the display runs faster than the
// game, and where each lies between the previous frame and this one.
//
// A rate accumulator grows by the target rate per workload and a frame clock
// by the source rate per picture; a workload yields as many pictures as fit
// between the two. At 20 Hz into 60 that is three each; at 30 into 144 it is
// 4, 5, 5, 5, 5 and again, 4.8 on average. The plan is kept across workloads
// by the workload thread and is plain arithmetic, free of threads and time.

#include <cstdint>
#include <optional>

namespace Plix {

// Positions between the previous frame (0) and the current one (1): where
// the picture before this one stood, and where this one stands.
struct PictureWeights {
    float previous = 0.0f;
    float current = 1.0f;
};

struct PlannedPictures {
    std::uint32_t count = 1;
    float frameDelta = 1.0f / 30.0f; // seconds a picture stands for
    bool interpolating = false;
};

struct FramePlan {
    std::int64_t rateAccumulator = 0;
    std::int64_t frameClock = 0;
    std::uint32_t plannedSourceRate = 0;
    std::uint32_t plannedTargetRate = 0;
    bool presentWasBehind = false; // the last workload had to wait for the present thread

    // Matching, and so blending, needs a target rate.
    static bool runsMatching(std::uint32_t targetRate) { return targetRate != 0; }

    // The pictures of a workload declaring `sourceRate` Hz at `targetRate`.
    // One, into the real targets, unless the target rate is above the
    // source's, the workload is not a replay and the display framebuffer is
    // known (`displayKnown`). A change of either rate keeps the time since
    // the last picture, so the pictures go on at the target's spacing; a
    // single picture starts the plan afresh. A late present costs one
    // picture of a workload that has two or more.
    PlannedPictures plan(std::uint32_t sourceRate, std::uint32_t targetRate, bool repeated, bool displayKnown);

    // The weights of the next picture of an interpolating workload.
    PictureWeights nextWeights() const;
    // A picture was rendered or skipped: the clock moves on.
    void advancePicture() { frameClock += plannedSourceRate; }
    // The loop stopped after picture `index` of `count`: the pictures not
    // rendered still pass on the clock.
    void stopAfter(std::uint32_t index, std::uint32_t count);

private:
    void reset(std::uint32_t sourceRate, std::uint32_t targetRate);
    void carryOver(std::uint32_t sourceRate, std::uint32_t targetRate);
};

// The time a workload may take, in microseconds: one source period.
struct PictureBudget {
    std::int64_t budget = 0;     // 0: none, no picture is ever late
    std::int64_t remaining = 0;  // the budget less what the workload spent before its pictures
    std::int64_t perPicture = 0; // remaining over the picture count
};

PictureBudget pictureBudget(std::uint32_t sourceRate, std::int64_t spentMicroseconds, std::uint32_t count);

// Whether picture `index` (from 0) must be skipped: `elapsed` since the
// pictures began is past its share, or the average render time of the
// `rendered` pictures so far would overrun the budget. The first picture is
// never skipped.
bool pictureIsLate(const PictureBudget& budget, std::uint32_t index, std::int64_t elapsed, std::int64_t renderSum,
                   std::uint32_t rendered);

// When the next present may happen, in nanoseconds of the monotonic clock:
// one target period after the last present while the target rate is above
// the source rate; none (present at once) otherwise or before the first.
std::optional<std::int64_t> pacingDeadline(std::int64_t lastPresent, std::uint32_t sourceRate,
                                           std::uint32_t targetRate);

} // namespace Plix
