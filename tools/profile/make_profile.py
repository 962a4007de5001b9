#!/usr/bin/env python3
"""Turns a game profile (JSON) into what the installer's build compiles: the game's identity as
one C++ header, the exe's resources (icon, version, manifest, the profile itself), and the
values the build and the scripts need (the exe's name, the normalized profile).

Usage: make_profile.py [--profile FILE] [--mkpayload MKPAYLOAD] --out DIR

Without --profile the installer of the default game is described, and its resources are the
ones it always had. Every fault of the profile is reported (one line each, naming the key) and
then nothing is written. Files whose content did not change are left alone, so a configure
does not rebuild the program.
"""
import argparse
import json
import os
import re
import subprocess
import sys

# The default game, and today's version resource.
DEFAULTS = {
    'registry_key': 'Software\\Harrowmere\\Kesh',
    'registry_value': 'InstallPath',
    'marker': 'list.mfm',
    'minimum_version': '20060305',
    'updater': 'update.bin',
    'title': 'Self-Extractor',
    'output': 'SelfExtractor.exe',
    'manifest': 'none',
    'create_folders': False,
    'checkpoint_wait_ms': 100,
    'version_test_box': True,
    'log': False,
}
DEFAULT_VERSION_INFO = {
    'company': 'Self-Extractor developers',
    'product': 'Self-Extractor update installer',
    'description': 'Self-Extractor',
    'version': '1.0.0.2',
    'copyright': 'Copyright (C) the Self-Extractor developers',
    'private_build': '040518.2',
    'special_build': 'Windows XP/2000',
}
# The version gate's texts, written as the code page 949 bytes the installer always showed:
# "the mfm file is missing, so the update cannot be applied" and "the version is too low to be
# applied".
DEFAULT_GATE = {
    'marker_missing': (b'mfm\xC6\xC4\xC0\xCF\xC0\xCC \xBE\xF8\xBE\xEE\xBC\xAD update\xB0\xA1 '
                       b'\xC0\xFB\xBF\xEB\xB5\xC9 \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.').decode('cp949'),
    'too_old': (b'Version\xC0\xCC \xB3\xCA\xB9\xAB \xB3\xB7\xBE\xC6 \xC0\xFB\xBF\xEB\xB5\xC9 '
                b'\xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.').decode('cp949'),
    'code_page': 949,
}
# Every other text a player can meet, by its key under "texts": the namespace and name the program
# knows it by, and the text of the installer this project has always built. A text formatted with
# names or numbers (%s, %lu) must keep the default's conversions, in their order, and no other %
# (%% for a percent sign); the others are shown as they are.
# The captions: the failure and warning boxes' (default: the title), the version gate's, and the
# gate's comparison box's. README.md's table of messages is checked against this list.
DEFAULT_TEXTS = [
    ('caption', '', 'kFailureCaption', None),
    ('gate_caption', '', 'kRefusalCaption', 'error'),
    ('comparison_caption', '', 'kComparisonCaption', 'test'),
    ('preparing', 'status', 'kPreparing', 'Preparing data file...'),
    ('restoring', 'status', 'kRestoring', 'Restoring the files of an interrupted update...'),
    ('extracting', 'status', 'kExtracting', 'Extracting file information...'),
    ('decompressing', 'status', 'kDecompressing', 'Decompress merge data file...'),
    ('initializing', 'status', 'kInitializing', 'Initialize file information...'),
    ('copying', 'status', 'kCopying', 'Copying ...\\%s'),
    ('deleting', 'status', 'kDeleting', 'Deleting ...\\%s'),
    ('rolling_back', 'status', 'kRollingBack', 'Rollback the updated file...'),
    ('completed', 'status', 'kCompleted', 'Update completed.'),
    ('completion', '', 'kCompletionText', 'All files successfully extract to the specified folder.'),
    ('another_instance', '', 'kAnotherInstanceText',
     'Another Self-Extractor is already running, extracting process aborted!'),
    ('no_window', '', 'kNoWindowText', 'Fail to start self-extract program!'),
    ('no_resource', 'message', 'kNoResource', 'Fail to extract the data, extracting process aborted!'),
    ('create_payload_file', 'message', 'kCreatePayloadFile',
     'Fail to create temporary data file, extracting process aborted!'),
    ('write_payload_file', 'message', 'kWritePayloadFile',
     'Fail to write temporary data file, extracting process aborted!'),
    ('decompress', 'message', 'kDecompress', 'Fail to decompress the data, extracting process aborted!'),
    ('read_merge_file', 'message', 'kReadMergeFile',
     'Fail to read temporary data file, updating extracting aborted!'),
    ('empty_merge_file', 'message', 'kEmptyMergeFile',
     'No data in the decompressed data file, extracting process aborted!'),
    ('no_entries', 'message', 'kNoEntries', 'No file require to extract, process aborted!'),
    ('no_memory', 'message', 'kNoMemory',
     'Not enough memory for the data file, extracting process aborted!'),
    ('damaged', 'message', 'kDamaged', 'The data file is damaged, extracting process aborted!'),
    ('bad_name', 'message', 'kBadName',
     'Invalid file name in the data file, extracting process aborted!'),
    ('duplicate_name', 'message', 'kDuplicateName',
     'Two entries in the data file name the same file, extracting process aborted!'),
    ('other_name', 'message', 'kOtherName',
     "%s in the data file is another name of the game's %s, extracting process aborted!"),
    ('name_too_long', 'message', 'kNameTooLong',
     'File name too long for the target folder, extracting process aborted!'),
    ('create_entry', 'message', 'kCreateEntry', 'Fail to create data file, extracting process aborted!'),
    ('entry_size', 'message', 'kEntrySize', 'Invalid data file size, extracting process aborted!'),
    ('write_entry', 'message', 'kWriteEntry', 'Writing data error, extracting process aborted!'),
    ('no_disk_space', 'message', 'kNoDiskSpace',
     'Not enough disk space: the update needs %lu MB free on the disk of %s, extracting process '
     'aborted!'),
    ('in_use', 'message', 'kInUse',
     '%s is in use by another program: close the game and start the update again, extracting '
     'process aborted!'),
    ('journal', 'message', 'kJournal',
     'Fail to write the update journal into the game folder, extracting process aborted!'),
    ('through_link', 'message', 'kThroughLink',
     '%s in the data file is reached through a link in the game folder, extracting process '
     'aborted!'),
    ('not_put_back', 'message', 'kNotPutBack',
     'Some game files are in use by another program and stay new until the update is started '
     'again, which puts them back: %s'),
    ('journal_set_aside', 'message', 'kJournalSetAside',
     'An earlier update of the game was cut short and its journal cannot be read. It is kept in the '
     'game folder as %s; the files it changed stay as they are, and this update now installs.'),
    ('journal_link', 'message', 'kJournalLink',
     'SelfExtractor.journal in the game folder is a link, which the update does not follow: '
     'remove it and start the update again, extracting process aborted!'),
    ('settle_left', 'message', 'kSettleLeft',
     'These files of an interrupted update were left as they are (reached through a link, or '
     'changed since): %s'),
    ('not_this_version', 'message', 'kNotThisVersion',
     "%s in the game's folder is not the version this update was made for, extracting process "
     'aborted!'),
    ('delete_entry', 'message', 'kDeleteEntry',
     'Fail to delete %s from the game folder, extracting process aborted!'),
    ('copy_entry', 'message', 'kCopyEntry',
     'Fail to copy %s into the game folder, extracting process aborted!'),
]
TEXT_KEYS = {key for key, _, _, _ in DEFAULT_TEXTS} | {'too_old', 'marker_missing'}
CONVERSION = re.compile(r'%(?:%|[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l|z)?[a-zA-Z]|.?)')


