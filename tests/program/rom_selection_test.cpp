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

#include <algorithm>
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
     "ROM validation failed (error 2): {foreign} is not a cartridge image: it is larger than 64 MiB, or its first four "
     "bytes match none of the .z64, .n64 and .v64 byte orders"},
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
     Next::fail,
     "ROM validation failed (error 2): {foreign} is not a cartridge image: it is larger than 64 MiB, or its first four "
     "bytes match none of the .z64, .n64 and .v64 byte orders"},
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

// Every refusal of an image names its number and says what it means, in
// the words a player needs to tell a wrong file from a wrong revision.
enum class Refused {
    missing,
    empty,
    folder,
    no_rom,
    oversized,     // a sparse file one byte past 64 MiB with a ROM's first word
    another_title, // the test game's image with another title in its header
    another_dump,  // the test game's image with one byte changed past the header
    swapped_dump,  // the same, in the byte-swapped .v64 order
    unregistered,  // the test game's image, for an id nobody registered
};

struct RefusalCase {
    Refused image;
    std::string text; // "{rom}" and "{id}" stand for the file and the game id
};

const std::string unreadable_words = "ROM validation failed (error 1): {rom} is missing, cannot be read or is empty";
const std::string no_rom_words = "ROM validation failed (error 2): {rom} is not a cartridge image: it is larger than "
                                 "64 MiB, or its first four bytes match none of the .z64, .n64 and .v64 byte orders";
const std::string another_game_words = "ROM validation failed (error 3): {rom} is the ROM of another game: neither its "
                                       "contents nor the title in its header match";
const std::string another_revision_words =
    "ROM validation failed (error 5): {rom} is another revision or a modified copy of the game: the title in its "
    "header matches, but its contents are not those of the image this build's code was translated from";

const RefusalCase refusal_cases[] = {
    {Refused::missing, unreadable_words},
    {Refused::empty, unreadable_words},
    {Refused::folder, unreadable_words},
    {Refused::no_rom, no_rom_words},
    {Refused::oversized, no_rom_words},
    {Refused::another_title, another_game_words},
    {Refused::another_dump, another_revision_words},
    {Refused::swapped_dump, another_revision_words},
    {Refused::unregistered,
     "ROM validation failed (error 6): no game is registered under the id {id}, which is a fault of this build"},
};

using rom_refusal_words = RomSelection;

TEST_F(rom_refusal_words, each_refusal_says_what_its_number_means) {
    const Bytes valid = file_contents(valid_rom);
    ASSERT_GT(valid.size(), 0x1000u);
    int number = 0;
    for (const RefusalCase& c : refusal_cases) {
        const fs::path case_folder = root / ("refusal" + std::to_string(++number));
        fs::create_directories(case_folder / "data");
        drummet::register_app_data_dir(case_folder / "data");
        drummet::GameEntry game = cvrecomp::game_entry(cvrecomp::game_identity());
        game.game_id = "corvane.refusal." + std::to_string(number);
        if (c.image != Refused::unregistered) drummet::register_game(game);
        SCOPED_TRACE(game.game_id);

        fs::path rom = case_folder / "image.z64";
        Bytes image = valid;
        switch (c.image) {
        case Refused::missing:
            break;
        case Refused::empty:
            write_file(rom, {});
            break;
        case Refused::folder:
            fs::create_directory(rom);
            break;
        case Refused::no_rom:
            rom = foreign_rom;
            break;
        case Refused::oversized:
            write_file(rom, {0x80, 0x37, 0x12, 0x40});
            fs::resize_file(rom, (64u << 20) + 1);
            break;
        case Refused::another_title:
            std::fill_n(image.begin() + 0x20, 20, 'X');
            write_file(rom, image);
            break;
        case Refused::another_dump:
            image.back() ^= 0xFF;
            write_file(rom, image);
            break;
        case Refused::swapped_dump:
            image.back() ^= 0xFF;
            for (std::size_t i = 0; i + 1 < image.size(); i += 2)
                std::swap(image[i], image[i + 1]);
            rom = case_folder / "image.v64";
            write_file(rom, image);
            break;
        case Refused::unregistered:
            rom = valid_rom;
            break;
        }

        const cvrecomp::FileChooser no_dialog = [](const std::string&, const platform::FileFilter&) {
            ADD_FAILURE() << "the dialog opened";
            return platform::FileChoice{};
        };
        const cvrecomp::RomChoice result = cvrecomp::select_game_rom(rom.string(), game.game_id, no_dialog);
        EXPECT_EQ(result.next, Next::fail);
        EXPECT_EQ(result.fatal_text, with_paths(c.text, {{"{rom}", rom.string()}, {"{id}", game.game_id}}));
        EXPECT_FALSE(fs::exists(case_folder / "data" / (game.game_id + ".z64"))) << "a refused image was stored";
    }
}

} // namespace
