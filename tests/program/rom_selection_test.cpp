// The ROM selection at start-up: which image ends up stored, when the open-file
// dialog is shown, and what the user is told when it goes wrong. The dialog
// is a recording fake; the valid image is the test game's ROM.

#include "game_code.h"
#include "rom_selection.h"

#include "drummet/rom_storage.h"
#include "drummet/runtime.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Outcome = platform::FileChoice::Outcome;
using Next = cvrecomp::RomChoice::Next;

Bytes file_contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What is at the game's stored-ROM path before the selection.
enum class Stored {
    nothing,
    valid,   // a copy of the test game's ROM
    stale,   // another image: deleted by the check
    stuck,   // a folder with a file in it: cannot be removed, even by root
    blocked, // an empty folder: no copy can be written there
};

// The image a path names.
enum class Image { none, valid, foreign };

struct Case {
    const char* name;
    Image rom_option;
    Stored stored;
    std::optional<Outcome> dialog; // what the user does; nullopt: the dialog must not open
    Image picked;                  // the file picked, when the dialog answers "chosen"
    Next next;
    // "{valid}", "{foreign}", "{data}" and "{stored}" stand for the paths.
    std::string fatal_text;
};

const std::string no_valid_rom = "No valid ROM. Run with: CorvaneRecompiled --rom <path-to-corvane-rom>";

const Case cases[] = {
    {"--rom with the right image", Image::valid, Stored::nothing, std::nullopt, Image::none, Next::start_game, ""},
    {"--rom with a file that is no ROM", Image::foreign, Stored::valid, std::nullopt, Image::none, Next::fail,
     "ROM validation failed (error 2) for {foreign}"},
    {"--rom whose copy cannot be written", Image::valid, Stored::blocked, std::nullopt, Image::none, Next::fail,
     "The ROM {valid} is valid, but it could not be stored in the data folder {data} as {id}.z64: " +
         std::string(std::strerror(EISDIR))},
    {"a valid stored copy", Image::none, Stored::valid, std::nullopt, Image::none, Next::start_game, ""},
    {"a stale copy that cannot be removed", Image::none, Stored::stuck, std::nullopt, Image::none, Next::fail,
     "The stored ROM {stored} does not match the game and cannot be removed: " + std::string(std::strerror(ENOTEMPTY))},
    {"a stale copy, then the dialog cancelled", Image::none, Stored::stale, Outcome::none, Image::none, Next::fail,
     no_valid_rom},
    {"nothing stored, quit during the dialog", Image::none, Stored::nothing, Outcome::quit_requested, Image::none,
     Next::quit, ""},
    {"nothing stored, the right image picked", Image::none, Stored::nothing, Outcome::chosen, Image::valid,
     Next::start_game, ""},
    {"nothing stored, a file that is no ROM picked", Image::none, Stored::nothing, Outcome::chosen, Image::foreign,
     Next::fail, "ROM validation failed (error 2) for {foreign}"},
};

struct DialogCall {
    std::string title;
    platform::FileFilter filter;
};

class RomSelection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        valid_rom = TESTGAME_ROM;
        ASSERT_FALSE(file_contents(valid_rom).empty()) << "the test game's ROM is missing";
        foreign_rom = root / "foreign.z64";
        write_file(foreign_rom, Bytes(4096, 0x41));
    }
    fs::path image_path(Image image) const {
        return image == Image::valid ? valid_rom : image == Image::foreign ? foreign_rom : fs::path();
    }

    const test_files::TempFolder folder{"cv_rom_selection"};
    const fs::path root = folder.path();
    fs::path valid_rom;
    fs::path foreign_rom;
};

std::string with_paths(std::string text, const std::vector<std::pair<std::string, std::string>>& paths) {
    for (const auto& [name, value] : paths) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

using rom_selection = RomSelection;

// Each case has a data folder and a game id of its own: the valid-ROM set
// only ever grows, so a shared id would stay valid from an earlier case.
TEST_F(rom_selection, branches) {
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = root / ("data" + std::to_string(++number));
        fs::create_directory(data);
        drummet::register_app_data_dir(data);
        drummet::GameEntry game = cvrecomp::game_entry(cvrecomp::game_identity()); // the test game's
        game.game_id = "corvane.selection." + std::to_string(number);
        drummet::register_game(game);
        const fs::path stored = data / (game.game_id + ".z64");

        switch (c.stored) {
        case Stored::nothing:
            break;
        case Stored::valid:
            fs::copy_file(valid_rom, stored);
            break;
        case Stored::stale:
            write_file(stored, Bytes(4096, 0x42));
            break;
        case Stored::stuck:
            fs::create_directories(stored / "inside");
            break;
        case Stored::blocked:
            fs::create_directory(stored);
            break;
        }

        std::vector<DialogCall> calls;
        const cvrecomp::FileChooser dialog = [&](const std::string& title, const platform::FileFilter& filter) {
            calls.push_back({title, filter});
            platform::FileChoice choice;
            choice.outcome = c.dialog.value_or(Outcome::none);
            if (choice.outcome == Outcome::chosen) choice.path = image_path(c.picked);
            return choice;
        };

        const cvrecomp::RomChoice result = cvrecomp::select_game_rom(image_path(c.rom_option), game.game_id, dialog);

        EXPECT_EQ(result.next, c.next);
        const std::string expected_text = with_paths(c.fatal_text, {{"{valid}", valid_rom.string()},
                                                                    {"{foreign}", foreign_rom.string()},
                                                                    {"{data}", data.string()},
                                                                    {"{stored}", stored.string()},
                                                                    {"{id}", game.game_id}});
        EXPECT_EQ(result.fatal_text, expected_text);

        ASSERT_EQ(calls.size(), c.dialog ? 1u : 0u) << "dialogs shown";
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].title, "Open ROM");
            EXPECT_EQ(calls[0].filter.name, "N64 ROM");
            EXPECT_EQ(calls[0].filter.extensions, (std::vector<std::string>{"z64", "n64", "v64"}));
        }

        EXPECT_EQ(drummet::is_rom_valid(game.game_id), c.next == Next::start_game);
        if (c.next == Next::start_game) {
            EXPECT_EQ(file_contents(stored), file_contents(valid_rom));
        }
        if (c.stored == Stored::stale) {
            EXPECT_FALSE(fs::exists(stored)) << "a stale copy is deleted";
        }
        if (c.stored == Stored::blocked) {
            EXPECT_TRUE(fs::is_empty(stored)) << "no copy is left in the way";
        }
    }
}

} // namespace
