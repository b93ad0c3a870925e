#pragma once
// What every object of one recording render device shares: the call log and
// the switches that make chosen operations fail. Thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "render_call_log.h"

namespace render_double {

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

    // Asked once by each creation: whether it is the one to fail. Throws
    // when the plan that picks it says so.
    bool creationFails(std::string_view operation) {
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
    struct Plan {
        std::string operation;
        std::uint32_t skip;
        bool throws;
    };
    std::mutex mutex_;
    std::vector<Plan> plans_;
};

} // namespace render_double
