#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target into fuzz/corpus/ (or the folder given).

Each seed is one operation in the input layout described at the top of
projection_fuzzer.cpp, named after what it exercises. The same folder keeps, and this
script leaves alone, inputs that once failed ("finding-"), so that every run replays them,
and the inputs of longer fuzz runs merged down to those that add coverage ("cov-" and
libFuzzer's hash, from `vantrics_fuzz -merge=1`).
"""

import os
import struct
import sys

NEAREST, LINEAR, DIAGNOSTIC, MASK, RESIZE, VOLUME, GEOMETRY, BACK_GEOMETRY = range(8)

ALONE, WITH_OTHER, WITH_SLICE, IS_SLICE = range(4)
PRIOR_FITS, SLICE_SHARED, PROJECT_TWICE = 4, 8, 16

NAN = float("nan")
INF = float("inf")


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def f32(v):
    return struct.pack("<f", v)


def raw_angle(value):
    return u8(0) + f32(value)


def diagonal_neighbour(base_index, ulps):
    # kind 3: one of 45, 135, 225, 315, -45, -135, 405, 3645, moved by `ulps` floats
    return u8(3) + u8(base_index) + u8(ulps)


def near_axis(quarter, offset):
    # kind 5: quarter * 90 degrees + offset * (1 micro-radian / 64)
    return u8(5) + u8(quarter) + u16(offset)


def width_code(width):
    assert width <= 64
    return width


def height_code(mode, parameter=0):
    return (parameter << 2) | mode


def project(op, width, height, angles, pixels=(), prior=(0, 0), state=ALONE, width_raw=None):
    data = u8(op)
    data += u16(width_raw if width_raw is not None else width_code(width))
    data += u16(height)
    data += u8(prior[0]) + u8(prior[1]) + u8(state)
    data += u8(len(angles)) + b"".join(angles)
    data += b"".join(f32(p) for p in pixels)
    return data


def ramp(count, scale=1.0):
    return [scale * (i + 1) for i in range(count)]


SQUARE, TALLER, SHORTER = 0, 1, 2

SPECIAL_PIXELS = [NAN, INF, -INF, 1e-45, -1e-45, 1e-40, 3.4e38, -3.4e38, 0.0, -0.0, 1.0, 0.5]


def seeds():
    everyday = [raw_angle(a) for a in (0.0, 30.0, 45.0, 60.0, 90.0, 135.0, 180.0, 270.0, -90.0)]
    boundary = [diagonal_neighbour(b, u) for b in range(8) for u in (0, 1, 255, 2, 254)]
    awkward = [raw_angle(a) for a in (NAN, -NAN, INF, -INF, 1e30, -1e30, 3.4028235e38, 1e-45,
                                      16777217.0, 1e10, -0.0)]
    flat = [near_axis(q, o) for q in range(4) for o in (0, 63, 64, 65, 0xFFC1, 0xFFC0, 0xFFBF)]

    for op, name in ((NEAREST, "nearest"), (LINEAR, "linear")):
        yield f"{name}-4x4-angle0-and-90", project(op, 4, SQUARE, [raw_angle(0.0), raw_angle(90.0)], ramp(16))
        yield f"{name}-1x1-everyday", project(op, 1, SQUARE, everyday, [2.0])
        yield f"{name}-2x2-boundary", project(op, 2, SQUARE, boundary[:20], [1.0, 2.0, 3.0, 4.0])
        yield f"{name}-5x5-boundary", project(op, 5, SQUARE, boundary, ramp(25))
        yield f"{name}-16x16-everyday", project(op, 16, SQUARE, everyday, ramp(256, 0.25))
        yield f"{name}-17x17-awkward-angles", project(op, 17, SQUARE, awkward, ramp(289))
        yield f"{name}-33x33-near-axis", project(op, 33, SQUARE, flat, ramp(64))
        yield f"{name}-8x8-special-pixels", project(op, 8, SQUARE, everyday + boundary[:10], SPECIAL_PIXELS)
        yield f"{name}-9x12-taller", project(op, 9, height_code(TALLER, 3), everyday, ramp(108))
        yield f"{name}-6x3-fewer-rows", project(op, 6, height_code(SHORTER, 3), everyday, ramp(18))
        yield f"{name}-5x0-no-rows", project(op, 5, height_code(SHORTER, 0), everyday)
        yield f"{name}-0x0-empty", project(op, 0, SQUARE, everyday)
        yield f"{name}-7x7-no-angles", project(op, 7, SQUARE, [], ramp(49))
        yield f"{name}-7x7-shared-sinogram", project(op, 7, SQUARE, everyday, ramp(49), (5, 3), WITH_OTHER)
        yield f"{name}-7x7-reused-shared-sinogram", project(op, 7, SQUARE, everyday, ramp(49), (0, 0),
                                                           WITH_OTHER | PRIOR_FITS | PROJECT_TWICE)
        yield f"{name}-7x7-sinogram-shares-slice", project(op, 7, SQUARE, everyday, ramp(49), (0, 0), WITH_SLICE)
        yield f"{name}-7x7-sinogram-is-slice", project(op, 7, SQUARE, everyday, ramp(49), (0, 0), IS_SLICE)
        yield f"{name}-7x7-slice-shared", project(op, 7, SQUARE, everyday, ramp(49), (7, 9),
                                                  SLICE_SHARED | PROJECT_TWICE)
        yield f"{name}-200x200-two-angles", project(op, 200, SQUARE, [raw_angle(0.0), near_axis(1, 65)],
                                                    ramp(300), width_raw=0xF000 + 135)
        yield f"{name}-huge-width-no-rows", project(op, 0, 0, everyday, width_raw=0xFFF3)

    yield "diagnostic-4x4-everyday", project(DIAGNOSTIC, 4, SQUARE, everyday, ramp(16))
    yield "diagnostic-6x3-fewer-rows", project(DIAGNOSTIC, 6, height_code(SHORTER, 3), awkward, ramp(18))
    yield "diagnostic-5x5-is-slice", project(DIAGNOSTIC, 5, SQUARE, everyday, ramp(25), (0, 0), IS_SLICE)
    yield "diagnostic-5x5-shares-slice-same-count", project(DIAGNOSTIC, 5, SQUARE, everyday[:5], ramp(25),
                                                            (0, 0), WITH_SLICE)
    yield "diagnostic-huge-width-refused-resize", project(DIAGNOSTIC, 0, 0, everyday[:2], width_raw=0xFFF3)
    yield "diagnostic-huge-width-no-angles", project(DIAGNOSTIC, 0, 0, [], width_raw=0xFFF6)

    def mask(*calls):
        return u8(MASK) + u8(len(calls) - 1) + b"".join(calls)

    def square(size):
        return u8(0) + u16(size)

    def pair(columns, rows):
        return u8(1) + u64(columns) + u64(rows)

    def near_square(size, delta):
        return u8(2) + u16(size) + u8(delta)

    def edge(index):
        return u8(3) + u8(index)

    yield "mask-table-sizes", mask(square(0), square(1), square(5), square(8))
    yield "mask-odd-and-even", mask(square(255), square(256), square(4096))
    yield "mask-not-square-keeps-mask", mask(square(8), near_square(4, 1), pair(5, 4), square(2))
    yield "mask-row-limit", mask(square(3), edge(6), edge(7), edge(9))
    yield "mask-raw-pairs", mask(pair(2**63, 2**63), pair(2**32, 2**32), pair(7, 7), pair(0, 1))

    def resize(shared, columns, rows, *steps):
        return u8(RESIZE) + u8(shared) + u8(columns) + u8(rows) + u8(len(steps) - 1) + b"".join(steps)

    def sizes(*entries):
        return u8(len(entries)) + b"".join(entries)

    def small(v):
        return u8(0) + u8(v)

    def edge_entry(index):
        return u8(1) + u8(index)

    def raw(v):
        return u8(2) + u64(v)

    yield "resize-short-vectors", resize(1, 3, 3, sizes(), sizes(small(7)), sizes(small(3), small(3)))
    yield "resize-same-count-keeps-buffer", resize(1, 6, 4, sizes(small(4), small(6)), sizes(small(24), small(1)))
    yield "resize-shared-moves", resize(1, 4, 4, sizes(small(16), small(12)), sizes(small(2), small(2)),
                                        sizes(small(0), small(12)))
    yield "resize-third-entry-ignored", resize(0, 2, 2, sizes(small(3), small(4), small(9)))
    yield "resize-refused-huge", resize(1, 4, 4, sizes(edge_entry(5), edge_entry(5)), sizes(edge_entry(8), edge_entry(8)),
                                        sizes(edge_entry(6), edge_entry(6)), sizes(edge_entry(12), edge_entry(12)),
                                        sizes(small(2), small(3)))
    yield "resize-byte-count-overflow", resize(0, 1, 1, sizes(edge_entry(9), small(1)),
                                               sizes(raw(2**62), small(4)), sizes(edge_entry(11), small(2)))
    yield "resize-zero-times-huge", resize(1, 3, 3, sizes(small(0), edge_entry(12)), sizes(edge_entry(12), small(0)),
                                           sizes(small(0), small(0)))

    def volume(linear, a, b, c, angles):
        return u8(VOLUME) + u8(linear) + u8(a) + u8(b) + u8(c) + u8(len(angles)) + b"".join(angles)

    def geometry(columns, q, divisor, slope, step):
        return u8(columns) + b"".join(u8(0) + f32(v) for v in (q, divisor, slope, step))

    def geometries(linear, width, *rows, pixels=()):
        return (u8(GEOMETRY) + u8(linear) + u16(width) + u8(len(rows) - 1) + b"".join(rows) +
                b"".join(f32(p) for p in pixels))

    # Slopes steeper than any angle gives, so that neighbouring bins cross far apart.
    steep = [geometry(c, -8.0, 1.0, g, 1.0) for c in (0, 1) for g in (1.5, -3.0, 40.0)]
    odd = [geometry(0, NAN, 1.0, 0.5, 1.0), geometry(1, 0.0, 0.0, INF, 1.0), geometry(0, 1e30, 1.0, 1e-6, 1.0),
           geometry(1, -16.0, -1.0, 1.0000001e-6, -2.0), geometry(0, 3.0, 1e-30, -0.99, 1.0)]
    for linear, name in ((0, "nearest"), (1, "linear")):
        yield f"geometry-{name}-17-steep", geometries(linear, 17, *steep, pixels=ramp(289))
        yield f"geometry-{name}-40-odd", geometries(linear, 40, *odd, pixels=ramp(100) + SPECIAL_PIXELS)

    def back_geometries(linear, width, band, *rows, values=()):
        return (u8(BACK_GEOMETRY) + u8(linear) + u16(width) + u8(len(rows) - 1) + b"".join(rows) +
                u16(band[0]) + u16(band[1]) + b"".join(f32(v) for v in values))

    # Geometries of real angles on both axes, both directions, and the hand-made ones above.
    real = [geometry(0, -35.0, 0.8, 0.75, 1.25), geometry(0, -20.0, -0.95, 0.33, 1.05),
            geometry(1, -49.0, 0.75, -0.88, 1.33), geometry(1, 10.0, -1.0, -4e-7, 1.0)]
    for linear, name in ((0, "nearest"), (1, "linear")):
        yield f"back-{name}-70-whole", back_geometries(linear, 70, (0, 70), *real, values=ramp(280))
        yield f"back-{name}-70-band", back_geometries(linear, 70, (33, 5), *real, values=ramp(280))
        yield f"back-{name}-17-steep", back_geometries(linear, 17, (0, 17), *steep, values=ramp(102))
        yield f"back-{name}-40-odd", back_geometries(linear, 40, (7, 39), *odd, values=ramp(200) + SPECIAL_PIXELS)

    yield "volume-nearest", volume(0, 2, 3, 4, everyday[:3])
    yield "volume-linear-no-angles", volume(1, 0, 0, 0, [])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith("seed-"):
            os.remove(os.path.join(folder, name))
    count = 0
    for name, data in seeds():
        with open(os.path.join(folder, "seed-" + name), "wb") as out:
            out.write(data)
        count += 1
    print(f"{count} seeds in {folder}")


if __name__ == "__main__":
    main()
