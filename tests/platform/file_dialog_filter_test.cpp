// The open-file dialog's filters, judged by GTK's own matcher: which file
// names each one lets the user see.

#include "file_dialog_filters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What GTK decides for a file of that display name.
bool shows(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info) == TRUE;
}

// Owns a filter for the test's length (the dialog would take it over).
struct Filter {
    explicit Filter(GtkFileFilter* made) : filter(GTK_FILE_FILTER(g_object_ref_sink(made))) {}
    ~Filter() { g_object_unref(filter); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    GtkFileFilter* filter;
};

TEST(file_dialog_filter, rom_extensions_match_in_any_case) {
    Filter rom(platform::gtk_dialog::extension_filter({"N64 ROM", {"z64", "n64", "v64"}}));
    EXPECT_STREQ(gtk_file_filter_get_name(rom.filter), "N64 ROM");
    struct Case {
        const char* name;
        bool shown;
    };
    const Case cases[] = {
        {"game.z64", true},  {"GAME.Z64", true},      {"Game.N64", true},  {"game.v64", true},
        {"a.b.Z64", true},   {"game.z64.bak", false}, {"game.x64", false}, {"game.zz64", false},
        {"game.rom", false}, {"z64", false},          {"game.Z6", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shows(rom.filter, c.name), c.shown) << c.name;
}

TEST(file_dialog_filter, all_files_shows_everything) {
    Filter all(platform::gtk_dialog::all_files_filter());
    EXPECT_STREQ(gtk_file_filter_get_name(all.filter), "All files");
    for (const char* name : {"game.z64", "GAME.BIN", "readme", ".hidden"}) {
        EXPECT_TRUE(shows(all.filter, name)) << name;
    }
}

} // namespace
