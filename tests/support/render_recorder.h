#pragma once
// What every object of one recording render device shares: the call log and
// the switches that make chosen operations fail. Thread-safe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "render_call_log.h"

namespace render_double {

// A creation held on the creating thread, inside the device, until the test
// lets it go: for code whose behaviour while a creation is in progress is
// what the test is about. Letting go happens at the latest when the handle
// is destroyed, so a failing test does not leave a thread blocked.
class HeldCreation {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };

    explicit HeldCreation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    HeldCreation(HeldCreation&&) = default;
    HeldCreation& operator=(HeldCreation&&) = delete;
    ~HeldCreation() {
        if (state_ != nullptr) release();
    }

    // Returns once the held creation has begun and is waiting.
    void waitUntilReached() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait(lock, [this] { return state_->reached; });
    }
    bool reached() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->reached;
    }
    // Lets the creation go on (or the next one, if it has not begun yet).
    void release() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<State> state_;
};

class Recorder {
public:
    CallLog log;

    // The creation named `operation` (a record's `operation`, e.g.
    // CreateBuffer::operation) that comes after `skip` more of its kind
    // fails, once: it returns an object whose isValid() is false. Plans add
    // up, so two calls fail two creations.
    void failCreation(std::string_view operation, std::uint32_t skip = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_.push_back({std::string(operation), skip, false});
    }

    // The same, but the creation throws std::runtime_error instead of
    // returning: for code that must survive a device that throws.
    void throwOnCreation(std::string_view operation, std::uint32_t skip = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_.push_back({std::string(operation), skip, true});
    }

    // The creation named `operation` that comes after `skip` more of its
    // kind waits, once, on the creating thread after it is logged, until the
    // returned handle lets it go. It then goes on as any other creation.
    HeldCreation holdCreation(std::string_view operation, std::uint32_t skip = 0) {
        auto state = std::make_shared<HeldCreation::State>();
        std::lock_guard<std::mutex> lock(mutex_);
        holds_.push_back({std::string(operation), skip, state});
        return HeldCreation(state);
    }

    // Asked once by each creation: whether it is the one to fail. Throws
    // when the plan that picks it says so; waits first when a hold picks it.
    bool creationFails(std::string_view operation) {
        waitIfHeld(operation);
        std::lock_guard<std::mutex> lock(mutex_);
        bool fails = false;
        bool throws = false;
        for (auto plan = plans_.begin(); plan != plans_.end();) {
            if (plan->operation != operation) {
                ++plan;
            } else if (plan->skip > 0) {
                plan->skip--;
                ++plan;
            } else if (!fails) {
                fails = true;
                throws = plan->throws;
                plan = plans_.erase(plan);
            } else {
                ++plan;
            }
        }
        if (throws) throw std::runtime_error(std::string(operation) + " threw");
        return fails;
    }

    // While set, map() of every buffer returns null, as a driver that cannot
    // map memory does; a buffer whose creation failed always does.
    std::atomic<bool> mapFails = false;

private:
    void waitIfHeld(std::string_view operation) {
        std::shared_ptr<HeldCreation::State> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto hold = holds_.begin(); hold != holds_.end(); ++hold) {
                if (hold->operation != operation) continue;
                if (hold->skip > 0) {
                    hold->skip--;
                    continue;
                }
                held = hold->state;
                holds_.erase(hold);
                break;
            }
        }
        if (held == nullptr) return;
        std::unique_lock<std::mutex> lock(held->mutex);
        held->reached = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
    }

    struct Hold {
        std::string operation;
        std::uint32_t skip;
        std::shared_ptr<HeldCreation::State> state;
    };
    std::vector<Hold> holds_;

    struct Plan {
        std::string operation;
        std::uint32_t skip;
        bool throws;
    };
    std::mutex mutex_;
    std::vector<Plan> plans_;
};

} // namespace render_double
