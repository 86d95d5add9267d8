#!/usr/bin/env python3
"""Draws the pictures of the programs as XPM text: the direction button faces, the VOX picture,
the program icons, the wait cursor and the viewer's magnifier. Run it from anywhere; it rewrites the .xpm files beside it.
The .xpm files are kept in the repository, so the build does not need Python."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

PALETTE = {
    ' ': 'None',      # transparent (icon and cursor)
    '.': '#C0C0C0',   # button face
    'w': '#FFFFFF',
    'k': '#000000',
    'd': '#808080',   # shadow
    'b': '#0000C0',   # arrows: into the archive
    'r': '#C00000',   # arrows: out under new names
    'g': '#008000',   # arrows: inside the archive
    'y': '#C0A000',   # the archive box
    'Y': '#FFE060',
    'c': '#00A0C0',
}


class Canvas:
    def __init__(self, w, h, fill='.'):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):  # inclusive, filled
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            x = round(x0 + (x1 - x0) * i / n)
            y = round(y0 + (y1 - y0) * i / n)
            for dx in range(width):
                for dy in range(width):
                    self.set(x + dx, y + dy, c)

    def arrow(self, x, y0, y1, c, head=4):
        """Vertical arrow from y0 to y1 (the head at y1), shaft 2 pixels wide at x, x+1."""
        step = 1 if y1 > y0 else -1
        for y in range(y0, y1 - step * head, step):
            self.set(x, y, c)
            self.set(x + 1, y, c)
        for i in range(head + 1):
            y = y1 - step * i
            for dx in range(-i, i + 2):
                self.set(x + dx, y, c)

    def shift(self, dx, dy, fill='.'):
        old = [row[:] for row in self.px]
        for y in range(self.h):
            for x in range(self.w):
                sx, sy = x - dx, y - dy
                self.px[y][x] = old[sy][sx] if 0 <= sx < self.w and 0 <= sy < self.h else fill

    def xpm(self, name, hot=None):
        """XPM text; hot is a cursor's hot spot, written as the values line's x_hotspot y_hotspot."""
        used = sorted({c for row in self.px for c in row})
        values = '%d %d %d 1' % (self.w, self.h, len(used))
        if hot:
            values += ' %d %d' % hot
        lines = ['/* XPM */', 'static const char *%s[] = {' % name.lower(), '"%s",' % values]
        lines += ['"%s c %s",' % (c, PALETTE[c]) for c in used]
        lines += ['"%s",' % ''.join(row) for row in self.px]
        lines[-1] = lines[-1].rstrip(',')
        lines.append('};')
        return '\n'.join(lines) + '\n'


def bevel(c, pressed):
    """The raised (up) or sunken (pressed) edge of a 36 x 36 push button."""
    n = c.w - 1
    light, dark = ('d', 'w') if pressed else ('w', 'd')
    c.frame(0, 0, n, n, 'k')
    for i in (1, 2):
        c.line(i, i, n - i, i, light)
        c.line(i, i, i, n - i, light)
        c.line(i, n - i, n - i, n - i, dark)
        c.line(n - i, i, n - i, n - i, dark)


def page(c, x, y):
    """A free file: a sheet with a folded corner and lines of text."""
    c.rect(x, y, x + 8, y + 9, 'w')
    c.frame(x, y, x + 8, y + 9, 'k')
    c.line(x + 6, y, x + 8, y + 2, 'k')
    for ly in (y + 3, y + 5, y + 7):
        c.line(x + 2, ly, x + 6, ly, 'd')


def archive(c, x0, y0, x1, y1):
    """The lock archive: a box with a keyhole."""
    c.rect(x0, y0, x1, y1, 'Y')
    c.frame(x0, y0, x1, y1, 'k')
    c.line(x0 + 1, y0 + 2, x1 - 1, y0 + 2, 'y')
    kx = (x0 + x1) // 2
    c.rect(kx - 1, y0 + 4, kx, y0 + 5, 'k')
    c.line(kx, y0 + 6, kx, y0 + 7, 'k')


def direction_face(kind, pressed):
    c = Canvas(36, 36)
    if kind == 'through':
        # files go down into the archive and come out again as they were
        page(c, 6, 5)
        page(c, 20, 5)
        archive(c, 6, 25, 29, 31)
        c.arrow(10, 15, 24, 'b', head=3)
        c.arrow(24, 24, 15, 'b', head=3)
    elif kind == 'rename':
        # in under a name of the user's choosing, out under a new name
        page(c, 6, 5)
        # the sheet that comes out is another one, with a pencil writing its new name
        c.rect(20, 5, 28, 14, 'c')
        c.frame(20, 5, 28, 14, 'k')
        c.line(22, 12, 27, 7, 'r', width=2)
        c.set(21, 13, 'k')
        archive(c, 6, 25, 29, 31)
        c.arrow(10, 15, 24, 'b', head=3)
        c.arrow(24, 24, 15, 'r', head=3)
    else:
        # inside the archive: a circling arrow over the box, no free file involved
        archive(c, 6, 22, 29, 31)
        for (x, y) in [(12, 8), (13, 7), (14, 6), (15, 6), (16, 5), (17, 5), (18, 5), (19, 5), (20, 6),
                       (21, 6), (22, 7), (23, 8), (24, 9), (24, 10), (24, 11), (24, 12), (23, 13),
                       (22, 14), (21, 15), (20, 15), (19, 16), (18, 16), (17, 16), (16, 16), (15, 15),
                       (14, 15), (13, 14), (12, 13), (11, 12), (11, 11), (11, 10), (11, 9)]:
            c.set(x, y, 'g')
            c.set(x + 1, y, 'g')
        for i in range(4):  # the head at the lower left of the circle, pointing down
            for dx in range(-i, i + 2):
                c.set(11 + dx, 14 + 3 - i + 3, 'g')
        c.arrow(17, 17, 21, 'g', head=2)
    if pressed:
        c.shift(1, 1)
    bevel(c, pressed)
    return c


FONT = {  # 5 x 7 capitals for the VOX picture
    'V': ['k...k', 'k...k', 'k...k', 'k...k', '.k.k.', '.k.k.', '..k..'],
    'O': ['.kkk.', 'k...k', 'k...k', 'k...k', 'k...k', 'k...k', '.kkk.'],
    'X': ['k...k', 'k...k', '.k.k.', '..k..', '.k.k.', 'k...k', 'k...k'],
    'Z': ['kkkkk', '....k', '...k.', '..k..', '.k...', 'k....', 'kkkkk'],
    'L': ['k....', 'k....', 'k....', 'k....', 'k....', 'k....', 'kkkkk'],
    ' ': ['.....'] * 7,
}


def text(c, s, x, y, scale, colour):
    for ch in s:
        for row, bits in enumerate(FONT[ch]):
            for col, b in enumerate(bits):
                if b == 'k':
                    c.rect(x + col * scale, y + row * scale, x + col * scale + scale - 1, y + row * scale + scale - 1, colour)
        x += 6 * scale


def vox():
    c = Canvas(172, 49, '.')
    c.frame(0, 0, 171, 48, 'd')
    c.line(1, 1, 170, 1, 'w')
    c.line(1, 1, 1, 47, 'w')
    text(c, 'VOX', 8, 6, 5, 'b')
    text(c, 'ZOL', 106, 20, 3, 'k')
    archive(c, 108, 6, 160, 15)
    return c


def icon():
    c = Canvas(32, 32, ' ')
    archive(c, 3, 14, 28, 28)
    c.rect(9, 5, 22, 14, 'd')  # the shackle of a padlock
    c.rect(12, 8, 19, 14, ' ')
    c.frame(9, 5, 22, 14, 'k')
    c.frame(12, 8, 19, 14, 'k')
    c.rect(13, 9, 18, 13, ' ')
    return c


def wait_cursor():
    """An hourglass; the hot spot (15, 15) is its waist."""
    c = Canvas(32, 32, ' ')
    c.rect(8, 3, 23, 4, 'k')
    c.rect(8, 27, 23, 28, 'k')
    for y in range(5, 27):
        half = abs(y - 15.5)
        w = int(1 + half * 6 / 10.5)
        x0, x1 = 15 - w, 16 + w
        c.rect(x0, y, x1, y, 'w')
        c.set(x0, y, 'k')
        c.set(x1, y, 'k')
    for y in range(7, 12):  # sand above
        w = int((y - 5) * 0.5)
        c.rect(15 - w, y, 16 + w, y, 'y')
    for y in range(21, 27):  # sand below
        w = int((y - 20) * 0.6)
        c.rect(15 - w, y, 16 + w, y, 'y')
    c.line(15, 12, 15, 20, 'y')
    return c


def disc(c, cx, cy, r, colour):
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r + r:
                c.set(x, y, colour)


def magnifier():
    """A magnifying glass, its lens centred on the hot spot (8, 8). X11 cursors cannot invert the
    screen, so it is drawn in black with a white rim, which shows on any background."""
    c = Canvas(32, 32, ' ')
    c.line(12, 12, 22, 22, 'w', width=5)  # the handle's rim
    disc(c, 8, 8, 8, 'w')
    c.line(13, 13, 22, 22, 'k', width=3)  # the handle
    disc(c, 8, 8, 7, 'k')
    disc(c, 8, 8, 4, 'w')  # the glass
    disc(c, 8, 8, 3, ' ')
    return c


def viewer_icon():
    """The help viewer: an open book under a magnifying glass."""
    c = Canvas(32, 32, ' ')
    c.rect(2, 8, 29, 27, 'k')
    c.rect(3, 9, 15, 26, 'w')
    c.rect(16, 9, 28, 26, 'w')
    for y in range(12, 25, 3):
        c.line(5, y, 13, y, 'b')
        c.line(18, y, 26, y, 'r')
    disc(c, 20, 9, 7, 'k')
    disc(c, 20, 9, 5, 'c')
    c.line(24, 14, 30, 21, 'k', width=2)
    return c


def write(folder, name, canvas, hot=None):
    path = os.path.join(HERE, folder, name + '.xpm')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(canvas.xpm(name, hot))


def main():
    for kind in ('through', 'rename', 'inside'):
        for form, pressed in (('UP', False), ('DOWN', True)):
            write('bitmaps', 'IO_%s_%s_BITMAP' % (kind.upper(), form), direction_face(kind, pressed))
    write('bitmaps', 'VOX_BITMAP', vox())
    write('icons', 'WINZOL_ICON', icon())
    write('icons', 'WINKIRAVU_ICON', viewer_icon())
    write('cursors', 'WAIT_CURSOR', wait_cursor(), hot=(15, 15))
    # The same picture under both names, as the viewer's resources have it.
    write('cursors', 'TRACE_CURSOR', magnifier(), hot=(8, 8))
    write('cursors', 'TOPICS_CURSOR', magnifier(), hot=(8, 8))


if __name__ == '__main__':
    main()
