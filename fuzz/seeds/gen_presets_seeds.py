#!/usr/bin/env python3
"""Writes the seeds of presets_fuzz into seeds/presets_fuzz: each preset file
of tests/fixtures/preset_json behind its kind byte, the older draw-call
forms, and a set of materials, draw-call presets and keys. Run from
anywhere; the output is committed."""

import json
import os

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "tests", "fixtures", "preset_json")
out = os.path.join(here, "presets_fuzz")
os.makedirs(out, exist_ok=True)


def write(name, kind, text):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([kind]) + text.encode())


for kind, name in enumerate(("scene", "material", "lights", "draw_call")):
    with open(os.path.join(fixtures, name + ".json")) as f:
        write(name, kind, f.read())

write("draw_call_older", 3, json.dumps({
    "enabled": True,
    "materialPresetName": "rough",
    "filter": {"textureHashes": [1, 2], "combine": 0xFC12182411223344, "otherModeL": 16,
               "enabledAttributes": -1},
}))

with open(os.path.join(fixtures, "material.json")) as f:
    material = json.load(f)
write("set", 4, json.dumps({
    "materials": {"rough": material, "plain": {"description": {}}},
    "drawCalls": {
        "a": {"enabled": True, "materialPresetName": "rough",
              "key": {"tmemHashes": [5, 6], "combineL": 1}, "mask": {"attribute": 0x180}},
        "b": {"enabled": True, "materialPresetName": "plain"},
        "c": {"enabled": True, "materialPresetName": "missing"},
    },
    "keys": [{"tmemHashes": [6, 5], "combineL": 1, "combineH": 2}, {"combine": 3}, {}],
}))
