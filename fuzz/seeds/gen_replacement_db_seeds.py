#!/usr/bin/env python3
"""Writes the seeds of replacement_db_fuzz: texture-pack databases
("plix.json") laid out by Python's json module as a pack's author's tools
would, with every key the reader knows, the older "plixv1" name, both
naming schemes, filters with backslashes and wildcards, paths that climb
out of the pack or name a drive, and values of the wrong type."""
import json
import pathlib

here = pathlib.Path(__file__).resolve().parent / "replacement_db_fuzz"

SEEDS = {
    "empty.json": {},
    "empty_configuration.json": {"configuration": {}},
    "full.json": {
        "configuration": {"autoPath": "plix", "configurationVersion": 3, "defaultOperation": "stream",
                          "defaultShift": "half", "hashVersion": 5},
        "textures": [
            {"path": "a.png", "hashes": {"plix": "00000000000000aa", "rice": ""}},
            {"path": "sub\\B", "hashes": {"plix": "0x00000000000000BB", "rice": "k"}, "operation": "preload",
             "shift": "none"},
            {"path": "", "hashes": {"plix": "0123456789abcdef", "rice": "key"}, "operation": "stall"},
            {"path": "", "hashes": {"plixv1": "0000000000000001"}},
        ],
        "operationFilters": [{"wildcard": "*", "operation": "stall"}, {"wildcard": "ui\\*", "operation": "preload"}],
        "shiftFilters": [{"wildcard": "?.png", "shift": "none"}, {"wildcard": "sub/*"}],
        "extraFiles": ["readme.txt"],
    },
    "rice.json": {
        "configuration": {"autoPath": "rice", "configurationVersion": 2, "hashVersion": 4},
        "textures": [
            {"hashes": {"plix": "0000000000000002", "rice": "key"}},
            {"hashes": {"plix": "0000000000000003", "rice": "k#2"}, "operation": "preload"},
        ],
    },
    "leaving_paths.json": {
        "textures": [
            {"path": "../a.png", "hashes": {"plix": "1"}},
            {"path": "/a", "hashes": {"plix": "2"}},
            {"path": "C:\\a.dds", "hashes": {"plix": "3"}},
            {"path": "sub/../../a", "hashes": {"plix": "4"}},
            {"path": "sub/../a", "hashes": {"plix": "5"}, "operation": "preload"},
            {"path": "a\u0000/../../x", "hashes": {"plix": "6"}},
        ]
    },
    "odd_values.json": {
        "configuration": {"configurationVersion": -1, "hashVersion": 4294967301.5, "autoPath": 1,
                          "defaultOperation": "STALL", "defaultShift": None},
        "textures": [{"path": "a", "hashes": {"plix": " -0x1", "plixv1": "2"}, "operation": 2, "shift": True}],
    },
    "wrong_type.json": {"textures": {"path": "a"}},
}

here.mkdir(parents=True, exist_ok=True)
for name, value in SEEDS.items():
    (here / name).write_text(json.dumps(value, indent=4, sort_keys=True) + "\n", encoding="utf-8")
