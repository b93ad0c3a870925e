// The game's renderer context over the real renderer application, on
// lavapipe with the validation layer, in windows of a private Xvfb: adopting
// the game's window, taking the OS layer's graphics settings, settings
// changes, a graphics task whose microcode is the game's own (addresses
// masked to 26 bits) and one whose microcode nobody knows, and a context
// whose setup failed. SDL's video stays on the first display it opened and
// the message of an unknown microcode comes once per process, so each case
// runs in a process of its own.

#include "microcode_signatures.h"
#include "plix_context.h"

#include "app/application.h"
#include "app/shared_resources.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "platform/native_window.h"
#include "sorvath/events.h"

#include "drummet/guest_memory.h"
#include "drummet/runtime.h"

#include "own_process.h"
#include "saved_environment.h"
#include "temp_folder.h"
#include "vulkan_validation.h"
#include "x_server.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cvrecomp::renderer::PlixContext;

// Segments of tests/fixtures/ucode_id with the XXH3-64 digests xxhsum gave
// for their windows (hashes.inc): a text and a data segment of one
// second-family microcode.
constexpr std::uint32_t text_at = 0x1000;
constexpr std::uint32_t data_at = 0x4000;
constexpr std::uint64_t text_plain_hash = 0x02b7baed50257250ull; // first 0x1000 bytes
constexpr std::uint64_t data_plain_hash = 0x7adb1613efba1d07ull; // first 0x400 bytes
constexpr std::uint32_t list_at = 0x10000;
constexpr std::uint32_t segment_base = 0x00123450;

// The whole guest memory a context may address, reserved without backing
// until touched.
class GuestMemory {
public:
    GuestMemory() {
        void* mapped = mmap(nullptr, drummet::guest_read_write_size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
    }
    ~GuestMemory() {
        if (base_ != nullptr) munmap(base_, drummet::guest_read_write_size);
    }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;
    std::uint8_t* base() const { return base_; }

    void word(std::uint32_t offset, std::uint32_t value) { std::memcpy(base_ + offset, &value, sizeof value); }
    void file(std::uint32_t offset, const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(bytes.empty()) << path;
        std::memcpy(base_ + offset, bytes.data(), bytes.size());
    }

private:
    std::uint8_t* base_ = nullptr;
};

// Standard error of this process into a file while it lives.
class CapturedErrors {
public:
    CapturedErrors() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~CapturedErrors() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string all;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            all.append(buffer, got);
        return all;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

class PlixContextTest : public vulkan_test::ValidatedTest {
protected:
    void SetUp() override {
        ValidatedTest::SetUp();
        if (HasFatalFailure()) return;
        server = std::make_unique<x_test::XServer>();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::setenv("LOCALAPPDATA", appData.path().c_str(), 1);
        ASSERT_NE(memory.base(), nullptr);
        sorvath::set_graphics_config(sorvath::GraphicsConfig{});
    }

    void TearDown() override {
        if (context != nullptr) context->shutdown();
        context.reset();
        ValidatedTest::TearDown();
    }

    // A graphics task as the OS layer copies it.
    static OSTask task(std::uint32_t ucode, std::uint32_t ucode_data, std::uint32_t list) {
        OSTask t{};
        t.type = sorvath::graphics_task_type;
        t.ucode = ucode;
        t.ucode_data = ucode_data;
        t.data_ptr = list;
        return t;
    }

    // A list that sets segment 6 (MOVEWORD) and ends: whether it was walked
    // shows in the RSP's segment table.
    void write_segment_list() {
        memory.word(list_at, 0xDB060018);
        memory.word(list_at + 4, segment_base);
        memory.word(list_at + 8, 0xDF000000);
        memory.word(list_at + 12, 0);
    }

    std::uint32_t segment_6() const { return context->application()->state->rsp.segments[6]; }

