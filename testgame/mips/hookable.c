/* The one function of the test game that exists in MIPS form: what its host
 * twin (code/functions/hookable.cpp) is translated from. The ROM image holds
 * these words in the boot segment, where mods that hook the function have it
 * regenerated from them. Built by tests/fixtures/mips_mods/gen.sh, which
 * writes the words to include/testgame/hookable_code.h.
 *
 * block: words the caller reads back; the function counts its calls in the
 * first. */
unsigned int testgame_hookable(unsigned int *block, unsigned int value) {
    block[0] += 1;
    return value * 3 + 7;
}
