#!/usr/bin/env python3
"""Turns bench/run.sh's raw figures into the tables of bench/README.md.
Usage: report.py raw.csv CORES [probe.txt]"""
import csv
import statistics
import sys


def stats(values):
    return min(values), statistics.median(values)


def main():
    rows = list(csv.reader(open(sys.argv[1])))[1:]
    cores = sys.argv[2]
    by = {}
    for kind, workload, run, *values in rows:
        by.setdefault((kind, workload), []).append([float(v) for v in values if v != ''])
    workloads = [w for (k, w) in by if k == 'meta']
    start = by[('start', 'all')][0][0]
    names = {'shipped': 'one entry, shipped size (26.8 MB)', 'big': 'one 100 MiB entry, mixed data',
             'patch': '300 files, 200 MiB, mixed sizes', 'many': '2,000 files of 16 KiB'}
    for w in workloads:
        if w.startswith('many') and w.endswith('k') and w[4:-1].isdigit():
            names[w] = '{:,} files of 16 KiB in 40 folders'.format(1000 * int(w[4:-1]))

    print('### mkpayload pack against `tar cf - | pigz -6 -p 2` (%s cores)\n' % cores)
    print('| workload | mkpayload min / median | tar \\| pigz min / median | time ratio (median) | size: mkpayload / tar \\| pigz | pigz -6 of the same merge data file |')
    print('|---|---|---|---|---|---|')
    for w in workloads:
        p = by[('pack', w)]
        mk, pz = stats([r[0] for r in p]), stats([r[1] for r in p])
        same = by.get(('samebytes', w), [[float('nan')]])[0][0]
        print('| %s | %.0f / %.0f ms | %.0f / %.0f ms | %.2f | %.0f / %.0f bytes (%+.2f%%) | %.0f bytes (mkpayload %+.2f%%) |' % (
            names.get(w, w), mk[0], mk[1], pz[0], pz[1], mk[1] / pz[1], p[0][2], p[0][3],
            100.0 * (p[0][2] / p[0][3] - 1), same, 100.0 * (p[0][2] / same - 1)))

    wait = by.get(('wait', 'all'), [[100.0]])[0][0]
    print('\n### Whole installer runs (64-bit build under Wine) against the floor\n')
    print('One process start under Wine: %.0f ms (median of 10). Checkpoint wait: %.0f ms.\n'
          % (start, wait))
    print('| workload | entries | run min / median | floor min / median | waits: must / made (median) | '
          'run / (floor + waits + start) | work without waits / floor | peak working set, private bytes | merge + payload | '
          'tar xzf natively / plain copy under Wine (medians) |')
    print('|---|---|---|---|---|---|---|---|---|---|')
    for w in workloads:
        entries, merge, stored = by[('meta', w)][0]
        inst = by[('installer', w)]
        run = stats([r[0] for r in inst])
        work = stats([r[1] - r[2] for r in inst])  # worker time without the checkpoint waits
        made = statistics.median([r[2] for r in inst])
        floor = stats([r[0] for r in by[('floor', w)]])
        must = (7 + 2 * entries) * wait
        ws = max(r[3] for r in inst) / 1e6
        pb = max(r[4] for r in inst) / 1e6
        archive = by.get(('archive', w), [])
        tar = statistics.median([r[0] for r in archive]) if archive else float('nan')
        copy = statistics.median([r[1] for r in archive if len(r) > 1]) if archive else float('nan')
        print('| %s | %d | %.0f / %.0f ms | %.0f / %.0f ms | %.0f / %.0f ms | %.3f | %.2f | %.0f MB, %.0f MB | %.0f MB | %.0f / %.0f ms |' % (
            names.get(w, w), entries, run[0], run[1], floor[0], floor[1], must, made,
            run[1] / (floor[1] + must + start), work[1] / floor[1], ws, pb, (merge + stored) / 1e6,
            tar, copy))
    if len(sys.argv) > 3:
        entries_of = {w: int(by[('meta', w)][0][0]) for w in workloads}
        print_stages(sys.argv[3], workloads, entries_of, names)


# Checkpoint waits inside each stage the probe marks (a successful run): 1 and 2 in the set-up,
# 3, 4 and 5 at the end of the next three stages, one per entry and one more in each loop.
WAITS_IN_STAGE = {'set-up': 2, 'temporary-names': 1, 'payload-write': 1, 'decompression': 1,
                  'extraction': 'entries + 1', 'copy': 'entries + 1'}
STAGE_NAMES = [('set-up', ['set-up'], None), ('private folder', ['temporary-names'], None),
               ('payload written', ['payload-write'], 'payload write'),
               ('decompression', ['decompression'], 'decompression'),
               ('merge data file loaded and checked', ['load', 'load: read', 'load: delete', 'load: checks'], 'load'),
               ('extraction', ['extraction'], 'extraction'), ('copy into the game', ['copy'], 'copy'),
               ('hand-off', ['hand-off'], None)]


def stages(probe_path, entries_of):
    """Median time of each stage per workload, the checkpoint waits in it taken out."""
    rows = [line.split() for line in open(probe_path)]
    result = {}
    for w, entries in entries_of.items():
        per, floor, calls = {}, {}, []
        for run in sorted({r[1] for r in rows if r[0] == w}):
            mine = [r for r in rows if r[0] == w and r[1] == run]
            marks = [(' '.join(r[3:-1]), float(r[-1])) for r in mine if r[2] == 'stage']
            marks.append(('end', float([r for r in mine if r[2] == 'worker_ms'][0][-1])))
            waits = [r for r in mine if r[2] == 'waits'][0]
            mean_wait = float(waits[4]) / float(waits[3])
            for (name, at), (_, next_at) in zip(marks, marks[1:]):
                n = WAITS_IN_STAGE.get(name, 0)
                n = entries + 1 if n == 'entries + 1' else n
                per.setdefault(name, []).append(next_at - at - n * mean_wait)
            display = [r for r in mine if r[2] == 'display_calls'][0]
            calls.append((float(display[3]), float(display[4])))
            for r in mine:
                if r[2:4] == ['floor', 'STAGE']:
                    floor.setdefault(' '.join(r[4:-1]), []).append(float(r[-1]))
        result[w] = ({k: statistics.median(v) for k, v in per.items()},
                     {k: statistics.median(v) for k, v in floor.items()},
                     (statistics.median(c[0] for c in calls), statistics.median(c[1] for c in calls)))
    return result


def print_stages(probe_path, workloads, entries_of, names):
    table = stages(probe_path, {w: entries_of[w] for w in workloads})
    print('\n### Where the time goes: installer stages (waits taken out) against the floor\'s, medians in ms\n')
    print('| stage | ' + ' | '.join('%s: installer / floor' % names.get(w, w) for w in workloads) + ' |')
    print('|---|' + '---|' * len(workloads))
    for label, parts, floor_name in STAGE_NAMES:
        cells = []
        for w in workloads:
            mine, floor, _ = table[w]
            took = sum(mine.get(p, 0.0) for p in parts)
            cells.append('%.0f / %s' % (took, '%.0f' % floor[floor_name] if floor_name in floor else '-'))
        print('| %s | %s |' % (label, ' | '.join(cells)))
    print('| of which display calls (count) | ' + ' | '.join(
        '%.0f (%d)' % (table[w][2][1], table[w][2][0]) for w in workloads) + ' |')


if __name__ == '__main__':
    main()