    const test_env::SavedEnvironment savedAppData{"LOCALAPPDATA"};
    test_files::TempFolder appData{"plix_context"};
    std::unique_ptr<x_test::XServer> server;
    GuestMemory memory;
    std::unique_ptr<PlixContext> context;
};

TEST_F(PlixContextTest, plix_context_adopts_the_window_and_takes_the_settings) {
    own_process::run([&] {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* window = SDL_CreateWindow("game", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        const platform::NativeWindow native = platform::native_window_of(window);
        ASSERT_NE(native.display, nullptr);

        sorvath::GraphicsConfig config;
        config.resolution_option = 1;
        config.downsample_multiplier = 2;
        config.aspect_option = 1;
        sorvath::set_graphics_config(config);
        const fs::path data_folder = appData.path() / "data";
        drummet::register_app_data_dir(data_folder);
        context = std::make_unique<PlixContext>(
            memory.base(), sorvath::WindowHandle{const_cast<platform::NativeWindow*>(&native), 0}, true);
        ASSERT_TRUE(context->is_valid());
        EXPECT_EQ(context->get_setup_result(), sorvath::SetupResult::success);
        EXPECT_EQ(context->get_graphics_api(), sorvath::graphics_api::vulkan);

        Plix::Application& application = *context->application();
        const Tarvis::RenderWindow adopted = application.window->nativeWindow();
        EXPECT_EQ(adopted.display, native.display);
        EXPECT_EQ(adopted.window, native.window);
        EXPECT_EQ(application.core.rdram, memory.base());
        EXPECT_EQ(application.core.rdramSize, drummet::guest_read_write_size);
        EXPECT_EQ(application.core.viRegisters[13], &sorvath::get_vi_registers()[13]);

        EXPECT_TRUE(application.userConfig.developerMode);
        EXPECT_TRUE(application.enhancementConfig.forceBranch);
        EXPECT_TRUE(application.enhancementConfig.scaleLOD);
        EXPECT_EQ(application.userConfig.aspectRatio, Plix::UserConfiguration::AspectRatio::Expand);
        EXPECT_EQ(context->get_resolution_scale(), 4.0f) << "Manual at twice the downsample of 2";
        EXPECT_FALSE(application.window->isFullScreen());
        // Xvfb reports no refresh rate; the window's fallback stands in.
        EXPECT_EQ(context->get_display_refresh_rate(), 60u);

        // The user folder is made in the data folder, not in the local
        // application-data folder, and no "plix.json" is written or read.
        EXPECT_TRUE(fs::is_directory(data_folder / "plix"));
        EXPECT_FALSE(fs::exists(data_folder / "plix" / "plix.json"));
        EXPECT_FALSE(fs::exists(appData.path() / "plix"));

        context->shutdown();
        context.reset();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    });
}

TEST_F(PlixContextTest, plix_context_settings_changes_reach_the_application) {
    own_process::run([&] {
        context = std::make_unique<PlixContext>(memory.base(), sorvath::no_window, false);
        ASSERT_TRUE(context->is_valid());
        Plix::Application& application = *context->application();

        // Identical records: nothing is applied, so a field set here stays.
        sorvath::GraphicsConfig applied;
        application.userConfig.resolution = Plix::UserConfiguration::Resolution::Original;
        EXPECT_FALSE(context->update_config(applied, applied));
        EXPECT_EQ(application.userConfig.resolution, Plix::UserConfiguration::Resolution::Original);

        // The developer byte alone applies the whole record again.
        sorvath::GraphicsConfig next = applied;
        next.developer_mode = true;
        EXPECT_TRUE(context->update_config(applied, next));
        EXPECT_EQ(application.userConfig.resolution, Plix::UserConfiguration::Resolution::Manual);
        EXPECT_FALSE(application.userConfig.developerMode);

        // Window-scaled: whole steps of 240 lines over the swap chain's height,
        // as the present thread leaves it after a resize (none has happened yet).
        applied = next;
        next.resolution_option = 2;
        EXPECT_TRUE(context->update_config(applied, next));
        {
            std::lock_guard<std::mutex> lock(application.sharedResources->mutex);
            EXPECT_EQ(application.sharedResources->userConfig.resolution,
                      Plix::UserConfiguration::Resolution::WindowIntegerScale);
        }
        for (const auto& [height, scale] : {std::pair{720u, 3.0f}, {721u, 4.0f}, {100u, 1.0f}}) {
            {
                std::lock_guard<std::mutex> lock(application.sharedResources->mutex);
                application.sharedResources->swapChainHeight = height;
            }
            EXPECT_EQ(context->get_resolution_scale(), scale) << height;
        }

        // Window mode 1: full screen.
        EXPECT_FALSE(application.window->isFullScreen());
        applied = next;
        next.window_mode = 1;
        EXPECT_TRUE(context->update_config(applied, next));
        EXPECT_TRUE(application.window->isFullScreen());

        context->enable_present_early();
        EXPECT_EQ(application.enhancementConfig.presentationMode,
                  Plix::EnhancementConfiguration::PresentationMode::PresentEarly);
        std::lock_guard<std::mutex> lock(application.sharedResources->mutex);
        EXPECT_EQ(application.sharedResources->enhancementConfig.presentationMode,
                  Plix::EnhancementConfiguration::PresentationMode::PresentEarly);
    });
}

TEST_F(PlixContextTest, plix_context_masks_task_addresses_to_26_bits) {
    own_process::run([&] {
        cvrecomp::GameIdentity game;
        game.microcode_signatures = {{false, 0x1000, text_plain_hash, "F3DEX2.fifo 2.08"},
                                     {true, 0x400, data_plain_hash, "F3DEX2.fifo 2.08"}};
        ASSERT_EQ(cvrecomp::register_microcode_signatures(game), "");
        memory.file(text_at, UCODE_ID_FIXTURES "/text_plain.rdram");
        memory.file(data_at, UCODE_ID_FIXTURES "/data_plain.rdram");
        write_segment_list();

        context = std::make_unique<PlixContext>(memory.base(), sorvath::no_window, false);
        ASSERT_TRUE(context->is_valid());
        CapturedErrors errors;
        // Bits 26 to 31 set in all three addresses.
        context->send_dl(task(0xFC000000 | text_at, 0x84000000 | data_at, 0x80000000 | list_at));
        EXPECT_NE(context->application()->interpreter->currentGBI, nullptr);
        EXPECT_EQ(segment_6(), segment_base) << "the list at the masked address was walked";
        EXPECT_EQ(count_of(errors.text(), "[plix]"), 0u) << errors.text();
    });
}

TEST_F(PlixContextTest, plix_context_drops_lists_of_an_unknown_microcode_with_one_message) {
    // The message is once per process: like every case here, this one has a
    // process of its own.
    own_process::run([&] {
        write_segment_list();
        context = std::make_unique<PlixContext>(memory.base(), sorvath::no_window, false);
        ASSERT_TRUE(context->is_valid());
        CapturedErrors errors;
        // Zero bytes, known to no row; the second pair makes the renderer
        // identify again.
        context->send_dl(task(0xFC200000, 0x84300000, list_at));
        context->send_dl(task(0xFC200000, 0x84300000, list_at));
        context->send_dl(task(0x00280000, 0x00380000, list_at));
        EXPECT_EQ(context->application()->interpreter->currentGBI, nullptr);
        EXPECT_EQ(segment_6(), 0u) << "no list was walked";
        const std::string text = errors.text();
        EXPECT_EQ(count_of(text, "[plix] unable to identify microcode"), 1u) << text;
        // The whole line: it names no document beyond itself.
        EXPECT_NE(text.find("[plix] unable to identify microcode (ucode 0x00200000, data 0x00300000); dropping this "
                            "display list instead of crashing\n"),
                  std::string::npos)
            << text;
    });
}

TEST_F(PlixContextTest, plix_context_failed_setup_leaves_an_invalid_context) {
    own_process::run([&] {
        sorvath::GraphicsConfig config;
        config.graphics_api = sorvath::graphics_api::metal;
        sorvath::set_graphics_config(config);
        CapturedErrors errors;
        context = std::make_unique<PlixContext>(memory.base(), sorvath::no_window, false);
        EXPECT_FALSE(context->is_valid());
        EXPECT_EQ(context->application(), nullptr);
        EXPECT_EQ(context->get_setup_result(), sorvath::SetupResult::graphics_api_not_supported);
        EXPECT_EQ(errors.text(), "Metal is not supported on this platform. Please select a different Graphics API.\n");
        // Nothing to tear down, twice over.
        context->shutdown();
        context->shutdown();
        EXPECT_FALSE(context->is_valid());
    });
}

} // namespace
