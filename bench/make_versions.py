#!/usr/bin/env python3
"""Makes two versions of a game's files for the patch benchmark, the same bytes every time.
  make_versions.py pack DIR    DIR/old and DIR/new: one pack file of 1 GiB, records of 16 KiB, half
                               compressed media (random) and half table rows; version 2 changes
                               1% of the records in place, inserts 8 in the middle, appends 64
  make_versions.py pack256 DIR the same with a pack of 256 MiB
  make_versions.py moved DIR   the same pack with its first 30% moved to the end
  make_versions.py files DIR   3,000 small files (1 to 64 KiB); 60 edited, 15 deleted, 20 added
  make_versions.py releases DIR  four releases, DIR/old (the first), DIR/2, DIR/3, DIR/new (the
                               fourth): each changes 1% of the 1 GiB pack's records in place, 2%
                               of 3,000 small files, deletes 5 and adds 5; the fourth moves a
                               folder of 600 KB (data/ui to data/interface)
  make_versions.py exe DIR     a 60 MiB executable-like file: code with a 4-byte address every
                               16 bytes on average; version 2 inserts 4 KiB early, so every
                               address past it moves by 4,096"""
import os
import random
import struct
import sys

RECORD = 16 << 10


def rows(rng, size):
    words = [b'sprite', b'tile', b'npc', b'quest', b'item', b'map', b'sound', b'font']
    out = bytearray()
    row = 0
    while len(out) < size:
        row += 1
        out += b'%s_%05d x=%d y=%d flags=%02x layer=background %s\r\n' % (
            rng.choice(words), rng.randrange(40000), rng.randrange(8) * 64,
            rng.randrange(8) * 64, rng.choice((0, 1, 3, 7)), rng.choice(words))
    return bytes(out[:size])


class Records:
    """Records made from a few MiB of table rows and the random generator: fast enough for a GiB."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.table = rows(random.Random(seed + 1), 4 << 20)

    def make(self, n):
        head = b'REC%08d' % n
        if n % 2:
            body = self.rng.randbytes(RECORD - len(head))
        else:
            at = self.rng.randrange(len(self.table) - RECORD)
            body = self.table[at:at + RECORD - len(head)]
        return head + body


def write_pack(path, records):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        for r in records:
            f.write(r)


def pack_versions(count):
    source = Records(7)
    old = [source.make(n) for n in range(count)]
    rng = random.Random(8)
    new = list(old)
    for n in rng.sample(range(count), count // 100):
        r = bytearray(new[n])
        at = rng.randrange(64, RECORD - 300)
        r[at:at + 200] = rng.randbytes(200)
        new[n] = bytes(r)
    middle = count // 2
    new[middle:middle] = [source.make(count + k) for k in range(8)]
    new += [source.make(count + 8 + k) for k in range(64)]
    return old, new


def write_files(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)


def releases(out):
    """Four releases of a game: the pack and the small files each release changes, added, deleted
    and (in the last) moved files."""
    count = (1 << 30) // RECORD
    source = Records(7)
    pack = [source.make(n) for n in range(count)]
    rng = random.Random(11)
    files = {}
    for n in range(3000):
        name = 'data/%02d/file%04d.%s' % (n % 40, n, ('txt', 'dat', 'png')[n % 3])
        size = rng.randrange(1 << 10, 64 << 10)
        files[name] = rows(rng, size) if n % 3 != 2 else rng.randbytes(size)
    for n in range(20):
        files['data/ui/panel%02d.png' % n] = rng.randbytes(30 << 10)
    folders = ['old', '2', '3', 'new']
    for release, folder in enumerate(folders):
        if release > 0:
            for n in rng.sample(range(count), count // 100):
                r = bytearray(pack[n])
                at = rng.randrange(64, RECORD - 300)
                r[at:at + 200] = rng.randbytes(200)
                pack[n] = bytes(r)
            changeable = sorted(n for n in files if not n.startswith('data/ui/'))
            for name in rng.sample(changeable, 60):
                data = bytearray(files[name])
                at = rng.randrange(len(data) - 100)
                data[at:at + 50] = rng.randbytes(50)
                files[name] = bytes(data)
            for name in rng.sample(changeable, 5):
                del files[name]
            for n in range(5):
                files['data/added/r%d-%02d.dat' % (release, n)] = rows(rng, rng.randrange(1 << 10, 64 << 10))
            if folder == 'new':
                for name in [n for n in files if n.startswith('data/ui/')]:
                    files['data/interface/' + name[len('data/ui/'):]] = files.pop(name)
        write_pack(os.path.join(out, folder, 'data', 'pack.dat'), pack)
        write_files(os.path.join(out, folder), files)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    old_dir, new_dir = os.path.join(out, 'old'), os.path.join(out, 'new')
    if kind in ('pack', 'pack256', 'moved'):
        count = (1 << 30 if kind != 'pack256' else 256 << 20) // RECORD
        old, new = pack_versions(count)
        if kind == 'moved':
            cut = count * 3 // 10
            new = old[cut:] + old[:cut]
        write_pack(os.path.join(old_dir, 'data', 'pack.dat'), old)
        write_pack(os.path.join(new_dir, 'data', 'pack.dat'), new)
    elif kind == 'files':
        rng = random.Random(9)
        names = ['data/%02d/file%04d.%s' % (n % 40, n, ('txt', 'dat', 'png')[n % 3])
                 for n in range(3000)]
        contents = {}
        for n, name in enumerate(names):
            size = rng.randrange(1 << 10, 64 << 10)
            contents[name] = rows(rng, size) if n % 3 != 2 else rng.randbytes(size)
        new = dict(contents)
        for name in rng.sample(names, 60):
            data = bytearray(new[name])
            at = rng.randrange(len(data) - 100)
            data[at:at + 50] = rng.randbytes(50)
            new[name] = bytes(data)
        for name in rng.sample([n for n in names if new[n] == contents[n]], 15):
            del new[name]
        for n in range(20):
            new['data/added/new%02d.dat' % n] = rows(rng, rng.randrange(1 << 10, 64 << 10))
        for folder, files in ((old_dir, contents), (new_dir, new)):
            for name, data in files.items():
                path = os.path.join(folder, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'wb') as f:
                    f.write(data)
    elif kind == 'releases':
        releases(out)
    elif kind == 'exe':
        rng = random.Random(10)
        size = 60 << 20
        code = bytearray()
        slots = []
        while len(code) < size:
            code += rng.randbytes(rng.randrange(4, 24)) if rng.random() < 0.3 else \
                bytes(rng.choice((b'\x8b\x45\x08', b'\x89\xe5', b'\x55', b'\xc3', b'\x90\x90')))
            slots.append(len(code))
            code += b'\0\0\0\0'
        targets = [rng.randrange(size) for _ in slots]

        def build(inserted):
            data = bytearray(code)
            for at, target in zip(slots, targets):
                moved = target + (4096 if inserted and target >= 1 << 20 else 0)
                data[at:at + 4] = struct.pack('<I', 0x400000 + moved)
            if inserted:
                data[1 << 20:1 << 20] = rng.randbytes(4096)
            return bytes(data[:size + (4096 if inserted else 0)])

        for folder, inserted in ((old_dir, False), (new_dir, True)):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, 'game.exe'), 'wb') as f:
                f.write(build(inserted))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
