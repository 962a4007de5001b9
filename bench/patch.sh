#!/usr/bin/env bash
# Patches: mkpayload diff against the whole-file payload and other delta tools, and the installer
# applying them under Wine on both builds. Not part of the tests.
#   bench/patch.sh [--cases "pack moved files exe releases pack256"] [--arches "i686 x86_64"]
#                  [--installs-only] [--before REV]
# Cases (bench/make_versions.py, made on the fly into bench/out/patch, never committed): a 1 GiB
# pack file with 1% of its records changed in place, a few inserted and some appended; the same
# pack with its first 30% moved to the end; 3,000 small files, 60 edited, 15 deleted, 20 added; a
# 60 MiB executable-like file whose 4-byte addresses moved. For each: the patch's size and diff's
# time (for the executable also each kind of delta alone, `diff --kinds`, each applied too); the
# whole-file payload (mkpayload pack of the new version); the same change made by `xdelta3 -S
# none` (1 GiB source window), xdelta3 at its defaults, `zstd --long=31 --patch-from` and rdiff (on tar files of the two versions for the folder case). Then the
# installer with the timing probe applies the patch to the old version (the result checked byte
# for byte) and installs the whole-file payload, on each build: the run's time, the work without
# its checkpoint waits, peak private bytes; and a plain copy of the new files under Wine plus one
# native read of the old ones, the floor of applying a patch. The case `releases` (four releases of
# a game, each changing 1% of a 1 GiB pack, 2% of 3,000 small files, adding and deleting some, the
# last moving a folder of 600 KB) measures one patch from the three old releases against the three
# one-step patches from each of them (and xdelta3 per changed file from each, summed), and
# installs it over the oldest release beside the one-step patch from the newest-but-one over its
# release. `pack256` is `pack` with a 256 MiB pack. With --before, the installer of the commit REV
# (a worktree of it, built the same way, with this tree's probe) installs each patch and whole-file
# payload right after this tree's. The tables go to bench/out/patch/results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cases="pack moved files exe releases"
arches="i686 x86_64"
sizes=1
before=
while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=${2:?}; shift 2 ;;
    --arches) arches=${2:?}; shift 2 ;;
    --installs-only) sizes=0; shift ;;  # the patches of an earlier run, the sizes it measured
    --before) before=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--cases \"pack moved files exe releases pack256\"] [--arches \"i686 x86_64\"] [--installs-only] [--before REV]" >&2; exit 2 ;;
  esac
done
out=$root/bench/out/patch
mkdir -p "$out"
bash scripts/install-deps.sh >/dev/null
# The bench's own yardsticks, not needed by the build or the tests.
for tool in xdelta3 rdiff; do
  command -v "$tool" >/dev/null || apt-get install -y -q --no-install-recommends "$tool" >/dev/null
done
bash scripts/build.sh --no-tests >/dev/null
# shellcheck source=bench/common.sh
. bench/common.sh
sides=now
if [ -n "$before" ]; then
  sides="now before"
  bench_before_source "$before"
fi
for arch in $arches; do
  bench_tree "$root" "$root/build/bench-$arch" "$arch" "$root/bench/no-waits.json"
  [ -z "$before" ] ||
    bench_tree "$root/build/before-src" "$root/build/bench-before-$arch" "$arch" "$root/bench/no-waits.json"
done
mk=$root/build/host/mkpayload
now() { date +%s.%N; }
ms() { awk "BEGIN{printf \"%.0f\", ($2 - $1) * 1000}"; }
size() { stat -c %s "$1"; }

