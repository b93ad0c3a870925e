// The inspector's host on the recording device: F1 making and destroying it
// through the application (with its layout file, checked before ImGui reads
// it and written whole), the refusal without developer mode, what `draw` records before and after a finished frame,
// which SDL events count as consumed, and an API value without a render
// back end.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/present_queue.h"
#include "inspector/imgui_layout.h"
#include "inspector/inspector.h"
#include "recording_render_device.h"
#include "temp_folder.h"

namespace {

using API = Plix::UserConfiguration::GraphicsAPI;

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; i++)
        text += piece;
    return text;
}
constexpr std::uint32_t kScancodeF1 = 58;
constexpr std::uintmax_t kLayoutFileCapForTest = Plix::kLayoutFileCap;
constexpr std::uintmax_t kLayoutReadCapForTest = Plix::kLayoutReadCap;

// An application with a present queue and a recording device but no thread,
// window or swap chain: enough for the F1 handler.
class InspectorToggleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Plix::ApplicationConfiguration configuration;
        configuration.useDefaultUserPath = false;
        configuration.userPath = userFolder.path() / "plix";
        configuration.useConfigurationFile = false;
        application = std::make_unique<Plix::Application>(Plix::Application::Core{}, configuration);
        application->outputStream = &output;
        application->userConfig.developerMode = true;
        application->resolvedGraphicsAPI = API::Vulkan;
        application->device = std::make_unique<render_double::RecordingRenderDevice>();
        application->presentQueue = std::make_unique<Plix::PresentQueue>();
    }

    Plix::Inspector* inspector() { return application->presentQueue->inspector.get(); }

    // One frame with a window in it, so ImGui has settings to save.
    void buildFrame() {
        ImGui::GetIO().DisplaySize = ImVec2(640.0f, 480.0f);
        inspector()->newFrame();
        ImGui::Begin("Game editor");
        ImGui::Text("frame");
        ImGui::End();
        inspector()->endFrame();
    }

    test_files::TempFolder userFolder{"inspector_host"};
    std::unique_ptr<Plix::Application> application;
    std::ostringstream output;
};

TEST_F(InspectorToggleTest, inspector_host_f1_toggles_and_a_fresh_inspector_gets_its_settings_file_again) {
    const std::filesystem::path iniFile = userFolder.path() / "plix" / "plix-imgui.ini";
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    ASSERT_NE(inspector(), nullptr);
    EXPECT_TRUE(application->inspectorOpened);
    EXPECT_TRUE(inspector()->hasRenderBackend());
    EXPECT_EQ(inspector()->iniPath(), iniFile);
    // The inspector reads and writes the file, never ImGui.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    ImGui::GetIO().FontGlobalScale = 2.0f;
    buildFrame();

    application->inspectorOpened = false;
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(inspector(), nullptr);
    EXPECT_FALSE(application->inspectorOpened);
    // The inspector writes the layout when it goes: the file is ours.
    EXPECT_TRUE(std::filesystem::exists(iniFile));

    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    ASSERT_NE(inspector(), nullptr);
    EXPECT_TRUE(application->inspectorOpened);
    EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f) << "not a fresh context";
    EXPECT_EQ(inspector()->iniPath(), iniFile);
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    EXPECT_EQ(output.str(), "");
}

// The layout file through F1, as the program opens the inspector: a text
// ImGui 1.86's reader faults on, junk, nothing, or a file far past the cap,
// each opens the inspector and draws frames with a table whose settings the
// file may hold (ImGui gives the table "t" of the "Game editor" window the
// id 0x5691D620). What the file's kept sections say is applied; each dropped
// section is named in one line on the error stream; a file past the cap is
// read as a stream no further than 64 MiB (the process's read count,
// /proc/self/io, grows by no more), said in one line, and at once saved back
// within the cap. The file the inspector then writes reads back whole.
class InspectorLayoutTest : public InspectorToggleTest {
protected:
    void SetUp() override {
        InspectorToggleTest::SetUp();
        application->errorStream = &errors;
    }

    // Two frames (a new window shows from its second) with a sortable,
    // hideable, reorderable two-column table.
    void layoutFrames() {
        ImGui::GetIO().DisplaySize = ImVec2(640.0f, 480.0f);
        for (int frame = 0; frame < 2; frame++) {
            inspector()->newFrame();
            ImGui::Begin("Game editor");
            ImGui::Text("frame");
            if (ImGui::BeginTable("t", 2,
                                  ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                      ImGuiTableFlags_Hideable | ImGuiTableFlags_Sortable)) {
                ImGui::TableSetupColumn("a");
                ImGui::TableSetupColumn("b");
                ImGui::TableHeadersRow();
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Text("1");
                ImGui::TableNextColumn();
                ImGui::Text("2");
                ImGui::EndTable();
            }
            ImGui::End();
            inspector()->endFrame();
        }
    }

