#pragma once
// The test game run by its headless runner on a data folder, and what its
// report printed.

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testgame_run {

struct RunnerResult {
    int status = -1;
    std::string output; // standard output
    std::string errors; // standard error
};

// Runs `runner` on `data` with `rom`; standard error goes to a file beside
// the data folder.
inline RunnerResult run_testgame(const std::string& runner, const std::string& rom, const std::filesystem::path& data) {
    const std::filesystem::path errors = data.parent_path() / "runner_errors.txt";
    const std::string command =
        "timeout 60 " + runner + " '" + data.string() + "' '" + rom + "' 2> '" + errors.string() + "'";
    RunnerResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    result.status = pclose(pipe);
    std::ifstream in(errors, std::ios::binary);
    result.errors.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}

inline bool exited_with_0(const RunnerResult& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

// The bytes a report line "[testgame] <label>: xx xx ..." prints.
inline std::vector<std::uint8_t> printed_bytes(const std::string& output, const std::string& label) {
    const std::string start = "[testgame] " + label + ": ";
    const std::size_t at = output.find(start);
    if (at == std::string::npos) return {};
    std::vector<std::uint8_t> bytes;
    const std::size_t end = output.find('\n', at);
    for (std::size_t i = at + start.size(); i + 2 <= end; i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(output.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Word `index` of a block of guest memory, as guest code reads it; a marker
// when the block is too short.
inline std::uint32_t guest_word(const std::vector<std::uint8_t>& block, std::size_t index) {
    if (block.size() < 4 * index + 4) return 0xDEADDEAD;
    const std::uint8_t* b = &block[4 * index];
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

} // namespace testgame_run