def conversions(text):
    """The printf conversions of a text, in order ('%%' is none; a lone '%' is one)."""
    return [c for c in CONVERSION.findall(text) if c != '%%']


KEYS = set(DEFAULTS) | {'version_info', 'icon', 'gate_messages', 'texts', 'code_page'}
VERSION_KEYS = set(DEFAULT_VERSION_INFO)
GATE_KEYS = set(DEFAULT_GATE)
MANIFESTS = ('none', 'asInvoker', 'requireAdministrator')
ANSI_CODE_PAGES = (874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 932, 936, 949, 950)
HIVES = ('HKEY_', 'HKLM', 'HKCU', 'HKCR', 'HKU', 'HKCC')


class Profile:
    def __init__(self, path):
        self.path = path
        self.errors = []

    def fault(self, key, text):
        self.errors.append('%s: %s: %s' % (self.path or 'profile', key, text))


def ascii_text(profile, key, value, limit):
    if not isinstance(value, str) or not value:
        profile.fault(key, 'must be a non-empty string')
        return False
    if any(ord(c) < 0x20 or ord(c) > 0x7E for c in value):
        profile.fault(key, 'must be printable ASCII, not %s' % json.dumps(value))
        return False
    if len(value) > limit:
        profile.fault(key, 'must be at most %d characters' % limit)
        return False
    return True


