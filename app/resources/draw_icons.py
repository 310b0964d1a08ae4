#!/usr/bin/env python3
"""Draws the program's icon, morvane.ico: a teal tile with a dot and two echo arcs.

The file holds nine images: 16, 32, 48 and 256 pixels at 8 bits per pixel with a palette, and
16, 32, 48, 64 and 256 pixels at 32 bits per pixel with alpha. The two 256-pixel images are
stored as PNG, the others as device-independent bitmaps with their AND mask. Python 3 standard
library only. Run it again after changing the drawing:  python3 draw_icons.py [output.ico]
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # per pixel and axis, for smooth edges

TILE_TOP = (38, 150, 170)
TILE_BOTTOM = (18, 82, 120)
MARK = (250, 250, 245)


def tile_coverage(x, y):
    """1 inside the rounded square that fills the icon, else 0 (x, y in 0..1)."""
    margin, radius = 0.04, 0.2
    lo, hi = margin + radius, 1.0 - margin - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return 1.0 if dx * dx + dy * dy <= radius * radius else 0.0


def mark_coverage(x, y):
    """1 on the dot or on one of the two arcs to its right, else 0."""
    cx, cy = 0.3, 0.5
    r = math.hypot(x - cx, y - cy)
    if r <= 0.085:
        return 1.0
    if x <= cx or abs(math.atan2(y - cy, x - cx)) > math.radians(52):
        return 0.0
    for mid in (0.26, 0.44):
        if abs(r - mid) <= 0.05:
            return 1.0
    return 0.0


def render(size):
    """Rows top to bottom of (r, g, b, a) pixels."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            tile = mark = 0.0
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    t = tile_coverage(x, y)
                    tile += t
                    mark += t * mark_coverage(x, y)
            n = SAMPLES * SAMPLES
            tile /= n
            mark /= n
            if tile == 0.0:
                row.append((0, 0, 0, 0))
                continue
            shade = (py + 0.5) / size
            base = [TILE_TOP[i] + (TILE_BOTTOM[i] - TILE_TOP[i]) * shade for i in range(3)]
            share = mark / tile  # of the covered part, how much is the mark
            rgb = [round(base[i] + (MARK[i] - base[i]) * share) for i in range(3)]
            row.append((rgb[0], rgb[1], rgb[2], round(255 * tile)))
        rows.append(row)
    return rows


def build_palette(rows):
    """256 colours: index 0 transparent black, then the image's most frequent colours."""
    counts = {}
    for row in rows:
        for r, g, b, a in row:
            if a >= 128:
                counts[(r, g, b)] = counts.get((r, g, b), 0) + 1
    common = sorted(counts, key=lambda c: (-counts[c], c))[:255]
    palette = [(0, 0, 0)] + common
    palette += [(0, 0, 0)] * (256 - len(palette))
    return palette, len(common) + 1


def to_indices(rows, palette, used):
    """Palette indices; 0 for a transparent pixel, else the nearest colour."""
    nearest = {}
    out = []
    for row in rows:
        line = []
        for r, g, b, a in row:
            if a < 128:
                line.append(0)
                continue
            key = (r, g, b)
            if key not in nearest:
                nearest[key] = min(
                    range(1, used),
                    key=lambda i: sum((palette[i][k] - key[k]) ** 2 for k in range(3)))
            line.append(nearest[key])
        out.append(line)
    return out


def and_mask(transparent_rows, size):
    """The 1-bit AND mask, bottom-up, rows padded to 32 bits: 1 where the pixel is transparent."""
    stride = ((size + 31) // 32) * 4
    data = bytearray()
    for row in reversed(transparent_rows):
        line = bytearray(stride)
        for x, clear in enumerate(row):
            if clear:
                line[x // 8] |= 0x80 >> (x % 8)
        data += line
    return bytes(data)


def dib_header(size, bits, image_bytes, colours):
    # BITMAPINFOHEADER; the height counts the colour bitmap and the mask.
    return struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, image_bytes, 0, 0,
                       colours, 0)


def dib_32(rows, size):
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask = and_mask([[p[3] == 0 for p in row] for row in rows], size)
    return dib_header(size, 32, len(pixels) + len(mask), 0) + bytes(pixels) + mask


def dib_8(rows, size):
    palette, used = build_palette(rows)
    indices = to_indices(rows, palette, used)
    stride = (size + 3) // 4 * 4
    pixels = bytearray()
    for line in reversed(indices):
        pixels += bytes(line) + bytes(stride - size)
    mask = and_mask([[i == 0 for i in line] for line in indices], size)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    return dib_header(size, 8, len(pixels) + len(mask), 256) + table + bytes(pixels) + mask


def png_chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))


def png(size, colour_type, raw_rows, extra_chunks=()):
    scanlines = b''.join(b'\x00' + row for row in raw_rows)
    header = struct.pack('>IIBBBBB', size, size, 8, colour_type, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', header) +
            b''.join(png_chunk(k, d) for k, d in extra_chunks) +
            png_chunk(b'IDAT', zlib.compress(scanlines, 9)) + png_chunk(b'IEND', b''))


def png_32(rows, size):
    raw = [bytes(v for p in row for v in p) for row in rows]
    return png(size, 6, raw)


def png_8(rows, size):
    palette, used = build_palette(rows)
    indices = to_indices(rows, palette, used)
    plte = b''.join(bytes(c) for c in palette)
    trns = b'\x00' + b'\xff' * 255  # index 0 is the transparent one
    return png(size, 3, [bytes(line) for line in indices], [(b'PLTE', plte), (b'tRNS', trns)])


def build_icon():
    images = []  # (size, bits, data)
    cache = {}
    for bits, sizes in ((8, (16, 32, 48, 256)), (32, (16, 32, 48, 64, 256))):
        for size in sizes:
            if size not in cache:
                cache[size] = render(size)
            rows = cache[size]
            if size == 256:
                data = png_8(rows, size) if bits == 8 else png_32(rows, size)
            else:
                data = dib_8(rows, size) if bits == 8 else dib_32(rows, size)
            images.append((size, bits, data))

    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack('<BBBBHHII', side, side, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'morvane.ico')
    with open(target, 'wb') as f:
        f.write(build_icon())


if __name__ == '__main__':
    main()
