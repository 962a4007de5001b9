#!/usr/bin/env python3
"""Checks the installer's PE file: machine, GUI subsystem, imports limited to DLLs Windows always
takes from the system directory, exactly the resources the program carries (the progress
dialog template, the icons, the version resource and the payload with the given bytes), and no
symbols nor debug sections, with a debug link to the stub's symbol file (beside the exe, or in
the build tree's stub/ beside it), and the record of the file's length.

With a profile (the build's profile/profile.json), the version resource, the manifest, the icon
and the embedded profile are checked against it instead of the default exe's.

Usage: check_pe.py SelfExtractor.exe PAYLOAD.gz i686|x86_64 [PROFILE.json ICON.ico]
"""
import json
import os
import re
import struct
import sys
import zlib

import pefile

ALLOWED_IMPORTS = {'kernel32.dll', 'user32.dll', 'advapi32.dll', 'gdi32.dll', 'msvcrt.dll'}
MACHINES = {'i686': 0x14C, 'x86_64': 0x8664}
RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def resources(pe):
    """{(type, name, lang): bytes}; types and names are ints or strings."""
    out = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        type_key = str(kind.name) if kind.name is not None else kind.id
        for name in kind.directory.entries:
            name_key = str(name.name) if name.name is not None else name.id
            for lang in name.directory.entries:
                entry = lang.data.struct
                out[(type_key, name_key, lang.id)] = pe.get_data(entry.OffsetToData, entry.Size)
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


def check_profile_version(pe, profile):
    info = profile['version_info']
    numbers = [int(n) for n in info['version'].split('.')]
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    check((fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS)
          == (ms, ls, ms, ls), 'version: %s' % info['version'])
    flags = (0x08 if 'private_build' in info else 0) | (0x20 if 'special_build' in info else 0)
    check(fixed.FileFlags == flags, 'version: flags %#x' % fixed.FileFlags)
    strings = {}
    for block in pe.FileInfo[0]:
        for table in getattr(block, 'StringTable', []):
            strings.update({k.decode(): v.decode('utf-8') for k, v in table.entries.items()})
    text = '.'.join(str(n) for n in numbers)
    wanted = {'CompanyName': info['company'], 'ProductName': info['product'],
              'FileDescription': info['description'], 'LegalCopyright': info['copyright'],
              'FileVersion': text, 'ProductVersion': text,
              'InternalName': os.path.splitext(profile['output'])[0],
              'OriginalFilename': profile['output']}
    for key, value in wanted.items():
        check(strings.get(key) == value, 'version: %s %r' % (key, strings.get(key)))
    check(('PrivateBuild' in strings) == ('private_build' in info), 'version: PrivateBuild')
    check(('SpecialBuild' in strings) == ('special_build' in info), 'version: SpecialBuild')


def check_manifest(text, level):
    m = re.search(r'requestedExecutionLevel level="([^"]+)"', text)
    check(m is not None and m.group(1) == level, 'manifest: execution level %s' % level)
    check('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in text,
          'manifest: common controls 6')
    check(text.count('<supportedOS Id=') >= 5, 'manifest: supported Windows versions')


def check_version(pe, v):
    fixed = pe.VS_FIXEDFILEINFO[0]
    got = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS)
    check(got == (0x10000, 2, 0x10000, 2), 'version: 1.0.0.2')
    got = (fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType, fixed.FileSubtype,
           fixed.FileDateMS, fixed.FileDateLS)
    check(got == (0x3F, 0x28, 0x40004, 1, 0, 0, 0), 'version: flags, OS, type, date %r' % (got,))
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, 'StringTable', []):
            check(table.LangID == b'040904b0', 'version: string table 040904b0')
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        for var in getattr(info, 'Var', []):
            check(var.entry == {b'Translation': '0x0409 0x04b0'}, 'version: translation %r' % var.entry)
    for key, value in [('FileDescription', 'Self-Extractor'), ('FileVersion', '1, 0, 0, 2'),
                       ('ProductVersion', '1, 0, 0, 2'), ('PrivateBuild', '040518.2'),
                       ('SpecialBuild', 'Windows XP/2000')]:
        check(strings.get(key) == value, 'version: %s' % key)
    for key in ('CompanyName', 'InternalName', 'ProductName', 'LegalCopyright'):
        check(strings.get(key), 'version: %s' % key)
    check(v.endswith(struct.pack('<HH', 0x409, 1200)), 'version: translation 0x409, 1200')