def check_registry_key(profile, key):
    if not ascii_text(profile, 'registry_key', key, 255):
        return
    parts = key.split('\\')
    if key.upper().startswith(HIVES) or ':' in parts[0]:
        profile.fault('registry_key', 'must be a key path relative to HKLM (Software\\\\Studio\\\\Game), '
                      'without the hive: %s' % json.dumps(key))
    elif any(p.strip() == '' for p in parts):
        profile.fault('registry_key', 'must be a relative key path: no leading, trailing or doubled '
                      'backslash, no empty part: %s' % json.dumps(key))


def check_names(profile, mkpayload, names):
    """names: [(key, name)]; the installer's own name rule, through mkpayload."""
    plain = []
    for key, name in names:
        if not ascii_text(profile, key, name, 100):
            continue
        if '\\' in name or '/' in name:
            profile.fault(key, 'must be a file name in the game\'s folder, without folders: %s'
                          % json.dumps(name))
            continue
        plain.append((key, name))
    if not plain or not mkpayload:
        return
    for key, name in plain:
        run = subprocess.run([mkpayload, 'check-name', name], capture_output=True, text=True)
        if run.returncode != 0:
            reason = run.stderr.strip().split(': ', 2)[-1] or 'refused by the name rule'
            profile.fault(key, '%s: %s' % (json.dumps(name), reason))


def code_page_of(profile, value):
    text = str(value)
    digits = text[2:] if text[:2].upper() == 'CP' else text
    if digits.isdigit() and int(digits) in ANSI_CODE_PAGES:
        return int(digits)
    profile.fault('gate_messages.code_page', 'must be a Windows ANSI code page (874, 1250 to 1258, '
                  '932, 936, 949 or 950), not %s' % json.dumps(value))
    return None


def encode(profile, key, text, code_page):
    if not isinstance(text, str) or not text:
        profile.fault(key, 'must be a non-empty string')
        return None
    try:
        data = text.encode('cp%d' % code_page)
    except UnicodeEncodeError as e:
        profile.fault(key, 'code page %d cannot write %s; the code page is the profile\'s '
                      'code_page (949 unless it sets one, here or in gate_messages): name one '
                      'that can, such as 1252 for Western European text'
                      % (code_page, json.dumps(text[e.start:e.end], ensure_ascii=False)))
        return None
    if len(data) > 500 or any(b < 0x20 for b in data if b not in (0x0D, 0x0A)):
        profile.fault(key, 'must be at most 500 bytes, without control characters')
        return None
    return data


def unique(profile, pairs):
    """A JSON object whose keys are each given once; a key given twice is a fault, by name."""
    seen = {}
    for key, value in pairs:
        if key in seen:
            profile.fault(key, 'given twice')
        seen[key] = value
    return seen