    static std::uint64_t bytesRead() {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return 0;
    }

    static std::string fileText(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    const std::filesystem::path iniFile = userFolder.path() / "plix" / "plix-imgui.ini";
    std::ostringstream errors;
};

// A layout as ImGui 1.86 writes one for these frames.
const char* const kWrittenLayout = "[Window][Game editor]\nPos=200,100\nSize=300,200\nCollapsed=0\n\n"
                                   "[Table][0x5691D620,2]\nRefScale=13\nColumn 0  Weight=1.0000 Order=1 Sort=0v\n"
                                   "Column 1  Weight=1.0000 Visible=1 Order=0\n\n";

// Three lines before any section, a table whose name is no table's, and a
// window with NUL bytes in a line.
const char kJunk[] = "\x01\x02 not a layout\n[Window\nPos=\xff\n[Table][x]\nPos=1,1\n"
                     "[Window][Game editor]\nPos=200,100\n\0\0\n";

TEST_F(InspectorLayoutTest, imgui_layout_file_any_text_opens_the_inspector_and_draws) {
    struct Row {
        const char* name;
        std::string text;
        bool absent;         // no file at all
        std::uintmax_t size; // grown to this many bytes (zeros) when larger
        std::vector<std::string> dropped;
        bool windowKept; // "Game editor" at (200, 100)
    };
    const std::string window = "[Window][Game editor]\nPos=200,100\nSize=300,200\nCollapsed=0\n\n";
    const Row rows[] = {
        {"no file", "", true, 0, {}, false},
        {"an empty file", "", false, 0, {}, false},
        {"a layout ImGui wrote", kWrittenLayout, false, 0, {}, true},
        {"a table of 2000000000 columns", window + "[Table][0x00000001,2000000000]\n", false, 0,
         {"[Table][0x00000001,2000000000] dropped: a table of 2000000000 columns"}, true},
        {"a table of -5 columns", "[Table][0x5691D620,-5]\nColumn 0 Width=10\n" + window, false, 0,
         {"[Table][0x5691D620,-5] dropped: a table of -5 columns"}, true},
        {"a column order past the table's", window + "[Table][0x5691D620,2]\nColumn 0 Order=129\nColumn 1 Order=0\n",
         false, 0, {"[Table][0x5691D620,2] dropped: a column order \"Order=129\""}, true},
        {"every column hidden", window + "[Table][0x5691D620,2]\nColumn 0 Visible=0\nColumn 1 Visible=0\n", false, 0,
         {"[Table][0x5691D620,2] dropped: its first column hidden"}, true},
        {"a window of absurd size", "[Window][Game editor]\nPos=200,100\nSize=70000,-5\n", false, 0,
         {"[Window][Game editor] dropped: a size \"Size=70000,-5\""}, false},
        {"junk", std::string(kJunk, sizeof kJunk - 1), false, 0,
         {"[Table][x] dropped: a table name \"x\"", "[Window][Game editor] dropped: control characters in a line"},
         false},
        {"a later ImGui's docking", window + "[Docking][Data]\nDockSpace ID=0x1 Pos=0,0\n", false, 0,
         {"[Docking][Data] dropped: ImGui 1.86 has no [Docking] sections"}, true},
        // Read as a stream, past the cap: the window is kept, the section
        // of zeros that follows it (one line of 50 MB) is dropped unheld.
        {"50 MB", window + "[Window][Zeros]\n", false, 50u << 20,
         {"[Window][Zeros] dropped: over the 16384 bytes a section may have"}, true},
        // Read no further than 64 MiB.
        {"100 MB", window, false, 100u << 20,
         {"[Window][Game editor] dropped: over the 16384 bytes a section may have"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(iniFile);
        if (!row.absent) {
            std::ofstream(iniFile, std::ios::binary) << row.text;
            if (row.size > row.text.size()) std::filesystem::resize_file(iniFile, row.size);
        }
        errors.str("");
        const std::uint64_t before = bytesRead();
        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
        const std::uint64_t read = bytesRead() - before;
        ASSERT_NE(inspector(), nullptr);
        layoutFrames();
        const ImGuiWindow* editor = ImGui::FindWindowByName("Game editor");
        ASSERT_NE(editor, nullptr);
        const ImVec2 expected = row.windowKept ? ImVec2(200.0f, 100.0f) : ImVec2(60.0f, 60.0f);
        EXPECT_EQ(editor->Pos.x, expected.x);
        EXPECT_EQ(editor->Pos.y, expected.y);

        const std::string named = "Inspector layout \"" + iniFile.string() + "\": ";
        const std::string told = errors.str();
        for (const std::string& section : row.dropped)
            EXPECT_NE(told.find(named + "section " + section), std::string::npos) << told;
        std::size_t lines = 0;
        for (const char c : told)
            lines += c == '\n';
        const bool stray = std::string(row.name) == "junk";
        if (stray) {
            EXPECT_NE(told.find(named + "3 lines outside any section ignored.\n"), std::string::npos) << told;
        }
        const bool pastCap = row.size > kLayoutFileCapForTest;
        if (pastCap) {
            const bool pastRead = row.size > kLayoutReadCapForTest;
            EXPECT_NE(told.find(named + std::to_string(row.size) + " bytes, over the 262144 a layout may have; " +
                                (pastRead ? "read to its first 67108864 bytes, " : "") +
                                "the inspector's own windows and the first others up to 262144 bytes are kept, and "
                                "the file is saved back with them.\n"),
                      std::string::npos)
                << told;
            EXPECT_LE(read, std::min<std::uint64_t>(row.size, kLayoutReadCapForTest) + (1u << 20))
                << "read past the bound";
            EXPECT_LE(std::filesystem::file_size(iniFile), kLayoutFileCapForTest) << "not saved back at once";
        }
        EXPECT_EQ(lines, row.dropped.size() + (stray ? 1 : 0) + (pastCap ? 1 : 0)) << told;

        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
        ASSERT_EQ(inspector(), nullptr);
        // What the inspector wrote reads back with nothing dropped.
        const std::string written = fileText(iniFile);
        const Plix::CheckedLayout again = Plix::checkImGuiLayout(written);
        EXPECT_TRUE(again.dropped.empty()) << written;
        EXPECT_EQ(again.strayLines, 0u) << written;
        EXPECT_NE(written.find("[Window][Game editor]\nPos=" + std::to_string(int(expected.x)) + "," +
                               std::to_string(int(expected.y))),
                  std::string::npos)
            << written;
        EXPECT_NE(written.find("[Table][0x5691D620,2]"), std::string::npos) << written;
        EXPECT_FALSE(std::filesystem::exists(iniFile.string() + ".tmp"));
    }
    EXPECT_EQ(output.str(), "");
}

// The check itself, section by section: what ImGui writes is kept as it
// is; a line of another form or a value outside its range drops its section
// whole, with the reason; blank lines and comments are skipped anywhere.
TEST(InspectorLayoutCheck, imgui_layout_file_sections_are_checked_against_what_imgui_writes) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t kept;
        std::string reason; // of the one section dropped, empty when none is
    };
    const Row rows[] = {
        {"ImGui's own", kWrittenLayout, 2, ""},
        {"comments and blank lines", "; a comment\n\n[Window][a]\r\n; inside\r\nPos=1,2\n\n\nSize=3,4\n", 1, ""},
        {"a window name with brackets", "[Window][a][b]\nCollapsed=1\n", 1, ""},
        {"an empty window name", "[Window][]\n", 1, ""},
        {"the lowest position", "[Window][a]\nPos=-32768,32767\n", 1, ""},
        {"a position past 16 bits", "[Window][a]\nPos=-32769,0\n", 0, "a position \"Pos=-32769,0\" outside"},
        {"an octal-looking position", "[Window][a]\nPos=010,0\n", 0, "a position"},
        {"a negative size", "[Window][a]\nSize=-1,10\n", 0, "a size"},
        {"a position with blanks", "[Window][a]\nPos= 1,2\n", 0, "a position"},
        {"Collapsed=2", "[Window][a]\nCollapsed=2\n", 0, "a line ImGui does not write"},
        {"a line of another form", "[Window][a]\nDockId=0x1\n", 0, "a line ImGui does not write: \"DockId=0x1\""},
        {"a header without a name", "[Window]\nPos=1,1\n", 0, "a header that is not [Type][Name]"},
        {"a header with text between", "[Window]x[a]\n", 0, "a header that is not [Type][Name]"},
        {"64 columns", "[Table][0x0000ABCD,64]\nColumn 63 Width=5 Order=0\n", 1, ""},
        {"65 columns", "[Table][0x0000ABCD,65]\n", 0, "a table of 65 columns (ImGui takes 1 to 64)"},
        {"0 columns", "[Table][0x0000ABCD,0]\n", 0, "a table of 0 columns"},
        {"a count past a long", "[Table][0x0000ABCD,99999999999]\n", 0, "a table name"},
        {"a short table id", "[Table][0x1,2]\n", 0, "a table name \"0x1,2\""},
        {"a column past the count", "[Table][0x0000ABCD,2]\nColumn 2 Width=5\n", 0, "column 2 of a table of 2 columns"},
        {"a negative column", "[Table][0x0000ABCD,2]\nColumn -1 Width=5\n", 0, "column -1"},
        {"a user id with 0x", "[Table][0x0000ABCD,2]\nColumn 0 UserID=0x12345678 Width=5\n", 1, ""},
        {"a width past 16 bits", "[Table][0x0000ABCD,2]\nColumn 0 Width=40000\n", 0, "a column width"},
        {"a negative weight", "[Table][0x0000ABCD,2]\nColumn 0 Weight=-1\n", 0, "a column weight"},
        {"a weight of nan", "[Table][0x0000ABCD,2]\nColumn 0 Weight=nan\n", 0, "a column weight"},
        {"a weight of inf", "[Table][0x0000ABCD,2]\nColumn 0 Weight=inf\n", 0, "a column weight"},
        {"width and weight", "[Table][0x0000ABCD,2]\nColumn 0 Width=5 Weight=1\n", 0, "a line ImGui does not write"},
        {"fields out of order", "[Table][0x0000ABCD,2]\nColumn 0 Order=1 Visible=1\n", 0,
         "a line ImGui does not write"},
        {"a negative order", "[Table][0x0000ABCD,2]\nColumn 0 Order=-2\n", 0, "a column order"},
        {"a sort rank past the columns", "[Table][0x0000ABCD,2]\nColumn 1 Sort=2v\n", 0, "a sort rank"},
        {"a sort without a direction", "[Table][0x0000ABCD,2]\nColumn 1 Sort=1\n", 0, "a line ImGui does not write"},
        {"the second column hidden", "[Table][0x0000ABCD,2]\nColumn 1 Visible=0\n", 1, ""},
        {"the first column shown again", "[Table][0x0000ABCD,2]\nColumn 0 Visible=0\nColumn 0 Visible=1\n", 1, ""},
        {"a reference scale of 0", "[Table][0x0000ABCD,2]\nRefScale=0\n", 0, "a reference scale"},
        {"a reference scale of 1e-30", "[Table][0x0000ABCD,2]\nRefScale=1e-30\n", 0, "a reference scale"},
        {"a sort rank on all 64 columns", [] {
             std::string text = "[Table][0x0000ABCD,64]\n";
             for (int c = 0; c < 64; c++)
                 text += "Column " + std::to_string(c) + " Sort=" + std::to_string(c) + "v\n";
             return text;
         }(),
         0, "a sort rank on every one of 64 columns"},
        {"another kind", "[Docking][Data]\n", 0, "ImGui 1.86 has no [Docking] sections"},
        // 12 bytes of header and 1364 or 1365 lines of 12: 16380 and 16392.
        {"a section of 16380 bytes", "[Window][a]\n" + repeated("Collapsed=0\n", 1364), 1, ""},
        {"a section of 16392 bytes", "[Window][a]\n" + repeated("Collapsed=0\n", 1365), 0,
         "over the 16384 bytes a section may have"},
        {"a line of 1 MB", "[Window][a]\nPos=1,1" + std::string(1u << 20, '1') + "\n", 0,
         "over the 16384 bytes a section may have"},
        {"a header of 20010 bytes", "[Window][" + std::string(20000, 'a') + "]\nPos=1,1\n", 0,
         "a header of 20010 bytes, over the 16384 a section may have"},
        {"a comment of 1 MB", ";" + std::string(1u << 20, 'x') + "\r\n[Window][a]\nPos=1,1\n", 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Plix::CheckedLayout checked = Plix::checkImGuiLayout(row.text);
        EXPECT_EQ(checked.keptSections, row.kept);
        ASSERT_EQ(checked.dropped.size(), row.reason.empty() ? 0u : 1u);
        if (!row.reason.empty()) {
            EXPECT_NE(checked.dropped[0].reason.find(row.reason), std::string::npos) << checked.dropped[0].reason;
        } else {
            // The kept text reads again as it is.
            const Plix::CheckedLayout again = Plix::checkImGuiLayout(checked.text);
            EXPECT_EQ(again.text, checked.text);
            EXPECT_EQ(again.keptSections, row.kept);
        }
    }
    EXPECT_EQ(Plix::checkImGuiLayout(kWrittenLayout).text, kWrittenLayout);

    // Past kLayoutSectionCap sections, the rest are dropped (ImGui looks for
    // each new one among all before it), counted rather than named; the
    // program's own sections come first wherever the file has them, and of
    // a section given twice only the last copy counts, as in ImGui.
    std::string many = "[Window][Game editor]\nPos=5,5\n";
    for (std::size_t i = 0; i < Plix::kLayoutSectionCap + 5; i++)
        many += "[Window][w" + std::to_string(i) + "]\nPos=1,1\n";
    many += "[Window][Debug##Default]\nPos=2,2\n[Window][Game editor]\nPos=7,7\n";
    const Plix::CheckedLayout capped = Plix::checkImGuiLayout(many);
    EXPECT_EQ(capped.keptSections, Plix::kLayoutSectionCap);
    EXPECT_TRUE(capped.dropped.empty());
    EXPECT_EQ(capped.cappedSections, 7u);
    EXPECT_EQ(capped.text.substr(0, 87), "[Window][Debug##Default]\nPos=2,2\n\n[Window][Game editor]\nPos=7,7\n\n"
                                         "[Window][w0]\nPos=1,1\n\n");
    EXPECT_NE(capped.text.find("[Window][w1021]\n"), std::string::npos);
    EXPECT_EQ(capped.text.find("[Window][w1022]\n"), std::string::npos);

    // Past kLayoutFileCap bytes likewise: 300 sections of 1216 bytes
    // ("[Window][w000]", 100 lines "Collapsed=0" and a blank line) after the
    // game editor's 31; 31 + 215 * 1216 = 261471 fit in 262144, a 216th not.
    std::string large;
    for (int i = 0; i < 300; i++) {
        char header[32];
        std::snprintf(header, sizeof header, "[Window][w%03d]\n", i);
        large += header + repeated("Collapsed=0\n", 100) + "\n";
    }
    large += "[Window][Game editor]\nPos=5,5\n";
    const Plix::CheckedLayout sized = Plix::checkImGuiLayout(large);
    EXPECT_EQ(sized.keptSections, 216u);
    EXPECT_EQ(sized.sizeCappedSections, 85u);
    EXPECT_EQ(sized.cappedSections, 0u);
    EXPECT_EQ(sized.text.size(), 261471u);
    EXPECT_EQ(sized.text.substr(0, 46), "[Window][Game editor]\nPos=5,5\n\n[Window][w000]\n");
    EXPECT_NE(sized.text.find("[Window][w214]\n"), std::string::npos);
    EXPECT_EQ(sized.text.find("[Window][w215]\n"), std::string::npos);
}

// A text read in pieces, as a file is, reads as it does whole wherever the
// pieces split it: inside a line, between a '\r' and its '\n', inside a
// line too long to hold.
TEST(InspectorLayoutCheck, imgui_layout_file_read_in_pieces_reads_as_whole) {
    const std::string text = "stray\r\n; comment\r\n[Window][Game editor]\r\nPos=200,100\r\nSize=300,200\r\n\r\n"
                             "[Window][Long]\nPos=" +
                             std::string(20000, '1') +
                             ",1\n"
                             "[Window][Other]\nPos=1,1\n[Table][0x5691D620,2]\nRefScale=13\n"
                             "Column 0  Weight=1.0000 Order=1 Sort=0v\n[Window][Other]\nPos=3,4";
    const std::string kept = "[Window][Game editor]\nPos=200,100\nSize=300,200\n\n"
                             "[Table][0x5691D620,2]\nRefScale=13\nColumn 0  Weight=1.0000 Order=1 Sort=0v\n\n"
                             "[Window][Other]\nPos=3,4\n\n";
    for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(4096), text.size()}) {
        SCOPED_TRACE(piece);
        Plix::ImGuiLayoutReader reader;
        for (std::size_t at = 0; at < text.size(); at += piece)
            reader.read(std::string_view(text).substr(at, piece));
        const Plix::CheckedLayout checked = reader.finish();
        EXPECT_EQ(checked.text, kept);
        EXPECT_EQ(checked.keptSections, 3u);
        EXPECT_EQ(checked.strayLines, 1u);
        ASSERT_EQ(checked.dropped.size(), 1u);
        EXPECT_EQ(checked.dropped[0].section, "[Window][Long]");
        EXPECT_EQ(checked.dropped[0].reason, "over the 16384 bytes a section may have");
    }
}

