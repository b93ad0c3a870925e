#pragma once
// Every function the translated game must call, and where in the game each
// call belongs. The static recompiler's output does not call them on its own:
// the places below are patched to call them (a hook at the named place of
// the game's code). A game that leaves one out still runs, without what
// that hook serves (the test game calls the overlay and task hooks only).
//
// The ROM-to-RAM copy routine, before it issues the copy:
//   cvrecomp::handle_overlay_load(rom, ram, size)  overlay_manager.h
//     loads and unloads the code sections the copy brings in or overwrites.
//
// The scheduler's graphics tasks (the pacing the console's RCP gave, and the
// aim words mouse aim and extended aim read):
//   cvrecomp::renderer::rcp_timing_task_start()              rcp_timing.h
//     before the scheduler submits a graphics task;
//   cvrecomp::renderer::rcp_timing_task_done(rdram)
//     after it receives the task's completion, before it forwards it;
//   cvrecomp::renderer::rcp_timing_wait_hook(rdram)
//     once per round of its polling wait.
//
// The screen-size request (the `full_height` enhancement):
//   cvrecomp::renderer::full_height_adjust(width, height)    renderer_binding.h
//     its result replaces the requested height.
//
// The aim (the `extended_aim` enhancement):
//   cvrecomp::renderer::extended_aim_begin(rdram, player)    renderer_binding.h
//   cvrecomp::renderer::extended_aim_apply(rdram)
//     before and after the game's clamp of a player's aim values;
//   cvrecomp::renderer::extended_aim_widen_value(rdram, game_value, screen_x)
//   cvrecomp::renderer::extended_aim_widen_limit(right_limit)
//     where the game places the reticle on the screen: the value, then the
//     right screen limit.
//
// Everything else the binding does runs without the game's help, on every
// display list the renderer context is handed (plix_context.h): the frame's
// prologue and the declared game rate (dl_prologue.h), the HUD relocation
// pass (hud_relocation.h), the display-list dump (dl_dump.h), and the
// microcodes the renderer identifies by the game's signatures
// (microcode_signatures.h).

#include "overlay_manager.h"
#include "rcp_timing.h"
#include "renderer_binding.h"