def read(path, mkpayload):
    profile = Profile(path)
    given = {}
    if path:
        try:
            with open(path, encoding='utf-8') as f:
                given = json.load(f, object_pairs_hook=lambda pairs: unique(profile, pairs))
        except (OSError, ValueError) as e:
            profile.errors.append('%s: cannot be read as JSON: %s' % (path, e))
            return profile, None
        if not isinstance(given, dict):
            profile.errors.append('%s: must be a JSON object' % path)
            return profile, None
    for key in sorted(set(given) - KEYS):
        profile.fault(key, 'unknown key (known: %s)' % ', '.join(sorted(KEYS)))
    p = dict(DEFAULTS)
    p.update({k: v for k, v in given.items() if k in DEFAULTS})

    check_registry_key(profile, p['registry_key'])
    ascii_text(profile, 'registry_value', p['registry_value'], 255)
    if not (isinstance(p['minimum_version'], str) and re.fullmatch(r'[0-9]{8}', p['minimum_version'])):
        profile.fault('minimum_version', 'must be eight digits (20060305), not %s'
                      % json.dumps(p['minimum_version']))
    output = p['output']
    if isinstance(output, str) and not output.lower().endswith('.exe'):
        profile.fault('output', 'must end in .exe: %s' % json.dumps(output))
    check_names(profile, mkpayload if path else None,
                [('marker', p['marker']), ('updater', p['updater']), ('output', output)])
    if p['manifest'] not in MANIFESTS:
        profile.fault('manifest', 'must be one of %s, not %s' % (', '.join(MANIFESTS),
                                                                 json.dumps(p['manifest'])))
    if not isinstance(p['create_folders'], bool):
        profile.fault('create_folders', 'must be true or false')
    if not isinstance(p['version_test_box'], bool):
        profile.fault('version_test_box', 'must be true or false')
    if not isinstance(p['log'], bool):
        profile.fault('log', 'must be true or false')
    wait = p['checkpoint_wait_ms']
    if isinstance(wait, bool) or not isinstance(wait, int) or not 0 <= wait <= 100:
        profile.fault('checkpoint_wait_ms', 'must be a whole number from 0 to 100, not %s'
                      % json.dumps(wait))

    gate = dict(DEFAULT_GATE)
    given_texts = {}
    if 'texts' in given:
        if not isinstance(given['texts'], dict):
            profile.fault('texts', 'must be an object')
        else:
            for key in sorted(set(given['texts']) - TEXT_KEYS):
                profile.fault('texts.' + key, 'unknown key (known: %s)' % ', '.join(sorted(TEXT_KEYS)))
            given_texts = {k: v for k, v in given['texts'].items() if k in TEXT_KEYS}
    if 'gate_messages' in given:
        if not isinstance(given['gate_messages'], dict):
            profile.fault('gate_messages', 'must be an object')
        else:
            for key in sorted(set(given['gate_messages']) - GATE_KEYS):
                profile.fault('gate_messages.' + key, 'unknown key (known: %s)'
                              % ', '.join(sorted(GATE_KEYS)))
            gate.update({k: v for k, v in given['gate_messages'].items() if k in GATE_KEYS})
    # The code page of every text: code_page, or gate_messages.code_page where it always was.
    gate_code_page = isinstance(given.get('gate_messages'), dict) and \
        'code_page' in given['gate_messages']
    if 'code_page' in given and gate_code_page:
        profile.fault('code_page', 'given here and in gate_messages: name it once')
    code_page = code_page_of(profile, given.get('code_page', gate['code_page']))
    for key in ('too_old', 'marker_missing'):
        if key in given_texts:
            if isinstance(given.get('gate_messages'), dict) and key in given['gate_messages']:
                profile.fault('texts.' + key, 'given here and in gate_messages: name it once')
            gate[key] = given_texts[key]
    texts = {}
    if code_page:
        for key in ('too_old', 'marker_missing'):
            where = ('texts.' if key in given_texts else 'gate_messages.') + key
            texts[key] = encode(profile, where, gate[key], code_page)
        texts['title'] = encode(profile, 'title', p['title'], code_page)
        for key, _, _, default in DEFAULT_TEXTS:
            value = given_texts.get(key, p['title'] if default is None else default)
            if default is None and key not in given_texts:
                texts['texts.' + key] = texts['title']  # the title's, and its fault if any
                continue
            data = encode(profile, 'texts.' + key, value, code_page)
            # Only a text the program formats has conversions; the others are shown as they are.
            wanted = conversions(default or '')
            if data is not None and wanted and conversions(value) != wanted:
                profile.fault('texts.' + key, 'must hold %s, in that order, and no other %% '
                              '(%%%% for a percent sign): %s'
                              % (' and '.join(wanted), json.dumps(value, ensure_ascii=False)))
                data = None
            texts['texts.' + key] = data
    p['gate_messages'] = {'too_old': gate['too_old'], 'marker_missing': gate['marker_missing'],
                          'code_page': code_page}
    p['texts'] = {key: given_texts.get(key, p['title'] if default is None else default)
                  for key, _, _, default in DEFAULT_TEXTS}

    version = dict(DEFAULT_VERSION_INFO)
    if 'version_info' in given:
        if not isinstance(given['version_info'], dict):
            profile.fault('version_info', 'must be an object')
        else:
            info = given['version_info']
            for key in sorted(set(info) - VERSION_KEYS):
                profile.fault('version_info.' + key, 'unknown key (known: %s)'
                              % ', '.join(sorted(VERSION_KEYS)))
            # A profile's own version resource carries no private or special build unless it says so.
            version = {k: v for k, v in DEFAULT_VERSION_INFO.items()
                       if k not in ('private_build', 'special_build')}
            version.update({k: v for k, v in info.items() if k in VERSION_KEYS})
    for key, value in version.items():
        if not isinstance(value, str) or not value or len(value) > 200 or \
                any(ord(c) < 0x20 for c in value):
            profile.fault('version_info.' + key, 'must be a string of 1 to 200 characters')
    numbers = version.get('version', '')
    if not (isinstance(numbers, str) and re.fullmatch(r'\d{1,5}(\.\d{1,5}){3}', numbers)
            and all(int(n) <= 65535 for n in numbers.split('.'))):
        profile.fault('version_info.version', 'must be four numbers from 0 to 65535 (1.2.0.7), not %s'
                      % json.dumps(numbers))
    p['version_info'] = version

    icon = given.get('icon')
    if icon is None:
        p['icon'] = None
    elif not isinstance(icon, str) or not icon:
        profile.fault('icon', 'must be a path relative to the profile')
    else:
        icon_path = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(path)), icon))
        try:
            with open(icon_path, 'rb') as f:
                head = f.read(6)
        except OSError as e:
            profile.fault('icon', 'cannot be read: %s' % e)
        else:
            if len(head) < 6 or head[:4] != b'\0\0\1\0' or head[4:6] == b'\0\0':
                profile.fault('icon', '%s is not a Windows icon (.ico)' % icon)
        p['icon'] = icon_path
    if profile.errors:
        return profile, None
    p['mutex'] = mutex_name(p['registry_key'])
    p['_texts'] = texts
    p['_given'] = bool(path)
    return profile, p


