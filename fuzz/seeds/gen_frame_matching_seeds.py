#!/usr/bin/env python3
"""Writes the seeds of frame_matching_fuzz: the frames of the matching tests
(tests/renderer/app/frame_matching_test.cpp, drawcall_matching_test.cpp,
frame_matching_ranges_test.cpp) in the target's operations. The header is
the state count and switches, the slots of each state and the blend weight;
then operations on the frame in the current slot, starting at slot 0."""
import pathlib

here = pathlib.Path(__file__).resolve().parent
out = here / "frame_matching_fuzz"
out.mkdir(exist_ok=True)


def u8(value):
    return value & 0xFF


def group(ident=255, order=1, tile=2, vert=0, tc=0, decompose=1, mirrored=0, parts=(2, 2, 2, 2)):
    """Id 255 is the default record (id 0xFFFFFFFF), 0 ungrouped."""
    modes = order | tile << 1 | vert << 3 | tc << 4 | decompose << 6 | mirrored << 7
    pos, rot, sca, skew = parts
    return bytes([ident, modes, pos | rot << 2 | sca << 4 | skew << 6])


NEXT = bytes([0])


def world(x=0, y=0, z=0, g=group()):
    return bytes([1, u8(x), u8(y), u8(z)]) + g


def vertices(*points):
    """Points of x, y, z, s, t."""
    data = bytes([2, len(points)])
    for point in points:
        data += bytes(u8(v) for v in point)
    return data


def view(x=0, y=0, z=0, element1=0, g=group()):
    return bytes([3, u8(x), u8(y), u8(z), u8(element1)]) + g


def pair(colour=0, wide=0, depth=0):
    return bytes([4, colour, wide, depth])


def projection(view_index=0, kind=1):
    """Kind 1 perspective, 2 orthographic, 3 rectangle, 4 triangle."""
    return bytes([5, view_index, kind - 1])


def draw_call(first, last, lit=True, triangles=2, other=False, tile_start=0, tile_count=0, face=0):
    flags = int(lit) | triangles << 1 | int(other) << 3
    return bytes([6, first, last, flags, tile_start, tile_count, face])


def tile(uls=0, ult=0, mask=0, mode=0, texture=0x34):
    return bytes([7, u8(uls), u8(ult), mask, mode, texture])


def look_at(x, y):
    return bytes([8, u8(x), u8(y)])


def look_at_value(value, face):
    return bytes([9, value & 0xFF, value >> 8, face])


def count(which, value):
    """Which: 0 the pairs in use, 1 the last pair's projections, 2 its last
    projection's draw calls."""
    return bytes([10, which, value])


def index(which, entry, value):
    """Which: 0 a world transform's group, 1 a view transform's group, 2 a
    world transform's first vertex."""
    return bytes([11, which, entry, value])


def shorten(which):
    """Which: world transforms, world groups, first vertices, view
    estimates, view groups, groups, tiles, positions."""
    return bytes([12, which])


def header(states, weight=128, wide=False):
    """`states`: the slots of each state, one or two."""
    data = bytes([(len(states) - 2) | int(wide) << 2])
    slot_bytes = []
    for slots in states:
        byte = slots[0]
        if len(slots) > 1:
            byte |= slots[1] << 2 | 0x10
        slot_bytes.append(byte)
    slot_bytes += [0] * (4 - len(slot_bytes))
    return data + bytes(slot_bytes) + bytes([weight])


def frame(*operations):
    return b"".join(operations)


ID7_ORDER0 = group(7, order=0)
ID7 = group(7)
ID9 = group(9)
ONE_DRAW = pair() + projection() + draw_call(1, 1)