csv=$out/patch.csv
# The kinds of delta a case is also made and applied as, each alone: the executable's.
kinds_of() { [ "$1" != exe ] || echo "vcdiff difference coded-difference lz"; }
[ "$sizes" = 0 ] && [ -f "$csv" ] || echo "case,what,bytes_or_ms,extra1,extra2,extra3" > "$csv"
# The releases: one patch from the three old ones, each one-step patch, and xdelta3 (at its
# defaults, the whole file as its window) per changed file from each old release, with gzip -6 of
# each file that release lacks, summed; what the moved folder costs in the patch (its entries' data).
releases_sizes() {
  local c=releases t0 t1 from total
  t0=$(now); "$mk" diff "$out/$c/old" "$out/$c/2" "$out/$c/3" "$out/$c/new" -o "$out/$c.patch.gz" > "$out/$c.diff.txt" 2>/dev/null; t1=$(now)
  echo "$c,diff,$(size "$out/$c.patch.gz"),$(ms "$t0" "$t1")" >> "$csv"
  "$mk" pack "$out/$c/new" -o "$out/$c.whole.gz" >/dev/null 2>&1
  echo "$c,whole,$(size "$out/$c.whole.gz")" >> "$csv"
  for from in old 2 3; do
    t0=$(now); "$mk" diff "$out/$c/$from" "$out/$c/new" -o "$out/$c.from-$from.gz" >/dev/null 2>&1; t1=$(now)
    echo "$c,one-step $from,$(size "$out/$c.from-$from.gz"),$(ms "$t0" "$t1")" >> "$csv"
    total=0
    while read -r name; do
      if [ ! -f "$out/$c/$from/$name" ]; then
        total=$((total + $(gzip -6 -c "$out/$c/new/$name" | wc -c)))
      elif ! cmp -s "$out/$c/$from/$name" "$out/$c/new/$name"; then
        xdelta3 -e -f -B 1073741824 -s "$out/$c/$from/$name" "$out/$c/new/$name" "$out/$c.xd3"
        total=$((total + $(size "$out/$c.xd3")))
      fi
    done < <(cd "$out/$c/new" && find . -type f | sed 's|^\./||')
    echo "$c,xdelta3 from $from,$total" >> "$csv"
  done
  rm -f "$out/$c.xd3"
  "$mk" list --json "$out/$c.patch.gz" | /usr/bin/python3 -c 'import json, sys
print(sum(e["deltaSize"] if e["kind"] == "delta" else e["size"] if e["kind"] == "whole" else 0
          for e in json.load(sys.stdin)["entries"] if e["name"].startswith("data\\interface\\")))' > "$out/$c.moved.txt"
  echo "$c,moved folder,$(cat "$out/$c.moved.txt")" >> "$csv"
}
for c in $cases; do
  [ "$sizes" = 1 ] || break
  [ -d "$out/$c/new" ] || /usr/bin/python3 bench/make_versions.py "$c" "$out/$c"
  if [ "$c" = releases ]; then
    releases_sizes
    echo "  $c: sizes done"
    continue
  fi
  t0=$(now); "$mk" diff "$out/$c/old" "$out/$c/new" -o "$out/$c.patch.gz" > "$out/$c.diff.txt" 2>/dev/null; t1=$(now)
  echo "$c,diff,$(size "$out/$c.patch.gz"),$(ms "$t0" "$t1")" >> "$csv"
  "$mk" pack "$out/$c/new" -o "$out/$c.whole.gz" >/dev/null 2>&1
  echo "$c,whole,$(size "$out/$c.whole.gz")" >> "$csv"
  # The executable as each kind of delta alone, to apply them side by side.
  for kind in $(kinds_of "$c"); do
    t0=$(now); "$mk" diff "$out/$c/old" "$out/$c/new" -o "$out/$c.$kind.gz" --kinds "$kind" >/dev/null 2>&1; t1=$(now)
    echo "$c,kind $kind,$(size "$out/$c.$kind.gz"),$(ms "$t0" "$t1")" >> "$csv"
  done
  # The other tools work on one file: the changed file, or a tar file of each version.
  files=$(find "$out/$c/new" -type f | wc -l)
  if [ "$files" = 1 ]; then
    name=$(cd "$out/$c/new" && find . -type f)
    base=$out/$c/old/$name target=$out/$c/new/$name
  else
    (cd "$out/$c/old" && tar cf "$out/$c.old.tar" --sort=name .)
    (cd "$out/$c/new" && tar cf "$out/$c.new.tar" --sort=name .)
    base=$out/$c.old.tar target=$out/$c.new.tar
  fi
  xdelta3 -e -f -S none -B 1073741824 -s "$base" "$target" "$out/$c.xd3-none"
  echo "$c,xdelta3 -S none,$(size "$out/$c.xd3-none")" >> "$csv"
  xdelta3 -e -f -s "$base" "$target" "$out/$c.xd3"
  echo "$c,xdelta3,$(size "$out/$c.xd3")" >> "$csv"
  zstd -q -f --long=31 --patch-from="$base" "$target" -o "$out/$c.zst"
  echo "$c,zstd --long=31 --patch-from,$(size "$out/$c.zst")" >> "$csv"
  rdiff signature "$base" "$out/$c.sig" && rdiff delta "$out/$c.sig" "$target" "$out/$c.rdiff"
  echo "$c,rdiff,$(size "$out/$c.rdiff")" >> "$csv"
  rm -f "$out/$c.old.tar" "$out/$c.new.tar" "$out/$c.sig" "$out/$c.xd3-none" "$out/$c.xd3" "$out/$c.zst" "$out/$c.rdiff"
  echo "  $c: sizes done"
