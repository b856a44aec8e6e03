#!/usr/bin/env python3
"""Draws the manager's 50 x 50 logo (logo.png next to this script).

A drum head seen from above: a dark rim, a light head with a soft shading,
and a bold white "K" across it, on a transparent background. Plain Python,
no imaging library: every pixel is sampled 4 x 4 times and the PNG is written
by hand.
"""
import math
import os
import struct
import zlib

SIZE = 50
SAMPLES = 4
CX = CY = 25.0
RIM_OUTER = 24.0
RIM_INNER = 21.0


def capsule(px, py, ax, ay, bx, by, radius):
    """True when (px, py) is within `radius` of the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return qx * qx + qy * qy <= radius * radius


def letter_k(px, py):
    stem = capsule(px, py, 18.0, 14.0, 18.0, 36.0, 2.9)
    upper = capsule(px, py, 19.0, 26.0, 32.0, 14.5, 2.6)
    lower = capsule(px, py, 22.5, 23.5, 32.5, 35.5, 2.6)
    return stem or upper or lower


def sample(px, py):
    """Colour (r, g, b, a) of one sample point, floats 0..1."""
    d = math.hypot(px - CX, py - CY)
    if d > RIM_OUTER:
        return (0.0, 0.0, 0.0, 0.0)
    if d > RIM_INNER:
        # The rim: dark steel blue, a little lighter towards the top left.
        shade = 0.5 + 0.5 * ((CX - px) + (CY - py)) / (2 * RIM_OUTER)
        return (0.10 + 0.10 * shade, 0.16 + 0.12 * shade, 0.24 + 0.16 * shade, 1.0)
    if letter_k(px, py):
        return (1.0, 1.0, 1.0, 1.0)
    # The head: warm orange, lit from the top left.
    light = max(0.0, 1.0 - math.hypot(px - 17.0, py - 15.0) / 30.0)
    return (0.86 + 0.12 * light, 0.42 + 0.25 * light, 0.10 + 0.15 * light, 1.0)


def pixel(x, y):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            r, g, b, a = sample(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
            acc[0] += r * a
            acc[1] += g * a
            acc[2] += b * a
            acc[3] += a
    n = SAMPLES * SAMPLES
    alpha = acc[3] / n
    if alpha == 0.0:
        return (0, 0, 0, 0)
    return tuple(round(255 * c / acc[3]) for c in acc[:3]) + (round(255 * alpha),)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # RGBA, 8 bits
    png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
           png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