// A window or table the session showed is saved among the program's own,
// ahead of other windows, whatever its name: a layout past the cap, whose
// others kept the window "Tool" and the editor's table out when it was
// read, is saved back under the cap with them first, and read again with
// nothing dropped.
TEST_F(InspectorLayoutTest, imgui_layout_file_sections_shown_in_a_session_are_saved_before_other_windows) {
    std::ofstream file(iniFile, std::ios::binary);
    for (std::size_t i = 0; i < Plix::kLayoutSectionCap + 10; i++)
        file << "[Window][w" << i << "]\nPos=1,1\n\n";
    file << kWrittenLayout;
    file.close();

    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(errors.str(), "Inspector layout \"" + iniFile.string() +
                                "\": 12 sections of other windows dropped: a layout keeps 1024 sections at most, the "
                                "inspector's own first.\n");
    layoutFrames();
    inspector()->newFrame();
    ImGui::Begin("Tool");
    ImGui::End();
    ImGui::SetWindowPos("Tool", ImVec2(300.0f, 200.0f));
    inspector()->endFrame();
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));

    const std::string written = fileText(iniFile);
    const Plix::CheckedLayout read = Plix::checkImGuiLayout(written);
    EXPECT_EQ(read.keptSections, Plix::kLayoutSectionCap);
    EXPECT_EQ(read.cappedSections, 0u);
    EXPECT_LT(written.find("[Window][Tool]\nPos=300,200\n"), written.find("[Window][w0]\n")) << written.substr(0, 400);
    EXPECT_LT(written.find("[Table][0x5691D620,2]\n"), written.find("[Window][w0]\n")) << written.substr(0, 400);

    errors.str("");
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(errors.str(), "");
    EXPECT_NE(ImGui::TableSettingsFindByID(0x5691D620), nullptr) << "the table's settings were read";
    layoutFrames();
    inspector()->newFrame();
    ImGui::Begin("Tool");
    ImGui::End();
    inspector()->endFrame();
    const ImGuiWindow* tool = ImGui::FindWindowByName("Tool");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->Pos.x, 300.0f);
    EXPECT_EQ(tool->Pos.y, 200.0f);
}

