#!/usr/bin/env bash
# The delta encoder against `xdelta3 -9 -S none` file by file: for every file two versions of a
# folder both hold with different contents, the raw delta (before any compression) mkpayload's
# encoder makes (build/host/delta_bench, each delta decoded back and compared) and xdelta3's (the
# whole base as its source window). Not part of the tests.
#   bench/delta.sh [OLD_DIR NEW_DIR]
# Without folders: the Windows PE DLLs of two Debian releases of Wine (libwine 8.0~repack-4 of
# bookworm and 10.0~repack-6 of trixie, x86_64-windows: 693 changed files, fetched once into
# bench/out/delta, never committed). The per-file table goes to bench/out/delta/files.tsv, the
# summary to bench/out/delta/results.md. Each delta is also compressed (zlib at level 9, gzip -9 for
# xdelta3's), as a patch carries it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/bench/out/delta
mkdir -p "$out"
command -v xdelta3 >/dev/null || apt-get install -y -q --no-install-recommends xdelta3 >/dev/null
if [ $# -eq 2 ]; then
  old=$(cd "$1" && pwd) new=$(cd "$2" && pwd) pair="$1 -> $2"
elif [ $# -eq 0 ]; then
  dlls=usr/lib/x86_64-linux-gnu/wine/x86_64-windows
  for v in "old 8.0~repack-4 bookworm" "new 10.0~repack-6 trixie"; do
    read -r name version suite <<< "$v"
    [ -d "$out/wine-$name/$dlls" ] ||
      bash "$root/../shared/tools/fetch-deb.sh" libwine "$version" "$out/wine-$name" "$suite" >/dev/null
  done
  old=$out/wine-old/$dlls new=$out/wine-new/$dlls pair="libwine 8.0~repack-4 -> 10.0~repack-6, x86_64-windows"
else
  echo "usage: $0 [OLD_DIR NEW_DIR]" >&2
  exit 2
fi
[ -x build/host/delta_bench ] || bash scripts/build.sh --no-tests >/dev/null
cmake --build build/host --target delta_bench >/dev/null

t0=$(date +%s.%N)
build/host/delta_bench "$old" "$new" > "$out/ours.tsv"
t1=$(date +%s.%N)
# xdelta3 on every core, each pair into its own file.
rm -rf "$out/xd3" && mkdir -p "$out/xd3"
# shellcheck disable=SC2016  # the script's own arguments, expanded by sh
cut -f1 "$out/ours.tsv" | tr '\n' '\0' | xargs -0 -P "$(nproc)" -I{} sh -c \
  'mkdir -p "$(dirname "$4/$3")" && xdelta3 -e -f -9 -S none -B 1073741824 -s "$1/$3" "$2/$3" "$4/$3.xd3"' \
  _ "$old" "$new" {} "$out/xd3"
t2=$(date +%s.%N)
while IFS=$'\t' read -r name base target ours ms ours_gz; do
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$base" "$target" "$ours" "$ours_gz" \
    "$(stat -c %s "$out/xd3/$name.xd3")" "$(gzip -9c "$out/xd3/$name.xd3" | wc -c)" "$ms"
done < "$out/ours.tsv" > "$out/files.tsv"

python3 - "$out/files.tsv" "$pair" "$(awk "BEGIN{print $t1 - $t0}")" "$(awk "BEGIN{print $t2 - $t1}")" \
  "$(nproc)" > "$out/results.md" <<'EOF'
import sys
rows = [line.rstrip('\n').split('\t') for line in open(sys.argv[1])]
rows = [(r[0], int(r[1]), int(r[2]), int(r[3]), int(r[5]), int(r[4]), int(r[6])) for r in rows]
ours, xd, ours_gz, xd_gz = (sum(r[i] for r in rows) for i in (3, 4, 5, 6))
new = sum(r[2] for r in rows)
larger = [r for r in rows if r[3] > r[4]]
mb = lambda n: '%.1f MB' % (n / 1e6)
print('Pair: %s; %d changed files, %s of new data.' % (sys.argv[2], len(rows), mb(new)))
print()
print('| deltas | ours | xdelta3 -9 -S none | ours / xdelta3 | files where ours is larger |')
print('|---|---|---|---|---|')
print('| raw, summed | %s | %s | %.3f | %d of %d |' % (mb(ours), mb(xd), ours / max(xd, 1), len(larger), len(rows)))
print('| each compressed (zlib/gzip -9), summed | %s | %s | %.3f | |' % (mb(ours_gz), mb(xd_gz), ours_gz / max(xd_gz, 1)))
print()
print('Encoding time: ours %.1f s on one thread, xdelta3 %.1f s on %s threads.' %
      (float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]))
if larger:
    print()
    print('The files where ours is larger, worst first (at most 20):')
    print()
    print('| file | new | ours | xdelta3 | ours / xdelta3 |')
    print('|---|---|---|---|---|')
    for r in sorted(larger, key=lambda r: r[3] / max(r[4], 1), reverse=True)[:20]:
        print('| %s | %d | %d | %d | %.3f |' % (r[0], r[2], r[3], r[4], r[3] / max(r[4], 1)))
EOF
cat "$out/results.md"
