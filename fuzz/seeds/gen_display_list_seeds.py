#!/usr/bin/env python3
"""Writes the seeds of display_list_fuzz from the end-to-end display lists of
tests/fixtures/hle_list: two tasks of the fixture's microcode walking its
list, which lies at 0x8400 of an RDRAM image holding the fixture block at
0x8000. The header is the switches byte, the task count less one, and per
task the microcode's place in the target's list and the list's offset
(32-bit little endian). The second family's list is also walked from a
short list at 0x9000 that first sets a combiner sampling texel 0 (the SDK's
G_CC_DECALRGBA), so that its rectangle's tile is loaded and hashed: once
as it is, once drawn back into RDRAM with copies on the GPU."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
fixtures = here.parent.parent / "tests" / "fixtures" / "hle_list"
out = here / "display_list_fuzz"
out.mkdir(exist_ok=True)
block_at, list_at = 0x8000, 0x8400
# Places in the target's microcode list: "2.0H, 02-12-97 (F3D SDK Unknown)"
# and "F3DEX2.fifo 2.08".
microcodes = {"f3d": 0, "f3dex2": 6}
for name, microcode in microcodes.items():
    block = (fixtures / (name + ".rdram")).read_bytes()
    task = struct.pack("<BI", microcode, list_at)
    header = bytes([0, 1]) + task + task
    (out / ("hle_list_" + name)).write_bytes(header + bytes(block_at) + block)

# SETCOMBINE G_CC_DECALRGBA, then a branch to the fixture's list; RDRAM holds
# native (little-endian) words.
prefix_at = 0x9000
prefix = struct.pack("<4I", 0xFCFFFFFF, 0xFFFCF279, 0xDE010000, list_at)
block = (fixtures / "f3dex2.rdram").read_bytes()
image = bytearray(prefix_at + len(prefix))
image[block_at:block_at + len(block)] = block
image[prefix_at:] = prefix
task = struct.pack("<BI", microcodes["f3dex2"], prefix_at)
for name, switches in (("textured", 0), ("textured_to_ram", 3)):
    (out / ("hle_list_f3dex2_" + name)).write_bytes(bytes([switches, 1]) + task + task + image)