def section_names(pe, data):
    """{name: section}, long names ("/14") read from the COFF string table."""
    table = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = {}
    for section in pe.sections:
        name = section.Name.rstrip(b'\0').decode()
        if name.startswith('/') and pe.FILE_HEADER.PointerToSymbolTable:
            start = table + int(name[1:])
            name = data[start:data.index(b'\0', start)].decode()
        names[name] = section
    return names


def check_symbols(pe, exe):
    """No symbol table nor DWARF; a .gnu_debuglink naming NAME.debug beside the exe, with its CRC."""
    data = open(exe, 'rb').read()
    names = section_names(pe, data)
    check(pe.FILE_HEADER.NumberOfSymbols == 0, 'no symbol table')
    debug = sorted(n for n in names if n.startswith('.debug'))
    check(not debug, 'no debug sections: %s' % debug)
    link = names.get('.gnu_debuglink')
    check(link is not None, 'a debug link')
    if link is None:
        return
    content = link.get_data()
    target = content[:content.index(b'\0')].decode()
    check(target == 'SelfExtractor.debug', 'debug link %s' % target)
    symbols = os.path.join(os.path.dirname(exe), 'stub', target)
    if not os.path.exists(symbols):
        symbols = os.path.join(os.path.dirname(exe), target)
    if not os.path.exists(symbols):
        check(False, 'symbol file %s beside the exe' % target)
        return
    crc = struct.unpack_from('<I', content, (len(target) + 4) & ~3)[0]
    symbol_data = open(symbols, 'rb').read()
    check(zlib.crc32(symbol_data) == crc, 'debug link CRC matches %s' % target)
    symbol_names = section_names(pefile.PE(data=symbol_data), symbol_data)
    check('.debug_info' in symbol_names, '%s holds .debug_info' % target)


def check_record(res, exe):
    """The file's record: the payload in the image (no offset, no size, no digest: the image
    vouches for itself) and the file's length."""
    record = res.get(('SETUP', 2001, 0x409), b'')
    check(len(record) == 64 and record[:8] == b'SEPAYLD2', 'the file record')
    if len(record) == 64:
        offset, size, length = struct.unpack_from('<QQQ', record, 8)
        check((offset, size) == (0, 0), 'the payload is in the image')
        check(record[32:] == bytes(32), 'no digest for a payload in the image')
        check(length == os.path.getsize(exe), 'the record gives the file\'s length %d' % length)


def check_default_resources(pe, res, payload):
    expected_keys = {(RT_DIALOG, 1100, 0x409), (RT_GROUP_ICON, 1000, 0x409), (RT_ICON, 1, 0x409),
                     (RT_ICON, 2, 0x409), (RT_VERSION, 1, 0x409), ('SETUP', 2000, 0x409),
                     ('SETUP', 2001, 0x409)}
    check(set(res) == expected_keys, 'resources %s' % sorted(map(str, res)))
    if set(res) == expected_keys:
        check(res[('SETUP', 2000, 0x409)] == open(payload, 'rb').read(), 'payload bytes')
        check(len(res[(RT_ICON, 1, 0x409)]) == 1384, 'icon 1: 1,384 bytes')
        check(len(res[(RT_ICON, 2, 0x409)]) == 2216, 'icon 2: 2,216 bytes')
        for ident in (1, 2):
            hdr = struct.unpack_from('<IiiHH', res[(RT_ICON, ident, 0x409)], 0)
            check(hdr[3:] == (1, 8), 'icon %d: 8 bits per pixel' % ident)
        group = res[(RT_GROUP_ICON, 1000, 0x409)]
        check(struct.unpack_from('<HHH', group, 0) == (0, 1, 2), 'icon group: two images')
        check_dialog(res[(RT_DIALOG, 1100, 0x409)])
        check_version(pe, res[(RT_VERSION, 1, 0x409)])


