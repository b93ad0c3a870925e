#pragma once
// Ends the test process with a message when a step that must return does
// not: a hang here is the fault under test, and a test binary that never
// ends would stall the whole run. The limit only guards against hangs and
// lies far above any real duration; no test judges how long a step took.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class HangWatchdog {
public:
    explicit HangWatchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(120))
        : thread([this, what = std::move(what), limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!condition.wait_for(lock, limit, [&] { return done; })) {
                  std::fprintf(stderr, "hang: %s did not return\n", what.c_str());
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          }) {}

    ~HangWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        condition.notify_all();
        thread.join();
    }

    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::thread thread; // last: starts once the members above exist
};
