// The display-list dump: the text of a few lists written by hand, the
// bounds of its walk and of its file, and the environment that turns it on.

#include "dl_dump.h"

#include "binding_passes.h"

#include "file_size_limit.h"
#include "guarded_rdram.h"
#include "saved_environment.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace cvrecomp::renderer;
using test_rdram::GuardedRdram;

constexpr std::int64_t second = 1'000'000'000;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Three lists: a call, a triangle run and a texture rectangle; calls nested
// past the limit, with a branch among them; a texture rectangle in the last
// command of RDRAM.
void put_three_lists(GuardedRdram& rdram) {
    rdram.put(0x100000, {0xDB060018, 0x00200000, // segment 6
                         0x01004008, 0x06000010, // vertices
                         0x06000204, 0x00060402, // two triangles, twice, and one
                         0x06000406, 0x00020004, //
                         0x05000204, 0x00000000, //
                         0xE7000000, 0x00000000, // a sync ends the run
                         0xDE000000, 0x06000100, // call through segment 6
                         0xE4168370, 0x010502B0, // texture rectangle and its two halves
                         0xE1000000, 0x00200040, //
                         0xF1000000, 0x0400FC00, //
                         0x64000006, 0x00400400, // not a command of the game's
                         0xDF000000, 0x00000000});
    rdram.put(0x200100, {0xFA000000, 0xFF8000FF, 0xDF000000, 0});

    rdram.put(0x300000, {0x01004008, 0x06000010, 0xDE000000, 0x00300100});
    for (std::uint32_t list = 1; list <= 6; list++)
        rdram.put(0x300000 + 0x100 * list, {0xDE000000, 0x00300000 + 0x100 * (list + 1)});
    rdram.put(0x300700, {0xDE010000, 0x00300800});
    rdram.put(0x300800, {0xDE000000, 0x00300900});
    rdram.put(0x300900, {0xDE000000, 0x00300A00});

    rdram.put(0x7FFFF8, {0xE5000040, 0x00004010});
}

constexpr char three_lists_text[] =
    "=== frame 0 entry=100000 ===\n"
    "0 0 @100000 MOVEWORD SEGMENT seg=6 -> 00200000\n"
    "0 1 @100008 VTX n=4 vbidx=4 addr=06000010 phys=200010\n"
    "0 2 @100010 TRIx5\n"
    "0 6 @100030 DL push addr=06000100 phys=200100\n"
    "0 7 @200100 SETPRIMCOLOR FF8000FF\n"
    "0 8 @200108 ENDDL\n"
    "0 9 @100038 TEXRECT ul=20.00,172.00 lr=90.00,220.00 w=70.00 h=48.00 tile=1 st=32,64 d=1024,-1024\n"
    "0 12 @100050 OP_64 64000006 00400400\n"
    "0 13 @100058 ENDDL\n"
    "=== frame 1 entry=300000 ===\n"
    "1 0 @300000 VTX n=4 vbidx=4 addr=06000010 phys=000010\n"
    "1 1 @300008 DL push addr=00300100 phys=300100\n"
    "1 2 @300100 DL push addr=00300200 phys=300200\n"
    "1 3 @300200 DL push addr=00300300 phys=300300\n"
    "1 4 @300300 DL push addr=00300400 phys=300400\n"
    "1 5 @300400 DL push addr=00300500 phys=300500\n"
    "1 6 @300500 DL push addr=00300600 phys=300600\n"
    "1 7 @300600 DL push addr=00300700 phys=300700\n"
    "1 8 @300700 DL branch addr=00300800 phys=300800\n"
    "1 9 @300800 DL push addr=00300900 phys=300900\n"
    "1 10 @300900 DL push addr=00300A00 phys=300A00\n"
    "1 10 @300900 DEPTHCAP\n"
    "=== frame 2 entry=7FFFF8 ===\n"
    "2 0 @7FFFF8 TEXRECTFLIP ul=1.00,4.00 lr=0.00,16.00 w=-1.00 h=12.00 tile=0 st=0,0 d=0,0\n"
    "2 3 @800010 BADADDR\n";

struct DumpFile {
    test_files::TempFolder folder{"cv_dl_dump"};
    std::filesystem::path path = folder.path() / "lists.txt";
    GuardedRdram rdram;
};

