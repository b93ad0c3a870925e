/*
 * Plans how many pictures to present per source frame when the target rate is above the source
 * rate, and the weights of each picture between two source frames. FramePlan's accumulator and
 * clock count in 1 / (source x target) seconds. plan adds the target per frame and divides what
 * lies ahead of the clock by the source, nextWeights reads positions from the clock, and stopAfter
 * moves the clock past pictures not shown. The free functions split a source frame's time among
 * its pictures and pace presents.
 */
#include "app/frame_plan.h"

#include <algorithm>

namespace Plix {

namespace {

float rateDelta(std::uint32_t rate) { return rate != 0 ? 1.0f / static_cast<float>(rate) : 1.0f / 30.0f; }

} // namespace

void FramePlan::reset(std::uint32_t sourceRate, std::uint32_t targetRate) {
    rateAccumulator = 0;
    frameClock = 0;
    plannedSourceRate = sourceRate;
    plannedTargetRate = targetRate;
}

void FramePlan::carryOver(std::uint32_t sourceRate, std::uint32_t targetRate) {
    // The accumulator and the clock count in 1 / (source x target) seconds.
    // What lies between the last picture and the frame's end is kept as a
    // time, in the new rates' units, so the pictures go on at the target's
    // spacing instead of starting a new sequence at the next frame.
    const std::int64_t oldUnit = static_cast<std::int64_t>(plannedSourceRate) * plannedTargetRate;
    const std::int64_t newUnit = static_cast<std::int64_t>(sourceRate) * targetRate;
    const std::int64_t left = std::max<std::int64_t>(rateAccumulator - frameClock, 0);
    // The added oldUnit / 2 rounds to nearest: 30 units at 30->60 (unit 1800) become (30 x 3600 +
    // 900) / 1800 = 60 at 30->120 (unit 3600). A zero old unit keeps nothing.
    rateAccumulator = oldUnit != 0 ? (left * newUnit + oldUnit / 2) / oldUnit : 0;
    frameClock = 0;
    plannedSourceRate = sourceRate;
    plannedTargetRate = targetRate;
}

PlannedPictures FramePlan::plan(std::uint32_t sourceRate, std::uint32_t targetRate, bool repeated,
                                bool displayKnown) {
    PlannedPictures pictures;
    pictures.frameDelta = rateDelta(sourceRate);
    if (!runsMatching(targetRate)) return pictures;
    if (sourceRate == 0 || repeated || targetRate <= sourceRate || !displayKnown) {
        reset(sourceRate, targetRate);
        return pictures;
    }
    if (sourceRate != plannedSourceRate || targetRate != plannedTargetRate) carryOver(sourceRate, targetRate);
    rateAccumulator += targetRate;
    // E.g. source 30 and target 60, starting from 0: the accumulator reaches 60 and gives 2
    // pictures.
    std::int64_t count = (rateAccumulator - frameClock) / sourceRate;
    // When the last present was behind, one picture of two or more is skipped by moving the clock
    // one source step, and the flag is cleared.
    if (count >= 2 && presentWasBehind) {
        frameClock += sourceRate;
        count--;
        presentWasBehind = false;
    }
    pictures.count = static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
    pictures.frameDelta = 1.0f / static_cast<float>(targetRate);
    pictures.interpolating = true;
    return pictures;
}

PictureWeights FramePlan::nextWeights() const {
    const auto target = static_cast<double>(plannedTargetRate);
    const auto position = [&](std::int64_t clock) {
        // Position of a clock within the current source frame: with accumulator 60 and target 60,
        // clock 0 gives 0 and clock 30 gives 0.5.
        return static_cast<float>(std::clamp(static_cast<double>(clock + plannedTargetRate - rateAccumulator) / target,
                                             0.0, 1.0));
    };
    return {position(frameClock), position(frameClock + plannedSourceRate)};
}

void FramePlan::stopAfter(std::uint32_t index, std::uint32_t count) {
    // Pictures after index that were not shown still move the clock on: index 0 of 3 at source 30
    // adds 60.
    if (index + 1 < count) frameClock += static_cast<std::int64_t>(count - index - 1) * plannedSourceRate;
}

PictureBudget pictureBudget(std::uint32_t sourceRate, std::int64_t spentMicroseconds, std::uint32_t count) {
    PictureBudget result;
    result.budget = sourceRate != 0 ? 1000000 / static_cast<std::int64_t>(sourceRate) : 0;
    result.remaining = result.budget - spentMicroseconds;
    // E.g. source 30 gives a budget of 33333 microseconds; 13333 spent leaves 20000, or 10000 for
    // each of 2 pictures.
    result.perPicture = count != 0 ? result.remaining / count : result.remaining;
    return result;
}

bool pictureIsLate(const PictureBudget& budget, std::uint32_t index, std::int64_t elapsed, std::int64_t renderSum,
                   std::uint32_t rendered) {
    if (index == 0 || budget.budget == 0) return false;
    // Index 0 and a zero budget are never late. Otherwise a picture is late when past its even
    // share (index 1 at 10000 each with 11000 elapsed), or when one more average render would
    // overrun what remains.
    if (elapsed > static_cast<std::int64_t>(index) * budget.perPicture) return true;
    const std::int64_t average = rendered != 0 ? renderSum / rendered : 0;
    return elapsed + average > budget.remaining;
}

std::optional<std::int64_t> pacingDeadline(std::int64_t lastPresent, std::uint32_t sourceRate,
                                           std::uint32_t targetRate) {
    if (lastPresent == 0 || targetRate == 0 || targetRate <= sourceRate) return std::nullopt;
    // One target interval after the last present, 1000000000 / 60 = 16666666 at 60. There is no
    // deadline without a present, or when the target is not above the source.
    return lastPresent + 1000000000u / targetRate;
}

} // namespace Plix
