#!/usr/bin/env python3
"""Draw the application icons and the drag image.

Run with any Python 3; only the standard library is used so the artwork can be
regenerated on a bare build machine. Every file is written next to this script:

    32x32.png, 128x128.png, 128x128@2x.png   app icon (RGBA)
    icon.ico                                 PNG-compressed 32/128/256 entries
    icon.icns                                ic11/ic07/ic08 PNG entries
    drag-image.png                           32x32 opaque sparkle shown while dragging

The output is byte-for-byte reproducible: geometry is computed analytically,
the zlib level is fixed and no timestamps or text chunks are written.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

ACCENT = (216, 255, 0)  # #d8ff00
SPARK = (220, 255, 37)  # drag sparkle core colour
ZLIB_LEVEL = 9


# --------------------------------------------------------------------------
# PNG / ICO / ICNS containers
# --------------------------------------------------------------------------

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(width, height, rgba):
    """Encode 8-bit RGBA (bytes, row-major, top row first) as a PNG."""
    if len(rgba) != width * height * 4:
        raise ValueError("pixel buffer does not match %dx%d RGBA" % (width, height))
    stride = width * 4
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter type None; keeps the encoder trivially deterministic
        raw += rgba[y * stride:(y + 1) * stride]
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n"
            + _chunk(b"IHDR", ihdr)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), ZLIB_LEVEL))
            + _chunk(b"IEND", b""))


def encode_ico(images):
    """images: list of (size, png_bytes). Windows Vista+ accepts PNG payloads."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    payload = b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # a zero byte stands for 256
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        payload += png
        offset += len(png)
    return header + entries + payload


def encode_icns(entries):
    """entries: list of (four-char type, png_bytes)."""
    body = b""
    for kind, png in entries:
        body += kind + struct.pack(">I", len(png) + 8) + png
    return b"icns" + struct.pack(">I", len(body) + 8) + body


