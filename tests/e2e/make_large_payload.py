#!/usr/bin/env python3
"""Writes a payload larger than any 32-bit process could hold whole, without holding it whole:
COUNT entries of SIZE_MIB MiB each, named large0.bin, large1.bin, ..., every one a repeated
pattern of 4093 bytes (a prime, so no block of a power-of-two size lines up with it):
byte k of entry i is ((k % 4093) * 131 + i * 17) & 0xFF. The gzip member is small (the repeats
compress well) and the tests check every byte against the same rule.

Usage: make_large_payload.py OUT.gz COUNT SIZE_MIB
"""
import os
import struct
import sys
import zlib

out, count, size_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = size_mib << 20
PERIOD = 4093
TIME = 0x01C90CD133333333  # a FILETIME, the same in all three fields


def name_field(name, width=260):
    return name.encode('ascii') + b'\0' * (width - len(name))


names = ['large%d.bin' % i for i in range(count)]
header = struct.pack('<I', count) + name_field(names[0])
records = b''.join(struct.pack('<I', 0) + struct.pack('<QQQ', TIME, TIME, TIME) +
                   struct.pack('<II', 0, size) + name_field(n) for n in names)

z = zlib.compressobj(1, zlib.DEFLATED, 31)
with open(out + '.partial', 'wb') as f:
    f.write(z.compress(header + records))
    for i in range(count):
        period = bytes(((k * 131) + i * 17) & 0xFF for k in range(PERIOD))
        block = period * ((4 << 20) // PERIOD + 2)  # about 4 MiB, whole periods
        step = (len(block) // PERIOD) * PERIOD - PERIOD
        left = size
        while left > 0:
            n = min(left, step)
            f.write(z.compress(block[:n]))
            left -= n
            # The next piece starts where this one ended within the period.
            block = block[n % PERIOD:] + block[:n % PERIOD]
    f.write(z.flush())

os.replace(out + '.partial', out)
