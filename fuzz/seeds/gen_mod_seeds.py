#!/usr/bin/env python3
"""Writes the seeds of mod_symbols_fuzz, bps_patch_fuzz and mod_load_fuzz.
Each input of the first two is a 32-bit little-endian length, that many bytes
of the first file and the second file after them:

- bps_patch_fuzz: source image, then patch: the committed pairs of
  tests/fixtures/bps with the patches gen.py made from them;
- mod_symbols_fuzz: "mod_syms.bin", then "mod_binary.bin": an empty symbol
  file, and one that fills every table (relocations of all four target
  kinds, a merged dependency, a fixed-address section) over a 96-byte binary.

An input of mod_load_fuzz is a byte of switches, then "mod.json",
"mod_syms.bin" and "mod_binary.bin" of two mod folders, each a 32-bit
little-endian length and the bytes:

- the test game's hook mod (tests/fixtures/mips_mods/testgame_mod) with the
  options it reads, alone and beside the corpus mod of the recompiler's tests;
- a pair made here that uses every link between two mods and the base game:
  the first exports a function, declares an event, replaces a base function
  and hooks the hookable one; the second requires the first, imports its
  function, a base export and a config function of the mod API, calls a base
  function, takes the first's event and hooks the hookable function's return;
- variants of the pair: the first missing, the required version too high, an
  import of a name the first does not export, both mods of one id, hooks and
  callbacks on functions that are not there;
- the symbol file that fills every table, of mod_symbols_fuzz;
- a fixed-address section whose word relocation lies outside guest memory,
  and one whose word crosses a word boundary.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parent.parent / "tests" / "fixtures"
BPS_FIXTURES = FIXTURES / "bps"
MIPS_MODS = FIXTURES / "mips_mods"

# The test game's ids and where its hookable function lies (its boot segment
# at ROM 0x1000, linked at 0x80000400; the function 0x400 into it).
GAME_ID = "corvane_testgame"
BOOT_ROM = 0x1000
BOOT_RAM = 0x80000400
HOOKABLE_RAM = BOOT_RAM + 0x400

# Relocation types and targets of the symbol file.
R_32, R_26 = 2, 4
LOCAL, IMPORT, EVENT = 0x80000000, 0xFFFFFFFE, 0xFFFFFFFD


def seed(first, second):
    return struct.pack("<I", len(first)) + first + second


def symbols(strings, sections, dependencies=(), imports=(), dependency_events=(), replacements=(), exports=(),
            callbacks=(), events=(), hooks=()):
    strings = strings + b"\0" * (-len(strings) % 4)
    out = b"PELLSYMS" + struct.pack("<11I", 1, len(sections), len(dependencies), len(imports),
                                    len(dependency_events), len(replacements), len(exports), len(callbacks),
                                    len(events), len(hooks), len(strings)) + strings
    for flags, rom, ram, size, bss, functions, relocs in sections:
        out += struct.pack("<7I", flags, rom, ram, size, bss, len(functions), len(relocs))
        out += b"".join(struct.pack("<2I", *f) for f in functions)
        out += b"".join(struct.pack("<IB3xII", *r) for r in relocs)
    out += b"".join(struct.pack("<3I", 0, *d) for d in dependencies)
    for table in (imports, dependency_events):
        out += b"".join(struct.pack("<3I", *r) for r in table)
    out += b"".join(struct.pack("<4I", *r) for r in replacements)
    out += b"".join(struct.pack("<3I", *r) for r in exports)
    out += b"".join(struct.pack("<2I", *r) for r in callbacks)
    out += b"".join(struct.pack("<2I", *r) for r in events)
    out += b"".join(struct.pack("<4I", *r) for r in hooks)
    return out


def words(*values):
    return b"".join(struct.pack(">I", v) for v in values)


def manifest(mod_id, extra=""):
    return ('{"game_id": "%s", "id": "%s", "display_name": "Mod %s", "version": "1.2.0", "authors": ["A"], '
            '"minimum_recomp_version": "0.0.0", "enabled_by_default": true%s}' % (GAME_ID, mod_id, mod_id, extra)).encode()


def load_seed(switches, first=(b"", b"", b""), second=(b"", b"", b"")):
    out = bytes([switches])
    for part in first + second:
        out += struct.pack("<I", len(part)) + part
    return out


JR_RA, NOP = 0x03E00008, 0


def names(*texts):
    """The string data and the (start, size) of each text."""
    data, spans = b"", []
    for text in texts:
        spans.append((len(data), len(text)))
        data += text.encode()
    return data, spans


def first_mod(export="shared", hook_function=2, replace_ram=BOOT_RAM):
    strings, (shared, ready) = names(export, "ready")
    code = words(0x24020005, JR_RA, NOP, NOP,                      # 0: addiu v0, zero, 5
                 JR_RA, NOP, NOP, NOP,                              # 16: the replacement
                 0x27BDFFE8, 0xAFBF0014, 0x0C000000, NOP,           # 32: the hook, raising "ready"
                 0x8FBF0014, JR_RA, 0x27BD0018)
    section = (0, 0, 0x80200000, len(code), 0, [(0, 16), (16, 16), (32, 28)], [(40, R_26, 0, EVENT)])
    syms = symbols(strings, [section], replacements=[(1, BOOT_ROM, replace_ram, 0)],
                   exports=[(0, *shared)], events=[ready], hooks=[(hook_function, BOOT_ROM, HOOKABLE_RAM, 0)])
    return syms, code


def second_mod(imported="shared", callback_function=1):
    strings, (first, star, shared, base, config, ready) = names(
        "first", "*", imported, "fuzz_base_export", "recomp_get_config_u32", "ready")
    code = words(0x27BDFFE8, 0xAFBF0014,
                 0x0C000000, NOP,                                   # 8: the first's function
                 0x0C000000, NOP,                                   # 16: the base export
                 0x0C000000, NOP,                                   # 24: the config function
                 0x0C000000, NOP,                                   # 32: base function 2
                 0x8FBF0014, JR_RA, 0x27BD0018, NOP, NOP, NOP,
                 JR_RA, NOP,                                        # 64: callback and return hook
                 0x80200000)                                        # 72: a word pointing at function 0
    relocs = [(8, R_26, 0, IMPORT), (16, R_26, 1, IMPORT), (24, R_26, 2, IMPORT), (32, R_26, 0x200, BOOT_ROM),
              (72, R_32, 0, LOCAL | 0)]
    section = (0, 0, 0x80200000, len(code), 8, [(0, 52), (64, 8)], relocs)
    syms = symbols(strings, [section], dependencies=[first, star],
                   imports=[(*shared, 0), (*base, 1), (*config, 1)], dependency_events=[(*ready, 0)],
                   callbacks=[(0, callback_function)], hooks=[(1, BOOT_ROM, HOOKABLE_RAM, 1)])
    return syms, code


COUNT_OPTION = (', "config_schema": {"options": [{"id": "count", "name": "Count", "description": "", '
                '"type": "Number", "min": -100, "max": 100, "step": 1, "precision": 0, "percent": false, '
                '"default": 3}]}')


def write_load_seeds(out):
    out.mkdir(exist_ok=True)
    hook_options = COUNT_OPTION[:-2] + (', {"id": "colour", "name": "Colour", "description": "", "type": "Enum", '
                                        '"options": ["red", "green", "blue"], "default": "green"}, '
                                        '{"id": "greeting", "name": "Greeting", "description": "", '
                                        '"type": "String", "default": "hi"}]}')
    hooker = (manifest("hooker", hook_options), (MIPS_MODS / "testgame_mod" / "mod_syms.bin").read_bytes(),
              (MIPS_MODS / "testgame_mod" / "mod_binary.bin").read_bytes())
    corpus = (manifest("corpus"), (MIPS_MODS / "corpus" / "mod_syms.bin").read_bytes(),
              (MIPS_MODS / "corpus" / "mod_binary.bin").read_bytes())
    (out / "hook_mod").write_bytes(load_seed(0x07, hooker))
    (out / "hook_mod_loaded_twice").write_bytes(load_seed(0x87, hooker))
    (out / "hook_mod_and_corpus").write_bytes(load_seed(0x3F, hooker, corpus))

    requires_first = ', "dependencies": ["first:1.0.0"]' + COUNT_OPTION
    first = (manifest("first"), *first_mod())
    second = (manifest("second", requires_first), *second_mod())
    (out / "linked_pair").write_bytes(load_seed(0xBF, first, second))
    (out / "linked_pair_enabled_by_hand").write_bytes(load_seed(0x7F, first, second))
    (out / "second_without_first").write_bytes(load_seed(0x38, first, second))
    (out / "first_too_old").write_bytes(
        load_seed(0x3F, first, (manifest("second", ', "dependencies": ["first:1.3.0"]'), *second_mod())))
    (out / "import_not_exported").write_bytes(load_seed(0x3F, first, (second[0], *second_mod("absent"))))
    (out / "one_id_twice").write_bytes(load_seed(0x3F, first, (manifest("first"), *second_mod())))
    (out / "replacement_of_no_function").write_bytes(
        load_seed(0x3F, (first[0], *first_mod(replace_ram=BOOT_RAM + 0x10)), second))
    (out / "hook_and_callback_past_the_functions").write_bytes(
        load_seed(0x3F, (first[0], *first_mod(hook_function=3)), (second[0], *second_mod(callback_function=2))))
    (out / "every_table").write_bytes(load_seed(
        0x07, (manifest("every", ', "optional_dependencies": ["core", "extra"]'), every_table(BOOT_ROM), bytes(range(96)))))
    for name, ram in (("fixed_section_word_outside_guest_memory", 0xA0000000),
                      ("fixed_section_word_misaligned", 0x80100002)):
        syms = symbols(b"", [(3, 0, ram, 4, 0, [], [(0, R_32, 0, LOCAL | 0)])])
        (out / name).write_bytes(load_seed(0x07, (manifest("first"), syms, bytes(4))))


def every_table(base_rom):
    """A symbol file that fills every table, over a 96-byte binary;
    `base_rom` is the ROM address of the base section it refers to."""
    # Names: "core" 0..4, "extra" 4..9, "helper" 9..15, "tick" 15..19, "main" 19..23, "ready" 23..28.
    strings = b"coreextrahelpertickmainready"
    sections = [
        (0, 0, 0x80100000, 64, 16, [(0, 16), (16, 8), (32, 32)],
         [(0, 5, 0x20, 0x80000001), (4, 6, 0x20, 0x80000001), (16, 4, 0, 0xFFFFFFFE),
          (24, 2, 0, 0xFFFFFFFD), (40, 4, 0x100, base_rom)]),
        (3, 64, 0x80200000, 32, 0, [(0, 32)], [(8, 2, 0, 0x80010000)]),
    ]
    return symbols(strings, sections,
                   dependencies=[(0, 4), (4, 5), (0, 4)],
                   imports=[(9, 6, 2), (9, 6, 1)],
                   dependency_events=[(15, 4, 0), (15, 4, 1), (15, 4, 7)],
                   replacements=[(1, 0x1000, 0x80001000, 1)],
                   exports=[(0, 19, 4), (3, 0, 0)],
                   callbacks=[(1, 2), (0, 0)],
                   events=[(23, 5)],
                   hooks=[(2, 0x1000, 0x80001040, 1), (3, base_rom, 0x80300000, 0)])


def main():
    out = HERE / "bps_patch_fuzz"
    out.mkdir(exist_ok=True)
    for source in sorted(BPS_FIXTURES.glob("*.source")):
        patch = source.with_suffix(".bps").read_bytes()
        (out / source.stem).write_bytes(seed(source.read_bytes(), patch))

    out = HERE / "mod_symbols_fuzz"
    out.mkdir(exist_ok=True)
    (out / "empty").write_bytes(seed(symbols(b"", []), b""))
    (out / "every_table").write_bytes(seed(every_table(0x000A0000), bytes(range(96))))

    write_load_seeds(HERE / "mod_load_fuzz")


if __name__ == "__main__":
    main()