// A file past the cap is saved back within it as soon as it is read, the
// game editor's section first. While it cannot be saved (a folder where the
// side file goes), what its reading says is said once for each state of the
// file, not at each opening of the overlay; the window keeps its place from
// the file each time.
TEST_F(InspectorLayoutTest, imgui_layout_file_past_the_cap_is_saved_back_at_once_and_told_once) {
    const std::string editor = "[Window][Game editor]\nPos=200,100\nSize=300,200\nCollapsed=0\n\n";
    // 60 bytes, then 5000 sections of 60 (python3 counted them).
    std::string text = editor;
    for (int i = 0; i < 5000; i++) {
        char section[80];
        std::snprintf(section, sizeof section, "[Window][Other window %04d]\nPos=1,1\nSize=10,10\nCollapsed=0\n\n", i);
        text += section;
    }
    const std::filesystem::path side = iniFile.string() + ".tmp";
    std::filesystem::create_directories(side / "inside");
    std::ofstream(iniFile, std::ios::binary) << text;
    const std::string named = "Inspector layout \"" + iniFile.string() + "\": ";
    const auto told = [&](const char* size, const char* saved, const char* capped) {
        return named + size + " bytes, over the 262144 a layout may have; the inspector's own windows and the first " +
               "others up to 262144 bytes are kept" + saved + "\n" + named + capped +
               " sections of other windows dropped: a layout keeps 1024 sections at most, the inspector's own "
               "first.\n";
    };
    const char* const failed = "; saving them back failed, so the file keeps what it held.";
    const auto openAndClose = [&] {
        errors.str("");
        EXPECT_TRUE(application->handleDeveloperKey(kScancodeF1));
        const std::string said = errors.str();
        if (inspector() != nullptr) {
            layoutFrames();
            const ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
            EXPECT_TRUE(window != nullptr && window->Pos.x == 200.0f && window->Pos.y == 100.0f);
        }
        EXPECT_TRUE(application->handleDeveloperKey(kScancodeF1));
        return said;
    };

    // 1 own section and 1023 others of 5000 are kept.
    EXPECT_EQ(openAndClose(), told("300060", failed, "3977"));
    EXPECT_EQ(fileText(iniFile), text);
    EXPECT_EQ(openAndClose(), "") << "told again of the same file";
    EXPECT_EQ(openAndClose(), "") << "told again of the same file";
    text += "[Window][One more]\nPos=1,1\n\n";
    std::ofstream(iniFile, std::ios::binary) << text;
    EXPECT_EQ(openAndClose(), told("300088", failed, "3978")) << "a changed file not told";

    std::filesystem::remove_all(side);
    errors.str("");
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(errors.str(), told("300088", ", and the file is saved back with them.", "3978"));
    const std::string saved = fileText(iniFile);
    EXPECT_LE(saved.size(), kLayoutFileCapForTest);
    EXPECT_EQ(saved.substr(0, editor.size()), editor);
    const Plix::CheckedLayout again = Plix::checkImGuiLayout(saved);
    EXPECT_EQ(again.keptSections, 1024u);
    EXPECT_EQ(again.cappedSections + again.sizeCappedSections + again.droppedSections, 0u);
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(openAndClose(), "");
}

