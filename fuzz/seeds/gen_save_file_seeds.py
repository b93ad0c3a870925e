#!/usr/bin/env python3
"""Writes the seeds of save_file_fuzz: save files shorter than, exactly as
long as and longer than the target's 2048-byte image, in each layout of file
and backup, behind the target's byte of switches."""
import pathlib

here = pathlib.Path(__file__).resolve().parent / "save_file_fuzz"
here.mkdir(exist_ok=True)
FILE, BACKUP, FILE_AND_BACKUP, FOLDER_AND_BACKUP, SUBFOLDER = 0, 1, 2, 3, 4
pattern = bytes(range(256))
for name, switches, length in (
    ("short", FILE, 100),
    ("exact", FILE, 2048),
    ("long", FILE_AND_BACKUP, 3000),
    ("backup_only", BACKUP | SUBFOLDER, 2048),
    ("folder_in_place", FOLDER_AND_BACKUP, 512),
    ("empty", FILE_AND_BACKUP | SUBFOLDER, 0),
):
    (here / f"{name}.bin").write_bytes(bytes([switches]) + (pattern * 12)[:length])