done

bench_wine_start "$out/wine.state"
# One run of the installer carrying PAYLOAD (of KIND patch or whole) on the old version (or the
# version FROM names): "run_ms work_ms peak_private disk_write_bytes". With REFUSED, the last byte
# of the pack differs in the game, and the run must be refused: "run_ms". The installer of TREE
# (this tree's bench tree of the arch when unset).
install() {
  local arch=$1 c=$2 payload=$3 tree=${TREE:-$root/build/bench-$1} work=$out/run from=${5:-old} refused=${6:-}
  rm -rf "$work"
  mkdir -p "$work/game"
  cp -r "$out/$c/$from/." "$work/game/"
  if [ -n "$refused" ]; then
    printf 'X' | dd of="$work/game/data/pack.dat" bs=1 seek=$(($(size "$work/game/data/pack.dat") - 1)) \
      conv=notrunc status=none
  fi
  # The folders the new version adds (the default game's installer makes none).
  (cd "$out/$c/new" && find . -type d) | while read -r d; do mkdir -p "$work/game/$d"; done
  printf '20060305\r\n' > "$work/game/list.mfm"
  cp "$tree/sample_updater.exe" "$work/game/update.bin"
  # Embedded by the 64-bit driver: a payload of hundreds of MiB does not fit the 32-bit one's
  # address space three times over.
  if ! run x86_64 "$root/build/bench-x86_64/installer_bench.exe" embed \
    "$(winpath "$tree/SelfExtractorProbed.exe")" \
    "$(winpath "$payload")" "$(winpath "$out/update.exe")" >/dev/null 2>&1; then
    echo "patch: $arch $c: the payload could not be embedded" >&2
    exit 1
  fi
  local result
  result=$(SE_PROBE_REPORT="$(winpath "$work")\\probe.txt" \
    run "$arch" "$tree/installer_bench.exe" run "$(winpath "$out/update.exe")" "$(winpath "$work")" 2>&1 |
    tr -d '\r' | grep '^RESULT') || { echo "patch: $arch $c: the run did not end" >&2; exit 1; }
  read -r _ run_ms code boxes <<< "$result"
  if [ -n "$refused" ]; then
    if [ "$code" = 0 ] || [ "$boxes" != 1 ]; then
      echo "patch: $arch $c: not refused (exit $code, $boxes boxes)" >&2
      exit 1
    fi
    echo "$run_ms"
    rm -rf "$work" "$out/update.exe" 2>/dev/null || true
    return
  fi
  if [ "$code" != 0 ] || [ "$boxes" != 0 ]; then
    echo "patch: $arch $c: exit $code, $boxes boxes" >&2
    exit 1
  fi
  sleep 2  # the removal script of this run ends first
  # The new version exactly; a whole-file payload leaves what the new version dropped.
  local differs
  differs=$(diff -r -q -x list.mfm -x update.bin -x updater-ran.txt -x probe.txt \
    "$out/$c/new" "$work/game" | { [ "$4" = whole ] && grep -v "^Only in $work/game" || cat; }) || true
  if [ -n "$differs" ]; then
    echo "$differs" >&2
    echo "patch: $arch $c: the game is not the new version" >&2
    exit 1
  fi
  tr -d '\r' < "$work/probe.txt" | awk -v r="$run_ms" '
    /^worker_ms/ {w=$2} /^waits/ {t=$3} /^peak_private_bytes/ {pb=$2} /^disk_write_bytes/ {d=$2}
    END {print r, w - t, pb, (d == "" ? 0 : d)}'
  rm -rf "$work" "$out/update.exe" 2>/dev/null || true
}
for c in $cases; do
  for arch in $arches; do
   for side in $sides; do
    label=$arch TREE=
    [ "$side" = now ] || { label=$arch@$before TREE=$root/build/bench-before-$arch; }
    export TREE
    read -r patch_ms patch_work patch_priv patch_written < <(install "$arch" "$c" "$out/$c.patch.gz" patch)
    read -r whole_ms whole_work whole_priv whole_written < <(install "$arch" "$c" "$out/$c.whole.gz" whole)
    echo "$c,install $label,$patch_ms,$patch_work,$patch_priv,patch,$patch_written" >> "$csv"
    echo "$c,install $label,$whole_ms,$whole_work,$whole_priv,whole,$whole_written" >> "$csv"
    echo "  $c $label: patch $patch_ms ms (peak private $((patch_priv >> 20)) MiB), whole $whole_ms ms ($((whole_priv >> 20)) MiB)"
    [ "$side" = now ] || continue
    for kind in $(kinds_of "$c"); do
      read -r kind_ms kind_work kind_priv _ < <(install "$arch" "$c" "$out/$c.$kind.gz" patch)
      echo "$c,install $arch,$kind_ms,$kind_work,$kind_priv,kind $kind" >> "$csv"
      echo "  $c $arch: as $kind alone, $kind_ms ms"
    done
    if [ "$c" = releases ]; then
      read -r step_ms step_work step_priv < <(install "$arch" "$c" "$out/$c.from-3.gz" patch 3)
      echo "$c,install $arch,$step_ms,$step_work,$step_priv,one-step from 3" >> "$csv"
      echo "  $c $arch: one-step patch from 3, $step_ms ms"
      refused_ms=$(install "$arch" "$c" "$out/$c.patch.gz" patch old refused)
      echo "$c,refusal $arch,$refused_ms" >> "$csv"
      echo "  $c $arch: refused in $refused_ms ms"
    fi
   done
  done
  TREE=
  if [ "$c" = releases ]; then
    # The files the patch changes, as release 1 has them, hashed natively: what a refusal is
    # measured against.
    (cd "$out/$c/old" && find . -type f | while read -r f; do
      if [ -f "$out/$c/new/$f" ] && ! cmp -s "$f" "$out/$c/new/$f"; then printf '%s\0' "$f"; fi
    done) > "$out/$c.changed"
    t0=$(now)
    (cd "$out/$c/old" && xargs -0 cat < "$out/$c.changed" | sha256sum > /dev/null)
    t1=$(now)
    echo "$c,hash changed,$(ms "$t0" "$t1")" >> "$csv"
  fi
  rm -rf "$out/copy"
  TREE=
  copy_ms=$(run x86_64 "$root/build/bench-x86_64/installer_bench.exe" copy "$(winpath "$out/$c/new")" \
    "$(winpath "$out/copy")" 2>/dev/null | tr -d '\r' | awk '/^COPY/ {print $2}')
  rm -rf "$out/copy"
  t0=$(now); find "$out/$c/old" -type f -exec cat {} + > /dev/null; t1=$(now)
  echo "$c,floor,$copy_ms,$(ms "$t0" "$t1")" >> "$csv"
