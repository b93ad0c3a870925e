#!/usr/bin/env python3
"""Writes the seed archives of zip_archive_fuzz: small, so that mutations
stay cheap, with a stored, a deflated and two zstd entries between them.

Needs python3 and zstd (Debian packages); reuses the hand-written zip layout
of tests/fixtures/zip/gen.py for the method-93 entries.
"""
import importlib.util
import os
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "zip_fixtures", os.path.join(here, "..", "..", "tests", "fixtures", "zip", "gen.py"))
fixtures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures)

out = os.path.join(here, "zip_archive_fuzz")
os.makedirs(out, exist_ok=True)
manifest = b'{"game_id": "g", "id": "m", "display_name": "M", "version": "1.0.0", "authors": [], ' \
           b'"minimum_recomp_version": "0.1.0"}'
picture = bytes(range(64)) * 3
with zipfile.ZipFile(os.path.join(out, "stored_deflated.zip"), "w") as archive:
    archive.writestr("mod.json", manifest, zipfile.ZIP_STORED)
    archive.writestr("thumb.png", picture, zipfile.ZIP_DEFLATED)
fixtures.write_zip_by_hand(os.path.join(out, "zstd.zip"), [
    ("mod.json", 93, fixtures.zstd(manifest, "--content-size"), manifest),
    ("thumb.png", 93, fixtures.zstd(picture, "--no-content-size"), picture),
    ("patch.bps", 0, b"BPS1", b"BPS1"),
])
