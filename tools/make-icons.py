#!/usr/bin/env python3
"""Draws the Koriv application icon and writes the packaging icons into icons/.

The artwork is a rounded-square badge with a teal-to-deep-blue gradient and a
white telephone handset with two sound waves. Shapes are signed-distance
functions in a unit square (y grows downwards); pixels near an edge are
supersampled 4x4, so every size is anti-aliased. Output is byte-for-byte the same
on every run: no timestamps, fixed compression settings.

Usage: tools/make-icons.py [OUTPUT_DIR]   (default: icons/ beside tools/)
"""

import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4

# Badge: a rounded square with a small margin so the corners stay transparent.
BADGE_HALF = 0.455
BADGE_RADIUS = 0.2
TOP_COLOR = (0x1f, 0xb5, 0xb0)  # teal, upper left
BOTTOM_COLOR = (0x12, 0x3a, 0x8c)  # deep blue, lower right
WHITE = (0xff, 0xff, 0xff)

# Handset: an arc-shaped handle whose centre lies up and to the right, with the
# earpiece at its left end and the mouthpiece at its lower end.
ARC_CENTER = (0.56, 0.445)
ARC_RADIUS = 0.31
HANDLE_HALF_WIDTH = 0.056
PIECE_HALF_LENGTH = 0.1  # radial
PIECE_HALF_WIDTH = 0.082  # along the handle
PIECE_ROUNDING = 0.065
PIECE_INSET = 0.045  # how far the pieces sit inside the arc

# Sound waves: arcs around the handset's concave side, toward the upper right.
WAVE_CENTER = ARC_CENTER
WAVE_RADII = (0.12, 0.23)
WAVE_HALF_WIDTH = 0.036
WAVE_SPAN = (math.radians(-78.0), math.radians(-12.0))


def rounded_box(px, py, half_x, half_y, radius):
    qx = abs(px) - half_x + radius
    qy = abs(py) - half_y + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def arc_stroke(px, py, cx, cy, radius, half_width, start, end):
    """Distance to a stroked circular arc from angle start to end, round caps."""
    dx, dy = px - cx, py - cy
    angle = math.atan2(dy, dx)
    if start <= angle <= end:
        return abs(math.hypot(dx, dy) - radius) - half_width
    best = math.inf
    for a in (start, end):
        ex, ey = cx + radius * math.cos(a), cy + radius * math.sin(a)
        best = min(best, math.hypot(px - ex, py - ey))
    return best - half_width


def piece(px, py, angle):
    """An earpiece or mouthpiece at the given angle on the handle's arc."""
    cx, cy = ARC_CENTER
    ux, uy = math.cos(angle), math.sin(angle)  # radial direction
    r = ARC_RADIUS - PIECE_INSET
    dx, dy = px - (cx + r * ux), py - (cy + r * uy)
    radial = dx * ux + dy * uy
    tangential = -dx * uy + dy * ux
    return rounded_box(radial, tangential, PIECE_HALF_LENGTH, PIECE_HALF_WIDTH, PIECE_ROUNDING)


EAR_ANGLE = math.radians(180.0 - 6.0)
MOUTH_ANGLE = math.radians(90.0 + 6.0)


def handset(px, py):
    cx, cy = ARC_CENTER
    handle = arc_stroke(px, py, cx, cy, ARC_RADIUS, HANDLE_HALF_WIDTH, MOUTH_ANGLE, EAR_ANGLE)
    return min(handle, piece(px, py, EAR_ANGLE), piece(px, py, MOUTH_ANGLE))


def waves(px, py):
    cx, cy = WAVE_CENTER
    return min(arc_stroke(px, py, cx, cy, r, WAVE_HALF_WIDTH, *WAVE_SPAN) for r in WAVE_RADII)


def badge(px, py):
    return rounded_box(px - 0.5, py - 0.5, BADGE_HALF, BADGE_HALF, BADGE_RADIUS)


def badge_color(px, py):
    # Diagonal gradient, with a faint lighter band at the top for depth.
    t = min(max((px + py - 0.1) / 1.8, 0.0), 1.0)
    t = t * t * (3.0 - 2.0 * t)
    shine = 0.06 * max(0.0, 1.0 - py / 0.45)
    return tuple(
        min(255.0, a + (b - a) * t + (255.0 - a) * shine) for a, b in zip(TOP_COLOR, BOTTOM_COLOR)
    )


def shade(px, py):
    """Premultiplied RGBA (0..255 colour, 0..1 alpha) of one sample point."""
    if badge(px, py) > 0.0:
        return 0.0, 0.0, 0.0, 0.0
    if handset(px, py) <= 0.0 or waves(px, py) <= 0.0:
        return WHITE[0], WHITE[1], WHITE[2], 1.0
    r, g, b = badge_color(px, py)
    return r, g, b, 1.0


def nearest_edge(px, py):
    return min(abs(badge(px, py)), abs(handset(px, py)), abs(waves(px, py)))


def render(size):
    """Returns size*size RGBA pixels as bytes, rows top to bottom."""
    pixel = 1.0 / size
    # A pixel whose centre is farther than this from every edge lies wholly on one side.
    margin = pixel * 0.75
    step = pixel / SUPERSAMPLE
    out = bytearray()
    for y in range(size):
        for x in range(size):
            cx, cy = (x + 0.5) * pixel, (y + 0.5) * pixel
            if nearest_edge(cx, cy) > margin:
                r, g, b, a = shade(cx, cy)
            else:
                r = g = b = a = 0.0
                for j in range(SUPERSAMPLE):
                    for i in range(SUPERSAMPLE):
                        sr, sg, sb, sa = shade(x * pixel + (i + 0.5) * step, y * pixel + (j + 0.5) * step)
                        r, g, b, a = r + sr, g + sg, b + sb, a + sa
                n = SUPERSAMPLE * SUPERSAMPLE
                r, g, b, a = r / n, g / n, b / n, a / n
            if a <= 0.0:
                out += b"\0\0\0\0"
                continue
            out += bytes(
                (
                    min(255, round(r / a)),
                    min(255, round(g / a)),
                    min(255, round(b / a)),
                    min(255, round(a * 255.0)),
                )
            )
    return bytes(out)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(size, rgba):
    stride = size * 4
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter: none; the icons are small and compress well as they are
        raw += rgba[y * stride : (y + 1) * stride]
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", header)
        + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + png_chunk(b"IEND", b"")
    )


def encode_ico(entries):
    """A Windows icon file whose images are stored as PNG (allowed since Vista)."""
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(header) + 16 * len(entries)
    directory, images = b"", b""
    for size, png in entries:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        images += png
        offset += len(png)
    return header + directory + images


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(out_dir, exist_ok=True)
    pngs = {}

    def png(size):
        if size not in pngs:
            pngs[size] = encode_png(size, render(size))
        return pngs[size]

    files = {
        # The hicolor theme's sizes, 16 to 256 (256 is 128x128@2x.png).
        "16x16.png": png(16),
        "32x32.png": png(32),
        "48x48.png": png(48),
        "64x64.png": png(64),
        "128x128.png": png(128),
        "128x128@2x.png": png(256),
        "icon.png": png(512),
        "icon.ico": encode_ico([(s, png(s)) for s in (16, 24, 32, 48, 64, 256)]),
    }
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
