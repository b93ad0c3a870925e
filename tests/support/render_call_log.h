#pragma once
// The log of the recording render device (recording_render_device.h): every
// call made on any of its objects, in the order the calls happened, from any
// thread. A call's arguments are kept as one of the records of
// render_device_calls.h or render_command_calls.h, copied deeply so nothing
// in them points into the caller's memory (objects excepted). Destructions
// are logged too, as "~<kind>" with a Destroyed record; isValid() is not
// logged, as every refusal check asks it.

#include <any>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render_double {

struct RecordedCall {
    std::string operation;        // "RenderCommandList::copyBufferRegion", "~RenderBuffer", ...
    const void* object = nullptr; // the object called, as a pointer to its Tarvis interface
    std::any arguments;

    // The arguments as record T, or null when the call took another record.
    template <typename T> const T* as() const { return std::any_cast<T>(&arguments); }
};

class CallLog {
public:
    void record(std::string operation, const void* object, std::any arguments) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({std::move(operation), object, std::move(arguments)});
    }

    // A record type names its own operation.
    template <typename T> void record(const void* object, T arguments) {
        record(T::operation, object, std::any(std::move(arguments)));
    }

    std::vector<RecordedCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    std::vector<std::string> operations() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> names;
        for (const RecordedCall& call : calls_)
            names.push_back(call.operation);
        return names;
    }

    // The arguments of every call that took record T, in call order; with an
    // object, only the calls made on it.
    template <typename T> std::vector<T> all(const void* object = nullptr) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<T> found;
        for (const RecordedCall& call : calls_) {
            const T* arguments = call.as<T>();
            if (arguments != nullptr && (object == nullptr || call.object == object)) found.push_back(*arguments);
        }
        return found;
    }

    std::size_t count(std::string_view operation) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const RecordedCall& call : calls_)
            n += call.operation == operation ? 1 : 0;
        return n;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
};

// The record of a destruction; its operation is "~" followed by the kind.
struct Destroyed {
    std::string kind; // "RenderBuffer", "RenderCommandList", ...
};

} // namespace render_double
