#!/usr/bin/env python3
"""Writes the seeds of display_list_fuzz from the end-to-end display lists of
tests/fixtures/hle_list: a 32-bit little-endian start offset, then an RDRAM
image holding the fixture block at 0x8000, its list at 0x8400."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
fixtures = here.parent.parent / "tests" / "fixtures" / "hle_list"
out = here / "display_list_fuzz"
out.mkdir(exist_ok=True)
block_at, list_at = 0x8000, 0x8400
for name in ("f3d", "f3dex2"):
    block = (fixtures / (name + ".rdram")).read_bytes()
    (out / ("hle_list_" + name)).write_bytes(struct.pack("<I", list_at) + bytes(block_at) + block)
