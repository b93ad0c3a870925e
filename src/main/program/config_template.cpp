// The commented config.toml written when none exists. It is the user's only
// documentation at hand, so every key is present with its default and range.

#include "config_private.h"

namespace cvrecomp {

// The literal ends only at the `)toml"` delimiter, so the TOML needs no escapes for its many
// quotes, and the view points at static storage that stays valid for the whole run. The text ends
// in a newline before the delimiter, so the written file does too. Every [enhancements] switch is
// false and active is "enhanced": the switches matter only under "custom", so a fresh file leaves
// the enhanced profile in charge. The defaults and ranges quoted here are the user's only
// reference, so a change to how a key is read or bounded needs the matching change in this text.
const std::string_view default_config_text = R"toml(# Corvane Recompiled configuration.
#
# What each enhancement does, and which of them act only where the game calls them:
# docs/enhancements.md in the project's source.
#
# This file is written again with these defaults whenever it is missing, so
# deleting it restores them. If it fails to parse, the game prints a warning on
# standard error and starts with these defaults instead of refusing to start.

[profile]
# "enhanced" (the default) is a curated set of quality-of-life changes.
# "vanilla" turns every enhancement off: the console's own behaviour, and the
#   baseline for comparing against it.
# "custom" reads the [enhancements] table below key by key.
active = "enhanced"

[enhancements]
# Only consulted when the active profile is "custom".
input_latching = false

# Renders the 3D scene at the window's resolution through the renderer instead
# of the console's native 320x240.
high_resolution = false

# Widens the 3D scene's field of view to fill the window's aspect ratio instead
# of staying 4:3 (pillarboxed).
widescreen = false

# Removes the 20-line letterbox during missions (renders the full 320x240
# frame).
full_height = false

# Re-anchors the in-mission HUD to the true window borders: the health cluster
# to the bottom-left, the bomb gauge to the bottom-right, each keeping its
# margin. The cutscene radio box stays where the game draws it. Only meaningful
# together with widescreen (which creates the gap) and full_height (which
# exposes the 20 extra lines).
hud_relocation = false

# Lets the aiming reticle reach the whole visible viewport instead of stopping
# at the +-128 / +-84 rails, scaled by how far the view opened (+-170 at 16:9,
# +-100 vertically). This changes what can be aimed at, not only the look. The
# horizontal half needs widescreen and hud_relocation; the vertical half needs
# full_height.
extended_aim = false

# Experimental: renders at the display's refresh rate through the renderer's
# frame interpolation while the game logic keeps its paced rate. Some effects
# show known artefacts (the lock-on effect, bullet trails), which is why the
# enhanced profile leaves it off. Off presents one frame per game step, as the
# console does.
high_framerate = false

[tuning]
# Fidelity settings, not enhancements: see the RCP timing of the game's
# renderer binding for how the graphics-task budget is used.
# rcp_frame_ms: milliseconds per graphics task, at most 1000; 0 selects the
# built-in timing model. The environment variable CV_RCP_FRAME_MS still
# overrides this value when it is set.
rcp_frame_ms = 0.0

[input]
# Analog-stick response shaping is tuning for the host's input devices, not an
# enhancement: it applies in every profile, vanilla included. It shapes how the
# host stick maps onto the console stick's range, never what the game does with
# the result. Out-of-range values are clamped, with a warning.

# Radial deadzone: stick travel below this magnitude is ignored.
# Range [0.0, 0.9].
stick_deadzone = 0.15

# Exponent applied after the deadzone rescale. 1.0 is linear; above 1.0 gives
# finer control near the centre without changing full deflection.
# Range [0.25, 4.0].
stick_curve = 1.0

# Multiplier applied after the curve. Above 1.0 reaches full deflection before
# the stick is at its end; below 1.0 caps short of full deflection.
# Range [0.1, 3.0].
stick_sensitivity = 1.0

# Clicking the window captures the pointer and mouse motion steers (added to
# the control stick); Esc releases the capture. While captured, the left, right
# and middle buttons are Z, A and B (left fires).
mouse_aim = true

# Multiplier on mouse-derived aiming. Range [0.05, 20.0].
mouse_sensitivity = 1.0

# "positional" (the default) drives the reticle to follow the mouse one to one,
# closed-loop on the game's own reticle position (docs/mouse-aim.md explains
# how). "velocity" maps mouse speed to stick deflection, so the reticle drifts
# while the mouse moves.
mouse_mode = "positional"

# Inverts the vertical mouse axis in both modes. Off means mouse up is reticle
# up; on restores the game's own flight-style inverted aim.
mouse_invert_y = false

# Multiplayer port assignment. Keyboard and mouse are always controller 1
# (port 0). Pads take ports in connection order starting at this port, lowest
# free port first, and keep them until unplugged. 0 puts the first pad on
# port 0 as well, merged with keyboard and mouse (single-player behaviour);
# 1 gives the keyboard player 1 and pads players 2 to 4. Range [0, 3].
pad_start_port = 0

# How many controller ports are reported to the game. The game offers its team
# and battle multiplayer modes only when it sees at least 2, and checks once at
# start. 0 is automatic: port 0 always, ports 1 to 3 while a pad is assigned to
# them. 1 to 4 reports exactly that many whatever is plugged in, so multiplayer
# can be reached with fewer pads than players (empty ports never press
# anything). Range [0, 4].
ports = 0
)toml";

} // namespace cvrecomp