TEST(dl_dump, lists_appended_as_text) {
    DumpFile dump;
    ASSERT_NE(dump.rdram.data(), nullptr);
    std::ofstream(dump.path) << "earlier run\n";
    put_three_lists(dump.rdram);

    testing::internal::CaptureStderr();
    {
        const std::unique_ptr<DlDump> writer = DlDump::open({dump.path.string(), 0.0, 0});
        ASSERT_NE(writer, nullptr);
        writer->offer(dump.rdram.data(), 0x100000, 5 * second);
        writer->offer(dump.rdram.data(), 0x300004, 6 * second);
        writer->offer(dump.rdram.data(), 0x7FFFF8, 7 * second);
        EXPECT_FALSE(writer->stopped());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dldump] writing display lists to '" + dump.path.string() +
                                                          "' (after 0.0 s, max 0 frames)\n"
                                                          "[dldump] starting at display list 1 (0.0 s in)\n");
    EXPECT_EQ(file_text(dump.path), std::string("earlier run\n") + three_lists_text);
}

// 16384 commands of no known opcode: the last one gets its line, then the
// index that passed the limit ends the list.
TEST(dl_dump, list_past_the_command_limit_ends_in_cmdcap) {
    DumpFile dump;
    ASSERT_NE(dump.rdram.data(), nullptr);
    testing::internal::CaptureStderr();
    {
        const std::unique_ptr<DlDump> writer = DlDump::open({dump.path.string(), 0.0, 0});
        ASSERT_NE(writer, nullptr);
        writer->offer(dump.rdram.data(), 0x400000, 0);
    }
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = lines_of(file_text(dump.path));
    ASSERT_EQ(lines.size(), 16386u);
    EXPECT_EQ(lines[1], "0 0 @400000 OP_00 00000000 00000000");
    EXPECT_EQ(lines[16384], "0 16383 @41FFF8 OP_00 00000000 00000000");
    EXPECT_EQ(lines[16385], "0 16384 CMDCAP");
}

// Lists of about 650 KB each: the one that takes the file past 0x27FFFFF
// bytes is written whole, and nothing after it.
TEST(dl_dump, dumping_stops_after_the_list_that_passes_40_mib) {
    DumpFile dump;
    ASSERT_NE(dump.rdram.data(), nullptr);
    testing::internal::CaptureStderr();
    std::uint64_t offered = 0;
    {
        const std::unique_ptr<DlDump> writer = DlDump::open({dump.path.string(), 0.0, 0});
        ASSERT_NE(writer, nullptr);
        while (!writer->stopped() && offered < 200) {
            writer->offer(dump.rdram.data(), 0x400000, 0);
            offered++;
        }
        writer->offer(dump.rdram.data(), 0x400000, 0);
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    const std::string text = file_text(dump.path);
    const std::size_t last_list = text.rfind("=== frame ");
    EXPECT_GT(text.size(), 0x27FFFFFu);
    EXPECT_LE(last_list, 0x27FFFFFu);
    EXPECT_EQ(text.substr(last_list, text.find('\n', last_list) - last_list),
              "=== frame " + std::to_string(offered - 1) + " entry=400000 ===");
    EXPECT_NE(messages.find("[dldump] " + std::to_string(offered) + " frames / " + std::to_string(text.size()) +
                            " bytes written; dumping stopped\n"),
              std::string::npos)
        << messages;
}

// The delay counts from the first list offered; the list at exactly the
// delay is the first written, and is frame 0.
TEST(dl_dump, start_delay_counts_from_the_first_list) {
    DumpFile dump;
    ASSERT_NE(dump.rdram.data(), nullptr);
    dump.rdram.put(0x100000, {0xDF000000, 0});
    testing::internal::CaptureStderr();
    {
        const std::unique_ptr<DlDump> writer = DlDump::open({dump.path.string(), 2.5, 0});
        ASSERT_NE(writer, nullptr);
        for (std::int64_t at : {10 * second, 11 * second, 12 * second + second / 2, 13 * second})
            writer->offer(dump.rdram.data(), 0x100000, at);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dldump] writing display lists to '" + dump.path.string() +
                                                          "' (after 2.5 s, max 0 frames)\n"
                                                          "[dldump] starting at display list 3 (2.5 s in)\n");
    EXPECT_EQ(file_text(dump.path), "=== frame 0 entry=100000 ===\n"
                                    "0 0 @100000 ENDDL\n"
                                    "=== frame 1 entry=100000 ===\n"
                                    "1 0 @100000 ENDDL\n");
}

