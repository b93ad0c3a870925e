#!/usr/bin/env python3
"""Writes the seeds of display_list_fuzz from the end-to-end display lists of
tests/fixtures/hle_list: two tasks of the fixture's microcode walking its
list. The fixture block is meant to lie at RDRAM 0x8000, the base its list
gives segment 6 in its first command, and everything else the list names is
segmented; here the block lies at RDRAM 0, its list at 0x400, with that one
base word moved to 0. The images are then a little over a kilobyte instead of
32 KiB of zero words (no-ops to both families) ahead of the block, which the
fuzzer's mutations spent most of their bytes on and whose walks ran to the
command budget. The header is the switches byte, the task count less one, and
per task the microcode's place in the target's list and the list's offset
(32-bit little endian). The second family's list is also walked from a short
list after the block that first sets a combiner sampling texel 0 (the SDK's
G_CC_DECALRGBA), so that its rectangle's tile is loaded and hashed: once as it
is, once drawn back into RDRAM with copies on the GPU."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
fixtures = here.parent.parent / "tests" / "fixtures" / "hle_list"
out = here / "display_list_fuzz"
out.mkdir(exist_ok=True)
fixture_base, list_offset = 0x8000, 0x400
list_at = list_offset
# Places in the target's microcode list: "2.0H, 02-12-97 (F3D SDK Unknown)"
# and "F3DEX2.fifo 2.08".
microcodes = {"f3d": 0, "f3dex2": 6}


def block_at_zero(name):
    # RDRAM holds native (little-endian) words; the base is word 1 of the
    # list's first command, the segment's.
    block = bytearray((fixtures / (name + ".rdram")).read_bytes())
    base_at = list_offset + 4
    if struct.unpack_from("<I", block, base_at)[0] != fixture_base:
        raise SystemExit(name + ": the list's first command does not give segment 6 the fixture's base")
    struct.pack_into("<I", block, base_at, 0)
    return bytes(block)


for name, microcode in microcodes.items():
    task = struct.pack("<BI", microcode, list_at)
    header = bytes([0, 1]) + task + task
    (out / ("hle_list_" + name)).write_bytes(header + block_at_zero(name))

# SETCOMBINE G_CC_DECALRGBA, then a branch to the fixture's list, on the
# first command boundary after the block.
block = block_at_zero("f3dex2")
prefix_at = (len(block) + 7) & ~7
prefix = struct.pack("<4I", 0xFCFFFFFF, 0xFFFCF279, 0xDE010000, list_at)
image = bytearray(prefix_at + len(prefix))
image[:len(block)] = block
image[prefix_at:] = prefix
task = struct.pack("<BI", microcodes["f3dex2"], prefix_at)
for name, switches in (("textured", 0), ("textured_to_ram", 3)):
    (out / ("hle_list_f3dex2_" + name)).write_bytes(bytes([switches, 1]) + task + task + image)
