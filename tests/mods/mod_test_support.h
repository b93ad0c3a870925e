#pragma once
// Shared by the mod list and configuration storage tests: a data folder with
// mod folders written by the test, a ModManager whose save thread can be
// stopped so that its requests stay in the queue, and Python's json module
// as the judge of written files.

#include "drummet/mods.h"
#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mod_test {

namespace fs = std::filesystem;

// A "mod.json" for the game "game"; `extra` adds keys (", \"key\": value").
inline std::string manifest(const std::string& id, const std::string& extra = "") {
    return R"({"game_id": "game", "id": ")" + id + R"(", "display_name": ")" + id +
           R"(", "version": "1.2.3-beta", "authors": ["Ann"], "minimum_recomp_version": "0.1.0")" + extra + "}";
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::optional<std::string> read_text(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Ends the manager's save thread (it has nothing gathered), so that what
// the manager posts stays in the queue for the test to take.
inline void stop_save_thread(drummet::ModManager& manager) {
    manager.config_save_queue.enqueue(drummet::ModConfigQueueEnd{});
    manager.config_save_thread.join();
}

// The requests waiting in the queue of a manager whose thread is stopped.
inline std::vector<drummet::ModConfigQueueRequest> take_requests(drummet::ModManager& manager) {
    std::vector<drummet::ModConfigQueueRequest> requests;
    drummet::ModConfigQueueRequest request;
    while (manager.config_save_queue.try_dequeue(request))
        requests.push_back(request);
    return requests;
}

// Waits for the save thread to put a file in place. The bound is only there
// so that a thread that never writes fails the test instead of hanging it.
inline bool wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Python's verdict on a written file: empty when it is byte for byte what
// json.dumps(indent=4, sort_keys=True, ensure_ascii=False) writes for the
// values of the Python literal `expected`, and json.load reads those values
// back; else what differs.
inline std::string python_verdict(const fs::path& written, const std::string& expected) {
    const fs::path literal = fs::path(written).concat(".expected");
    std::ofstream(literal, std::ios::binary) << expected;
    const x_test::ShellRun run =
        x_test::run_shell("python3 '" JSON_ORACLE_SCRIPT "' '" + written.string() + "' '" + literal.string() + "'");
    fs::remove(literal);
    return run.status == 0 ? std::string() : "status " + std::to_string(run.status) + ": " + run.output;
}

// A data folder with "mods.json" and "mod_config" paths set, and mods opened
// from folders written by the test.
class ModFolder {
public:
    ModFolder() {
        manager.register_game_id("game");
        manager.set_mod_list_path(list_path());
        manager.set_config_folder(config_folder());
        fs::create_directories(config_folder());
    }

    fs::path list_path() const { return folder.path() / "mods.json"; }
    fs::path config_folder() const { return folder.path() / "mod_config"; }
    fs::path config_path(const std::string& id) const { return config_folder() / (id + ".json"); }

    // Opens a mod folder holding `manifest` and the named files.
    void open(const std::string& id, const std::string& manifest_text, const std::vector<const char*>& files = {}) {
        const fs::path mod = folder.path() / "mods" / id;
        write_text(mod / "mod.json", manifest_text);
        for (const char* file : files)
            write_text(mod / file, "content");
        std::string detail;
        ASSERT_EQ(manager.open_mod_from_path(mod, detail, {}, true), drummet::ModOpenError::Good) << id << detail;
    }

    const test_files::TempFolder folder{"mod_storage"};
    drummet::ModManager manager;
};

} // namespace mod_test
