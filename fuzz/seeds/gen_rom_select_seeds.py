#!/usr/bin/env python3
"""Writes the seeds of rom_select_fuzz: the target's registered 64-byte image
(title "CORVANE TEST" at 0x20) in each byte order the program accepts, as the
user's file and as the stored copy, and near misses of it (another title,
another revision, cut short, an unknown first word)."""
import pathlib

here = pathlib.Path(__file__).resolve().parent / "rom_select_fuzz"

image = bytearray(64)
image[0:4] = bytes([0x80, 0x37, 0x12, 0x40])
image[0x20:0x2C] = b"CORVANE TEST"
image = bytes(image)


def swapped_16(data: bytes) -> bytes:
    return b"".join(data[i + 1:i + 2] + data[i:i + 1] for i in range(0, len(data), 2))


def little_32(data: bytes) -> bytes:
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


REGISTERED, OTHER_ID, AS_STORED = 0, 1, 8
revision = image[:0x3F] + b"\x01"
seeds = {
    "big_endian": (REGISTERED, image),
    "swapped_16": (REGISTERED, swapped_16(image)),
    "little_32": (REGISTERED, little_32(image)),
    "odd_size": (REGISTERED, little_32(image)[:61]),
    "wrong_revision": (REGISTERED, revision),
    "wrong_game": (REGISTERED, image[:0x20] + b"OTHER GAME  " + image[0x2C:]),
    "short_title": (REGISTERED, image[:0x24]),
    "head_only": (REGISTERED, image[:3]),
    "unknown_order": (REGISTERED, b"\x12\x40\x80\x37" + image[4:]),
    "unregistered": (OTHER_ID, image),
    "stored": (AS_STORED, image),
    "stored_revision": (AS_STORED, revision),
}
here.mkdir(exist_ok=True)
for name, (switches, data) in seeds.items():
    (here / f"{name}.z64").write_bytes(bytes([switches]) + data)
