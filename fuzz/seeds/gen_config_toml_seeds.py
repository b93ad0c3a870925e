#!/usr/bin/env python3
"""Writes the seeds of config_toml_fuzz: the commented defaults the program
writes when config.toml is missing (taken from src/main/program/config_template.cpp),
and variants with every setting changed, out of range or of the wrong type,
each behind a byte of switches and its command-line arguments."""
import pathlib
import re

here = pathlib.Path(__file__).resolve().parent
repo = here.parent.parent
template = re.search(r'R"toml\((.*)\)toml"', (repo / "src/main/program/config_template.cpp").read_text(), re.S).group(1)

custom = """[profile]
active = "custom"
[enhancements]
input_latching = true
high_resolution = true
widescreen = true
full_height = true
hud_relocation = true
extended_aim = true
high_framerate = true
[tuning]
rcp_frame_ms = 16.5
[input]
stick_deadzone = 0.9
stick_curve = 0.25
stick_sensitivity = 3.0
mouse_aim = false
mouse_sensitivity = 20.0
mouse_mode = "velocity"
mouse_invert_y = true
pad_start_port = 3
ports = 4
"""
out_of_range = """unknown_root = 1
[profile]
active = "Vanilla"
[enhancements]
widescreen = 1
other = true
[tuning]
rcp_frame_ms = -inf
[input]
stick_deadzone = nan
stick_curve = -1e308
stick_sensitivity = 1e308
mouse_sensitivity = 0
mouse_mode = 3
pad_start_port = -9223372036854775808
ports = 9223372036854775807
"""
wrong_types = """profile = "vanilla"
[enhancements]
high_resolution = "yes"
[input]
stick_deadzone = [0.1]
mouse_aim = { on = true }
ports = 2.0
pad_start_port = 1979-05-27
"""


def seed(switches: int, arguments: list[str], text: str) -> bytes:
    return bytes([switches | len(arguments)]) + "".join(a + "\n" for a in arguments).encode() + text.encode()


seeds = {
    "defaults": seed(0, [], template),
    "custom": seed(0, [], custom),
    "out_of_range": seed(0, [], out_of_range),
    "wrong_types": seed(0, [], wrong_types),
    "profile_override": seed(0, ["--profile", "vanilla"], custom),
    "named_file": seed(0, ["--config", "config.toml", "--profile", "bogus"], template),
    "missing_file": seed(8, ["--config", "other.toml"], ""),
    "missing_default": seed(8, [], ""),
}
for name, data in seeds.items():
    (here / "config_toml_fuzz" / f"{name}.toml").write_bytes(data)