// Many dropped sections are named up to 16, then counted in one line. The
// same file put back after the inspector saved over it is told again, even
// with the same time of writing.
TEST_F(InspectorLayoutTest, imgui_layout_file_many_dropped_sections_are_counted_in_one_line) {
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "[Window][w" + std::to_string(i) + "]\nPos=1,1,1\n";
    const std::string named = "Inspector layout \"" + iniFile.string() + "\": ";
    std::ofstream(iniFile, std::ios::binary) << text;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(iniFile);
    for (int opening = 0; opening < 2; opening++) {
        SCOPED_TRACE(opening);
        errors.str("");
        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
        layoutFrames();
        const std::string told = errors.str();
        std::size_t lines = 0;
        for (const char c : told)
            lines += c == '\n';
        EXPECT_EQ(lines, 17u) << told;
        EXPECT_NE(told.find(named + "section [Window][w15] dropped: a position \"Pos=1,1,1\""), std::string::npos)
            << told;
        EXPECT_EQ(told.find("[Window][w16]"), std::string::npos) << told;
        EXPECT_NE(told.find(named + "24 more sections dropped.\n"), std::string::npos) << told;
        ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
        EXPECT_NE(fileText(iniFile), text) << "not saved over";
        std::ofstream(iniFile, std::ios::binary) << text;
        std::filesystem::last_write_time(iniFile, written);
    }
}

