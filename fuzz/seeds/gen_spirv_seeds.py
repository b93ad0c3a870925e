#!/usr/bin/env python3
"""Writes the seeds of spirv_specializer_fuzz next to this script: a few of
the specializer tests' modules, each after 20 bytes holding the values of
SpecIds 0 to 4. Run by hand when the test modules change."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parents[1] / "tests" / "fixtures" / "spirv_specializer" / "fold"
SEEDS = {
    "branch_selection": (1, 5, 0, 0, 0),
    "switch_cases": (2, 0, 0, 0, 0),
    "phi_merge": (0, 0, 0, 0, 0),
    "nested_dead": (0, 1, 0, 0, 0),
    "ubershader_like": (0x0C192048, 0x00802CF0, 0xFC121824, 0xFF33FFFF, 5),
}


def main():
    folder = HERE / "spirv_specializer_fuzz"
    folder.mkdir(exist_ok=True)
    for name, values in SEEDS.items():
        module = (FIXTURES / f"{name}.spv").read_bytes()
        (folder / f"{name}.bin").write_bytes(struct.pack("<5I", *values) + module)


if __name__ == "__main__":
    main()