def mutex_name(key):
    """Global\\SelfExtractor/ and the key, letters folded as the registry folds them, '\\' written as
    '/' (a mutex name holds no backslash) and '%' and '/' escaped, so two keys give one name only
    when they are one key."""
    escaped = key.upper().replace('%', '%25').replace('/', '%2F').replace('\\', '/')
    return 'Global\\SelfExtractor/' + escaped


def c_string(data):
    """A C string literal of the bytes (octal escapes for anything but plain printable ASCII)."""
    out = []
    for b in data:
        if b in (0x22, 0x5C):
            out.append('\\' + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped too: no trigraphs
            out.append(chr(b))
        else:
            out.append('\\%03o' % b)
    return '"' + ''.join(out) + '"'


def text_constants(t):
    """The texts as C++ constants, each in the namespace the program reads it from."""
    lines, open_ns = [], ''
    for key, ns, name, _ in sorted(DEFAULT_TEXTS, key=lambda d: d[1]):
        if ns != open_ns:
            if open_ns:
                lines.append('}  // namespace %s' % open_ns)
            if ns:
                lines.append('namespace %s {' % ns)
            open_ns = ns
        lines.append('constexpr const char* %s = %s;' % (name, c_string(t['texts.' + key])))
    if open_ns:
        lines.append('}  // namespace %s' % open_ns)
    return '\n'.join(lines)


def header(p):
    t = p['_texts']
    return '''// Generated by tools/profile/make_profile.py from the game's profile: do not edit.
// The game this installer is for, and how it shows itself: the one place these are set.
#pragma once

namespace se {

// The registry value (under HKLM) that names the game's folder, the game's version marker and
// its updater.
constexpr const char* kGameRegistryKey = %(key)s;
constexpr const char* kGameRegistryValue = %(value)s;
constexpr const char* kVersionMarkerName = %(marker)s;
constexpr const char* kUpdaterName = %(updater)s;
// The oldest game version the update may be installed on.
constexpr const char* kMinimumVersion = %(minimum)s;
// The window's caption and the caption of the worker's boxes (in the gate's code page).
constexpr const char* kCaption = %(title)s;
// The version gate's refusals, as code page %(cp)d bytes (shown as the player's system reads them).
constexpr const char* kVersionTooLowText = %(too_old)s;
constexpr const char* kMissingMarkerText = %(missing)s;
// Held while the installer runs: derived from the registry key, so installers of one game
// exclude each other and installers of two games never do.
constexpr const char* kSingleInstanceMutex = %(mutex)s;
// Whether the installer creates (and on a rollback removes) the folders an entry needs.
constexpr bool kCreateGameFolders = %(folders)s;
// Whether the exe asks for elevation (its manifest says requireAdministrator).
constexpr bool kRunsElevated = %(elevated)s;
// How long each of the worker's checkpoints waits for the player's close (milliseconds); with 0
// a checkpoint only looks.
constexpr unsigned kProfileCheckpointWait = %(wait)d;
// Whether the version gate shows its comparison ("5 > 4", captioned "test") before refusing a
// game that is too old.
constexpr bool kVersionTestBox = %(test_box)s;
// Whether the run writes a log, and its name: %%LOCALAPPDATA%%\\NAME\\NAME.log.
constexpr bool kRunLog = %(log)s;
constexpr const char* kLogName = %(log_name)s;

// Every other text a player can meet, in the same code page.
%(texts)s

}  // namespace se
''' % {
        'key': c_string(p['registry_key'].encode()), 'value': c_string(p['registry_value'].encode()),
        'marker': c_string(p['marker'].encode()), 'updater': c_string(p['updater'].encode()),
        'minimum': c_string(p['minimum_version'].encode()), 'title': c_string(t['title']),
        'cp': p['gate_messages']['code_page'], 'too_old': c_string(t['too_old']),
        'missing': c_string(t['marker_missing']), 'mutex': c_string(p['mutex'].encode()),
        'folders': 'true' if p['create_folders'] else 'false',
        'elevated': 'true' if p['manifest'] == 'requireAdministrator' else 'false',
        'wait': p['checkpoint_wait_ms'],
        'test_box': 'true' if p['version_test_box'] else 'false',
        'texts': text_constants(t),
        'log': 'true' if p['log'] else 'false',
        'log_name': c_string(os.path.splitext(p['output'])[0].encode()),
    }


def rc_string(text):
    """A resource-script wide string: non-ASCII as \\x escapes of UTF-16 units."""
    data = text.encode('utf-16-le')
    out = []
    for u in (int.from_bytes(data[i:i + 2], 'little') for i in range(0, len(data), 2)):
        if u == 0x22:
            out.append('""')
        elif 0x20 <= u < 0x7F and u != 0x5C:
            out.append(chr(u))
        else:
            out.append('\\x%04x' % u)
    return 'L"' + ''.join(out) + '"'


def resources(p, source_dir, out_dir):
    v = p['version_info']
    numbers = ', '.join(v['version'].split('.'))
    # A profile's exe gives its version as Windows shows versions (2.4.0.17) and names its file;
    # the default exe's resource stays as it always was.
    text = v['version'] if p['_given'] else numbers
    flags = (0x08 if 'private_build' in v else 0) | (0x20 if 'special_build' in v else 0)
    values = [('CompanyName', v['company']), ('FileDescription', v['description']),
              ('FileVersion', text), ('InternalName', os.path.splitext(p['output'])[0]),
              ('LegalCopyright', v['copyright'])]
    if p['_given']:
        values.append(('OriginalFilename', p['output']))
    if 'private_build' in v:
        values.append(('PrivateBuild', v['private_build']))
    values += [('ProductName', v['product']), ('ProductVersion', text)]
    if 'special_build' in v:
        values.append(('SpecialBuild', v['special_build']))
    icon = (p['icon'] or os.path.join(source_dir, 'app', 'setup.ico')).replace('\\', '/')
    lines = [
        '// Generated by tools/profile/make_profile.py from the game\'s profile: do not edit.',
        '// The icon, the version resource%s.' % (
            ', the manifest and the profile' if p['_given'] else ''),
        '',
        'SE_IDI_SETUP ICON "%s"' % icon,
        '',
        'SE_ID_VERSION VERSIONINFO',
        'FILEVERSION %s' % numbers,
        'PRODUCTVERSION %s' % numbers,
        'FILEFLAGSMASK 0x3F',
        'FILEFLAGS 0x%X' % flags,
        'FILEOS 0x40004',
        'FILETYPE 0x1',
        'FILESUBTYPE 0x0',
        'BEGIN',
        '    BLOCK "StringFileInfo"',
        '    BEGIN',
        '        BLOCK "040904b0"',
        '        BEGIN',
    ]
    if p['_given']:
        lines += ['            VALUE "%s", %s' % (k, rc_string(s)) for k, s in values]
    else:  # the default exe's resource, as it always was
        lines += ['            VALUE "%s", "%s"' % (k, s) for k, s in values]
    lines += [
        '        END',
        '    END',
        '    BLOCK "VarFileInfo"',
        '    BEGIN',
        '        VALUE "Translation", 0x409, 1200',
        '    END',
        'END',
    ]
    if p['manifest'] != 'none':
        lines += ['', '1 24 "%s"' % os.path.join(out_dir, 'profile.manifest').replace('\\', '/')]
    if p['_given']:
        lines += ['', 'SE_ID_PROFILE SE_PROFILE_TYPE "%s"'
                  % os.path.join(out_dir, 'profile.json').replace('\\', '/')]
    return '\n'.join(lines) + '\n'


def manifest(p):
    return '''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="%s" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
''' % p['manifest']


def public(p):
    """The profile as the exe reports it and the scripts read it: every key, defaults filled in."""
    out = {k: p[k] for k in ('registry_key', 'registry_value', 'marker', 'minimum_version',
                             'updater', 'title', 'output', 'manifest', 'create_folders',
                             'checkpoint_wait_ms', 'version_test_box', 'log', 'gate_messages', 'texts',
                             'version_info', 'mutex')}
    out['icon'] = os.path.basename(p['icon']) if p['icon'] else 'setup.ico'
    return json.dumps(out, ensure_ascii=False, indent=2, sort_keys=True) + '\n'


def cmake(p):
    return ('# Generated by tools/profile/make_profile.py: do not edit.\n'
            'set(SE_OUTPUT_NAME "%s")\nset(SE_PROFILE_ICON "%s")\n'
            % (os.path.splitext(p['output'])[0], (p['icon'] or '').replace('\\', '/')))


def write_if_changed(path, text):
    data = text.encode('utf-8')
    try:
        with open(path, 'rb') as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path + '.new', 'wb') as f:
        f.write(data)
    os.replace(path + '.new', path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--profile', default='')
    parser.add_argument('--mkpayload', default='')
    parser.add_argument('--out', required=True)
    args = parser.parse_args()
    if args.profile and not args.mkpayload:
        print('make_profile.py: a profile is checked with mkpayload: give --mkpayload', file=sys.stderr)
        return 2
    profile, p = read(args.profile, args.mkpayload)
    if p is None:
        for e in profile.errors:
            print('profile error: ' + e, file=sys.stderr)
        return 1
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    os.makedirs(args.out, exist_ok=True)
    files = {'game_profile.h': header(p), 'profile.rc': resources(p, source_dir, args.out),
             'profile.json': public(p), 'profile.cmake': cmake(p)}
    if p['manifest'] != 'none':
        files['profile.manifest'] = manifest(p)
    for name, text in files.items():
        write_if_changed(os.path.join(args.out, name), text)
    stale = os.path.join(args.out, 'profile.manifest')
    if p['manifest'] == 'none' and os.path.exists(stale):
        os.remove(stale)
    return 0


if __name__ == '__main__':
    sys.exit(main())
