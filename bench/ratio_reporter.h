#pragma once
// The console table every bench prints, plus what it needs for the ratio it
// ends with: each benchmark's real time per iteration and items per second,
// one sample per repetition, looked up by the benchmark's name ("hash/
// version:4") or by its function and thread count. A bench that runs
// repetitions quotes the median, so one unlucky run moves nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Starts the library with `repetitions` runs of every benchmark, interleaved
// at random so that a change in the machine's load falls on a ratio's both
// sides alike. The caller's own flags come after these and win.
inline void initializeRepeated(int argc, char** argv, int repetitions) {
    std::vector<std::string> defaults = {"--benchmark_repetitions=" + std::to_string(repetitions),
                                         "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> arguments(argv, argv + argc);
    arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), {defaults[0].data(), defaults[1].data()});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const double toNanoseconds = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string byThreads = run.run_name.function_name + "/threads:" + std::to_string(run.threads);
            for (const std::string& key : {run.benchmark_name(), run.run_name.function_name, byThreads}) {
                times[key].push_back(run.GetAdjustedRealTime() * toNanoseconds);
                cpuTimes[key].push_back(run.GetAdjustedCPUTime() * toNanoseconds);
            }
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) rates[byThreads].push_back(rate->second.value);
        }
    }

    // Median real nanoseconds per iteration of a benchmark, by its full name
    // or its function's; 0 when it did not run.
    double nanoseconds(const std::string& name) const { return median(times, name); }
    // The same in the CPU time of the benchmark's thread: for a single-threaded
    // benchmark, what a loaded machine's other work leaves out.
    double cpuNanoseconds(const std::string& name) const { return median(cpuTimes, name); }
    // Median items per second of a function run on `threads` threads.
    double itemsPerSecond(const std::string& function, int threads) const {
        return median(rates, function + "/threads:" + std::to_string(threads));
    }

private:
    using Samples = std::map<std::string, std::vector<double>>;

    static double median(const Samples& samples, const std::string& name) {
        const auto found = samples.find(name);
        if (found == samples.end() || found->second.empty()) return 0.0;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

    Samples times;
    Samples cpuTimes;
    Samples rates;
};

} // namespace bench