// A save that fails part way (a file size limit, the side file on a full
// device) or at once (a folder where the side file goes) leaves the old file
// as it was and no side file, and says so; the next save writes the file whole. ImGui's own request to save,
// a few seconds after a change, writes it while the inspector stays open.
TEST_F(InspectorLayoutTest, imgui_layout_file_is_written_whole_or_left_as_it_was) {
    std::ofstream(iniFile, std::ios::binary) << kWrittenLayout;
    const std::string old = fileText(iniFile);
    const std::filesystem::path side = iniFile.string() + ".tmp";
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    layoutFrames();
    inspector()->newFrame();
    ImGui::SetWindowPos("Game editor", ImVec2(321.0f, 123.0f));
    inspector()->endFrame();

    // Each blocker is set up, the save tried, the blocker taken away, and
    // only then checked (a failed check prints, which the size limit would
    // refuse were standard output a file).
    struct Blocker {
        const char* name;
        std::function<bool()> make;
        std::function<void()> undo;
    };
    struct rlimit sizeLimit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    void (*xfszHandler)(int) = SIG_DFL;
    const Blocker blockers[] = {
        // The side file takes the first 64 bytes, then writes fail (EFBIG):
        // a half-written side file that must never take the file's place.
        {"a file size limit part way",
         [&] {
             xfszHandler = std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = sizeLimit;
             small.rlim_cur = 64;
             return setrlimit(RLIMIT_FSIZE, &small) == 0;
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &sizeLimit);
             std::signal(SIGXFSZ, xfszHandler);
         }},
        {"a full device",
         [&] {
             if (!std::filesystem::exists("/dev/full")) return false;
             std::filesystem::create_symlink("/dev/full", side);
             return true;
         },
         [&] { std::filesystem::remove_all(side); }},
        {"a folder",
         [&] {
             std::filesystem::create_directories(side / "inside");
             return true;
         },
         [&] { std::filesystem::remove_all(side); }},
    };
    int blocked = 0;
    for (const Blocker& blocker : blockers) {
        SCOPED_TRACE(blocker.name);
        errors.str("");
        const bool made = blocker.make();
        const bool saved = made && inspector()->saveLayout();
        blocker.undo();
        if (!made) continue;
        blocked++;
        EXPECT_FALSE(saved);
        EXPECT_EQ(fileText(iniFile), old);
        EXPECT_EQ(errors.str(),
                  "Inspector layout \"" + iniFile.string() + "\": not saved; the file keeps what it held.\n");
        EXPECT_FALSE(std::filesystem::exists(side));
    }
    EXPECT_GT(blocked, 0);

    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    const std::string written = fileText(iniFile);
    EXPECT_NE(written.find("[Window][Game editor]\nPos=321,123\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[Table][0x5691D620,2]"), std::string::npos) << written;
    EXPECT_FALSE(std::filesystem::exists(side));

    // Moved again, as a drag moves it (which marks the settings changed):
    // ImGui asks for a save once io.IniSavingRate (5 s of frames) has passed
    // since; the file is written then, not before.
    ASSERT_TRUE(application->handleDeveloperKey(kScancodeF1));
    layoutFrames();
    inspector()->newFrame();
    ImGui::SetWindowPos("Game editor", ImVec2(400.0f, 300.0f));
    ImGui::MarkIniSettingsDirty();
    inspector()->endFrame();
    layoutFrames();
    EXPECT_EQ(fileText(iniFile), written);
    const int frames = int(ImGui::GetIO().IniSavingRate * 60.0f) + 10;
    for (int frame = 0; frame < frames / 2; frame++)
        layoutFrames();
    EXPECT_NE(fileText(iniFile).find("[Window][Game editor]\nPos=400,300\n"), std::string::npos)
        << fileText(iniFile);
}


