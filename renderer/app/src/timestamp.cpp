/*
 * Reads steady_clock as nanoseconds since its epoch and measures the microseconds elapsed since
 * such a reading; being steady, later readings are never smaller.
 */
#include "app/timestamp.h"

#include <chrono>

namespace Plix {

std::int64_t currentTimestamp() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t elapsedMicroseconds(std::int64_t timestamp) {
    return timestampDeltaMicroseconds(timestamp, currentTimestamp());
}

} // namespace Plix
