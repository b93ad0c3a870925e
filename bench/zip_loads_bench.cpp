// Loads of deflated entries from one open zip archive, on one thread and on
// eight at once, as texture streaming reads a pack from several threads. The
// archive (64 entries of 1 MiB that deflate to about half) is written at run
// time by Python's zipfile into a temporary folder. The program ends by
// printing the eight threads' loads per second over one thread's.

#include "ratio_reporter.h"
#include "temp_folder.h"
#include "zip_archive/zip_archive.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int entry_count = 64;
constexpr std::size_t entry_size = std::size_t{1} << 20;
constexpr int many_threads = 8;

std::string entry_name(int i) { return "textures/entry" + std::to_string(i) + ".bin"; }

// Sixteen byte values in a random order: deflate halves it, and inflating
// it costs what a texture's would.
std::vector<char> entry_content(std::mt19937& rng) {
    std::vector<char> content(entry_size);
    for (char& byte : content) byte = static_cast<char>('a' + rng() % 16);
    return content;
}

struct Archive {
    test_files::TempFolder folder{"zip_loads_bench"};
    zip_archive::ZipArchive archive;

    Archive() {
        if (folder.path().empty()) return;
        const auto files = folder.path() / "files";
        std::mt19937 rng(7);
        for (int i = 0; i < entry_count; ++i) {
            const auto path = files / entry_name(i);
            std::filesystem::create_directories(path.parent_path());
            const std::vector<char> content = entry_content(rng);
            std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        const auto zip = folder.path() / "pack.zip";
        const std::string command =
            "python3 '" ZIP_FOLDER_SCRIPT "' '" + zip.string() + "' '" + files.string() + "'";
        if (std::system(command.c_str()) != 0) return;
        zip_archive::ZipArchive::open_file(zip, archive);
    }
};
std::optional<Archive> pack;

// Each iteration loads every entry once, the threads sharing them out.
void zip_entry_loads(benchmark::State& state) {
    if (!pack || !pack->archive.is_open()) {
        state.SkipWithError("the benchmark's archive could not be written");
        return;
    }
    std::vector<std::uint8_t> content;
    for (auto _ : state) {
        for (int i = state.thread_index(); i < entry_count; i += state.threads()) {
            if (pack->archive.read(entry_name(i), content) != zip_archive::ReadResult::read ||
                content.size() != entry_size) {
                state.SkipWithError("an entry did not load whole");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * ((entry_count - state.thread_index() + state.threads() - 1) /
                                                  state.threads()));
}
BENCHMARK(zip_entry_loads)->Threads(1)->Threads(many_threads)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 5);
    pack.emplace();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    pack.reset();
    const double one = reporter.itemsPerSecond("zip_entry_loads", 1);
    const double many = reporter.itemsPerSecond("zip_entry_loads", many_threads);
    if (one > 0 && many > 0) {
        std::printf("zip entry loads: 1 thread %.0f/s, %d threads %.0f/s, %d threads / 1 thread = %.2f\n", one,
                    many_threads, many, many_threads, many / one);
    }
    benchmark::Shutdown();
    return 0;
}
