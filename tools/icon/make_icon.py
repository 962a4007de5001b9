#!/usr/bin/env python3
"""Draws the installer's icon (a computer with a compact disc) as a 16x16 and a 32x32 image,
each 8 bits per pixel with a 256-colour palette and a 1-bit mask, into one .ico file.

Usage: make_icon.py OUT.ico
"""
import struct
import sys

# Palette entries used by the drawing; the rest of the 256 are black.
PALETTE = {
    '.': (0, 0, 0),         # transparent (masked)
    'k': (0, 0, 0),         # outline
    'g': (192, 192, 192),   # case
    'd': (128, 128, 128),   # shadow
    'b': (0, 0, 160),       # screen
    'c': (0, 200, 255),     # screen glare
    's': (224, 224, 232),   # disc
    'r': (255, 128, 192),   # disc rainbow
    'y': (255, 224, 96),    # disc rainbow
    'w': (255, 255, 255),   # highlight
}
KEYS = list(PALETTE)


def draw(size):
    px = [['.'] * size for _ in range(size)]
    u = size / 32.0

    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * u), max(int(y1 * u), int(y0 * u) + 1)):
            for x in range(int(x0 * u), max(int(x1 * u), int(x0 * u) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = c

    # Monitor: outline, case, screen, glare; then stand and base.
    rect(1, 2, 25, 20, 'k')
    rect(2, 3, 24, 19, 'g')
    rect(4, 5, 22, 16, 'b')
    rect(5, 6, 9, 8, 'c')
    rect(10, 20, 16, 23, 'd')
    rect(5, 23, 21, 27, 'k')
    rect(6, 24, 20, 26, 'g')
    # Compact disc at the lower right, in front of the monitor.
    cx, cy, r = 24 * u, 22 * u, 8 * u
    for y in range(size):
        for x in range(size):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            d2 = dx * dx + dy * dy
            if d2 <= r * r:
                if d2 <= (1.6 * u) ** 2:
                    px[y][x] = '.'          # the hole
                elif d2 >= (r - max(1.0, u)) ** 2:
                    px[y][x] = 'k'
                elif dx < 0 and dy < 0:
                    px[y][x] = 'r'
                elif dx > 0 and dy > 0:
                    px[y][x] = 'y'
                else:
                    px[y][x] = 's'
    return px


def image(size):
    px = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE.values())
    palette += b'\0' * (1024 - len(palette))
    xor = b''.join(bytes(KEYS.index(px[y][x]) for x in range(size)) for y in reversed(range(size)))
    row = (size + 31) // 32 * 4
    mask = b''
    for y in reversed(range(size)):
        bits = bytearray(row)
        for x in range(size):
            if px[y][x] == '.':
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + palette + xor + mask


def main():
    images = [image(16), image(32)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((16, 32), images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 8, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], 'wb') as f:
        f.write(out)
    print('%s: images of %s bytes' % (sys.argv[1], ', '.join(str(len(d)) for d in images)))


if __name__ == '__main__':
    main()
