/* An example code mod for the test game (docs/modding.md walks through it).
 *
 * The test game calls its function testgame_hookable(block, value) twice;
 * block is a table of words in the game's memory (the test suite reads it
 * back when the game is done). This mod
 *   - replaces that function with example_hookable, which answers as the
 *     original does and counts its own calls,
 *   - hooks the function's entry with example_on_entry, which reads the
 *     option "bonus" and triggers the mod's event "example_block_seen",
 *   - listens to its own event with example_count_event.
 *
 * Build (scripts/install-deps.sh --fixtures installs the cross compiler):
 *   mips-linux-gnu-gcc -O2 -march=vr4300 -mabi=32 -mfp32 -mno-abicalls -fno-pic -G0 \
 *     -mno-check-zero-division -ffreestanding -fno-math-errno -fno-asynchronous-unwind-tables \
 *     -I tools/mod_tool/guest -c example_mod.c -o example_mod.o
 *   cvmod example_mod.o <mod folder>
 */
#include "cvmod.h"

/* The test game's function: in the section whose ROM address is 0x1000, at
 * 0x80000800. */
#define GAME_SECTION 0x1000
#define GAME_HOOKABLE 0x80000800

/* Words of the block: the game's call count, and this mod's own. */
enum {
    calls = 0,
    replaced_calls = 18,
    entry_hooks = 19,
    events_seen = 20,
    bonus = 21,
};

/* From the runtime: an option of this mod, by its id. */
extern unsigned int recomp_get_config_u32(const char *option);

CVMOD_EVENT(example_block_seen);

static unsigned int *current_block;

unsigned int example_hookable(unsigned int *block, unsigned int value) {
    block[calls] += 1;
    block[replaced_calls] += 1;
    return value * 3 + 7;
}
CVMOD_REPLACE(example_hookable, GAME_SECTION, GAME_HOOKABLE);

void example_on_entry(unsigned int *block) {
    current_block = block;
    block[entry_hooks] += 1;
    block[bonus] = recomp_get_config_u32("bonus");
    example_block_seen();
}
CVMOD_HOOK(example_on_entry, GAME_SECTION, GAME_HOOKABLE);

void example_count_event(void) {
    current_block[events_seen] += 1;
}
CVMOD_CALLBACK(example_count_event, ".", "example_block_seen");
