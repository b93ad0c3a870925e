/* Marks for a code mod's C source, read by cvmod when it turns the compiled
 * object into mod_syms.bin and mod_binary.bin (docs/modding.md).
 *
 * Each mark is a record in the section ".cvmod"; cvmod reads it and leaves
 * the section out of the mod. Put a mark after the function it names:
 *
 *     void on_entry(unsigned int *block) { ... }
 *     CVMOD_HOOK(on_entry, 0x1000, 0x80000800);
 *
 * Functions that are not static are exported under their own names. A call
 * of a function that the object does not define is an import: of the mod
 * named by CVMOD_IMPORT, else of the game and the runtime ("*"). A call of a
 * name declared with CVMOD_EVENT triggers that event of this mod. */
#ifndef CVMOD_H
#define CVMOD_H

struct cvmod_mark {
    unsigned int kind;
    void (*function)(void);
    unsigned int section_rom;
    unsigned int ram;
    unsigned int flags;
    char dependency[64];
    char name[64];
};

#define CVMOD_KIND_HOOK 1
#define CVMOD_KIND_REPLACE 2
#define CVMOD_KIND_CALLBACK 3
#define CVMOD_KIND_EVENT 4
#define CVMOD_KIND_IMPORT 5

#define CVMOD_CAT2_(a, b) a##b
#define CVMOD_CAT_(a, b) CVMOD_CAT2_(a, b)
#define CVMOD_MARK_(kind, function, section_rom, ram, flags, dependency, name)                                  \
    static const struct cvmod_mark CVMOD_CAT_(cvmod_mark_, __COUNTER__)                                          \
        __attribute__((section(".cvmod"), used, aligned(4))) = {                                                \
            (kind), (void (*)(void))(function), (section_rom), (ram), (flags), dependency, name}

/* Runs `function` when the game's function at `ram` (in the game's section
 * whose ROM address is `section_rom`) is entered; _RETURN: when it returns. */
#define CVMOD_HOOK(function, section_rom, ram) CVMOD_MARK_(CVMOD_KIND_HOOK, function, section_rom, ram, 0, "", "")
#define CVMOD_HOOK_RETURN(function, section_rom, ram)                                                             \
    CVMOD_MARK_(CVMOD_KIND_HOOK, function, section_rom, ram, 1, "", "")

/* Runs `function` instead of the game's function at `ram`. */
#define CVMOD_REPLACE(function, section_rom, ram)                                                                 \
    CVMOD_MARK_(CVMOD_KIND_REPLACE, function, section_rom, ram, 0, "", "")

/* Runs `function` when the event `event` (a string) of the mod `dependency`
 * (a string; "." for this mod itself) is triggered. */
#define CVMOD_CALLBACK(function, dependency, event)                                                               \
    CVMOD_MARK_(CVMOD_KIND_CALLBACK, function, 0, 0, 0, dependency, event)

/* Declares an event of this mod: calling name() triggers it. */
#define CVMOD_EVENT(name)                                                                                          \
    void name(void);                                                                                               \
    CVMOD_MARK_(CVMOD_KIND_EVENT, 0, 0, 0, 0, "", #name)

/* Says that `function`, declared extern, is exported by the mod
 * `dependency` (a string), which mod.json lists among its dependencies. */
#define CVMOD_IMPORT(dependency, function) CVMOD_MARK_(CVMOD_KIND_IMPORT, 0, 0, 0, 0, dependency, #function)

#endif
