#pragma once
// What the cartridge DMA and save file tests share: guest memory, a data
// folder of their own, the errors reported to the user, and the save writer
// stopped at the end. The stop is for good (it is the runtime's exit
// request): a case that needs the writer running runs in a process of its
// own.

#include "drummet/cartridge.h"
#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "fatal_exit_pattern.h"
#include "recomp.h"
#include "sorvath/errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cartridge_test {

namespace fs = std::filesystem;

// The game id the save file is named after.
inline constexpr const char* game_id = "corvane.test";

// Texts passed to the program's error callback, from any thread.
struct ReportedErrors {
    std::mutex mutex;
    std::vector<std::string> texts;
};
inline ReportedErrors reported;

inline void record_error(const std::string& text) {
    std::lock_guard lock(reported.mutex);
    reported.texts.push_back(text);
}

inline std::vector<std::string> reported_errors() {
    std::lock_guard lock(reported.mutex);
    return reported.texts;
}

// Polls `done` every 200 microseconds for up to five seconds, which a loaded
// machine needs; true when it held in time.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The report line and the exit line of a fatal cartridge error.
inline std::string fatal_pattern(std::string_view text, std::string_view function, std::string_view unit) {
    return test_support::fatal_exit_pattern(text, function, unit);
}

class CartridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        std::string pattern = (fs::temp_directory_path() / "cartridge_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        data = pattern;
        // A death test's child ends by quick exit, past TearDown: its folder
        // goes with it.
        folder_of_this_process() = data;
        static const bool removed_at_quick_exit = std::at_quick_exit([] {
            std::error_code ignored;
            if (!folder_of_this_process().empty()) fs::remove_all(folder_of_this_process(), ignored);
        }) == 0;
        (void)removed_at_quick_exit;
        drummet::register_app_data_dir(data);
        {
            std::lock_guard lock(reported.mutex);
            reported.texts.clear();
        }
        sorvath::set_error_callbacks({record_error});
    }
    void TearDown() override {
        stop_writer();
        fs::remove_all(data);
        folder_of_this_process().clear();
    }

    static fs::path& folder_of_this_process() {
        static fs::path folder;
        return folder;
    }

    void start(std::uint32_t save_type = 3) { drummet::start_save_thread(rdram, game_id, save_type); }
    static void stop_writer() {
        drummet::request_exit();
        drummet::join_save_thread();
    }

    fs::path saves() const { return data / "saves"; }

    // Guest bytes in address order, placed by the byte rule.
    void put_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) mem_u8(rdram, sign_extend_32(address + i)) = bytes[i];
    }
    std::vector<std::uint8_t> get_bytes(std::uint32_t address, std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = mem_u8(rdram, sign_extend_32(address + i));
        return bytes;
    }

    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    fs::path data;
};

} // namespace cartridge_test
