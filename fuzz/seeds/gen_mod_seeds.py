#!/usr/bin/env python3
"""Writes the seeds of mod_symbols_fuzz and bps_patch_fuzz. Each input is a
32-bit little-endian length, that many bytes of the first file and the
second file after them:

- bps_patch_fuzz: source image, then patch: the committed pairs of
  tests/fixtures/bps with the patches gen.py made from them;
- mod_symbols_fuzz: "mod_syms.bin", then "mod_binary.bin": an empty symbol
  file, and one that fills every table (relocations of all four target
  kinds, a merged dependency, a fixed-address section) over a 96-byte binary.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
BPS_FIXTURES = HERE.parent.parent / "tests" / "fixtures" / "bps"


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


def main():
    out = HERE / "bps_patch_fuzz"
    out.mkdir(exist_ok=True)
    for source in sorted(BPS_FIXTURES.glob("*.source")):
        patch = source.with_suffix(".bps").read_bytes()
        (out / source.stem).write_bytes(seed(source.read_bytes(), patch))

    out = HERE / "mod_symbols_fuzz"
    out.mkdir(exist_ok=True)
    (out / "empty").write_bytes(seed(symbols(b"", []), b""))
    # Names: "core" 0..4, "extra" 4..9, "helper" 9..15, "tick" 15..19, "main" 19..23, "ready" 23..28.
    strings = b"coreextrahelpertickmainready"
    sections = [
        (0, 0, 0x80100000, 64, 16, [(0, 16), (16, 8), (32, 32)],
         [(0, 5, 0x20, 0x80000001), (4, 6, 0x20, 0x80000001), (16, 4, 0, 0xFFFFFFFE),
          (24, 2, 0, 0xFFFFFFFD), (40, 4, 0x100, 0x000A0000)]),
        (3, 64, 0x80200000, 32, 0, [(0, 32)], [(8, 2, 0, 0x80010000)]),
    ]
    full = symbols(strings, sections,
                   dependencies=[(0, 4), (4, 5), (0, 4)],
                   imports=[(9, 6, 2), (9, 6, 1)],
                   dependency_events=[(15, 4, 0), (15, 4, 1), (15, 4, 7)],
                   replacements=[(1, 0x1000, 0x80001000, 1)],
                   exports=[(0, 19, 4), (3, 0, 0)],
                   callbacks=[(1, 2), (0, 0)],
                   events=[(23, 5)],
                   hooks=[(2, 0x1000, 0x80001040, 1), (3, 0x000A0000, 0x80300000, 0)])
    (out / "every_table").write_bytes(seed(full, bytes(range(96))))


if __name__ == "__main__":
    main()