TEST_F(InspectorToggleTest, inspector_host_f1_without_developer_mode_prints_and_creates_nothing) {
    application->userConfig.developerMode = false;
    EXPECT_TRUE(application->handleDeveloperKey(kScancodeF1));
    EXPECT_EQ(inspector(), nullptr);
    EXPECT_FALSE(application->inspectorOpened);
    EXPECT_EQ(output.str(), "Inspector is not available: developer mode is not enabled in the configuration.\n");
}

// The list `draw` records into, made by the device as the present worker's.
struct RecordingList {
    explicit RecordingList(render_double::RecordingRenderDevice& device)
        : queue(device.createCommandQueue(Tarvis::RenderCommandListType::DIRECT)), list(queue->createCommandList()) {}
    std::unique_ptr<Tarvis::RenderCommandQueue> queue;
    std::unique_ptr<Tarvis::RenderCommandList> list;
};

TEST(InspectorDrawTest, inspector_host_draw_before_any_end_frame_records_nothing) {
    render_double::RecordingRenderDevice device;
    Plix::Inspector inspector(&device, nullptr, Plix::Inspector::kVulkan, nullptr);
    RecordingList recording(device);
    inspector.draw(recording.list.get());
    EXPECT_TRUE(device.log().all<render_double::SetPipeline>(recording.list.get()).empty());
    EXPECT_TRUE(device.log().all<render_double::DrawIndexedInstanced>(recording.list.get()).empty());

    // A finished frame with a window is drawn (a new window shows from its
    // second frame, once ImGui has measured it).
    ImGui::GetIO().DisplaySize = ImVec2(320.0f, 240.0f);
    for (int frame = 0; frame < 2; frame++) {
        inspector.newFrame();
        ImGui::Begin("Game editor");
        ImGui::Text("text");
        ImGui::End();
        inspector.endFrame();
    }
    inspector.draw(recording.list.get());
    EXPECT_EQ(device.log().all<render_double::SetPipeline>(recording.list.get()).size(), 1u);
    EXPECT_FALSE(device.log().all<render_double::DrawIndexedInstanced>(recording.list.get()).empty());
}

