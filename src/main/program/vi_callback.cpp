#include "vi_callback.h"

#include "perf_report.h"

#include "drummet/runtime.h"

#include <cstdint>
#include <utility>

namespace cvrecomp {

static std::string game_to_start;
// Only the "VI Thread" reads or advances it. It stops at 4, so the game is
// started once however long the program runs.
static std::int32_t vi_count = 0;

void set_game_to_start(std::string game_id) { game_to_start = std::move(game_id); }

void game_vi_callback() {
    perf_count_vi();
    const std::int32_t n = vi_count;
    if (n > 3) return;
    vi_count = n + 1;
    if (n == 2) drummet::start_game(game_to_start);
}

} // namespace cvrecomp