def icon_images(path):
    data = open(path, 'rb').read()
    count = struct.unpack_from('<H', data, 4)[0]
    images = []
    for i in range(count):
        size, offset = struct.unpack_from('<II', data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


def check_profile_resources(pe, res, payload, profile, profile_file, icon_file):
    icons = sorted(k for k in res if k[0] == RT_ICON)
    expected = {(RT_DIALOG, 1100, 0x409), (RT_GROUP_ICON, 1000, 0x409), (RT_VERSION, 1, 0x409),
                ('SETUP', 2000, 0x409), ('SETUP', 2001, 0x409), ('PROFILE', 2003, 0x409),
                ('PROFILE', 2002, 0x409)} | set(icons)
    if profile['manifest'] != 'none':
        expected.add((RT_MANIFEST, 1, 0x409))
    check(set(res) == expected, 'resources %s' % sorted(map(str, res)))
    if set(res) != expected:
        return
    check(res[('SETUP', 2000, 0x409)] == open(payload, 'rb').read(), 'payload bytes')
    check(res[('PROFILE', 2003, 0x409)] == open(profile_file, 'rb').read(), 'profile bytes')
    group = res[(RT_GROUP_ICON, 1000, 0x409)]
    check(struct.unpack_from('<HHH', group, 0) == (0, 1, len(icons)) and icons, 'icon group')
    if icon_file:
        check([res[k] for k in icons] == icon_images(icon_file), 'the icons are %s\'s images'
              % os.path.basename(icon_file))
    check_dialog(res[(RT_DIALOG, 1100, 0x409)])
    check_profile_version(pe, profile)
    if profile['manifest'] != 'none':
        check_manifest(res[(RT_MANIFEST, 1, 0x409)].decode('utf-8'), profile['manifest'])


def main():
    exe, payload, arch = sys.argv[1:4]
    profile_file = sys.argv[4] if len(sys.argv) > 4 else None
    profile = json.load(open(profile_file, encoding='utf-8')) if profile_file else None
    icon_file = sys.argv[5] if len(sys.argv) > 5 else None
    pe = pefile.PE(exe)
    check(pe.FILE_HEADER.Machine == MACHINES[arch], 'machine %#x' % pe.FILE_HEADER.Machine)
    check(pe.OPTIONAL_HEADER.Subsystem == 2, 'GUI subsystem')
    check(pe.FILE_HEADER.TimeDateStamp == 0, 'no link time stamp')
    # 4 GB of address space for the 32-bit build on a 64-bit Windows (the 64-bit one has it anyway).
    check(pe.FILE_HEADER.Characteristics & 0x20, 'large address aware')
    # The bench's timing probe reads this variable; the shipped installer is built without it.
    check(b'SE_PROBE_REPORT' not in open(exe, 'rb').read(), 'no timing probe')
    check(pe.OPTIONAL_HEADER.FileAlignment == 4096, 'file alignment 4096')
    check_symbols(pe, exe)
    imports = [entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT]
    check(set(imports) <= ALLOWED_IMPORTS, 'imports %s' % imports)
    check('comctl32.dll' not in imports, 'comctl32.dll must be loaded from the system directory')

    res = resources(pe)
    check_record(res, exe)
    if profile is None:
        check_default_resources(pe, res, payload)
    else:
        check_profile_resources(pe, res, payload, profile, profile_file, icon_file)

    for f in failures:
        print('FAIL: ' + f)
    print('%d passed, %d failed' % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
