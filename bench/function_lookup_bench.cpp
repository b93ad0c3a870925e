// The cost of get_function, which every indirect call of translated code pays.

#include "drummet/sections.h"
#include "recomp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Does nothing; only its address is stored in the records.
void callee(std::uint8_t*, GuestContext*) {}

// A loaded map shaped like a game's: sections of back-to-back functions of
// varied sizes, all loaded at their link addresses.
struct LoadedGame {
    static constexpr std::size_t section_count = 16;
    std::vector<std::vector<drummet::FunctionRecord>> functions =
        std::vector<std::vector<drummet::FunctionRecord>>(section_count);
    std::vector<drummet::SectionRecord> sections;
    std::vector<std::uint32_t> hits; // every function's address, shuffled

    // Function f goes to section f % 16, so 1,024 functions give 64 per section, each 16 to 1,024
    // bytes, laid end to end. Each section's RAM address is ram_start plus its offset from
    // rom_start, so sections leave no gaps in either space. hits gets each function's RAM address.
    explicit LoadedGame(std::size_t function_count) {
        std::mt19937 random(1);
        std::uniform_int_distribution<std::uint32_t> words(4, 256);
        const std::uint32_t rom_start = 0x1000, ram_start = 0x80000400;
        std::uint32_t rom = rom_start;
        for (std::size_t s = 0; s < section_count; ++s) {
            std::uint32_t offset = 0;
            for (std::size_t f = s; f < function_count; f += section_count) {
                const std::uint32_t size = 4 * words(random);
                functions[s].push_back({callee, offset, size});
                hits.push_back(ram_start + (rom - rom_start) + offset);
                offset += size;
            }
            // functions[s] is complete before its data() is taken and never grows afterwards, so
            // the pointer registered stays valid while the LoadedGame lives.
            sections.push_back(
                {rom, ram_start + (rom - rom_start), offset, functions[s].data(), functions[s].size(), nullptr, 0, s});
            rom += offset;
        }
        // The seeded engine repeats the order between runs, but the order follows no addresses.
        std::shuffle(hits.begin(), hits.end(), random);
        drummet::register_sections(sections.data(), sections.size(), section_count);
        drummet::init_overlays();
        // A single load covers every section, since rom - rom_start is their total size.
        drummet::load_overlays(rom_start, ram_start, rom - rom_start);
    }
};

void get_function_random_hits(benchmark::State& state) {
    const LoadedGame game(static_cast<std::size_t>(state.range(0)));
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_function(game.hits[next]));
        if (++next == game.hits.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
// Runs with 1,024, 4,096 and 16,384 functions.
BENCHMARK(get_function_random_hits)->RangeMultiplier(4)->Range(1 << 10, 1 << 14);

} // namespace