done
run x86_64 reg delete 'HKLM\Software\Harrowmere\Kesh' /f >/dev/null 2>&1 || true

/usr/bin/python3 - "$csv" > "$out/results.md" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))[1:]
cases = []
for r in rows:
    if r[0] not in cases:
        cases.append(r[0])
kb = lambda b: '{:,} KB'.format(round(int(b) / 1000))
print('| case | diff | its time | whole-file payload | xdelta3 -S none | xdelta3 | zstd --long=31 --patch-from | rdiff |')
print('|---|---|---|---|---|---|---|---|')
for c in cases:
    got = {r[1]: r for r in rows if r[0] == c}
    if c == 'releases':
        continue
    print('| %s | %s | %.1f s | %s | %s | %s | %s | %s |' % (
        c, kb(got['diff'][2]), int(got['diff'][3]) / 1000, kb(got['whole'][2]),
        kb(got['xdelta3 -S none'][2]), kb(got['xdelta3'][2]),
        kb(got['zstd --long=31 --patch-from'][2]), kb(got['rdiff'][2])))
print()
print('| case | build | patch: run / work | peak private | bytes written | whole file: run / work | peak private | floor: copy (Wine) + read |')
print('|---|---|---|---|---|---|---|---|')
for c in cases:
    floor = [r for r in rows if r[0] == c and r[1] == 'floor']
    for r in rows:
        if r[0] != c or not r[1].startswith('install') or r[5] != 'patch':
            continue
        w = [x for x in rows if x[0] == c and x[1] == r[1] and x[5] == 'whole'][0]
        mib = lambda b: '%.1f MiB' % (int(b) / 2**20)
        f = '%.2f + %.2f s' % (float(floor[0][2]) / 1000, float(floor[0][3]) / 1000) if floor else ''
        written = mib(r[6]) if len(r) > 6 and r[6] not in ('', '0') else 'n/a'
        print('| %s | %s | %.1f / %.1f s | %s | %s | %.1f / %.1f s | %s | %s |' % (
            c, r[1].split()[1], int(r[2]) / 1000, float(r[3]) / 1000, mib(r[4]), written,
            int(w[2]) / 1000, float(w[3]) / 1000, mib(w[4]), f))
