#!/usr/bin/env bash
# The delta encoder file by file against other tools: for every file two versions of a folder both
# hold with different contents, the raw VCDIFF delta (before any compression) mkpayload's encoder
# makes against `xdelta3 -9 -S none` (the whole base as its source window), and what a patch
# carries: each kind of ours (VCDIFF, the difference delta, coded or not, and the LZ delta)
# compressed as a payload compresses it (zlib at level 9), the smallest as diff picks it,
# xdelta3's delta through gzip -9,
# and with --others `zstd -19 --long=31 --patch-from` and bsdiff. Each of our deltas is decoded
# back and compared (build/host/delta_bench). Not part of the tests.
#   bench/delta.sh [--others] [--sample] [OLD_DIR NEW_DIR]
# Without folders: the Windows PE DLLs of two Debian releases of Wine (libwine 8.0~repack-4 of
# bookworm and 10.0~repack-6 of trixie, x86_64-windows: 693 changed files, fetched once into
# bench/out/delta, never committed); with --sample, 49 of them (every 15th changed file by name
# from the first, and mshtml.dll and user32.dll), copied into bench/out/delta/sample: where
# --others (bsdiff above all) takes minutes, not hours. The other tools' deltas are kept in bench/out/delta (by
# pair) and made again only for a file that changed. The per-file table goes to
# bench/out/delta/files.tsv, the summary to bench/out/delta/results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/bench/out/delta
mkdir -p "$out"
others=0 sample=0
while [ $# -gt 0 ] && [ "${1#--}" != "$1" ]; do
  case "$1" in
    --others) others=1 ;;
    --sample) sample=1 ;;
    *) echo "usage: $0 [--others] [--sample] [OLD_DIR NEW_DIR]" >&2; exit 2 ;;
  esac
  shift
done
tools=(xdelta3)
[ "$others" = 0 ] || tools+=(zstd bsdiff)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || apt-get install -y -q --no-install-recommends "$tool" >/dev/null
done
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
  if [ "$sample" = 1 ]; then
    if [ ! -d "$out/sample/new" ]; then
      rm -rf "$out/sample"
      mkdir -p "$out/sample/old" "$out/sample/new"
      (cd "$new" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while read -r f; do
        [ -f "$old/$f" ] && ! cmp -s "$f" "$old/$f" && echo "$f"
      done) | awk 'NR % 15 == 1 || /^(mshtml|user32)\.dll$/' | while read -r f; do
        cp "$old/$f" "$out/sample/old/" && cp "$new/$f" "$out/sample/new/"
      done
    fi
    old=$out/sample/old new=$out/sample/new pair="$pair, 49 of the changed files"
  fi
else
  echo "usage: $0 [--others] [--sample] [OLD_DIR NEW_DIR]" >&2
  exit 2
fi
[ -x build/host/delta_bench ] || bash scripts/build.sh --no-tests >/dev/null
cmake --build build/host --target delta_bench >/dev/null

t0=$(date +%s.%N)
build/host/delta_bench "$old" "$new" > "$out/ours.tsv"
t1=$(date +%s.%N)
# The other tools on every core, each pair into its own file, kept for the next run.
cache=$out/tools-$(echo "$old $new" | md5sum | cut -c1-12)
mkdir -p "$cache"
# shellcheck disable=SC2016  # the script's own arguments, expanded by sh
cut -f1 "$out/ours.tsv" | tr '\n' '\0' | xargs -0 -P "$(nproc)" -I{} sh -c '
  o=$1/$3 n=$2/$3 d=$4/$3; mkdir -p "$(dirname "$d")"
  [ "$d.xd3" -nt "$o" ] && [ "$d.xd3" -nt "$n" ] ||
    xdelta3 -e -f -9 -S none -B 1073741824 -s "$o" "$n" "$d.xd3"
  [ "$5" = 1 ] || exit 0
  [ "$d.zst" -nt "$n" ] || zstd -q -f -19 --long=31 --patch-from="$o" "$n" -o "$d.zst" 2>/dev/null
  [ "$d.bsdiff" -nt "$n" ] || bsdiff "$o" "$n" "$d.bsdiff"' \
  _ "$old" "$new" {} "$cache" "$others"
t2=$(date +%s.%N)
size() { if [ -f "$1" ]; then stat -c %s "$1"; else echo 0; fi; }
while IFS=$'\t' read -r name base target ours ms ours_gz difference_gz coded_gz lz_gz; do
  d=$cache/$name
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$base" "$target" "$ours" \
    "$ours_gz" "$difference_gz" "$(size "$d.xd3")" "$(gzip -9c "$d.xd3" | wc -c)" \
    "$(size "$d.zst")" "$(size "$d.bsdiff")" "$ms" "$coded_gz" "$lz_gz"
done < "$out/ours.tsv" > "$out/files.tsv"

python3 - "$out/files.tsv" "$pair" "$(awk "BEGIN{print $t1 - $t0}")" "$(awk "BEGIN{print $t2 - $t1}")" \
  "$(nproc)" "$others" > "$out/results.md" <<'EOF'
import sys
rows = [line.rstrip('\n').split('\t') for line in open(sys.argv[1])]
rows = [[r[0]] + [int(x) for x in r[1:10]] + [float(r[10]), int(r[11]), int(r[12])] for r in rows]
# name, base, new, ours, ours_gz, difference_gz, xd3, xd3_gz, zstd, bsdiff, ms, coded_gz, lz_gz
col = lambda i: sum(r[i] for r in rows)
best = sum(min(r[4], r[5], r[11], r[12]) for r in rows)
larger = [r for r in rows if r[3] > r[6]]
mb = lambda n: '%.1f MB' % (n / 1e6)
print('Pair: %s; %d changed files, %s of new data.' % (sys.argv[2], len(rows), mb(col(2))))
print()
print('| raw deltas, summed | ours (VCDIFF) | xdelta3 -9 -S none | ours / xdelta3 | files where ours is larger |')
print('|---|---|---|---|---|')
print('| | %s | %s | %.3f | %d of %d |' % (mb(col(3)), mb(col(6)), col(3) / max(col(6), 1), len(larger), len(rows)))
print()
head = ('| compressed, summed | ours: VCDIFF | ours: difference | ours: coded difference | ours: LZ'
        ' | ours: the smallest (as diff picks) | xdelta3 + gzip -9 |')
line = '| | %s | %s | %s | %s | %s | %s |' % (mb(col(4)), mb(col(5)), mb(col(11)), mb(col(12)),
                                           mb(best), mb(col(7)))
if sys.argv[6] == '1':
    others = min(col(8), col(9))
    head += ' zstd -19 --long=31 --patch-from | bsdiff | ours / the better of zstd and bsdiff |'
    line += ' %s | %s | %.3f |' % (mb(col(8)), mb(col(9)), best / max(others, 1))
print(head)
print('|' + '---|' * (head.count('|') - 1))
print(line)
print()
print('Encoding time: ours %.1f s on one thread (every kind), the other tools %.1f s on %s threads.' %
      (float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]))
if larger:
    print()
    print('The files whose raw VCDIFF is larger than xdelta3\'s, worst first (at most 20):')
    print()
    print('| file | new | ours | xdelta3 | ours / xdelta3 |')
    print('|---|---|---|---|---|')
    for r in sorted(larger, key=lambda r: r[3] / max(r[6], 1), reverse=True)[:20]:
        print('| %s | %d | %d | %d | %.3f |' % (r[0], r[2], r[3], r[6], r[3] / max(r[6], 1)))
EOF
cat "$out/results.md"
