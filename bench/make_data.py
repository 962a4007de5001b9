#!/usr/bin/env python3
"""Makes benchmark inputs, the same bytes every time.
  make_data.py shipped DIR   one file update.dat of 26,821,006 bytes (game-like rows, about 9:1)
  make_data.py big DIR       one file of 100 MiB: game-like rows and random runs, mixed
  make_data.py patch DIR     300 files, 200 MiB in all, of mixed sizes and kinds, in subfolders
  make_data.py many DIR      2,000 files of 16 KiB each
  make_data.py manyNk DIR    N thousand files of 16 KiB each, in 40 folders (many20k: 20,000)"""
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


def mixed(size, rng):
    # Stretches of table rows and of random bytes (already compressed media), about half each.
    out = bytearray()
    while len(out) < size:
        stretch = rng.randrange(64 << 10, 4 << 20)
        out += game_like(stretch, rng) if rng.random() < 0.5 else rng.randbytes(stretch)
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(2008)
    if kind == 'shipped':
        write(os.path.join(folder, 'update.dat'), game_like(26821006, rng))
    elif kind == 'big':
        write(os.path.join(folder, 'update.pak'), mixed(100 << 20, rng))
    elif kind == 'patch':
        # Sizes from a few KiB to tens of MiB, scaled to 200 MiB in all.
        sizes = [int(rng.lognormvariate(12, 1.6)) + 1024 for _ in range(300)]
        scale = (200 << 20) / sum(sizes)
        sizes = [max(1024, int(s * scale)) for s in sizes]
        sizes[-1] += (200 << 20) - sum(sizes)
        for i, size in enumerate(sizes):
            name = os.path.join(folder, 'data', 'set%02d' % (i % 12), 'file%03d.dat' % i)
            write(name, game_like(size, rng) if i % 3 else mixed(size, rng))
    elif kind == 'many':
        for i in range(2000):
            write(os.path.join(folder, 'file%04d.dat' % i), game_like(16384, rng))
    elif kind.startswith('many') and kind.endswith('k') and kind[4:-1].isdigit():
        for i in range(1000 * int(kind[4:-1])):
            write(os.path.join(folder, 'data%02d' % (i % 40), 'file%05d.dat' % i),
                  game_like(16384, rng))
    else:
        sys.exit('unknown kind ' + kind)


if __name__ == '__main__':
    main()