TEST(InspectorDrawTest, inspector_host_other_api_values_have_contexts_but_no_render_back_end) {
    for (const std::uint32_t api : {2u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(api);
        render_double::RecordingRenderDevice device;
        Plix::Inspector inspector(&device, nullptr, api, nullptr);
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr); // no settings file in the working folder
        EXPECT_NE(ImGui::GetCurrentContext(), nullptr);
        EXPECT_FALSE(inspector.hasRenderBackend());
        // The overlay is still built; it is never drawn.
        ImGui::GetIO().DisplaySize = ImVec2(320.0f, 240.0f);
        inspector.newFrame();
        ImGui::Begin("Game editor");
        ImGui::End();
        inspector.endFrame();
        RecordingList recording(device);
        inspector.draw(recording.list.get());
        EXPECT_TRUE(device.log().all<render_double::DrawIndexedInstanced>().empty());
        EXPECT_TRUE(device.log().all<render_double::CreateGraphicsPipeline>().empty());
    }
}

// SDL's dummy video driver gives a window the platform back end can hold.
class InspectorEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("inspector", 0, 0, 320, 240, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    SDL_Window* window = nullptr;
};

struct EventCase {
    const char* name;
    std::uint32_t type;
    bool wantMouse;
    bool wantKeyboard;
    bool consumed;
};

TEST_F(InspectorEventTest, inspector_host_events_are_consumed_only_as_imgui_wants_them) {
    // Text input is taken by ImGui (it adds the characters) yet goes on to
    // the game even while ImGui wants the keyboard.
    const EventCase cases[] = {
        {"text input, keyboard wanted", SDL_TEXTINPUT, true, true, false},
        {"key down, keyboard wanted", SDL_KEYDOWN, false, true, true},
        {"key up, keyboard wanted", SDL_KEYUP, false, true, true},
        {"key down, keyboard not wanted", SDL_KEYDOWN, true, false, false},
        {"button down, mouse wanted", SDL_MOUSEBUTTONDOWN, true, false, true},
        {"button down, mouse not wanted", SDL_MOUSEBUTTONDOWN, false, true, false},
        {"wheel, mouse wanted", SDL_MOUSEWHEEL, true, false, true},
        {"window event, both wanted", SDL_WINDOWEVENT, true, true, false},
    };
    render_double::RecordingRenderDevice device;
    Plix::Inspector inspector(&device, nullptr, Plix::Inspector::kVulkan, window);
    EXPECT_TRUE(inspector.hasPlatformBackend());
    for (const EventCase& row : cases) {
        SCOPED_TRACE(row.name);
        SDL_Event event{};
        event.type = row.type;
        if (row.type == SDL_TEXTINPUT) std::snprintf(event.text.text, sizeof event.text.text, "a");
        if (row.type == SDL_KEYDOWN || row.type == SDL_KEYUP) event.key.keysym.scancode = SDL_SCANCODE_A;
        if (row.type == SDL_MOUSEBUTTONDOWN) event.button.button = SDL_BUTTON_LEFT;
        if (row.type == SDL_MOUSEWHEEL) event.wheel.y = 1;
        if (row.type == SDL_WINDOWEVENT) event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        // What the last NewFrame would have decided.
        ImGui::GetIO().WantCaptureMouse = row.wantMouse;
        ImGui::GetIO().WantCaptureKeyboard = row.wantKeyboard;
        EXPECT_EQ(inspector.handleSdlEvent(event), row.consumed);
    }
}

} // namespace
