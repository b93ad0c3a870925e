// The VI rate: the OS layer's own VI source (the "VI Thread" that
// init_events starts, with the graphics and task threads beside it, the
// renderer context being the recording one) run for 60 seconds, its ticks
// counted and stamped by the events' VI callback. Prints the rate over the
// run (first to last tick; goal 60.000 +/- 0.05 on an idle machine), the
// ticks skipped (the VI thread places ticks on a grid from the clock's
// origin and skips those it is too late for: a gap between two ticks of
// more than one and a half periods skipped the grid points inside it), and
// the largest gap.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "sorvath/events.h"
#include "sorvath/recording_renderer_context.h"
#include "sorvath/renderer_context.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::seconds(60);
constexpr double kPeriod = 1.0 / 60.0;

// Written by the VI thread only; read once it has stopped. Reserved for a
// run's worth of ticks and then some, so the callback never allocates.
std::vector<Clock::time_point> ticks;
std::atomic<bool> counting{false};

void stamp_tick() {
    if (counting.load(std::memory_order_relaxed) && ticks.size() < ticks.capacity()) ticks.push_back(Clock::now());
}

std::unique_ptr<sorvath::RendererContext> make_recording(std::uint8_t*, sorvath::WindowHandle, bool) {
    static const auto log = std::make_shared<sorvath::RendererCallLog>();
    static const sorvath::RecordingAnswers answers;
    return std::make_unique<sorvath::RecordingRendererContext>(log, answers);
}

} // namespace

int main() {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    if (!memory) {
        std::printf("no guest memory: nothing to measure\n");
        return 0;
    }
    ticks.reserve(static_cast<std::size_t>(std::chrono::duration<double>(kRun).count() * 60.0 * 1.5));
    sorvath::set_renderer_callbacks({make_recording, nullptr});
    sorvath::set_events_callbacks({stamp_tick, nullptr});
    sorvath::init_events(memory.rdram(), sorvath::no_window);
    counting = true;
    std::this_thread::sleep_for(kRun);
    counting = false;
    drummet::request_exit();
    drummet::signal_renderer_shutdown();
    sorvath::stop_event_threads();

    if (ticks.size() < 2) {
        std::printf("VI: fewer than two ticks in %lld s\n", static_cast<long long>(kRun.count()));
        return 0;
    }
    const double seconds = std::chrono::duration<double>(ticks.back() - ticks.front()).count();
    const double rate = static_cast<double>(ticks.size() - 1) / seconds;
    long long skipped = 0;
    double largestGap = 0;
    for (std::size_t i = 1; i < ticks.size(); i++) {
        const double gap = std::chrono::duration<double>(ticks[i] - ticks[i - 1]).count();
        largestGap = std::max(largestGap, gap);
        if (gap > 1.5 * kPeriod) skipped += std::llround(gap / kPeriod) - 1;
    }
    std::printf("VI: %zu ticks in %.3f s: %.3f Hz (goal 60.000 +/- 0.05: %s); %lld skipped; largest gap %.2f ms\n",
                ticks.size(), seconds, rate, std::fabs(rate - 60.0) <= 0.05 ? "met" : "not met", skipped,
                largestGap * 1000.0);
    return 0;
}
