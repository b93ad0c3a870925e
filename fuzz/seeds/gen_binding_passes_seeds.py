#!/usr/bin/env python3
"""Writes the seeds of binding_passes_fuzz: lists at the start of an image
that RDRAM holds at 0x100000 (native, little-endian words), calling HUD
elements and unknown sub-lists of the same image that draw one texture
rectangle each, in and out of the HUD screen regions. The header is the
switches byte (bit 0 full height), the extra width and the list's command
index (16-bit little endian)."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
out = here / "binding_passes_fuzz"
out.mkdir(exist_ok=True)
image_at = 0x80100000
CALL, BRANCH, END = 0xDE000000, 0xDE010000, 0xDF000000
HEALTH_BACKING, HEALTH_DIGITS, BACKING_TEAM_B, RETICLE = 0x801BCE30, 0x800F2B50, 0x801BCF50, 0x801C8470


def rectangle_list(ulx, uly, lrx, lry):
    """Texture rectangle in quarter pixels with its two halves, then the end."""
    return [0xE4000000 | lrx << 12 | lry, ulx << 12 | uly, 0xE1000000, 0, 0xF1000000, 0, END, 0]


def image(main, subs):
    """The main list at 0, each sub-list at 0x100 * (its place + 1)."""
    words = main + [0] * (0x40 - len(main))
    for sub in subs:
        words += sub + [0] * (0x40 - len(sub))
    return struct.pack("<%dI" % len(words), *words)


def header(switches, extra, index=0):
    return bytes([switches, extra]) + struct.pack("<H", index)


health_fill = rectangle_list(80, 688, 360, 880)
team_b_fill = rectangle_list(928, 700, 1152, 860)
seeds = {
    "single_set": header(1, 42) + image(
        [CALL, HEALTH_BACKING, CALL, image_at + 0x100, CALL, HEALTH_DIGITS, CALL, RETICLE, END, 0], [health_fill]),
    "team_set": header(0, 0) + image(
        [CALL, HEALTH_BACKING, CALL, image_at + 0x100, CALL, BACKING_TEAM_B, END, 0], [team_b_fill]),
    "segments_and_branch": header(0, 96) + image(
        [0xDB060018, image_at & 0xFFFFFF, CALL, 0x06000100, BRANCH, 0x06000200],
        [health_fill, [CALL, HEALTH_BACKING, 0x06000204, 0x00060402, 0x05000204, 0, END, 0]]),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
