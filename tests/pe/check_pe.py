#!/usr/bin/env python3
"""Checks the installer's PE file: machine, GUI subsystem, imports limited to DLLs Windows always
takes from the system directory, and exactly the resources the program carries (the progress
dialog template, the icons, the version resource and the payload with the given bytes).

Usage: check_pe.py SelfExtractor.exe PAYLOAD.gz i686|x86_64
"""
import struct
import sys

ALLOWED_IMPORTS = {'kernel32.dll', 'user32.dll', 'advapi32.dll', 'gdi32.dll', 'msvcrt.dll'}
MACHINES = {'i686': 0x14C, 'x86_64': 0x8664}
RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION = 3, 5, 14, 16

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


class PE:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from('<I', data, 0x3C)[0]
        check(data[pe:pe + 4] == b'PE\0\0', 'PE signature')
        self.machine, nsec, _, _, _, optsize, _ = struct.unpack_from('<HHIIIHH', data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from('<H', data, opt)[0]
        self.subsystem = struct.unpack_from('<H', data, opt + 68)[0]
        dirs = opt + (96 if magic == 0x10B else 112)
        self.dirs = [struct.unpack_from('<II', data, dirs + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(nsec):
            s = opt + optsize + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from('<IIII', data, s + 8)
            self.sections.append((va, max(vsize, rawsize), raw))

    def off(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError('rva %x outside sections' % rva)

    def cstr(self, rva):
        o = self.off(rva)
        return self.data[o:self.data.index(b'\0', o)].decode('latin-1')

    def imports(self):
        rva, size = self.dirs[1]
        names, o = [], self.off(rva)
        while True:
            desc = struct.unpack_from('<IIIII', self.data, o)
            if desc == (0, 0, 0, 0, 0):
                return names
            names.append(self.cstr(desc[3]))
            o += 20

    def resources(self):
        """{(type, name, lang): (bytes, codepage)}; names are ints or strings."""
        base_rva = self.dirs[2][0]
        base = self.off(base_rva)
        out = {}

        def name_of(entry_name):
            if entry_name & 0x80000000:
                o = base + (entry_name & 0x7FFFFFFF)
                n = struct.unpack_from('<H', self.data, o)[0]
                return self.data[o + 2:o + 2 + 2 * n].decode('utf-16-le')
            return entry_name

        def walk(o, path):
            _, _, _, _, named, ids = struct.unpack_from('<IIHHHH', self.data, o)
            for i in range(named + ids):
                nm, target = struct.unpack_from('<II', self.data, o + 16 + 8 * i)
                p = path + [name_of(nm)]
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), p)
                else:
                    rva, size, cp, _ = struct.unpack_from('<IIII', self.data, base + target)
                    o2 = self.off(rva)
                    out[tuple(p)] = (self.data[o2:o2 + size], cp)
        walk(base, [])
        return out


def utf16z(data, o):
    end = o
    while data[end:end + 2] != b'\0\0':
        end += 2
    return data[o:end].decode('utf-16-le'), end + 2


def check_dialog(t):
    ver, sig, helpid, exstyle, style, count, x, y, cx, cy = struct.unpack_from('<HHIIIHhhhh', t, 0)
    check((ver, sig, helpid, exstyle) == (1, 0xFFFF, 0, 0), 'dialog: extended template header')
    check(style == 0x80CA08C2, 'dialog: style %#x' % style)
    check((count, x, y, cx, cy) == (3, 0, 0, 206, 38), 'dialog: count and rectangle')
    o = 26
    check(struct.unpack_from('<H', t, o)[0] == 0, 'dialog: no menu')
    o += 2
    check(struct.unpack_from('<H', t, o)[0] == 0, 'dialog: system dialog class')
    o += 2
    title, o = utf16z(t, o)
    check(title == '.', 'dialog: caption "."')
    size, weight, italic, charset = struct.unpack_from('<HHBB', t, o)
    check((size, weight, italic, charset) == (8, 0, 0, 0), 'dialog: font metrics')
    face, o = utf16z(t, o + 6)
    check(face == 'Tahoma', 'dialog: font Tahoma')
    expected = [
        (1200, 'msctls_progress32', 'Progress1', 0x50000001, (6, 18, 183, 14)),
        (1201, 0x82, '100%', 0x50020002, (162, 7, 22, 8)),
        (1202, 0x82, 'Extract', 0x50020000, (8, 5, 64, 8)),
    ]
    for cid, cls, text, cstyle, rect in expected:
        o = (o + 3) & ~3
        helpid, exstyle, style, x, y, cx, cy, ident = struct.unpack_from('<IIIhhhhI', t, o)
        o += 24
        if struct.unpack_from('<H', t, o)[0] == 0xFFFF:
            klass = struct.unpack_from('<H', t, o + 2)[0]
            o += 4
        else:
            klass, o = utf16z(t, o)
        title, o = utf16z(t, o)
        extra = struct.unpack_from('<H', t, o)[0]
        o += 2 + extra
        # Window class names are case-insensitive; the resource compiler stores them upper-case.
        klass = klass.lower() if isinstance(klass, str) else klass
        got = (ident, klass, title, style, (x, y, cx, cy), helpid, exstyle, extra)
        check(got == (cid, cls, text, cstyle, rect, 0, 0, 0), 'control %d: %r' % (cid, got))


def check_version(v):
    o = v.find(struct.pack('<I', 0xFEEF04BD))
    check(o > 0, 'version: fixed part')
    f = struct.unpack_from('<13I', v, o)
    check(f[2:6] == (0x10000, 2, 0x10000, 2), 'version: 1.0.0.2')
    check(f[6:13] == (0x3F, 0x28, 0x40004, 1, 0, 0, 0), 'version: flags, OS, type, date %r' % (f[6:13],))
    text = v.decode('utf-16-le', errors='replace')
    for key, value in [('FileDescription', 'Self-Extractor'), ('FileVersion', '1, 0, 0, 2'),
                       ('ProductVersion', '1, 0, 0, 2'), ('PrivateBuild', '040518.2'),
                       ('SpecialBuild', 'Windows XP/2000')]:
        check(key in text and value in text, 'version: %s' % key)
    for key in ('CompanyName', 'InternalName', 'ProductName', 'LegalCopyright', '040904b0', 'Translation'):
        check(key in text, 'version: %s' % key)
    check(v.endswith(struct.pack('<HH', 0x409, 1200)), 'version: translation 0x409, 1200')


def main():
    exe, payload, arch = sys.argv[1:4]
    pe = PE(open(exe, 'rb').read())
    check(pe.machine == MACHINES[arch], 'machine %#x' % pe.machine)
    check(pe.subsystem == 2, 'GUI subsystem')
    imports = [n.lower() for n in pe.imports()]
    check(set(imports) <= ALLOWED_IMPORTS, 'imports %s' % imports)
    check('comctl32.dll' not in imports, 'comctl32.dll must be loaded from the system directory')

    res = pe.resources()
    expected_keys = {(RT_DIALOG, 1100, 0x409), (RT_GROUP_ICON, 1000, 0x409), (RT_ICON, 1, 0x409),
                     (RT_ICON, 2, 0x409), (RT_VERSION, 1, 0x409), ('SETUP', 2000, 0x409)}
    check(set(res) == expected_keys, 'resources %s' % sorted(map(str, res)))
    if set(res) == expected_keys:
        check(res[('SETUP', 2000, 0x409)][0] == open(payload, 'rb').read(), 'payload bytes')
        check(len(res[(RT_ICON, 1, 0x409)][0]) == 1384, 'icon 1: 1,384 bytes')
        check(len(res[(RT_ICON, 2, 0x409)][0]) == 2216, 'icon 2: 2,216 bytes')
        for ident in (1, 2):
            hdr = struct.unpack_from('<IiiHH', res[(RT_ICON, ident, 0x409)][0], 0)
            check(hdr[3:] == (1, 8), 'icon %d: 8 bits per pixel' % ident)
        group = res[(RT_GROUP_ICON, 1000, 0x409)][0]
        check(struct.unpack_from('<HHH', group, 0) == (0, 1, 2), 'icon group: two images')
        check_dialog(res[(RT_DIALOG, 1100, 0x409)][0])
        check_version(res[(RT_VERSION, 1, 0x409)][0])

    for f in failures:
        print('FAIL: ' + f)
    print('%d passed, %d failed' % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