# --------------------------------------------------------------------------
# Small geometry helpers (signed distances; negative means inside)
# --------------------------------------------------------------------------

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def sd_round_rect(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - (hw - r)
    qy = abs(y - cy) - (hh - r)
    ox = max(qx, 0.0)
    oy = max(qy, 0.0)
    return math.hypot(ox, oy) + min(max(qx, qy), 0.0) - r


def sd_capsule_v(x, y, cx, y0, y1, r):
    """Vertical capsule: segment (cx,y0)-(cx,y1) thickened by r."""
    py = clamp(y, y0, y1)
    return math.hypot(x - cx, y - py) - r


def in_astroid(x, y, cx, cy, r):
    """Four-pointed star |x|^(2/3) + |y|^(2/3) <= r^(2/3)."""
    ax = abs(x - cx) / r
    ay = abs(y - cy) / r
    if ax > 1.0 or ay > 1.0:
        return False
    return ax ** (2.0 / 3.0) + ay ** (2.0 / 3.0) <= 1.0


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# --------------------------------------------------------------------------
# App icon
# --------------------------------------------------------------------------
# All geometry lives in unit space (0..1 across the canvas) so every size is
# the same drawing, just sampled more or less finely.

TILE_MARGIN = 0.035
TILE_RADIUS = 0.225
BG_TOP = (19, 19, 19)       # a touch above #101010 so the gradient reads
BG_BOTTOM = (6, 6, 6)       # #060606
GLOW_CENTRE = (0.86, 0.10)
GLOW_RADIUS = 0.95
GLOW_STRENGTH = 0.20

# Five rounded sound bars whose centres step down into a V, so the mark reads
# both as the letter and as a level meter. The outer bars run a little longer
# to keep the arms of the V from looking clipped.
BAR_XS = (0.25, 0.375, 0.5, 0.625, 0.75)
BAR_HALF_WIDTH = 0.047
BAR_V_APEX = 0.66           # centre height of the middle bar
BAR_V_SLOPE = 1.45          # rise of the bar centres per unit of sideways offset
BAR_LENGTHS = (0.28, 0.27, 0.27, 0.27, 0.28)

# A four-pointed sparkle cradled between the arms of the V.
SPARKLE_CENTRE = (0.5, 0.27)
SPARKLE_RADIUS = 0.125


def _bars():
    bars = []
    for x, length in zip(BAR_XS, BAR_LENGTHS):
        cy = BAR_V_APEX - BAR_V_SLOPE * abs(x - 0.5)
        half = length / 2.0 - BAR_HALF_WIDTH  # capsule segment excludes the caps
        bars.append((x, cy - half, cy + half))
    return bars


BARS = _bars()
MARK_TOP = min(b[1] for b in BARS) - BAR_HALF_WIDTH
MARK_BOTTOM = max(b[2] for b in BARS) + BAR_HALF_WIDTH


def sd_bars(x, y):
    return min(sd_capsule_v(x, y, bx, y0, y1, BAR_HALF_WIDTH) for bx, y0, y1 in BARS)


def sd_tile(x, y):
    half = 0.5 - TILE_MARGIN
    return sd_round_rect(x, y, 0.5, 0.5, half, half, TILE_RADIUS)


def in_mark(x, y):
    return sd_bars(x, y) <= 0.0 or in_astroid(x, y, SPARKLE_CENTRE[0], SPARKLE_CENTRE[1], SPARKLE_RADIUS)


def _coverage(px, py, inside, pixel, ss):
    """Fraction of the pixel (px,py) for which inside(x,y) holds, ss*ss samples."""
    hits = 0
    for j in range(ss):
        sy = (py + (j + 0.5) / ss) * pixel
        for i in range(ss):
            if inside((px + (i + 0.5) / ss) * pixel, sy):
                hits += 1
    return hits / float(ss * ss)


def _background(x, y):
    base = mix(BG_TOP, BG_BOTTOM, smoothstep(0.0, 1.0, y))
    d = math.hypot(x - GLOW_CENTRE[0], y - GLOW_CENTRE[1]) / GLOW_RADIUS
    glow = GLOW_STRENGTH * (1.0 - clamp(d)) ** 2.2
    col = mix(base, ACCENT, glow)
    # Soft halo under the mark so it lifts off the tile without a hard outline.
    d_mark = max(sd_bars(x, y), 0.0)
    halo = 0.16 * math.exp(-d_mark / 0.035)
    col = mix(col, ACCENT, halo)
    # Faint lit rim along the upper edge of the tile.
    rim = smoothstep(-0.022, 0.0, sd_tile(x, y)) * (1.0 - smoothstep(0.05, 0.6, y)) * 0.10
    return mix(col, (255, 255, 255), rim)


def _mark_colour(x, y):
    # Slightly brighter at the top, deeper toward the base of the V.
    t = clamp((y - MARK_TOP) / (MARK_BOTTOM - MARK_TOP))
    top = (234, 255, 92)
    bottom = (184, 226, 0)
    if t < 0.35:
        return mix(top, ACCENT, t / 0.35)
    return mix(ACCENT, bottom, (t - 0.35) / 0.65)


def render_icon(size, ss=4):
    pixel = 1.0 / size
    diag = pixel * 0.75  # beyond this distance a pixel cannot straddle an edge
    out = bytearray(size * size * 4)
    for py in range(size):
        cy = (py + 0.5) * pixel
        for px in range(size):
            cx = (px + 0.5) * pixel
            dt = sd_tile(cx, cy)
            if dt > diag:
                continue  # fully outside: leave transparent
            tile_a = 1.0 if dt < -diag else _coverage(px, py, lambda x, y: sd_tile(x, y) <= 0.0, pixel, ss)

            db = sd_bars(cx, cy)
            sx = abs(cx - SPARKLE_CENTRE[0])
            sy = abs(cy - SPARKLE_CENTRE[1])
            near_sparkle = sx < SPARKLE_RADIUS + diag and sy < SPARKLE_RADIUS + diag
            if db < -diag:
                mark_a = 1.0
            elif db > diag and not near_sparkle:
                mark_a = 0.0
            else:
                mark_a = _coverage(px, py, in_mark, pixel, ss)

            col = mix(_background(cx, cy), _mark_colour(cx, cy), mark_a)
            o = (py * size + px) * 4
            out[o] = int(round(clamp(col[0], 0, 255)))
            out[o + 1] = int(round(clamp(col[1], 0, 255)))
            out[o + 2] = int(round(clamp(col[2], 0, 255)))
            out[o + 3] = int(round(tile_a * 255))
    return bytes(out)


# --------------------------------------------------------------------------
# Drag image
# --------------------------------------------------------------------------
# 32x32, opaque. A two-pixel cross (columns/rows 15-16, from 5 to 26) that
# swells into a diamond |dx|+|dy| <= 4 around the centre point (16,16), so
# the diamond spans pixel rows/columns 12..19. Edges are anti-aliased by
# blending toward black because there is no alpha to fade into.

DRAG_SIZE = 32
DRAG_CENTRE = 16.0
DRAG_ARM = (5.0, 27.0)      # stroke covers pixel rows/columns 5..26
DRAG_HALF_STROKE = 1.0      # columns/rows 15 and 16
DRAG_DIAMOND = 4.0
DRAG_TIP_BRIGHTNESS = 0.6


def _in_drag_sparkle(x, y):
    dx = x - DRAG_CENTRE
    dy = y - DRAG_CENTRE
    if abs(dx) <= DRAG_HALF_STROKE and DRAG_ARM[0] <= y <= DRAG_ARM[1]:
        return True
    if abs(dy) <= DRAG_HALF_STROKE and DRAG_ARM[0] <= x <= DRAG_ARM[1]:
        return True
    return abs(dx) + abs(dy) <= DRAG_DIAMOND


def render_drag_image(ss=8):
    size = DRAG_SIZE
    reach = DRAG_ARM[1] - DRAG_CENTRE - 0.5  # centre of the outermost pixel
    out = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            cov = _coverage(px, py, _in_drag_sparkle, 1.0, ss)
            # Brightness falls off linearly from the four centre pixels to the tips.
            r = max(abs(px + 0.5 - DRAG_CENTRE), abs(py + 0.5 - DRAG_CENTRE))
            fade = 1.0 - (1.0 - DRAG_TIP_BRIGHTNESS) * clamp((r - 0.5) / (reach - 0.5))
            o = (py * size + px) * 4
            for c in range(3):
                out[o + c] = int(round(SPARK[c] * fade * cov))
            out[o + 3] = 255
    return bytes(out)


# --------------------------------------------------------------------------

def _write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    pngs = {}
    for size, name in ((32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png")):
        # The small size gets denser sampling; it is cheap and its edges show most.
        pngs[size] = encode_png(size, size, render_icon(size, ss=8 if size <= 32 else 4))
        _write(name, pngs[size])
    _write("icon.ico", encode_ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]))
    _write("icon.icns", encode_icns([(b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic11", pngs[32])]))
    _write("drag-image.png", encode_png(DRAG_SIZE, DRAG_SIZE, render_drag_image()))


if __name__ == "__main__":
    main()
