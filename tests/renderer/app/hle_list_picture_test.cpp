// The renderer application given a display list of the second microcode
// family, as the game's renderer context hands one over: the microcode
// identified by a signature row of the test's own bytes, the list walked
// through that family's table, the frame drawn and the VI output shown. The
// list draws the test game's scene from its table (hle_scene_list.h), and
// ImageMagick draws the expected window from the same table
// (scene_picture.h), with a texture ImageMagick makes as well.

#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "interpret/ucode_database.h"
#include "scene_picture.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "x_screenshot.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "application_picture_rig.h"
#include "hle_scene_list.h"

namespace {

constexpr std::uint32_t kUCodeText = 0x1000;
constexpr std::uint32_t kUCodeData = 0x3000;
constexpr std::uint32_t kTextWindow = 0x100;
constexpr std::uint32_t kDataWindow = 0x80;

// Bytes no shipped microcode has, and a signature row for each segment that
// names a microcode of the second family.
void placeMicrocode(std::vector<std::uint8_t>& rdram) {
    for (std::uint32_t i = 0; i < kTextWindow; i++) rdram[kUCodeText + i] = static_cast<std::uint8_t>(0xA5 ^ i);
    for (std::uint32_t i = 0; i < kDataWindow; i++) rdram[kUCodeData + i] = static_cast<std::uint8_t>(0x3C + 7 * i);
    static bool added = false;
    if (added) return;
    added = true;
    const Plix::UCodeInfo* info = Plix::findUCodeInfo("F3DEX2.fifo 2.08");
    ASSERT_NE(info, nullptr);
    Plix::addSignatureRow(Plix::UCodeSegment::Text,
                          {kTextWindow, XXH3_64bits(rdram.data() + kUCodeText, kTextWindow), {info}});
    Plix::addSignatureRow(Plix::UCodeSegment::Data,
                          {kDataWindow, XXH3_64bits(rdram.data() + kUCodeData, kDataWindow), {info}});
}

class hle_list_picture : public ApplicationPictureRig {};

TEST_F(hle_list_picture, second_family_scene_reaches_the_window) {
    // A checker of 2 x 2 texel blocks with one odd texel in the top-left
    // corner, so a flipped or shifted texture shows.
    const std::string texturePng = path("texture.png");
    const std::string textureRaw = path("texture.rgba");
    ASSERT_EQ(scene_picture::convert("-size 2x2 xc:'rgb(255,0,255)' -fill white -draw 'point 1,0' -draw 'point 0,1' "
                                     "-sample 200% -write mpr:block +delete -size 16x16 tile:mpr:block -fill "
                                     "'rgb(0,255,255)' -draw 'point 0,0' -alpha set -channel A -evaluate set 100% "
                                     "+channel '" + texturePng + "'"),
              "");
    ASSERT_EQ(scene_picture::convert("'" + texturePng + "' -depth 8 RGBA:'" + textureRaw + "'"), "");
    std::ifstream raw(textureRaw, std::ios::binary);
    const std::vector<std::uint8_t> texture{std::istreambuf_iterator<char>(raw), {}};
    ASSERT_EQ(texture.size(), 16u * 16u * 4u);

    ASSERT_EQ(setUpApplication("{\"configuration\": {\"resolution\": \"Original\", \"idleWorkActive\": false}}\n"), 0u)
        << errors.str();

    placeMicrocode(rdram);
    if (HasFatalFailure()) return;
    const std::uint32_t list = hle_scene_list::write(rdram, texture);
    application->state->rsp.reset();
    application->interpreter->loadUCodeGBI(kUCodeText, kUCodeData, true);
    ASSERT_NE(application->interpreter->currentGBI, nullptr) << "the test's microcode was not identified";
    application->processDisplayLists(rdram.data(), list, 0, true);
    ASSERT_EQ(application->state->workloadCounter, 1u) << "the full sync published the frame";

    const std::uint32_t width = testgame::scene::screen_width;
    updateScreen(hle_scene_list::kFramebuffer + width * 2, width);
    ASSERT_EQ(application->state->presentCounter, 1u);

    const std::string expected = path("expected.png");
    ASSERT_EQ(scene_picture::convert(scene_picture::expectedArguments(texturePng, expected)), "");
    const std::string screen = path("screen.ppm");
    const std::string shot = path("shot.png");
    const std::string last = x_test::wait_for_screen(
        server->display(), screen,
        [&](const x_test::Picture&) {
            scene_picture::convert("'" + screen + "' -crop 1280x720+0+0 +repage '" + shot + "'");
            return scene_picture::judge(shot, expected, folder.string());
        },
        [&] { XSync(display, False); });
    EXPECT_EQ(last, "");
}

} // namespace
