// The test game's overlay code: each function answers with a word that names
// it, so the game can tell which code a call reached.

#include "game.h"

namespace testgame {

void overlay_a_function(std::uint8_t*, GuestContext* ctx) { ctx->r2 = overlay_a_answer; }
void overlay_a_tail(std::uint8_t*, GuestContext* ctx) { ctx->r2 = overlay_tail_answer; }
void overlay_b_function(std::uint8_t*, GuestContext* ctx) { ctx->r2 = overlay_b_answer; }

} // namespace testgame
