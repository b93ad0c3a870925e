#pragma once
// What every object of one recording render device shares: the call log and
// the switches that make chosen operations fail. Thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>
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
        plans_.push_back({std::string(operation), skip});
    }

    // Asked once by each creation: whether it is the one to fail.
    bool creationFails(std::string_view operation) {
        std::lock_guard<std::mutex> lock(mutex_);
        bool fails = false;
        for (auto plan = plans_.begin(); plan != plans_.end();) {
            if (plan->operation != operation) {
                ++plan;
            } else if (plan->skip > 0) {
                plan->skip--;
                ++plan;
            } else if (!fails) {
                fails = true;
                plan = plans_.erase(plan);
            } else {
                ++plan;
            }
        }
        return fails;
    }

    // While set, map() of every buffer returns null, as a driver that cannot
    // map memory does; a buffer whose creation failed always does.
    std::atomic<bool> mapFails = false;

private:
    struct Plan {
        std::string operation;
        std::uint32_t skip;
    };
    std::mutex mutex_;
    std::vector<Plan> plans_;
};

} // namespace render_double