seeds = {
    # The id pass: equal ids pair in index order; ORDER 1 waits for draw
    # calls.
    "id_pass": header([[0], [1]]) + frame(
        world(0, g=ID7_ORDER0), world(1, g=ID7_ORDER0), world(g=ID9), pair(), projection(), draw_call(1, 3),
        NEXT,
        world(0, g=ID7_ORDER0), world(1, g=ID7_ORDER0), world(2, g=ID7_ORDER0), world(g=ID9), pair(),
        projection(), draw_call(1, 4)),
    # Velocities of vertices that moved under VERT 1 and TC 1.
    "velocities": header([[0], [1]]) + frame(
        world(g=group(7, order=0, vert=1, tc=1)), vertices((1, 2, 3, 10, 20), (4, 5, 6, 0, 0)), ONE_DRAW,
        NEXT,
        world(g=group(7, order=0, vert=1, tc=1)), vertices((1, 2, 3, 8, 16), (4, 5, 9, 0, 0)), ONE_DRAW),
    # World transforms paired along equal spans of joined draw calls.
    "spans": header([[0], [1]]) + frame(
        world(), world(g=ID7), world(g=ID7), world(g=ID7), pair(), projection(), draw_call(2, 4),
        NEXT,
        world(), world(), world(), world(), world(g=ID7), world(g=ID7), world(g=ID7), pair(), projection(),
        draw_call(5, 7)),
    # A wrapping tile scrolling across three frames.
    "scrolling_tile": header([[0], [1], [2]]) + frame(
        world(), tile(112, mask=32), pair(), projection(), draw_call(1, 1, tile_count=1),
        NEXT,
        world(), tile(120, mask=32), pair(), projection(), draw_call(1, 1, tile_count=1),
        NEXT,
        world(), tile(0, mask=32), pair(), projection(), draw_call(1, 1, tile_count=1)),
    # LookAt values 5 and 9: record 1 pairs with record 2.
    "look_ats": header([[0], [1]]) + frame(
        world(), vertices((0, 0, 0, 0, 0), (1, 0, 0, 0, 0), (0, 1, 0, 0, 0)),
        look_at_value(9, 0), look_at_value(0, 1), look_at_value(0, 2),
        look_at(0, 0), look_at(1, 1), look_at(2, 2), pair(), projection(), draw_call(1, 1, triangles=1),
        NEXT,
        world(), vertices((0, 0, 0, 0, 0), (1, 0, 0, 0, 0), (0, 1, 0, 0, 0)),
        look_at_value(5, 0), look_at_value(0, 1), look_at_value(0, 2),
        look_at(0, 0), look_at(1, 1), look_at(2, 2), pair(), projection(), draw_call(1, 1, triangles=1)),
    # Camera groups: the current camera pairs with the nearest of three.
    "camera_groups": header([[0], [1]], wide=True) + frame(
        pair(), view(5), projection(1), view(1), projection(2), view(0, element1=16), projection(3),
        NEXT,
        pair(), view(), projection(1)),
    # A camera group over two frames against one.
    "two_frame_group": header([[0], [1, 2]]) + frame(
        world(g=ID7), world(g=ID7), world(g=ID7), pair(), projection(), draw_call(1, 1), draw_call(2, 3),
        NEXT,
        world(g=ID7), pair(), projection(), draw_call(1, 1),
        NEXT,
        world(g=ID7), world(g=ID7), world(g=ID7), pair(), projection(), draw_call(2, 3)),
    # A draw call over world transforms past the current frame's, beside one
    # within them.
    "world_range_past": header([[0], [1]]) + frame(
        world(g=ID7), world(g=ID7), tile(), tile(), pair(), projection(),
        draw_call(1, 1, tile_count=1), draw_call(1, 2, tile_start=1, tile_count=1),
        NEXT,
        world(1, g=ID7), tile(), tile(), pair(), projection(),
        draw_call(1, 1, tile_count=1), draw_call(1, 2, tile_start=1, tile_count=1)),
    # Counts, indices and lists that name what the frame did not record.
    "spoiled_records": header([[0], [1], [0]]) + frame(
        world(g=ID7), tile(), pair(), projection(), draw_call(1, 1, tile_count=2),
        NEXT,
        world(g=ID7), tile(), pair(), projection(), draw_call(1, 1, tile_count=2),
        count(0, 3), count(1, 2), count(2, 5), index(0, 1, 9), index(1, 0, 9), index(2, 1, 40), shorten(0),
        shorten(3)),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