for c in cases:
    kinds = [r for r in rows if r[0] == c and r[1].startswith('kind ')]
    if not kinds:
        continue
    print()
    print('| %s, each kind of delta alone | patch | diff\'s time | build | run / work | peak private |' % c)
    print('|---|---|---|---|---|---|')
    for k in kinds:
        for r in rows:
            if r[0] == c and r[1].startswith('install') and len(r) > 5 and r[5] == k[1]:
                print('| %s | %s | %.1f s | %s | %.1f / %.1f s | %.1f MiB |' % (
                    k[1].split()[1], kb(k[2]), int(k[3]) / 1000, r[1].split()[1],
                    int(r[2]) / 1000, float(r[3]) / 1000, int(r[4]) / 2**20))
got = {r[1]: r for r in rows if r[0] == 'releases'}
if 'diff' in got:
    steps = sum(int(got['one-step ' + b][2]) for b in ('old', '2', '3'))
    xd = sum(int(got['xdelta3 from ' + b][2]) for b in ('old', '2', '3'))
    print()
    print('| releases | one patch from 1, 2, 3 (its time) | one-step patches from 1 + 2 + 3 | from 3 alone | xdelta3 per file from 1 + 2 + 3 | whole | moved folder in the patch |')
    print('|---|---|---|---|---|---|---|')
    print('| sizes | %s (%.1f s) | %s (%.2fx) | %s | %s | %s | %s bytes |' % (
        kb(got['diff'][2]), int(got['diff'][3]) / 1000, kb(steps), int(got['diff'][2]) / steps,
        kb(got['one-step 3'][2]), kb(xd), kb(got['whole'][2]), got['moved folder'][2]))
    for r in rows:
        if r[0] == 'releases' and len(r) > 5 and r[5] == 'one-step from 3':
            p = [x for x in rows if x[0] == 'releases' and x[1] == r[1] and x[5] == 'patch'][0]
            print('| install %s | from 1: %.1f / %.1f s | | from 3: %.1f / %.1f s (%.2fx) | | | |' % (
                r[1].split()[1], int(p[2]) / 1000, float(p[3]) / 1000, int(r[2]) / 1000,
                float(r[3]) / 1000, float(p[3]) / float(r[3])))
    hashed = [r for r in rows if r[0] == 'releases' and r[1] == 'hash changed']
    for r in rows:
        if r[0] == 'releases' and r[1].startswith('refusal') and hashed:
            print('| refusal %s | %.1f s, %.2fx the %.1f s of hashing the changed files natively | | | | | |' % (
                r[1].split()[1], int(r[2]) / 1000, int(r[2]) / int(hashed[0][2]),
                int(hashed[0][2]) / 1000))
PY
cat "$out/results.md"
[ -z "$before" ] || git -C "$root" worktree remove --force "$root/build/before-src"
