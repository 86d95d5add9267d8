#!/usr/bin/env python3
"""Turns an XPM picture of the suite into square PNG files for the desktop's icon theme.

Usage: xpm2png.py PICTURE.xpm OUT_FOLDER NAME SIZE...
writes OUT_FOLDER/SIZExSIZE/apps/NAME.png for every SIZE.

The pictures are pixel drawings, so a size is reached without blurring their edges: each pixel is
repeated to the least common multiple of source and target size, and blocks of that are averaged
down (with alpha, so that transparent pixels lend no colour). Whole multiples stay sharp; 16 from 32
averages 2 x 2 blocks; 48 from 32 repeats by 3 and averages 2 x 2."""
import math
import os
import re
import struct
import sys
import zlib


def read_xpm(path):
    with open(path, encoding='ascii') as f:
        strings = re.findall(r'"((?:[^"\\]|\\.)*)"', f.read())
    width, height, ncolors, cpp = (int(v) for v in strings[0].split()[:4])
    colours = {}
    for line in strings[1:1 + ncolors]:
        key, rest = line[:cpp], line[cpp:].split()
        value = rest[rest.index('c') + 1]
        if value.lower() == 'none':
            colours[key] = (0, 0, 0, 0)
        elif re.fullmatch(r'#[0-9A-Fa-f]{6}', value):
            colours[key] = (int(value[1:3], 16), int(value[3:5], 16), int(value[5:7], 16), 255)
        else:
            sys.exit(f'{path}: colour {value!r} is not #RRGGBB or None')
    rows = strings[1 + ncolors:1 + ncolors + height]
    if len(rows) != height or any(len(r) != width * cpp for r in rows):
        sys.exit(f'{path}: the pixel rows do not match {width} x {height}')
    return [[colours[r[x * cpp:(x + 1) * cpp]] for x in range(width)] for r in rows]


def scale(pixels, size):
    h, w = len(pixels), len(pixels[0])
    if w != h:
        sys.exit('only square pictures are scaled')
    common = w * size // math.gcd(w, size)
    up, down = common // w, common // size
    out = []
    for ty in range(size):
        row = []
        for tx in range(size):
            sums = [0, 0, 0, 0]
            for sy in range(ty * down, (ty + 1) * down):
                for sx in range(tx * down, (tx + 1) * down):
                    r, g, b, a = pixels[sy // up][sx // up]
                    sums[0] += r * a
                    sums[1] += g * a
                    sums[2] += b * a
                    sums[3] += a
            n = down * down
            alpha = sums[3]
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / alpha) for c in sums[:3]) + (round(alpha / n),))
        out.append(row)
    return out


def png(pixels):
    h, w = len(pixels), len(pixels[0])
    raw = b''.join(b'\0' + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__.splitlines()[2])
    source, folder, name = sys.argv[1:4]
    pixels = read_xpm(source)
    for size in (int(s) for s in sys.argv[4:]):
        target = os.path.join(folder, f'{size}x{size}', 'apps')
        os.makedirs(target, exist_ok=True)
        with open(os.path.join(target, name + '.png'), 'wb') as f:
            f.write(png(scale(pixels, size)))


if __name__ == '__main__':
    main()
