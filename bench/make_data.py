#!/usr/bin/env python3
"""Makes benchmark inputs.
  make_data.py shipped DIR   one file update.dat of 26,821,006 bytes that gzip -6 packs about 9:1
  make_data.py many DIR      2,000 files of 16 KiB each
Deterministic: the same bytes every time."""
import os
import random
import sys


def game_like(size, rng):
    # Table rows with a few varying fields: compresses roughly like game data archives.
    words = [b'sprite', b'tile', b'npc', b'quest', b'item', b'map', b'sound', b'font']
    out = bytearray()
    row = 0
    while len(out) < size:
        row += 1
        out += b'%s_%05d x=%d y=%d flags=%02x layer=background state=idle %s\r\n' % (
            rng.choice(words), row % 40000, rng.randrange(8) * 64, rng.randrange(8) * 64,
            rng.choice((0, 1, 3, 7)), rng.choice(words) * rng.randrange(1, 3))
    return bytes(out[:size])


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(2008)
    if kind == 'shipped':
        with open(os.path.join(folder, 'update.dat'), 'wb') as f:
            f.write(game_like(26821006, rng))
    elif kind == 'many':
        for i in range(2000):
            with open(os.path.join(folder, 'file%04d.dat' % i), 'wb') as f:
                f.write(game_like(16384, rng))
    else:
        sys.exit('unknown kind ' + kind)


if __name__ == '__main__':
    main()
