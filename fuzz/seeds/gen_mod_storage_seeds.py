#!/usr/bin/env python3
"""Writes the seeds of mod_list_fuzz and mod_config_fuzz that are laid out at
the reader's size limit (json_file_inputs.h): a good file behind the layout
byte that asks for padding, with trailing spaces added until the top five bits
of the 32-bit FNV-1a of the bytes after that byte are clear, so that the
target pads it."""
import pathlib

here = pathlib.Path(__file__).resolve().parent

FILE_WITH_GOOD_BACKUP = 1
AT_LIMIT = 63 << 2
PAST_LIMIT = 62 << 2


def fnv1a(data: bytes) -> int:
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def padded(switches: int, text: bytes) -> bytes:
    while fnv1a(text) >> 27 != 0:
        text += b" "
    return bytes([switches | FILE_WITH_GOOD_BACKUP]) + text


for target, source in (("mod_list_fuzz", "list.json"), ("mod_config_fuzz", "config.json")):
    folder = here / target
    text = (folder / source).read_bytes()[1:]
    stem = source.removesuffix(".json")
    (folder / f"{stem}_at_limit.json").write_bytes(padded(AT_LIMIT, text))
    (folder / f"{stem}_past_limit.json").write_bytes(padded(PAST_LIMIT, text))
