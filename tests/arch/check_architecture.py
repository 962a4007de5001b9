#!/usr/bin/env python3
"""Checks the program's structure against its one declaration, cmake/parts.cmake.

- docs/architecture.md's table of parts names the same parts, folders and arrows (uses);
- every include between the program's folders follows an arrow (directly or through the parts a
  used part uses, as the build's include roots allow);
- the include graph has no circle: a file's unit is its folder and name without the extension
  (x.h and x.cpp are one unit), and no unit reaches itself through its includes.

Usage: check_architecture.py SOURCE_DIR
"""
import os
import re
import sys

root = sys.argv[1]
problems = []


def parts_declared():
    text = open(os.path.join(root, 'cmake/parts.cmake')).read()
    parts = {}
    for m in re.finditer(r'^se_declare_part\(([^)]*)\)', text, re.M | re.S):
        words = m.group(1).split()
        name, folder = words[0], words[1]
        uses, key = [], None
        for w in words[2:]:
            if w in ('HOST', 'WINDOWS', 'SOURCES', 'USES', 'LIBS'):
                key = w
            elif key == 'USES':
                uses.append(w)
        parts[name] = {'folder': folder, 'uses': uses}
    return parts


def parts_documented():
    rows = {}
    for line in open(os.path.join(root, 'docs/architecture.md')):
        m = re.match(r'\|\s*`([^`]+)/`\s*\(`([^`]+)`\)\s*\|([^|]*)\|', line)
        if not m:
            continue
        folder, name, uses = m.group(1), m.group(2), m.group(3).strip()
        rows[name] = {'folder': folder,
                      'uses': [] if uses == 'nothing' else [u.strip().strip('`') for u in uses.split(',')]}
    return rows


parts = parts_declared()
by_folder = {p['folder']: name for name, p in parts.items()}
documented = parts_documented()
for name, p in parts.items():
    d = documented.get(name)
    if d is None:
        problems.append('docs/architecture.md: no row for %s (%s/)' % (name, p['folder']))
        continue
    if d['folder'] != p['folder']:
        problems.append('docs/architecture.md: %s is in %s/, not %s/' % (name, p['folder'], d['folder']))
    want = sorted(parts[u]['folder'] for u in p['uses'])
    if sorted(d['uses']) != want:
        problems.append('docs/architecture.md: %s uses %s, not %s' % (name, ', '.join(want) or 'nothing',
                                                                    ', '.join(sorted(d['uses'])) or 'nothing'))
for name in documented:
    if name not in parts:
        problems.append('docs/architecture.md: %s is not declared in cmake/parts.cmake' % name)


def reach(name, seen=None):
    seen = set() if seen is None else seen
    for u in parts[name]['uses']:
        if u not in seen:
            seen.add(u)
            reach(u, seen)
    return seen


def part_of(path):
    best = None
    for folder, name in by_folder.items():
        if path.startswith(folder + '/') and (best is None or len(folder) > len(parts[best]['folder'])):
            best = name
    return best


include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
units = {}
for folder in sorted(by_folder):
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for f in files:
            if not f.endswith(('.h', '.cpp')):
                continue
            rel = os.path.relpath(os.path.join(dirpath, f), root)
            owner = part_of(rel)
            allowed = {owner} | reach(owner)
            unit = os.path.splitext(rel)[0]
            for target in include.findall(open(os.path.join(root, rel)).read()):
                if not os.path.exists(os.path.join(root, target)):
                    continue
                to = part_of(target)
                if to is not None and to not in allowed:
                    problems.append('%s includes %s: %s does not use %s' % (rel, target, owner, to))
                other = os.path.splitext(target)[0]
                if other != unit:
                    units.setdefault(unit, set()).add(other)

# Circles among the units: a depth-first search that meets a unit still on its path.
state = {}


def visit(unit, path):
    state[unit] = 'open'
    for nxt in sorted(units.get(unit, ())):
        if state.get(nxt) == 'open':
            problems.append('include circle: ' + ' -> '.join(path[path.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, path + [nxt])
    state[unit] = 'done'


for unit in sorted(units):
    if unit not in state:
        visit(unit, [unit])

for p in problems:
    print(p)
print('%d parts, %d units checked: %s' % (len(parts), len(units), 'ok' if not problems else
                                          '%d problems' % len(problems)))
sys.exit(1 if problems else 0)
