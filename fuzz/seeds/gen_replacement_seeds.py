#!/usr/bin/env python3
"""Writes the seeds of the replacement image and low-mip cache targets from
the test fixtures (tests/fixtures/dds and tests/fixtures/low_mip): every DDS
and PNG file as it is, and every low-mip file behind a switch byte of 0 and,
for the two-pack files, of 1 (the path "a" already held)."""
import os
import shutil

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "tests", "fixtures")

images = os.path.join(here, "replacement_image_fuzz")
os.makedirs(images, exist_ok=True)
for name in sorted(os.listdir(os.path.join(fixtures, "dds"))):
    if name.endswith((".dds", ".png")):
        shutil.copyfile(os.path.join(fixtures, "dds", name), os.path.join(images, name))

low_mip = os.path.join(here, "low_mip_cache_fuzz")
os.makedirs(low_mip, exist_ok=True)
for name in sorted(os.listdir(os.path.join(fixtures, "low_mip"))):
    if not name.endswith(".bin"):
        continue
    with open(os.path.join(fixtures, "low_mip", name), "rb") as f:
        data = f.read()
    for switch in (0, 1) if name.startswith("pack_") else (0,):
        with open(os.path.join(low_mip, "%d_%s" % (switch, name)), "wb") as f:
            f.write(bytes([switch]) + data)
