#!/usr/bin/env python3
"""The game's profile as mkpayload reads it: each fault of a profile is one line naming its key,
and nothing is written; a good profile gives the values the installer reads, as the exe reports
them; the mutex follows the registry key; every text has its default and the player's guide's table is
the program's texts.

Usage: profile_test.py SOURCE_DIR MKPAYLOAD
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, MKPAYLOAD = sys.argv[1], sys.argv[2]


def generate(profile, work, icon=None):
    """Writes the profile (a dict, or raw text) and has mkpayload check it; the run, and the
    profile as an installer built with it reports it (None after a fault)."""
    path = os.path.join(work, 'game.json')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(profile if isinstance(profile, str) else json.dumps(profile))
    if icon is not None:
        with open(os.path.join(work, 'game.ico'), 'wb') as f:
            f.write(icon)
    run = subprocess.run([MKPAYLOAD, 'profile', path], capture_output=True, text=True)
    return run, json.loads(run.stdout) if run.returncode == 0 else None


# One 1x1 image of 4 bytes (the directory entry, then the image's bytes).
ICON = b'\0\0\1\0\1\0' + bytes([1, 1, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 22, 0, 0, 0]) + b'abcd'


class Faults(unittest.TestCase):
    CASES = [
        ({'registry_kee': 'x'}, 'registry_kee: unknown key'),
        ({'registry_key': 'HKLM\\Software\\Studio'}, 'registry_key: must be a key path relative to HKLM'),
        ({'registry_key': '\\Software\\Studio'}, 'registry_key: must be a relative key path'),
        ({'registry_key': 'Software\\\\Studio'}, 'registry_key: must be a relative key path'),
        ({'registry_key': 'Software\\Studio\\'}, 'registry_key: must be a relative key path'),
        ({'marker': 'con.mfm'}, 'marker: "con.mfm": a part of the name is a Windows device name'),
        ({'updater': 'update.bin.'}, 'updater: "update.bin.": a part of the name ends in a dot'),
        ({'updater': 'bin\\update.exe'}, 'updater: must be a file name in the game\'s folder'),
        ({'minimum_version': '2006030'}, 'minimum_version: must be eight digits'),
        ({'minimum_version': 20060305}, 'minimum_version: must be eight digits'),
        ({'output': 'Setup.zip'}, 'output: must end in .exe'),
        ({'output': 'Set?up.exe'}, 'output: "Set?up.exe": the name holds a character'),
        ({'output': 'aux.exe'}, 'output: "aux.exe": a part of the name is a Windows device name'),
        ({'output': '.exe'}, 'output: the name before .exe must be a file name'),
        ({'output': '..exe'}, 'output: the name before .exe must be a file name'),
        ({'output': '...exe'}, 'output: the name before .exe must be a file name'),
        ({'output': ' .exe'}, 'output: the name before .exe must be a file name'),
        ({'texts': {'copying': '%s%s%s%s'}}, 'texts.copying: must hold'),
        ({'manifest': 'highestAvailable'}, 'manifest: must be one of none, asInvoker'),
        ({'create_folders': 'yes'}, 'create_folders: must be true or false'),
        ({'checkpoint_wait_ms': 101}, 'checkpoint_wait_ms: must be a whole number from 0 to 100'),
        ({'checkpoint_wait_ms': -1}, 'checkpoint_wait_ms: must be a whole number from 0 to 100'),
        ({'checkpoint_wait_ms': 2.5}, 'checkpoint_wait_ms: must be a whole number from 0 to 100'),
        ({'checkpoint_wait_ms': True}, 'checkpoint_wait_ms: must be a whole number from 0 to 100'),
        ({'version_test_box': 'no'}, 'version_test_box: must be true or false'),
        ({'log': 'yes'}, 'log: must be true or false'),
        ('{"title": "A", "title": "B"}', 'title: given twice'),
        ('{"gate_messages": {"code_page": 1252, "code_page": 949}}', 'code_page: given twice'),
        ({'title': 'Mise \u00e0 jour'}, "the code page is the profile's code_page (949 unless"),
        ({'version_info': {'version': '1.2.3'}}, 'version_info.version: must be four numbers'),
        ({'version_info': {'version': '1.2.3.70000'}}, 'version_info.version: must be four numbers'),
        ({'version_info': {'colour': 'red'}}, 'version_info.colour: unknown key'),
        ({'gate_messages': {'too_old': 'Trop vieux \u263a', 'marker_missing': 'Absent',
                            'code_page': 1252}},
         'gate_messages.too_old: code page 1252 cannot write "\u263a"'),
        ({'gate_messages': {'code_page': 65001}}, 'gate_messages.code_page: must be a Windows ANSI code page'),
        ({'title': '\uc5c5\ub370\uc774\ud2b8', 'gate_messages': {'too_old': 'old', 'marker_missing': 'no',
                                                              'code_page': 1252}},
         'title: code page 1252 cannot write'),
        ({'icon': 'missing.ico'}, 'icon: cannot be read'),
        ({'icon': 'game.json'}, 'icon: game.json is not a Windows icon'),
        ('[1, 2]', 'must be a JSON object'),
        ('{"title": ', 'cannot be read as JSON'),
    ]

    def test_each_fault_is_named_and_nothing_is_written(self):
        for profile, message in self.CASES:
            with self.subTest(profile=profile), tempfile.TemporaryDirectory() as work:
                run, reported = generate(profile, work)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)
                self.assertEqual(run.stdout, '')

    def test_every_fault_at_once(self):
        with tempfile.TemporaryDirectory() as work:
            run, _ = generate({'marker': 'a:b', 'minimum_version': 'x', 'bogus': 1}, work)
            self.assertEqual(len(run.stderr.strip().splitlines()), 3, run.stderr)


class Outputs(unittest.TestCase):
    def test_a_full_profile(self):
        profile = {
            'registry_key': 'Software\\Emberfall Studio\\Emberfall', 'registry_value': 'Folder',
            'marker': 'version.txt', 'minimum_version': '20240101', 'updater': 'patcher.exe',
            'title': 'Emberfall Update', 'output': 'EmberfallUpdate.exe', 'icon': 'game.ico',
            'manifest': 'requireAdministrator', 'create_folders': True, 'checkpoint_wait_ms': 0,
            'version_test_box': False, 'log': True,
            'version_info': {'company': 'Emberfall Studio', 'product': 'Emberfall',
                             'description': 'Emberfall update', 'version': '2.4.0.17',
                             'copyright': '\u00a9 2026 Emberfall Studio'},
            'gate_messages': {'too_old': 'Your Emberfall is too old for this update.',
                              'marker_missing': 'Emberfall is not installed here (\u00e9).',
                              'code_page': 'CP1252'},
        }
        with tempfile.TemporaryDirectory() as work:
            run, reported = generate(profile, work, ICON)
            self.assertEqual(run.returncode, 0, run.stderr)
            # Every key given is reported as given; the rest are the defaults.
            for key in ('registry_key', 'registry_value', 'marker', 'minimum_version', 'updater',
                        'title', 'output', 'manifest', 'create_folders', 'checkpoint_wait_ms',
                        'version_test_box', 'log'):
                self.assertEqual(reported[key], profile[key], key)
            self.assertEqual(reported['version_info'], profile['version_info'])
            self.assertEqual(reported['gate_messages'], dict(profile['gate_messages'], code_page=1252))
            self.assertEqual(reported['icon'], 'game.ico')
            self.assertEqual(reported['mutex'],
                             'Global\\SelfExtractor/SOFTWARE/EMBERFALL STUDIO/EMBERFALL')
            self.assertEqual(reported['texts']['caption'], 'Emberfall Update')

    def test_no_profile_is_the_default_game(self):
        run = subprocess.run([MKPAYLOAD, 'profile'], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        reported = json.loads(run.stdout)
        self.assertEqual((reported['registry_key'], reported['marker'], reported['updater']),
                         ('Software\\Harrowmere\\Kesh', 'list.mfm', 'update.bin'))
        self.assertEqual(reported['gate_messages']['too_old'].encode('cp949'),
                         b'Version\xC0\xCC \xB3\xCA\xB9\xAB \xB3\xB7\xBE\xC6 \xC0\xFB\xBF\xEB'
                         b'\xB5\xC9 \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.')
        self.assertEqual(reported['version_info']['special_build'], 'Windows XP/2000')
        self.assertEqual((reported['checkpoint_wait_ms'], reported['version_test_box'],
                          reported['log']), (100, True, False))

    def test_the_mutex_follows_the_registry_key(self):
        def mutex(key):
            with tempfile.TemporaryDirectory() as work:
                run, reported = generate({'registry_key': key}, work)
                self.assertEqual(run.returncode, 0, run.stderr)
                return reported['mutex']
        # One key in other letters is one game; keys that differ only where '\\' and '/' or '.'
        # meet are two.
        self.assertEqual(mutex('Software\\Studio\\Game'), mutex('SOFTWARE\\studio\\game'))
        names = [mutex(k) for k in ('Software\\Studio\\Game', 'Software\\Studio/Game',
                                    'Software\\Studio\\Game2', 'Software\\Studio.Game',
                                    'Software\\Studio%2FGame')]
        self.assertEqual(len(set(names)), len(names), names)
        self.assertTrue(all(n.startswith('Global\\') and '\\' not in n[7:] for n in names))


class Texts(unittest.TestCase):
    def test_a_profile_sets_any_text_and_keeps_the_conversions(self):
        profile = {'title': 'Emberfall Update', 'code_page': 1252,
                   'texts': {'caption': 'Emberfall Update \u2013 error', 'copying': 'Kopiere %s',
                             'no_disk_space': 'Auf %2$s fehlen %1$lu MB', 'completion': '100% fertig',
                             'other_name': '%{game_file} hei\u00dft im Update %{file}',
                             'too_old': 'Zu alt', 'marker_missing': 'Kein Spiel'}}
        with tempfile.TemporaryDirectory() as work:
            run, reported = generate(profile, work)
            self.assertEqual(run.returncode, 0, run.stderr)
            for key in ('caption', 'copying', 'no_disk_space', 'completion', 'other_name'):
                self.assertEqual(reported['texts'][key], profile['texts'][key], key)
            self.assertEqual(reported['gate_messages']['too_old'], 'Zu alt')
            self.assertEqual(reported['texts']['gate_caption'], 'error')

    def test_a_status_line_wider_than_the_window_is_warned_of_and_kept(self):
        # Estimated in the window's font: the control holds about 96 pixels of Tahoma 8.
        texts = {'preparing': 'Getting every file of the update ready...', 'extracting': 'Unpacking',
                 'copying': 'Installing into the game folder: %s', 'deleting': 'Removing %s',
                 'starting': '\uc5c5\ub370\uc774\ud2b8 \uc900\ube44 \uc911\uc785\ub2c8\ub2e4'}
        with tempfile.TemporaryDirectory() as work:
            run, reported = generate({'texts': texts}, work)
            self.assertEqual(run.returncode, 0, run.stderr)
            warned = {line.split(': ')[2] for line in run.stderr.splitlines()
                      if line.startswith('profile warning: ')}
            self.assertEqual(warned, {'texts.preparing', 'texts.copying', 'texts.starting'}, run.stderr)
            self.assertIn("the window shortens what comes before the file's name", run.stderr)
            self.assertIn('(an estimate', run.stderr)
            self.assertEqual(reported['texts']['preparing'], texts['preparing'])

    def test_faults_of_the_texts(self):
        cases = [
            ({'texts': {'copying': 'Kopiere'}}, 'texts.copying: must hold %s'),
            ({'texts': {'copying': 'Kopiere %s %s'}}, 'texts.copying: must hold %s'),
            ({'texts': {'copying': 'Kopiere %n'}}, 'texts.copying: must hold %s'),
            ({'texts': {'no_disk_space': '%s auf %lu'}}, 'texts.no_disk_space: must hold %lu and %s'),
            ({'texts': {'no_disk_space': '%2$s auf %2$s'}}, 'or take them by number (%1$lu or %2$s) or name (%{megabytes} or %{folder}) in any order, each at most once'),
            ({'texts': {'copying': 'Kopiere %{name}'}}, 'texts.copying: must hold %s or take it by number (%1$s) or name (%{file})'),
            ({'texts': {'colour': 'red'}}, 'texts.colour: unknown key'),
            ({'texts': {'too_old': 'x'}, 'gate_messages': {'too_old': 'y'}}, 'texts.too_old: given here and in gate_messages'),
            ({'code_page': 1252, 'gate_messages': {'code_page': 1252}}, 'code_page: given here and in gate_messages'),
            ({'texts': {'rolling_back': ''}}, 'texts.rolling_back: must be a non-empty string'),
        ]
        for profile, message in cases:
            with self.subTest(profile=profile), tempfile.TemporaryDirectory() as work:
                run, reported = generate(profile, work)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertIsNone(reported)

    def test_the_readme_table_is_the_programs_texts(self):
        """Every text a box can show is a row of the player's guide's table of messages, and every row's
        message is one of the program's texts (NAME, FOLDER, N: what the program fills in)."""
        run = subprocess.run([MKPAYLOAD, 'profile'], capture_output=True, text=True)
        defaults = json.loads(run.stdout)['texts']
        # The boxes' texts: every one but the captions and the status lines.
        status = ('starting', 'preparing', 'restoring', 'extracting', 'decompressing', 'initializing',
                  'copying', 'deleting', 'checking', 'rebuilding', 'rolling_back', 'time_left')
        texts = {key: text for key, text in defaults.items()
                 if not key.endswith('caption') and key not in status}
        with open(os.path.join(SOURCE, 'docs', 'player.md'), encoding='utf-8') as f:
            readme = f.read()
        table = readme.split('## Messages a player can meet', 1)[1].split('\n\n')[1]
        shown = []
        for row in table.splitlines()[2:]:
            message = row.split(' | ')[1]
            if message.startswith('('):
                continue  # the gate's, in the profile's code page: described, not quoted
            shown.extend(message.split(' / '))

        def pattern(text):
            parts = re.split(r'%l?[su]', text.replace('\\\\', '\\'))
            return re.compile('^' + '[A-Z][A-Z ]*'.join(re.escape(p) for p in parts) + '$')
        for key, text in texts.items():
            self.assertTrue(any(pattern(text).match(m) for m in shown), '%s: %r' % (key, text))
        for m in shown:
            self.assertTrue(any(pattern(t).match(m) for t in texts.values()), m)

    def test_the_guides_table_of_keys_is_the_programs(self):
        """The patch team's guide shows the keys that give the installer's values as the program's
        own table of them lists them: every key, what it holds and its default."""
        run = subprocess.run([MKPAYLOAD, 'profile', '--keys'], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(SOURCE, 'docs', 'patch-team.md'), encoding='utf-8') as f:
            guide = f.read()
        table = guide.split('### The keys at a glance', 1)[1].split('\n\n')[2]
        self.assertEqual(table + '\n', run.stdout)
        with tempfile.TemporaryDirectory() as work:
            defaults = generate({}, work)[1]
        for row in run.stdout.splitlines()[2:]:
            key, default = row.split(' | ')[0][3:-1], row.split(' | ')[2][1:-3]
            self.assertEqual(json.loads(default), defaults[key], key)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=1)
