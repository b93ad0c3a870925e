#pragma once
// The frame-pipeline rig with a whole renderer application on its window, as
// the game's renderer context drives one: guest memory, the MI register and
// the VI registers are the test's own, and the user folder holds the test's
// "plix.json".

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "temp_folder.h"
#include "vi_screen.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "frame_picture_rig.h"

class ApplicationPictureRig : public FramePictureRig {
protected:
    void TearDown() override {
        application.reset();
        FramePictureRig::TearDown();
    }

    // Sets up an application with `plixJson` as its "plix.json"; the result
    // is compared as its number (Xlib defines Success).
    std::uint32_t setUpApplication(const std::string& plixJson) {
        std::ofstream(userFolder.path() / "plix.json") << plixJson;
        Plix::Application::Core core;
        core.window = {display, static_cast<std::uint64_t>(window)};
        core.rdram = rdram.data();
        core.rdramSize = rdram.size();
        core.registers[0] = &miInterrupt;
        for (std::size_t i = 0; i < viRegisters.size(); i++)
            core.viRegisters[i] = &viRegisters[i];
        Plix::ApplicationConfiguration configuration;
        configuration.useDefaultUserPath = false;
        configuration.userPath = userFolder.path();
        application = std::make_unique<Plix::Application>(core, configuration);
        application->outputStream = &output;
        application->errorStream = &errors;
        return static_cast<std::uint32_t>(application->setup(0));
    }

    // A screen update of the console's usual 320 x 240 16-bit mode, with
    // `origin` and `width` as the registers hold them.
    void updateScreen(std::uint32_t origin, std::uint32_t width) {
        vi_screen::write_usual_mode(viRegisters, origin, width);
        application->updateScreen();
    }

    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x200000);
    std::uint32_t miInterrupt = 0;
    std::array<std::uint32_t, 14> viRegisters{};
    test_files::TempFolder userFolder{"application_picture"};
    std::ostringstream output;
    std::ostringstream errors;
    std::unique_ptr<Plix::Application> application;
};