// Each opcode of a triangle run adds its triangles to the run's one line:
// 0x05 one, 0x06 and 0x07 (a quad) two; any other command ends the run.
TEST(dl_dump, triangle_runs_count_each_opcodes_triangles) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> list; // ENDDL follows
        std::vector<std::string> lines;  // after the header, before ENDDL's
    };
    const Case cases[] = {
        {"one triangle", {0x05000204, 0}, {"0 0 @100000 TRIx1"}},
        {"two triangles", {0x06000204, 0x00060402}, {"0 0 @100000 TRIx2"}},
        {"a quad", {0x07000204, 0x00000406}, {"0 0 @100000 TRIx2"}},
        {"a run of all three", {0x07000204, 0x00000406, 0x05000204, 0, 0x06000204, 0x00060402}, {"0 0 @100000 TRIx5"}},
        {"a sync between two quads", {0x07000204, 0x00000406, 0xE7000000, 0, 0x07000204, 0x00000406},
         {"0 0 @100000 TRIx2", "0 2 @100010 TRIx2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DumpFile dump;
        ASSERT_NE(dump.rdram.data(), nullptr);
        std::vector<std::uint32_t> list = c.list;
        list.insert(list.end(), {0xDF000000, 0});
        dump.rdram.put(0x100000, list);
        testing::internal::CaptureStderr();
        {
            const std::unique_ptr<DlDump> writer = DlDump::open({dump.path.string(), 0.0, 0});
            ASSERT_NE(writer, nullptr);
            writer->offer(dump.rdram.data(), 0x100000, 0);
        }
        testing::internal::GetCapturedStderr();
        std::vector<std::string> expected = {"=== frame 0 entry=100000 ==="};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        char end_line[64];
        std::snprintf(end_line, sizeof(end_line), "0 %zu @%06zX ENDDL", c.list.size() / 2,
                      0x100000 + 4 * c.list.size());
        expected.push_back(end_line);
        EXPECT_EQ(lines_of(file_text(dump.path)), expected);
    }
}

// What is no regular file is refused at the open with one line, and nothing
// is dumped or claimed: a FIFO with no reader (opening it for writing would
// wait for one, holding the game's graphics thread), a FIFO with a reader,
// which gets no byte, a folder and a device. Were the open to wait, a
// reader opened here after ten seconds lets it go and the case fails.
TEST(dl_dump, dl_dump_outputs_that_are_no_file_are_refused_without_waiting) {
    using namespace std::chrono_literals;
    test_files::TempFolder folder{"cv_dl_dump"};
    const std::filesystem::path fifo = folder.path() / "lists.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path listening = folder.path() / "listening.fifo";
    ASSERT_EQ(mkfifo(listening.c_str(), 0600), 0);
    const int reader = open(listening.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::filesystem::path inside = folder.path() / "lists";
    std::filesystem::create_directory(inside);

    for (const std::filesystem::path& path : {fifo, listening, inside, std::filesystem::path("/dev/full")}) {
        SCOPED_TRACE(path.string());
        testing::internal::CaptureStderr();
        std::future<std::unique_ptr<DlDump>> opening =
            std::async(std::launch::async, [&] { return DlDump::open({path.string(), 0.0, 0}); });
        if (opening.wait_for(10s) == std::future_status::timeout) {
            const int releasing = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ADD_FAILURE() << "the open waited";
            opening.wait();
            if (releasing >= 0) close(releasing);
        }
        EXPECT_EQ(opening.get(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[dldump] refusing '" + path.string() + "': not a regular file; dumping disabled\n");
    }
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "the listening FIFO got a byte";
    close(reader);
    EXPECT_TRUE(std::filesystem::is_empty(inside));
}

// A disk that fills while lists are dumped (a file-size limit, which fails a
// write past it as a full disk does): the list that meets the end is cut
// there, one line says the write failed and counts what this run's lists
// put in the file, and nothing more is written or said. The file holds 1000
// bytes of an earlier run, which also keeps the limit above the captured
// messages; the first list's text is 399 bytes.
TEST(dl_dump, dl_dump_outputs_a_full_disk_stops_with_one_line) {
    struct Case {
        const char* name;
        std::size_t limit;
        const char* reached; // what the line counts
    };
    const std::string earlier(1000, '#');
    for (const Case& c : {Case{"in the first list", 1100, "0 whole frames / 100 bytes"},
                          Case{"in the second list", 1500, "1 whole frames / 500 bytes"}}) {
        SCOPED_TRACE(c.name);
        DumpFile dump;
        ASSERT_NE(dump.rdram.data(), nullptr);
        put_three_lists(dump.rdram);
        const std::string first_list(three_lists_text, std::string(three_lists_text).find("=== frame 1"));
        ASSERT_EQ(first_list.size(), 399u);
        std::ofstream(dump.path, std::ios::binary) << earlier;
        testing::internal::CaptureStderr();
        std::unique_ptr<DlDump> writer = DlDump::open({dump.path.string(), 0.0, 0});
        ASSERT_NE(writer, nullptr);
        {
            const test_files::FileSizeLimit full(c.limit);
            ASSERT_TRUE(full.applied());
            for (std::uint32_t entry : {0x100000u, 0x300000u, 0x7FFFF8u, 0x100000u})
                writer->offer(dump.rdram.data(), entry, 0);
        }
        EXPECT_TRUE(writer->stopped());
        writer->offer(dump.rdram.data(), 0x100000, 0);
        writer.reset();
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages, "[dldump] writing display lists to '" + dump.path.string() +
                                "' (after 0.0 s, max 0 frames)\n"
                                "[dldump] starting at display list 1 (0.0 s in)\n"
                                "[dldump] writing to '" +
                                dump.path.string() + "' failed (File too large); " + c.reached +
                                " reached it; dumping stopped\n");
        EXPECT_EQ(file_text(dump.path), earlier + std::string(three_lists_text).substr(0, c.limit - earlier.size()));
    }
}

TEST(dl_dump, environment_settings) {
    struct Case {
        const char* name;
        const char* after;
        const char* frames;
        double after_seconds;
        std::uint64_t max_frames;
    };
    test_env::SavedEnvironment saved{"CV_DL_DUMP", "CV_DL_DUMP_AFTER_S", "CV_DL_DUMP_FRAMES"};
    setenv("CV_DL_DUMP", "lists.txt", 1);
    for (const Case& c : {Case{"numbers", "1.5", "7", 1.5, 7}, Case{"unset", nullptr, nullptr, 0.0, 0},
                          Case{"no numbers", "soon", "all", 0.0, 0}, Case{"negative frames", "0", "-1", 0.0, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.after)
            setenv("CV_DL_DUMP_AFTER_S", c.after, 1);
        else
            unsetenv("CV_DL_DUMP_AFTER_S");
        if (c.frames)
            setenv("CV_DL_DUMP_FRAMES", c.frames, 1);
        else
            unsetenv("CV_DL_DUMP_FRAMES");
        const std::optional<DlDumpSettings> settings = dl_dump_settings_from_environment();
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->path, "lists.txt");
        EXPECT_EQ(settings->after_seconds, c.after_seconds);
        EXPECT_EQ(settings->max_frames, c.max_frames);
    }
}

TEST(dl_dump, no_dump_without_a_file) {
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::string message;
    };
    test_env::SavedEnvironment saved{"CV_DL_DUMP", "CV_DL_DUMP_AFTER_S", "CV_DL_DUMP_FRAMES"};
    test_files::TempFolder folder{"cv_dl_dump"};
    const std::string missing = (folder.path() / "no folder" / "lists.txt").string();
    // Longer than any file name: refused, and shown only as far as one goes.
    const std::string endless(10000, 'x');
    for (const Case& c :
         {Case{"unset", std::nullopt, ""}, Case{"empty", std::string(), ""},
          Case{"folder missing", missing, "[dldump] cannot open '" + missing + "' for append; dumping disabled\n"},
          Case{"no file name", endless,
               "[dldump] cannot open '" + endless.substr(0, 4096) + "' for append; dumping disabled\n"}}) {
        SCOPED_TRACE(c.name);
        if (c.path)
            setenv("CV_DL_DUMP", c.path->c_str(), 1);
        else
            unsetenv("CV_DL_DUMP");
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_dl_dump(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// The binding's step opens the dump at its first list, as the environment
// says; with CV_DL_DUMP_FRAMES 1 the second list is not written.
TEST(dl_dump, binding_step_writes_one_list_with_frames_1) {
    test_env::SavedEnvironment saved{"CV_DL_DUMP", "CV_DL_DUMP_AFTER_S", "CV_DL_DUMP_FRAMES"};
    DumpFile dump;
    ASSERT_NE(dump.rdram.data(), nullptr);
    dump.rdram.put(0x100000, {0xE9000000, 0, 0xDF000000, 0});
    setenv("CV_DL_DUMP", dump.path.c_str(), 1);
    setenv("CV_DL_DUMP_FRAMES", "1", 1);
    unsetenv("CV_DL_DUMP_AFTER_S");
    testing::internal::CaptureStderr();
    dump_display_list(dump.rdram.data(), 0x100000);
    dump_display_list(dump.rdram.data(), 0x100000);
    const std::string expected_text = "=== frame 0 entry=100000 ===\n"
                                      "0 0 @100000 RDPFULLSYNC\n"
                                      "0 1 @100008 ENDDL\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dldump] writing display lists to '" + dump.path.string() +
                                                          "' (after 0.0 s, max 1 frames)\n"
                                                          "[dldump] starting at display list 1 (0.0 s in)\n"
                                                          "[dldump] 1 frames / " +
                                                          std::to_string(std::string(expected_text).size()) +
                                                          " bytes written; dumping stopped\n");
    EXPECT_EQ(file_text(dump.path), expected_text);
}

} // namespace
