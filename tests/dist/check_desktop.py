#!/usr/bin/env python3
"""Checks the desktop integration files: desktop-file-validate passes each entry, every entry starts
a program of the suite with one file (%f), names an icon that the build draws, and offers only file
types that the shared-mime-info entry declares, each with a glob.

Usage: check_desktop.py DIST_SOURCE_FOLDER ICON_FOLDER PROGRAM..."""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
NS = '{http://www.freedesktop.org/standards/shared-mime-info}'


def entry(path):
    values = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            if '=' in line and not line.startswith('#'):
                key, value = line.rstrip('\n').split('=', 1)
                values[key] = value
    return values


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        return None
    return struct.unpack('>II', head[16:24])


def main():
    dist, icons = sys.argv[1:3]
    programs = sys.argv[3:]
    failures = []
    types = {}
    for t in ET.parse(os.path.join(dist, 'zol-mime.xml')).getroot().findall(NS + 'mime-type'):
        types[t.get('type')] = [g.get('pattern') for g in t.findall(NS + 'glob')]
    for program in programs:
        path = os.path.join(dist, program + '.desktop')
        run = subprocess.run(['desktop-file-validate', path], capture_output=True, text=True)
        if run.returncode != 0 or run.stdout.strip() or run.stderr.strip():
            failures.append(f'{path}: {run.stdout}{run.stderr}'.strip())
        e = entry(path)
        if e.get('Exec') != program + ' %f':
            failures.append(f'{path}: Exec is {e.get("Exec")!r}, not "{program} %f"')
        for key in ('Name', 'Name[ja]', 'GenericName[ja]', 'Comment[ja]', 'Categories'):
            if not e.get(key):
                failures.append(f'{path}: no {key}')
        for t in filter(None, e.get('MimeType', '').split(';')):
            if not types.get(t):
                failures.append(f'{path}: file type {t} is not declared with a glob in zol-mime.xml')
        icon = e.get('Icon')
        for size in SIZES:
            png = os.path.join(icons, f'{size}x{size}', 'apps', f'{icon}.png')
            if not os.path.exists(png) or png_size(png) != (size, size):
                failures.append(f'{png}: missing or not {size} x {size}')
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
